#include "pc/driver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/adapters.h"

namespace pc {
namespace {

constexpr std::string_view signature = "SWEEPS-BGI\x1A";
constexpr char format_version = 1;

std::string path_in(const std::string& directory, const std::string& file) {
  if (directory.empty()) return file;
  return directory.back() == '/' ? directory + file : directory + "/" + file;
}

bool known_driver(std::string_view name) {
  for (const DriverInfo& info : driver_table())
    if (info.file_name == name) return true;
  return false;
}

}  // namespace

std::string driver_file_name(std::string_view driver_name) {
  return std::string(driver_name) + ".BGI";
}

std::string driver_file_contents(std::string_view driver_name) {
  std::string bytes(signature);
  bytes += format_version;
  bytes += static_cast<char>(driver_name.size());
  bytes += driver_name;
  return bytes;
}

std::int16_t load_driver_file(const std::string& directory, std::string_view driver_name) {
  const std::string path = path_in(directory, driver_file_name(driver_name));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? -3 : -4;
  struct stat info {};
  std::string bytes(max_driver_file_size + 1, '\0');
  ssize_t size = -1;
  // Only a regular file of a sane size is read; a directory, a device or a huge file is invalid.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size <= static_cast<off_t>(max_driver_file_size))
    size = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (size < 0) return -4;
  bytes.resize(static_cast<std::size_t>(size));
  return bytes == driver_file_contents(driver_name) ? 0 : -4;
}

std::string write_driver_file(const std::string& directory, std::string_view driver_name) {
  if (!known_driver(driver_name))
    return "unknown driver \"" + std::string(driver_name) + "\": use EGAVGA, CGA or HERC";
  const std::string path = path_in(directory, driver_file_name(driver_name));
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  const std::string bytes = driver_file_contents(driver_name);
  const bool written =
      ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string reason = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return reason;
  }
  return {};
}

}  // namespace pc
