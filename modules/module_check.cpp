// The checks before a module is loaded: see module_check.h.
#include "modules/module_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "pc/quoted.h"

namespace modules {
namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// What the ELF header says of the machine a file is built for.
struct ElfIdentity {
  unsigned char file_class = 0;  // ELFCLASS32 or ELFCLASS64
  unsigned char byte_order = 0;  // ELFDATA2LSB or ELFDATA2MSB
  std::uint16_t type = 0;        // ET_DYN for a shared library
  std::uint16_t machine = 0;     // EM_*
};

// The identity from the first bytes of an ELF file, or nullopt when they are not an ELF header.
// e_type and e_machine sit at the same offsets in both classes, in the file's byte order.
std::optional<ElfIdentity> elf_identity(const unsigned char* header, std::size_t size) {
  if (size < 20 || std::memcmp(header, ELFMAG, SELFMAG) != 0) return std::nullopt;
  ElfIdentity identity;
  identity.file_class = header[EI_CLASS];
  identity.byte_order = header[EI_DATA];
  const auto half = [&](std::size_t at) {
    return static_cast<std::uint16_t>(identity.byte_order == ELFDATA2MSB
                                          ? (header[at] << 8) | header[at + 1]
                                          : header[at] | (header[at + 1] << 8));
  };
  identity.type = half(16);
  identity.machine = half(18);
  return identity;
}

std::optional<ElfIdentity> elf_identity_of(int descriptor) {
  std::array<unsigned char, 64> header{};
  const ssize_t count = ::pread(descriptor, header.data(), header.size(), 0);
  if (count < 0) return std::nullopt;
  return elf_identity(header.data(), static_cast<std::size_t>(count));
}

// The architectures a module is likely to be mistaken across, by their usual names.
std::string machine_name(std::uint16_t machine) {
  constexpr std::uint16_t loongarch_machine = 258;  // EM_LOONGARCH, newer than some <elf.h>
  struct Named {
    std::uint16_t machine;
    const char* name;
  };
  static constexpr Named machine_names[] = {
      {EM_386, "i386"},         {EM_X86_64, "x86-64"}, {EM_ARM, "ARM"},
      {EM_AARCH64, "AArch64"},  {EM_RISCV, "RISC-V"},  {EM_PPC, "PowerPC"},
      {EM_PPC64, "PowerPC64"},  {EM_S390, "S/390"},    {EM_MIPS, "MIPS"},
      {EM_SPARCV9, "SPARC V9"}, {EM_IA_64, "IA-64"},   {loongarch_machine, "LoongArch"},
  };
  for (const Named& named : machine_names)
    if (named.machine == machine) return named.name;
  return "ELF machine " + std::to_string(machine);
}

std::string machine_description(const ElfIdentity& identity) {
  std::string description = machine_name(identity.machine);
  if (identity.file_class == ELFCLASS32) description += " (32-bit)";
  if (identity.byte_order == ELFDATA2MSB) description += " (big-endian)";
  return description;
}

// The program's own identity and owner, from the file /proc/self/exe names.
struct Executable {
  std::optional<ElfIdentity> identity;
  uid_t owner = 0;
};

Executable this_executable() {
  Executable executable;
  const Descriptor self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (self.get() >= 0 && ::fstat(self.get(), &info) == 0) {
    executable.owner = info.st_uid;
    executable.identity = elf_identity_of(self.get());
  }
  return executable;
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What is wrong with the folder `name`, or nullopt when nobody but root or the program's owner
// can change what it holds. A sticky folder above the program's own (/tmp) keeps each entry to
// its owner, so it may be writable by all.
std::optional<std::string> folder_fault(const std::string& name, const struct stat& info,
                                        uid_t program_owner, bool programs_own) {
  const std::string folder = "its folder " + pc::quoted(name);
  if (info.st_uid != 0 && info.st_uid != program_owner)
    return folder + " is owned by user " + std::to_string(info.st_uid) +
           ", not by root or the program's owner";
  if (!programs_own && (info.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return folder + " is writable by " +
           std::string((info.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
           octal_mode(info.st_mode) + ")";
  return std::nullopt;
}

// The folder that holds `path` opened from `/` down, each folder checked as it is reached and
// opened below the one checked before it, never through a link; its descriptor, or -1 with
// `fault` set.
int open_checked_folders(const std::string& path, uid_t program_owner, std::string& fault) {
  if (path.empty() || path.front() != '/') {
    fault = "its path is not a full path";
    return -1;
  }
  const std::size_t last_slash = path.rfind('/');
  Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string name = "/";
  std::size_t at = 1;
  for (;;) {
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) {
      fault = "its folder " + pc::quoted(name) + " cannot be opened: " + std::strerror(errno);
      return -1;
    }
    const bool programs_own = at > last_slash;
    if (const auto wrong = folder_fault(name, info, program_owner, programs_own)) {
      fault = *wrong;
      return -1;
    }
    if (programs_own) return folder.release();
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    name += (name.size() > 1 ? "/" : "") + part;
    Descriptor below(
        ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (below.get() < 0) {
      const int error = errno;
      struct stat link {};
      const bool linked = ::fstatat(folder.get(), part.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(link.st_mode);
      fault = "its folder " + pc::quoted(name) +
              (linked ? std::string(" is a symbolic link")
                      : " cannot be opened: " + std::string(std::strerror(error)));
      return -1;
    }
    folder.reset(below.release());
  }
}

}  // namespace

CheckedModule open_checked_module(const std::string& path,
                                  std::span<const ModuleFigures> recorded) {
  CheckedModule checked;
  const auto fault = [&checked](std::string why) {
    checked.fault = std::move(why);
    return std::move(checked);
  };
  const Executable executable = this_executable();
  std::string folder_failure;
  const Descriptor folder(open_checked_folders(path, executable.owner, folder_failure));
  if (folder.get() < 0) return fault(folder_failure);
  // O_NOFOLLOW: the name itself must be the file; O_NONBLOCK: a FIFO under the name must not
  // hold the program (it is refused below as not a regular file).
  Descriptor module(::openat(folder.get(), name_of(path).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (module.get() < 0) {
    if (errno == ELOOP) return fault("it is a symbolic link, not a regular file");
    return fault(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(module.get(), &info) != 0) return fault(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fault("it is not a regular file");

  if (info.st_uid != 0 && info.st_uid != executable.owner)
    return fault("it is owned by user " + std::to_string(info.st_uid) +
                 ", not by root or the program's owner");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fault("it is writable by " +
                 std::string((info.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
                 octal_mode(info.st_mode) + ")");

  const std::optional<ElfIdentity> identity = elf_identity_of(module.get());
  if (!identity) return fault("it is not an ELF shared library");
  if (executable.identity && (identity->machine != executable.identity->machine ||
                              identity->file_class != executable.identity->file_class ||
                              identity->byte_order != executable.identity->byte_order))
    return fault("it is built for " + machine_description(*identity) + ", and this program for " +
                 machine_description(*executable.identity));
  if (identity->type != ET_DYN) return fault("it is not an ELF shared library");

  const std::string file = name_of(path);
  bool named = false;
  bool size_seen = false;
  for (const ModuleFigures& figures : recorded) {
    if (file != figures.file) continue;
    named = true;
    size_seen = size_seen || figures.figures.size == static_cast<std::uint64_t>(info.st_size);
  }
  if (!named) return fault("this program has no figures recorded for it");
  if (!size_seen) {
    std::string sizes;
    for (const ModuleFigures& figures : recorded)
      if (file == figures.file)
        sizes += (sizes.empty() ? "" : " or ") + std::to_string(figures.figures.size);
    return fault("it is " + std::to_string(info.st_size) + " bytes, not the " + sizes +
                 " of this build's module (cut short or from another build)");
  }
  const std::optional<FileFigures> figures = read_figures(module.get());
  if (!figures) return fault(std::strerror(errno));
  for (const ModuleFigures& accepted : recorded)
    if (file == accepted.file && accepted.figures == *figures) {
      checked.descriptor = module.release();
      return checked;
    }
  return fault("its checksum is not that of this build's module (damaged or from another build)");
}

}  // namespace modules
