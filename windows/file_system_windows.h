// Windows' names for the machine's UTF-8 texts and paths (file_system_windows.cpp), for the
// Windows units that call the system with a path or a text of their own.
#pragma once

#include <string>
#include <string_view>

namespace pc::file_system {

// UTF-8 text as Windows' wide text, and back.
std::wstring wide_text(std::string_view text);
std::string utf8_text(std::wstring_view text);

// The wide name the system is given for the UTF-8 `path`: as it is while it is short, and as
// its full name after \\?\ (\\?\UNC\ for a share) once it is as long as the classic limit of
// 260 characters, which the system then no longer applies.
std::wstring system_path(const std::string& path);

}  // namespace pc::file_system
