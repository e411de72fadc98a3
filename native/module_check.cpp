// The checks before a module is loaded: see module_check.h.
#include "native/module_check.h"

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

namespace pc::modules {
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

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

}  // namespace

std::optional<std::string> module_fault(const std::string& path,
                                        std::span<const ModuleFigures> recorded) {
  // O_NOFOLLOW: the name itself must be the file; O_NONBLOCK: a FIFO under the name must not
  // hold the program (it is refused below as not a regular file).
  const Descriptor module(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (module.get() < 0) {
    if (errno == ELOOP) return "it is a symbolic link, not a regular file";
    return std::string(std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(module.get(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";

  const Executable executable = this_executable();
  if (info.st_uid != 0 && info.st_uid != executable.owner)
    return "it is owned by user " + std::to_string(info.st_uid) +
           ", not by root or the program's owner";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "it is writable by " +
           std::string((info.st_mode & S_IWOTH) != 0 ? "others" : "its group") + " (mode " +
           octal_mode(info.st_mode) + ")";
  struct stat folder {};
  if (::stat(folder_of(path).c_str(), &folder) != 0) return std::string(std::strerror(errno));
  if ((folder.st_mode & S_IWOTH) != 0)
    return "its folder is writable by others (mode " + octal_mode(folder.st_mode) + ")";

  const std::optional<ElfIdentity> identity = elf_identity_of(module.get());
  if (!identity) return "it is not an ELF shared library";
  if (executable.identity && (identity->machine != executable.identity->machine ||
                              identity->file_class != executable.identity->file_class ||
                              identity->byte_order != executable.identity->byte_order))
    return "it is built for " + machine_description(*identity) + ", and this program for " +
           machine_description(*executable.identity);
  if (identity->type != ET_DYN) return "it is not an ELF shared library";

  const std::string file = name_of(path);
  bool named = false;
  bool size_seen = false;
  for (const ModuleFigures& figures : recorded) {
    if (file != figures.file) continue;
    named = true;
    size_seen = size_seen || figures.figures.size == static_cast<std::uint64_t>(info.st_size);
  }
  if (!named) return "this program has no figures recorded for it";
  if (!size_seen) {
    std::string sizes;
    for (const ModuleFigures& figures : recorded)
      if (file == figures.file)
        sizes += (sizes.empty() ? "" : " or ") + std::to_string(figures.figures.size);
    return "it is " + std::to_string(info.st_size) + " bytes, not the " + sizes +
           " of this build's module (cut short or from another build)";
  }
  const std::optional<FileFigures> figures = read_figures(module.get());
  if (!figures) return std::string(std::strerror(errno));
  for (const ModuleFigures& accepted : recorded)
    if (file == accepted.file && accepted.figures == *figures) return std::nullopt;
  return "its checksum is not that of this build's module (damaged or from another build)";
}

}  // namespace pc::modules
