// The outputs of one run each on a file of its own, on Windows (see outputs/distinct_outputs.h):
// one file is the same existing file however it is named (its volume and file index, which hard
// links share), or the same full name, without regard to case as Windows compares names, for a
// file not made yet. A device (NUL, CON) takes any number of writers.
#include <windows.h>

#include <cwctype>
#include <iterator>
#include <optional>
#include <string>

#include "outputs/distinct_outputs.h"
#include "outputs/output_file.h"
#include "pc/quoted.h"

namespace pc {
namespace {

struct FileIdentity {
  DWORD volume = 0;
  ULONGLONG index = 0;
  std::wstring new_name;
  bool operator==(const FileIdentity&) const = default;
};

std::wstring wide(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::optional<FileIdentity> identity_of(const std::string& path) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target || resolved.target->kind == OutputKind::in_place) return std::nullopt;
  const std::wstring file = wide(resolved.target->file);
  HANDLE handle =
      CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (known)
      return FileIdentity{info.dwVolumeSerialNumber,
                          (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                          {}};
  }
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(file.c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return std::nullopt;
  std::wstring name(full, length);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return FileIdentity{0, 0, name};
}

}  // namespace

void refuse_shared_output_files(const Settings& settings) {
  struct Output {
    const char* variable;
    const std::string& path;
  };
  const Output outputs[] = {{"SWEEPS_TRACE", settings.trace_path},
                            {"SWEEPS_SNAPSHOT", settings.snapshot_path},
                            {"SWEEPS_RECORD", settings.record_path}};
  std::optional<FileIdentity> identities[std::size(outputs)];
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    if (outputs[i].path.empty()) continue;
    identities[i] = identity_of(outputs[i].path);
    for (std::size_t j = 0; j < i; ++j)
      if (identities[i] && identities[j] && *identities[i] == *identities[j])
        throw SettingsError(std::string(outputs[j].variable) + "=" + quoted(outputs[j].path) +
                            " and " + outputs[i].variable + "=" + quoted(outputs[i].path) +
                            " are one file: give each output a file of its own");
  }
}

}  // namespace pc
