// A settings file edited as its owner would: see user_file_edit.h.
#include "launcher/user_file_edit.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "outputs/output_file.h"
#include "pc/quoted.h"

namespace launcher {
namespace {

// Edits redone before a file that keeps changing is left alone.
constexpr int most_attempts = 10;

// How long a replaced file is watched for a write that was under way when it was replaced.
constexpr long settle_nanoseconds = 20'000'000;

std::string error_text(int error) {
  return std::strerror(error);
}

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The rights of the owner of HOME, taken by root for the edit and given back afterwards. The
// process is single-threaded here, so the effective ids are the whole process's.
class OwnersRights {
 public:
  explicit OwnersRights(const struct stat& home) {
    if (::geteuid() != 0 || home.st_uid == 0) return;
    saved_gid_ = ::getegid();
    const int count = ::getgroups(0, nullptr);
    saved_groups_.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, saved_groups_.data()) < 0) saved_groups_.clear();

    // The owner's own groups as the system lists them; a uid without an account has its folder's
    // group alone.
    std::vector<gid_t> groups{home.st_gid};
    if (const passwd* account = ::getpwuid(home.st_uid); account != nullptr) {
      int wanted = 64;
      groups.resize(static_cast<std::size_t>(wanted));
      if (::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &wanted) < 0) {
        groups.resize(static_cast<std::size_t>(wanted));
        ::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &wanted);
      }
      groups.resize(static_cast<std::size_t>(wanted));
      gid_ = account->pw_gid;
    } else {
      gid_ = home.st_gid;
    }
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setegid(gid_) != 0 ||
        ::seteuid(home.st_uid) != 0) {
      failure_ = "cannot take the rights of its owner (user " + std::to_string(home.st_uid) +
                 "): " + error_text(errno);
      restore();
      return;
    }
  }
  ~OwnersRights() { restore(); }
  OwnersRights(const OwnersRights&) = delete;
  OwnersRights& operator=(const OwnersRights&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  void restore() {
    if (saved_gid_ == static_cast<gid_t>(-1)) return;
    // Root's own ids first: only root may set the groups back.
    (void)!::seteuid(0);
    (void)!::setegid(saved_gid_);
    (void)!::setgroups(saved_groups_.size(), saved_groups_.data());
    saved_gid_ = static_cast<gid_t>(-1);
  }

  gid_t saved_gid_ = static_cast<gid_t>(-1);
  gid_t gid_ = 0;
  std::vector<gid_t> saved_groups_;
  std::string failure_;
};

std::string kind_refusal(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  if (S_ISFIFO(info.st_mode)) return "it is a FIFO, not a file";
  if (S_ISSOCK(info.st_mode)) return "it is a socket, not a file";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "it is a device, not a file";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  return {};
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// The file at the path as it was read: which file it was, and its text.
struct ReadFile {
  bool exists = false;
  std::string target;  // the file itself, with a link at the name followed
  struct stat info {};
  Descriptor descriptor;  // kept open: a change that lands on it after the rename is seen there
  std::string text;
  bool read_only = false;
  std::string refusal;
};

bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The content of `fd` from `from` to its end into `text`, reserved once for the `expected` bytes
// the file held when it was looked at; an errno value, or 0.
int read_from(int fd, std::size_t from, std::size_t expected, std::string& text) {
  text.clear();
  text.reserve(expected > from ? expected - from : 0);
  std::array<char, 65536> buffer{};
  auto at = static_cast<off_t>(from);
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (from + text.size() + static_cast<std::size_t>(got) > largest_edited_file) return EFBIG;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    at += got;
  }
}

// Why a read of the file failed: read_from's error.
std::string read_refusal(int error) {
  if (error == EFBIG)
    return "it grew past the " + std::to_string(largest_edited_file) +
           " bytes a settings file is read to";
  return "cannot read it: " + error_text(error);
}

// True when `fd` starts with `text` (holds exactly `text`, when `whole`), read in pieces so no
// second copy is made.
bool starts_with(int fd, std::string_view text, bool whole) {
  std::array<char, 65536> buffer{};
  std::size_t at = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return at == text.size();
    auto count = static_cast<std::size_t>(got);
    if (!whole && at + count > text.size()) count = text.size() - at;
    if (at + count > text.size() || std::memcmp(buffer.data(), text.data() + at, count) != 0)
      return false;
    at += count;
    if (!whole && at == text.size()) return true;
  }
}

