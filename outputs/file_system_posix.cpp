// The output files' file operations on Linux (see file_system.h): the kernel's own links
// (/dev/stdout, /proc/self/fd/N) followed as any other, descriptors kept from the programs a
// process starts (O_CLOEXEC), and a replaced file's owner and permission bits carried over.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "outputs/file_system.h"

namespace outputs::file_system {
namespace {

// Links followed before a path is called a loop, as the kernel does.
constexpr int max_links = 40;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string link_target(const std::string& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
  if (size <= 0) return {};
  target.resize(static_cast<std::size_t>(size));
  return target.front() == '/' ? target : folder_of(link) + target;
}

// True when `path` reaches an open descriptor's file (/dev/stdout, /dev/fd/N, /proc/self/fd/N).
// Such a file is what the caller handed over open: it is written through the descriptor's name,
// in place, since its own folder may not be writable and its name may be gone.
bool names_a_descriptor(std::string path) {
  for (int links = 0; links < max_links && !path.empty(); ++links) {
    if (path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0) return true;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
    path = link_target(path);
  }
  return false;
}

// A name that does not exist yet: dangling links are followed to the name they give, which is
// then the file created.
Location locate_free_name(std::string path) {
  for (int links = 0; links < max_links; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      const int error = errno;
      return {PathKind::free, path, error == ENOENT ? 0 : error};
    }
    if (!S_ISLNK(info.st_mode))
      return {PathKind::free, path, EEXIST};  // a file made meanwhile by another
    path = link_target(path);
    if (const int error = errno; path.empty()) return {PathKind::free, path, error};
  }
  return {PathKind::free, path, ELOOP};
}

// Walks `path` link by link as the kernel does, and answers EACCES when a link on the way lies
// in a sticky folder that everyone may write (/tmp) and belongs neither to this process's user
// nor to the folder's owner: the kernel's protected-links rule, kept here also where the machine
// has it turned off, so that root never follows another user's link there onto a file of its own.
int protected_link_refusal(const std::string& path) {
  std::string resolved = path.front() == '/' ? "/" : "";
  std::string remaining = path;
  for (int links = 0; !remaining.empty();) {
    const std::size_t slash = remaining.find('/');
    const std::string part = remaining.substr(0, slash);
    remaining = slash == std::string::npos ? std::string() : remaining.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    const std::string folder = resolved.empty() ? std::string(".") : resolved;
    std::string candidate = resolved;
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    candidate += part;
    struct stat link {};
    // A name that cannot be looked at ends the walk, as it ends the kernel's.
    if (part != ".." && ::lstat(candidate.c_str(), &link) != 0) return 0;
    if (part == ".." || !S_ISLNK(link.st_mode)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++links > max_links) return 0;  // the loop is reported by what opens the path
    struct stat holder {};
    if (::stat(folder.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) != 0 &&
        (holder.st_mode & S_IWOTH) != 0 && link.st_uid != ::geteuid() &&
        link.st_uid != holder.st_uid)
      return EACCES;
    std::string target(PATH_MAX, '\0');
    const ssize_t size = ::readlink(candidate.c_str(), target.data(), target.size());
    if (size <= 0) return 0;
    target.resize(static_cast<std::size_t>(size));
    // assign() and appending piece by piece: `= "/"` and target + "/" + remaining make GCC 12 at
    // -O3 warn falsely of an overlapping copy (-Wrestrict).
    if (target.front() == '/') resolved.assign(1, '/');
    if (!remaining.empty()) {
      target += '/';
      target += remaining;
    }
    remaining = std::move(target);
  }
  return 0;
}

}  // namespace

const char* const folder_separators = "/";

Location locate(const std::string& path) {
  if (path.empty()) return {PathKind::free, path, ENOENT};
  if (const int refusal = protected_link_refusal(path); refusal != 0)
    return {PathKind::free, path, refusal};
  struct stat info {};
  // stat follows every link, the kernel's own (/dev/stdout, /proc/self/fd/N) included.
  if (::stat(path.c_str(), &info) != 0) {
    if (const int error = errno; error != ENOENT) return {PathKind::free, path, error};
    return locate_free_name(path);
  }
  if (S_ISDIR(info.st_mode)) return {PathKind::folder, path, 0};
  if (S_ISCHR(info.st_mode)) return {PathKind::device, path, 0};
  if (!S_ISREG(info.st_mode) || names_a_descriptor(path)) return {PathKind::in_place, path, 0};
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) {
    const int error = errno;
    return {PathKind::regular, path, error};
  }
  return {PathKind::regular, real, 0};
}

int write_refusal(const OutputTarget& target) {
  // A file replaced is refused only by its folder, which creating the temporary tries.
  if (target.kind != OutputKind::in_place) return 0;
  return ::faccessat(AT_FDCWD, target.file.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

unsigned long process_id() {
  return static_cast<unsigned long>(::getpid());
}

int create_exclusive(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int open_in_place(const std::string& path) {
  // O_TRUNC empties a descriptor's regular file; devices and FIFOs ignore it.
  return ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
}

int close_file(int descriptor) {
  return ::close(descriptor) == 0 ? 0 : errno;
}

// The new content reaches the disk before the rename, and the rename before the function
// returns: after a power loss the name holds the old file or the whole new one. A file
// system that cannot sync a folder (EINVAL) has nothing more to do for it.
int replace_file(const std::string& from, const std::string& onto) {
  const int written = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (written < 0) return errno;
  const int synced = ::fsync(written) == 0 || errno == EINVAL ? 0 : errno;
  ::close(written);
  if (synced != 0) return synced;
  if (std::rename(from.c_str(), onto.c_str()) != 0) return errno;
  const std::string folder = folder_of(onto);
  const int holder =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (holder >= 0) {
    (void)::fsync(holder);
    ::close(holder);
  }
  return 0;
}

void remove_file(const std::string& path) {
  ::unlink(path.c_str());
}

// A file that replaces `file` gets its owner, where the process may give it (root may; anyone
// may keep the group when a member of it), and its permission bits, so that replacing a 0600
// recording leaves a 0600 one. The set-id bits are not carried over onto new content.
void take_on_attributes(const std::string& file, int descriptor) {
  struct stat old {};
  if (::stat(file.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  // Each part separately: a process that may not give the owner may still give the group.
  if (::fchown(descriptor, old.st_uid, old.st_gid) != 0)
    (void)!::fchown(descriptor, static_cast<uid_t>(-1), old.st_gid);
  (void)!::fchmod(descriptor, old.st_mode & 0777);
}

void with_endings_held(const std::function<void()>& work) {
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  work();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

std::optional<FileNumber> number_of(const std::string& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileNumber{static_cast<std::uint64_t>(info.st_dev),
                    static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::string> full_new_name(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  char real[PATH_MAX];
  if (::realpath(folder.c_str(), real) == nullptr) return std::nullopt;
  return std::string(real) + "/" + file.substr(slash + 1);
}

}  // namespace outputs::file_system
