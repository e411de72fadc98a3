// The output files' file operations on Windows (see outputs/file_system.h): UTF-8 paths turned
// into the wide names Windows takes, every file opened in binary mode and kept from the programs
// the process starts (_O_NOINHERIT), a finished file moved onto the old one with MoveFileEx, and
// the system's error codes given as the C library's errno values.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cwctype>

#include "outputs/file_system.h"

namespace pc::file_system {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of(folder_separators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The C library's errno for a system error code, for one reason text on every system.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    default:
      return EIO;
  }
}

// The names Windows gives devices in every folder (NUL, CON, COM1...), and \\.\ device paths.
bool names_a_device(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  const std::size_t slash = path.find_last_of(folder_separators);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static constexpr const char* kDevices[] = {"NUL", "CON", "PRN", "AUX", "CONOUT$"};
  for (const char* device : kDevices)
    if (name == device) return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

// The full name of the existing file `name`, links and junctions followed, or "" when Windows
// does not tell it.
std::string final_name(const std::wstring& name) {
  wchar_t full[MAX_PATH * 4];
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const DWORD length = GetFinalPathNameByHandleW(handle, full, MAX_PATH * 4, 0);
  CloseHandle(handle);
  if (length == 0 || length >= MAX_PATH * 4) return {};
  std::wstring resolved(full, length);
  if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
    resolved = L"\\\\" + resolved.substr(8);
  else if (resolved.rfind(L"\\\\?\\", 0) == 0)
    resolved = resolved.substr(4);
  return narrow(resolved);
}

}  // namespace

const char* const folder_separators = "/\\";

Location locate(const std::string& path) {
  if (names_a_device(path)) return {PathKind::device, path, 0};
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {PathKind::free, path, errno_of(error)};
    // A free name: its folder must exist.
    const std::string folder = folder_of(path);
    if (!folder.empty()) {
      const DWORD folder_attributes = GetFileAttributesW(wide(folder).c_str());
      if (folder_attributes == INVALID_FILE_ATTRIBUTES) return {PathKind::free, path, ENOENT};
      if ((folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return {PathKind::free, path, ENOTDIR};
    }
    return {PathKind::free, path, 0};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {PathKind::folder, path, 0};
  // A symbolic link or junction is followed to the file it names, which gets the new content.
  const std::string followed = final_name(name);
  return {PathKind::regular, followed.empty() ? path : followed, 0};
}

int write_refusal(const OutputTarget& target) {
  // Nothing tells beforehand whether a device takes writes.
  if (target.kind == OutputKind::in_place) return 0;
  // A read-only file is not replaced: MoveFileEx refuses to move anything onto it.
  const DWORD attributes = GetFileAttributesW(wide(target.file).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return EACCES;
  return 0;
}

unsigned long process_id() {
  return static_cast<unsigned long>(_getpid());
}

int create_exclusive(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

int open_in_place(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_TRUNC);
}

int close_file(int descriptor) {
  return _close(descriptor) == 0 ? 0 : errno;
}

int replace_file(const std::string& from, const std::string& onto) {
  if (MoveFileExW(wide(from).c_str(), wide(onto).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return errno_of(GetLastError());
}

void remove_file(const std::string& path) {
  _wunlink(wide(path).c_str());
}

// A new Windows file takes its access from its folder; the C library gives it nothing of the
// file it replaces.
void take_on_attributes(const std::string&, int) {}

// Nothing to hold on Windows, whose endings of a process (Ctrl+C's default, TerminateProcess) no
// mask holds off: the work runs as it is.
void with_endings_held(const std::function<void()>& work) {
  work();
}

std::optional<FileNumber> number_of(const std::string& file) {
  HANDLE handle =
      CreateFileW(wide(file).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileNumber{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<std::string> full_new_name(const std::string& file) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(wide(file).c_str(), MAX_PATH * 4, full, nullptr);
  if (length == 0 || length >= MAX_PATH * 4) return std::nullopt;
  std::wstring name(full, length);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return narrow(name);
}

}  // namespace pc::file_system