// Reads the file at `path`, never blocking on it: it is opened non-blocking, so a FIFO put there
// is refused rather than waited on, and without following a link at the final name, so what is
// read is the file that was looked at. `owner` is the uid of HOME's owner.
void read_file(const std::string& path, uid_t owner, ReadFile& file) {
  file.exists = false;
  file.target = path;
  file.info = {};
  file.descriptor.reset();
  file.text.clear();
  file.read_only = false;
  file.refusal.clear();
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) != 0) {
    if (errno != ENOENT) file.refusal = error_text(errno);
    return;
  }
  file.exists = true;
  const bool linked = S_ISLNK(link_info.st_mode);
  if (linked) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) {
      file.refusal = "cannot follow the link: " + error_text(errno);
      return;
    }
    file.target = real;
  }
  // Looked at before it is opened: a socket cannot be opened at all.
  if (::stat(file.target.c_str(), &file.info) != 0) {
    file.refusal = error_text(errno);
    return;
  }
  file.refusal = kind_refusal(file.info);
  if (!file.refusal.empty()) return;
  file.descriptor.reset(
      ::open(file.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (file.descriptor.get() < 0) {
    file.refusal = errno == ELOOP ? "the link leads to another link put there meanwhile"
                                  : "cannot read it: " + error_text(errno);
    return;
  }
  if (::fstat(file.descriptor.get(), &file.info) != 0) {
    file.refusal = error_text(errno);
    return;
  }
  // What was opened may have been put there after the look.
  file.refusal = kind_refusal(file.info);
  if (!file.refusal.empty()) return;
  if (linked && file.info.st_uid != owner) {
    file.refusal = "it is a link to " + pc::quoted(file.target) + ", a file of user " +
                   std::to_string(file.info.st_uid) + ", not of HOME's owner (user " +
                   std::to_string(owner) + ")";
    return;
  }
  if (static_cast<std::size_t>(file.info.st_size) > largest_edited_file) {
    file.refusal = "it is " + std::to_string(file.info.st_size) + " bytes, more than the " +
                   std::to_string(largest_edited_file) + " a settings file is read to";
    return;
  }
  if (const int error = read_from(file.descriptor.get(), 0,
                                  static_cast<std::size_t>(file.info.st_size), file.text);
      error != 0) {
    file.refusal = read_refusal(error);
    return;
  }
  // Root may write any file: a file without a write bit was made read-only on purpose.
  file.read_only = ::faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) != 0 ||
                   (file.info.st_mode & 0222) == 0;
}

// True when the path still leads to the file `expected` describes, holding `content`; for a file
// that did not exist, when the name is still free.
bool still_the_same(const std::string& path, const ReadFile& expected, std::string_view content) {
  struct stat now {};
  if (!expected.exists) return ::lstat(path.c_str(), &now) != 0 && errno == ENOENT;
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr || expected.target != real) return false;
  const Descriptor reopened(
      ::open(expected.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (reopened.get() < 0 || ::fstat(reopened.get(), &now) != 0) return false;
  return same_state(now, expected.info) && starts_with(reopened.get(), content, true);
}

// Holds every signal while it lives: the temporary is gone before an ending signal acts. A write
// past the file-size limit raised SIGXFSZ, whose default action would end the process once it is
// let through: the write's error says it instead, so a pending one is taken away.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalsHeld() {
    sigset_t file_size;
    sigemptyset(&file_size);
    sigaddset(&file_size, SIGXFSZ);
    const timespec no_wait{};
    while (sigtimedwait(&file_size, nullptr, &no_wait) > 0) {
    }
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

enum class Placed { done, changed_meanwhile, failed };

// Writes `text` beside the file and renames it over the file when the path still holds what
// `current` and `current_text` say.
Placed place(const std::string& path, const ReadFile& current, std::string_view current_text,
             const std::string& text, std::string& failure) {
  const SignalsHeld held;
  outputs::OutputFile output;
  if (!output.open(current.target)) {
    failure = output.failure();
    return Placed::failed;
  }
  if (output.temporary().empty()) {
    output.discard();
    failure = "it is not a regular file";
    return Placed::failed;
  }
  const int fd = output.descriptor();
  if (current.exists) {
    if (::fchmod(fd, current.info.st_mode & 07777) != 0) output.fail(errno);
    if ((current.info.st_uid != ::geteuid() || current.info.st_gid != ::getegid()) &&
        ::fchown(fd, current.info.st_uid, current.info.st_gid) != 0)
      output.fail(errno);
  }
  const char* bytes = text.data();
  std::size_t left = text.size();
  while (output.failure().empty() && left > 0) {
    const ssize_t count = ::write(fd, bytes, left);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      output.fail(errno);
    } else {
      bytes += count;
      left -= static_cast<std::size_t>(count);
    }
  }
  if (output.failure().empty() && ::fsync(fd) != 0) output.fail(errno);
  if (!output.failure().empty()) {
    failure = output.failure();
    output.discard();
    return Placed::failed;
  }
  if (!still_the_same(path, current, current_text)) {
    output.discard();
    return Placed::changed_meanwhile;
  }
  if (!output.commit()) {
    failure = output.failure();
    return Placed::failed;
  }
  return Placed::done;
}

}  // namespace

