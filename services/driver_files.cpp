// Driver files in the computer's folders, through POSIX: a directory listing for the DOS name,
// one bounded read of a regular file, and an OutputFile to write one.
#include "services/driver_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outputs/output_file.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"

namespace services {
namespace {

std::string path_in(const std::string& directory, const std::string& file) {
  if (directory.empty()) return file;
  return directory.back() == '/' ? directory + file : directory + "/" + file;
}

bool known_driver(std::string_view name) {
  for (const pc::DriverInfo& info : pc::driver_table())
    if (info.file_name == name) return true;
  return false;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::toupper(x) == std::toupper(y);
         });
}

class FolderDriverFiles : public pc::DriverFiles {
 public:
  std::int16_t load(const std::string& directory, std::string_view driver_name) const override {
    return load_driver_file(directory, driver_name);
  }
};

}  // namespace

std::string dos_file_name(const std::string& directory, const std::string& name) {
  DIR* folder = ::opendir(directory.empty() ? "." : directory.c_str());
  if (folder == nullptr) return name;
  // The exact name wins; among other spellings the first in byte order, so the choice is the
  // same on every run. An entry's name holds no '/', and only one equal to `name` but for case
  // is taken, so the file read is always `name` in that directory.
  std::string found;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view candidate = entry->d_name;
    if (candidate == name) {
      found = name;
      break;
    }
    if (same_ignoring_case(candidate, name) && (found.empty() || candidate < found))
      found = candidate;
  }
  ::closedir(folder);
  return found.empty() ? name : found;
}

std::int16_t load_driver_file(const std::string& directory, std::string_view driver_name) {
  const std::string path =
      path_in(directory, dos_file_name(directory, pc::driver_file_name(driver_name)));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? -3 : -4;
  struct stat info {};
  std::string bytes(pc::max_driver_file_size + 1, '\0');
  ssize_t size = -1;
  // Only a regular file of a sane size is read; a directory, a device or a huge file is invalid.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size <= static_cast<off_t>(pc::max_driver_file_size))
    size = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (size < 0) return -4;
  bytes.resize(static_cast<std::size_t>(size));
  return bytes == pc::driver_file_contents(driver_name) ? 0 : -4;
}

const pc::DriverFiles& folder_driver_files() {
  static const FolderDriverFiles files;
  return files;
}

std::int16_t DriverFilesBesideProgram::load(const std::string& directory,
                                            std::string_view driver_name) const {
  const std::int16_t code = load_driver_file(directory, driver_name);
  if (code != -3 || program_folder_.empty()) return code;
  return load_driver_file(program_folder_, driver_name);
}

std::string write_driver_file(const std::string& directory, std::string_view driver_name) {
  if (!known_driver(driver_name))
    return "unknown driver \"" + std::string(driver_name) + "\": use EGAVGA, CGA or HERC";
  const std::string path = path_in(directory, pc::driver_file_name(driver_name));
  pc::OutputFile output;
  if (!output.open(path)) return path + ": " + output.failure();
  const std::string bytes = pc::driver_file_contents(driver_name);
  const ssize_t written = ::write(output.descriptor(), bytes.data(), bytes.size());
  if (written < 0)
    output.fail(errno);
  else if (written != static_cast<ssize_t>(bytes.size()))
    output.fail(ENOSPC);
  if (!output.failure().empty() || !output.commit()) return path + ": " + output.failure();
  return {};
}

}  // namespace services
