// Output files on Windows, with the same rules as on Linux (see output_file.h): a regular file or
// a free name is written under a temporary name in its own folder and moved onto it only when
// complete (MoveFileEx replacing it); a device (NUL, CON, \\.\...) is written in place; a folder
// is refused; the only file ever removed is the temporary this unit created. Paths are UTF-8,
// as the machine's settings hold them. Every file is opened in binary mode, so what a writer
// puts in is what the file holds, byte for byte.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "outputs/output_file.h"

namespace pc {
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
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ResolvedOutput failed(int error) {
  return {std::nullopt, std::strerror(error)};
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
  std::string name = name_of(path);
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static constexpr const char* kDevices[] = {"NUL", "CON", "PRN", "AUX", "CONOUT$"};
  for (const char* device : kDevices)
    if (name == device) return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

// A hidden sibling of `file` that no other writer uses: .<name>.<pid>-<n>.part
std::string temporary_sibling(const std::string& file) {
  static std::atomic<unsigned> counter{0};
  return folder_of(file) + "." + name_of(file) + "." + std::to_string(_getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + ".part";
}

int create_exclusive(const std::string& path) {
  return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _S_IREAD | _S_IWRITE);
}

int create_temporary(const std::string& file, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_sibling(file);
    const int fd = create_exclusive(temporary);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

ResolvedOutput resolve_output(const std::string& path) {
  if (path.empty()) return failed(ENOENT);
  if (names_a_device(path)) return {OutputTarget{path, OutputKind::in_place}, {}};
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return failed(errno_of(error));
    // A free name: its folder must exist.
    const std::string folder = folder_of(path);
    if (!folder.empty()) {
      const DWORD folder_attributes = GetFileAttributesW(wide(folder).c_str());
      if (folder_attributes == INVALID_FILE_ATTRIBUTES) return failed(ENOENT);
      if ((folder_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return failed(ENOTDIR);
    }
    return {OutputTarget{path, OutputKind::replaced}, {}};
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failed(EISDIR);
  // A symbolic link or junction is followed to the file it names, which gets the new content.
  wchar_t full[MAX_PATH * 4];
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    const DWORD length = GetFinalPathNameByHandleW(handle, full, MAX_PATH * 4, 0);
    CloseHandle(handle);
    if (length > 0 && length < MAX_PATH * 4) {
      std::wstring resolved(full, length);
      if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
        resolved = L"\\\\" + resolved.substr(8);
      else if (resolved.rfind(L"\\\\?\\", 0) == 0)
        resolved = resolved.substr(4);
      return {OutputTarget{narrow(resolved), OutputKind::replaced}, {}};
    }
  }
  return {OutputTarget{path, OutputKind::replaced}, {}};
}

std::optional<std::string> output_unwritable_reason(const std::string& path) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) return resolved.failure;
  const OutputTarget& target = *resolved.target;
  if (target.kind == OutputKind::in_place) return std::nullopt;
  if ((GetFileAttributesW(wide(target.file).c_str()) & FILE_ATTRIBUTE_READONLY) != 0 &&
      GetFileAttributesW(wide(target.file).c_str()) != INVALID_FILE_ATTRIBUTES)
    return std::strerror(EACCES);
  std::string probe;
  const int fd = create_temporary(target.file, probe);
  const int error = errno;
  if (fd >= 0) {
    _close(fd);
    _wunlink(wide(probe).c_str());
  }
  if (fd < 0) return std::strerror(error);
  return std::nullopt;
}

ReservedName reserve_free_name(const std::string& stem, const std::string& extension) {
  for (int n = 1; n < 1000; ++n) {
    std::string name = stem;
    if (n > 1) {
      name += '-';
      name += std::to_string(n);
    }
    name += extension;
    const int fd = create_exclusive(name);
    if (fd >= 0) {
      _close(fd);
      return {name, {}};
    }
    if (errno != EEXIST) return {{}, std::strerror(errno)};
  }
  return {{},
          "every name from " + stem + extension + " to " + stem + "-999" + extension + " is taken"};
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::open(const std::string& path) {
  discard();
  failure_.clear();
  released_ = false;
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) {
    failure_ = resolved.failure;
    return false;
  }
  target_ = *resolved.target;
  if (target_.kind == OutputKind::in_place) {
    descriptor_ =
        _wopen(wide(target_.file).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_TRUNC);
  } else {
    descriptor_ = create_temporary(target_.file, temporary_);
    if (descriptor_ < 0) temporary_.clear();
  }
  if (descriptor_ < 0) {
    failure_ = std::strerror(errno);
    return false;
  }
  return true;
}

int OutputFile::release_descriptor() {
  released_ = true;
  return descriptor_;
}

void OutputFile::fail(int error) {
  if (failure_.empty()) failure_ = std::strerror(error != 0 ? error : EIO);
}

bool OutputFile::commit() {
  if (descriptor_ < 0 && temporary_.empty()) {
    if (failure_.empty()) failure_ = std::strerror(EBADF);
    return false;
  }
  if (descriptor_ >= 0 && !released_ && _close(descriptor_) != 0) fail(errno);
  descriptor_ = -1;
  if (failure_.empty() && !temporary_.empty()) {
    if (!MoveFileExW(wide(temporary_).c_str(), wide(target_.file).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      fail(errno_of(GetLastError()));
    else
      temporary_.clear();
  }
  const bool written = failure_.empty();
  discard();
  return written;
}

void OutputFile::discard() {
  if (descriptor_ >= 0 && !released_) _close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) _wunlink(wide(temporary_).c_str());
  temporary_.clear();
}

}  // namespace pc