UserFileEdit edit_user_file(const std::string& path, const std::string& home,
                            const TextTransformation& change) {
  const auto refused = [](std::string reason, bool write_failed = false) {
    return UserFileEdit{EditOutcome::refused, std::move(reason), write_failed};
  };
  struct stat home_info {};
  if (::stat(home.c_str(), &home_info) != 0) {
    home_info.st_uid = ::geteuid();
    home_info.st_gid = ::getegid();
  }
  const OwnersRights rights(home_info);
  if (!rights.failure().empty()) return refused(rights.failure());

  // The same lock in every run, on the folder that holds the name: the file itself is replaced
  // by each edit, so a lock on it would not be seen by the next run.
  const Descriptor folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened cannot be written in either.
  if (folder.get() < 0)
    return refused("cannot write " + pc::quoted(path) + ": " + error_text(errno), true);
  while (::flock(folder.get(), LOCK_EX) != 0)
    if (errno != EINTR) return refused("cannot lock its folder: " + error_text(errno));

  // What writers added to a replaced file after it was read: it belongs at the end of the file,
  // and the edit (which gives the same text when applied twice) is redone with it there.
  std::string added_to_replaced;
  ReadFile current;
  for (int attempt = 0; attempt < most_attempts; ++attempt) {
    read_file(path, home_info.st_uid, current);
    if (!current.refusal.empty()) return refused(current.refusal);
    {
      // The edit sees the file's own text, not a copy of it, unless a replaced file grew.
      TextChange changed = added_to_replaced.empty() ? change(current.text)
                                                     : change(current.text + added_to_replaced);
      if (!changed.refusal.empty()) return refused(changed.refusal);
      if (changed.text == current.text && added_to_replaced.empty())
        return {EditOutcome::unchanged, {}, false};
      if (current.read_only) return refused("it is read-only");

      std::string failure;
      switch (place(path, current, current.text, changed.text, failure)) {
        case Placed::failed:
          return refused("cannot write " + pc::quoted(current.target) + ": " + failure, true);
        case Placed::changed_meanwhile:
          continue;
        case Placed::done:
          break;
      }
      // The new text is in the file now: its memory is not kept while the old file is watched.
    }
    if (!current.exists) return {EditOutcome::changed, {}, false};
    // A writer that opened the old file before the rename may add to it after the check (a
    // shell's `>>` opens, then writes): after a moment for such a write to land, what it added
    // is taken over into the new file.
    const timespec settle{0, settle_nanoseconds};
    while (::nanosleep(&settle, nullptr) != 0 && errno == EINTR) {
    }
    struct stat old_now {};
    if (::fstat(current.descriptor.get(), &old_now) != 0 || same_state(old_now, current.info))
      return {EditOutcome::changed, {}, false};
    // Only what was added is read; the text read before is compared in pieces.
    if (!starts_with(current.descriptor.get(), current.text, false))
      return refused("another program rewrote it while it was replaced; look at it again");
    std::string grown;
    if (const int error = read_from(current.descriptor.get(), current.text.size(),
                                    static_cast<std::size_t>(old_now.st_size), grown);
        error != 0)
      return refused(read_refusal(error));
    added_to_replaced += grown;
  }
  return refused("another program kept changing it meanwhile");
}

}  // namespace launcher
