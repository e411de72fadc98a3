// Windows' names for the machine's UTF-8 texts and paths (file_system_windows.cpp), for the
// Windows units that call the system with a path or a text of their own.
#pragma once

#include <string>
#include <string_view>

namespace outputs::file_system {

// UTF-8 text as Windows' wide text, and back.
std::wstring wide_text(std::string_view text);
std::string utf8_text(std::wstring_view text);

// The wide name the system is given for the UTF-8 `path`: as it is while it is short, and as
// its full name after \\?\ (\\?\UNC\ for a share) once it is as long as the classic limit of
// 260 characters, which the system then no longer applies.
std::wstring system_path(const std::string& path);

// Removes what an earlier process left of its temporaries beside `file`: the hidden files named
// as a temporary of `file` is (.<the start of its name>.<process>-<n>.part) whose process no
// longer runs. The system deletes a temporary with its process; this takes what a failure in
// the last moment before it was kept (a power cut) may leave.
void remove_leftover_temporaries(const std::string& file);

}  // namespace outputs::file_system
