// Fuzzes the driver-file reader: whatever lies under NAME.BGI, loading it gives 0 only for the
// exact bytes this machine writes, -4 for anything else that exists and -3 when nothing is there,
// and reads a bounded amount whatever the file claims to be. The same file is then started through
// the kernel (initgraph by detection on the adapter that needs it), which must report the same code
// and open graphics only on success.
//
// Input: byte 0 chooses the kind of entry (a regular file, the same file grown sparse to 4 GiB, a
// directory, a symbolic link to /dev/zero, a named pipe, nothing) and the adapter (vga, ega, cga,
// hercules, so the driver name EGAVGA, CGA or HERC); the other bytes are the file's contents.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "linux/linux_platform.h"
#include "native/hosts.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"
#include "pc/machine.h"
#include "pc/services.h"
#include "services/driver_files.h"

namespace {

enum class EntryKind : std::uint8_t { file, sparse_file, directory, link_to_zero, pipe, missing };
constexpr int entry_kinds = 6;

constexpr std::array fuzzed_adapters{pc::Adapter::vga, pc::Adapter::ega, pc::Adapter::cga,
                                     pc::Adapter::hercules};

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "driver_file_fuzz: %s\n", what);
  std::abort();
}

// One directory under TMPDIR for the whole process; each input replaces the one entry in it. A
// crash leaves it behind, which is why scripts/fuzz points TMPDIR at a directory of its own.
struct ScratchDirectory {
  std::string path;

  ScratchDirectory() {
    const char* tmp = std::getenv("TMPDIR");
    path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sweeps-driver-fuzz-XXXXXX";
    require(::mkdtemp(path.data()) != nullptr, "cannot make a scratch directory");
  }
  ~ScratchDirectory() { ::rmdir(path.c_str()); }
};

const std::string& scratch_directory() {
  static const ScratchDirectory directory;
  return directory.path;
}

bool write_entry(const std::string& path, EntryKind kind, const std::uint8_t* bytes,
                 std::size_t size) {
  switch (kind) {
    case EntryKind::file:
    case EntryKind::sparse_file: {
      std::FILE* file = std::fopen(path.c_str(), "wb");
      if (file == nullptr) return false;
      const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
      // A file of gigabytes, made without writing them: its size alone must make it invalid.
      const bool grown =
          kind == EntryKind::file ||
          ::ftruncate(::fileno(file), static_cast<off_t>(size) + (off_t{1} << 32)) == 0;
      return std::fclose(file) == 0 && written && grown;
    }
    case EntryKind::directory:
      return ::mkdir(path.c_str(), 0755) == 0;
    case EntryKind::link_to_zero:
      return ::symlink("/dev/zero", path.c_str()) == 0;
    case EntryKind::pipe:
      return ::mkfifo(path.c_str(), 0644) == 0;
    case EntryKind::missing:
      return true;
  }
  return false;
}

// What the routine run on the machine needs to know; a routine takes no arguments.
struct KernelCase {
  std::int16_t expected = 0;
  std::string file_name;
};
KernelCase kernel_case;

void start_by_detection() {
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, scratch_directory().c_str());
  const std::int16_t result = pc::graphresult();
  require(result == kernel_case.expected, "initgraph's result differs from the file reader's");
  pc::Machine& machine = pc::Machine::current();
  require(machine.graphics().open == (result == 0), "graphics open after a failed start");
  if (result == 0) {
    const pc::ModeInfo& started = *machine.graphics().mode;
    require(
        machine.screen().width() == started.width && machine.screen().height() == started.height,
        "the screen does not have the started mode's size");
    pc::closegraph();
  } else {
    const std::string message = pc::grapherrormsg(result);
    require(message.find(kernel_case.file_name) != std::string::npos,
            "the error text does not name the driver file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<EntryKind>(data[0] % entry_kinds);
  const pc::Adapter adapter = fuzzed_adapters[(data[0] / entry_kinds) % fuzzed_adapters.size()];
  const std::uint8_t* contents = data + 1;
  const std::size_t contents_size = size - 1;

  const pc::DriverInfo* driver = pc::driver_info(pc::adapter_info(adapter).detected_driver);
  require(driver != nullptr, "a fuzzed adapter has no driver");
  const std::string name(driver->file_name);
  const std::string path = scratch_directory() + "/" + pc::driver_file_name(name);
  require(write_entry(path, kind, contents, contents_size), "cannot make the driver file entry");

  const std::string valid = pc::driver_file_contents(name);
  const bool exact = kind == EntryKind::file && contents_size == valid.size() &&
                     std::memcmp(contents, valid.data(), valid.size()) == 0;
  const std::int16_t expected = kind == EntryKind::missing ? -3 : exact ? 0 : -4;
  require(services::load_driver_file(scratch_directory(), name) == expected,
          "load_driver_file gave the wrong code");
  require(services::load_driver_file(scratch_directory() + "/", name) == expected,
          "load_driver_file gave another code for the directory with a slash");

  pc::Settings settings;
  settings.adapter = adapter;
  settings.display = pc::Display::headless;
  settings.unlimited_speed = true;
  settings.fixed_clock = 1000;
  kernel_case = {expected, pc::driver_file_name(name)};
  {
    linux_platform::HeadlessHost host;
    pc::Machine machine(settings, host, "driver_file_fuzz",
                        linux_platform::machine_connections(settings));
    require(machine.run(start_by_detection) == 0, "the start routine did not end normally");
  }

  if (kind != EntryKind::missing) require(::remove(path.c_str()) == 0, "cannot remove the entry");
  return 0;
}
