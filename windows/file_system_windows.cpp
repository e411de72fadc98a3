// The output files' file operations on Windows (see outputs/file_system.h): UTF-8 paths turned
// into the wide names Windows takes (with \\?\ once they are long), every file opened in binary
// mode and kept from the programs the process starts, a finished file flushed to the disk and
// moved onto the old one with MoveFileEx (written through), and the system's error codes given
// as the C library's errno values.
//
// A file made here for writing (a temporary beside an output) is hidden and marked for deletion
// while it is written, through a second handle kept open beside the writer's: should the process
// end before the file is kept (End task, the launcher's job ending it), the system deletes it as
// it closes the process's handles, so no half-written file is ever left beside the output.
#include "windows/file_system_windows.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <vector>

#include "outputs/file_system.h"

namespace outputs::file_system {
namespace {

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of(folder_separators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of(folder_separators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

// A \\.\ path names a device on purpose: it is written in place.
bool names_a_device(const std::string& path) {
  return path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0;
}

// The names Windows keeps for devices in every folder (NUL, CON, COM1, ...), whatever extension
// follows them and however they are written: such a name never reaches a file.
bool reserved_name(const std::string& path) {
  std::string name = name_of(path);
  name.resize(std::min(name.find('.'), name.size()));
  while (!name.empty() && name.back() == ' ') name.pop_back();  // Windows drops them too
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static constexpr std::string_view kReserved[] = {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"};
  for (std::string_view device : kReserved)
    if (name == device) return true;
  // COM1 to COM9 and LPT1 to LPT9, also with the superscript digits 1, 2 and 3.
  if (name.rfind("COM", 0) != 0 && name.rfind("LPT", 0) != 0) return false;
  const std::string_view number = std::string_view(name).substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00B9" ||
         number == "\u00B2" || number == "\u00B3";
}

// The longest name of a file in a folder, in UTF-16 units, and of a whole path.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestPath = 32767;

// The full name of the existing file `name`, links and junctions followed, or "" when Windows
// does not tell it.
std::string final_name(const std::wstring& name) {
  std::wstring full(kLongestPath + 1, L'\0');
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  const DWORD length =
      GetFinalPathNameByHandleW(handle, full.data(), static_cast<DWORD>(full.size()), 0);
  CloseHandle(handle);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0)
    full = L"\\\\" + full.substr(8);
  else if (full.rfind(L"\\\\?\\", 0) == 0)
    full = full.substr(4);
  return utf8_text(full);
}

// ---- files being written, hidden and deleted with the process unless kept -------------------

struct Unkept {
  std::wstring name;  // the system's name of the file
  int descriptor;     // the writer's, until it is closed
  HANDLE marker;      // the handle that holds the mark for deletion
};
std::mutex unkept_lock;
std::vector<Unkept> unkept;

bool mark_for_deletion(HANDLE marker, bool deleted) {
  FILE_DISPOSITION_INFO disposition{static_cast<BOOLEAN>(deleted ? TRUE : FALSE)};
  return SetFileInformationByHandle(marker, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// The file stays: no longer marked, no longer hidden. The caller holds unkept_lock.
void keep(std::vector<Unkept>::iterator file) {
  mark_for_deletion(file->marker, false);
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file->marker, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(file->marker);
  unkept.erase(file);
}

template <typename Match>
void keep_where(Match match) {
  const std::lock_guard<std::mutex> hold(unkept_lock);
  const auto file = std::find_if(unkept.begin(), unkept.end(), match);
  if (file != unkept.end()) keep(file);
}

}  // namespace

const char* const folder_separators = "/\\";

std::wstring wide_text(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string utf8_text(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring system_path(const std::string& path) {
  const std::wstring name = wide_text(path);
  // Below the limit (less the 12 characters a folder's name leaves for a file's) every call
  // takes the name as it is; a name already given whole stays as it is.
  if (name.size() < MAX_PATH - 12 || name.rfind(L"\\\\?\\", 0) == 0 ||
      name.rfind(L"\\\\.\\", 0) == 0)
    return name;
  std::wstring full(kLongestPath + 1, L'\0');
  const DWORD length =
      GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return name;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

Location locate(const std::string& path) {
  if (names_a_device(path)) return {PathKind::device, path, 0};
  if (reserved_name(path))
    return {PathKind::free, path, 0, "the name is one Windows keeps for a device"};
  // Refused before anything is written, as the system would refuse it at the end.
  if (wide_text(name_of(path)).size() > kLongestName) return {PathKind::free, path, ENAMETOOLONG};
  const std::wstring name = system_path(path);
  if (name.size() > kLongestPath) return {PathKind::free, path, ENAMETOOLONG};
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {PathKind::free, path, errno_of(error)};
    // A free name: its folder must exist.
    const std::string folder = folder_of(path);
    if (!folder.empty()) {
      const DWORD folder_attributes = GetFileAttributesW(system_path(folder).c_str());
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
  const DWORD attributes = GetFileAttributesW(system_path(target.file).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return EACCES;
  return 0;
}

void remove_leftover_temporaries(const std::string& file) {
  const std::wstring name = wide_text(name_of(file));
  if (name.empty()) return;
  const std::string folder = folder_of(file);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(system_path(folder + ".*.part").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // .<part of the name>.<process>-<n>.part, hidden as every temporary is made.
    const std::wstring entry = found.cFileName;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) == 0 || entry.size() < 8 ||
        entry.front() != L'.' || !entry.ends_with(L".part"))
      continue;
    const std::wstring middle = entry.substr(1, entry.size() - 1 - 5);
    const std::size_t dot = middle.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) continue;
    const std::wstring start = middle.substr(0, dot);
    const std::wstring number = middle.substr(dot + 1);
    const std::size_t dash = number.find(L'-');
    if (name.compare(0, start.size(), start) != 0 || dash == 0 || dash == std::wstring::npos ||
        number.find_first_not_of(L"0123456789-") != std::wstring::npos)
      continue;
    const DWORD owner = static_cast<DWORD>(std::wcstoul(number.c_str(), nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, owner);
    const bool running = process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process != nullptr) CloseHandle(process);
    if (!running) DeleteFileW(system_path(folder + utf8_text(entry)).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

unsigned long process_id() {
  return static_cast<unsigned long>(_getpid());
}

int create_exclusive(const std::string& path) {
  const std::wstring name = system_path(path);
  // The writer's handle, and the one that marks the new file for deletion; both let the other
  // be opened, and the file be moved or deleted while they are.
  constexpr DWORD kShared = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, kShared, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (writer == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  HANDLE marker = CreateFileW(name.c_str(), DELETE | FILE_WRITE_ATTRIBUTES, kShared, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE || !mark_for_deletion(marker, true)) {
    errno = errno_of(GetLastError());
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    CloseHandle(writer);
    DeleteFileW(name.c_str());
    return -1;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    const int error = errno;
    CloseHandle(writer);
    CloseHandle(marker);  // the last handle: the file goes
    errno = error;
    return -1;
  }
  const std::lock_guard<std::mutex> hold(unkept_lock);
  unkept.push_back({name, descriptor, marker});
  return descriptor;
}

int open_in_place(const std::string& path) {
  return _wopen(system_path(path).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_TRUNC);
}

// Closed by its maker, a new file has been written whole: its data is flushed to the disk
// (_commit, the C library's FlushFileBuffers) before it may replace the old file, so after a
// power loss the name holds the old file or the whole new one; then it stays (until it is
// removed). A device or pipe opened in place has nothing to flush and is only closed.
int close_file(int descriptor) {
  bool temporary = false;
  {
    const std::lock_guard<std::mutex> hold(unkept_lock);
    temporary = std::any_of(unkept.begin(), unkept.end(),
                            [&](const Unkept& file) { return file.descriptor == descriptor; });
  }
  const int flushed = temporary && _commit(descriptor) != 0 ? errno : 0;
  keep_where([&](const Unkept& file) { return file.descriptor == descriptor; });
  if (_close(descriptor) != 0 && flushed == 0) return errno;
  return flushed;
}

int replace_file(const std::string& from, const std::string& onto) {
  const std::wstring name = system_path(from);
  keep_where([&](const Unkept& file) { return file.name == name; });
  if (MoveFileExW(name.c_str(), system_path(onto).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return errno_of(GetLastError());
}

void remove_file(const std::string& path) {
  const std::wstring name = system_path(path);
  {
    // Still marked: closing the marker deletes it once no handle is left.
    const std::lock_guard<std::mutex> hold(unkept_lock);
    const auto file = std::find_if(unkept.begin(), unkept.end(),
                                   [&](const Unkept& entry) { return entry.name == name; });
    if (file != unkept.end()) {
      CloseHandle(file->marker);
      unkept.erase(file);
    }
  }
  DeleteFileW(name.c_str());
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
  HANDLE handle = CreateFileW(system_path(file).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return std::nullopt;
  return FileNumber{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<std::string> full_new_name(const std::string& file) {
  std::wstring name(kLongestPath + 1, L'\0');
  const DWORD length = GetFullPathNameW(wide_text(file).c_str(), static_cast<DWORD>(name.size()),
                                        name.data(), nullptr);
  if (length == 0 || length >= name.size()) return std::nullopt;
  name.resize(length);
  for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
  return utf8_text(name);
}

}  // namespace outputs::file_system
