// Output files written soundly: see output_file.h.
#include "outputs/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace pc {
namespace {

// Links followed before a path is called a loop, as the kernel does.
constexpr int max_links = 40;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ResolvedOutput failed(int error) {
  return {std::nullopt, std::strerror(error)};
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
ResolvedOutput resolve_free_name(std::string path) {
  for (int links = 0; links < max_links; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return failed(errno);
      return {OutputTarget{path, OutputKind::replaced}, {}};
    }
    if (!S_ISLNK(info.st_mode)) return failed(EEXIST);  // a file made meanwhile by another
    path = link_target(path);
    if (path.empty()) return failed(errno);
  }
  return failed(ELOOP);
}

// The most of the target's name a temporary's name repeats: with the rest it stays far below
// the 255 bytes a name may have, however long the target's own name is.
constexpr std::size_t kNameInTemporary = 40;

// A hidden sibling of `file` that no other writer uses: .<name, cut>.<pid>-<n>.part
std::string temporary_sibling(const std::string& file) {
  static std::atomic<unsigned> counter{0};
  std::string name = name_of(file);
  if (name.size() > kNameInTemporary) {
    std::size_t cut = kNameInTemporary;
    // Not inside a UTF-8 sequence: the cut name stays valid text.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return folder_of(file) + "." + name + "." + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + ".part";
}

// Creates a temporary beside `file` with O_EXCL, so nobody's file is touched.
int create_temporary(const std::string& file, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_sibling(file);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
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

}  // namespace

ResolvedOutput resolve_output(const std::string& path) {
  if (path.empty()) return failed(ENOENT);
  struct stat info {};
  // stat follows every link, the kernel's own (/dev/stdout, /proc/self/fd/N) included.
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return failed(errno);
    return resolve_free_name(path);
  }
  if (S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (!S_ISREG(info.st_mode) || names_a_descriptor(path))
    return {OutputTarget{path, OutputKind::in_place}, {}};
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return failed(errno);
  return {OutputTarget{real, OutputKind::replaced}, {}};
}

std::optional<std::string> output_unwritable_reason(const std::string& path) {
  const ResolvedOutput resolved = resolve_output(path);
  if (!resolved.target) return resolved.failure;
  const OutputTarget& target = *resolved.target;
  if (target.kind == OutputKind::in_place) {
    // Opening could block (a FIFO with no reader yet): the permission alone is asked.
    if (::faccessat(AT_FDCWD, target.file.c_str(), W_OK, AT_EACCESS) != 0)
      return std::strerror(errno);
    return std::nullopt;
  }
  std::string probe;
  // An ending signal that lands meanwhile waits until the probe is gone again.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const int fd = create_temporary(target.file, probe);
  const int error = errno;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return std::strerror(error);
  return std::nullopt;
}

ReservedName reserve_free_name(const std::string& stem, const std::string& extension) {
  for (int n = 1; n < 1000; ++n) {
    // Appended piece by piece: "-" + std::to_string(n) makes GCC 12 at -O3 warn falsely of an
    // overlapping copy (-Wrestrict) inside the string's insert.
    std::string name = stem;
    if (n > 1) {
      name += '-';
      name += std::to_string(n);
    }
    name += extension;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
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
    // O_TRUNC empties a descriptor's regular file; devices and FIFOs ignore it.
    descriptor_ = ::open(target_.file.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
  } else {
    descriptor_ = create_temporary(target_.file, temporary_);
    if (descriptor_ < 0)
      temporary_.clear();
    else
      take_on_attributes(target_.file, descriptor_);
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
  if (descriptor_ >= 0 && !released_ && ::close(descriptor_) != 0) fail(errno);
  descriptor_ = -1;
  if (failure_.empty() && !temporary_.empty()) {
    if (std::rename(temporary_.c_str(), target_.file.c_str()) != 0)
      fail(errno);
    else
      temporary_.clear();
  }
  const bool written = failure_.empty();
  discard();
  return written;
}

void OutputFile::discard() {
  if (descriptor_ >= 0 && !released_) ::close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace pc
