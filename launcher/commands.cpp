#include "launcher/commands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/install_paths.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"

namespace launcher {
namespace {

void set_variable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void apply_machine_options(const MachineOptions& options) {
  if (options.adapter) set_variable("SWEEPS_ADAPTER", *options.adapter);
  if (options.speed) set_variable("SWEEPS_SPEED", *options.speed);
  if (options.display) set_variable("SWEEPS_DISPLAY", *options.display);
  if (options.mouse) set_variable("SWEEPS_MOUSE", *options.mouse ? "1" : "0");
  if (options.seed) set_variable("SWEEPS_CLOCK", std::to_string(*options.seed));
}

// Empty when the launcher cannot find its own directory: a bare name would be looked up in the
// current directory, so nothing is started then.
std::filesystem::path program_path(const CatalogueEntry& entry) {
  const std::filesystem::path directory = programs_directory();
  return directory.empty() ? directory : directory / std::string(entry.name);
}

bool is_built(const CatalogueEntry& entry) {
  const std::filesystem::path path = program_path(entry);
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// Enough of a file's identity to tell whether it was replaced or rewritten: the recorder renames
// a finished file into place, which gives it a new inode and a new change time.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  timespec changed;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino, info.st_ctim};
}

std::string describe_end(int wait_status) {
  if (WIFEXITED(wait_status))
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status))
    return std::string("was ended by signal ") + std::to_string(WTERMSIG(wait_status)) + " (" +
           ::strsignal(WTERMSIG(wait_status)) + ")";
  return "ended";
}

}  // namespace

int report_error(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "sweeps: %s\n", message.c_str());
  return status;
}

std::filesystem::path programs_directory() {
  const std::filesystem::path self = own_directory();
  return self.empty() ? self : programs_directory_beside(self);
}

int list_catalogue() {
  std::size_t width = 0;
  for (const CatalogueEntry& entry : catalogue()) width = std::max(width, entry.name.size());
  const auto print_entry = [&](const CatalogueEntry& entry) {
    std::printf("  %-*.*s  %.*s%s\n", static_cast<int>(width), static_cast<int>(entry.name.size()),
                entry.name.data(), static_cast<int>(entry.description.size()),
                entry.description.data(), is_built(entry) ? "" : " (not built)");
  };

  for (const Family& family : families()) {
    std::printf("%.*s family: %.*s\n", static_cast<int>(family.name.size()), family.name.data(),
                static_cast<int>(family.description.size()), family.description.data());
    for (const CatalogueEntry& entry : catalogue())
      if (entry.kind == Kind::program && entry.family == family.name) print_entry(entry);
    std::printf("\n");
  }
  for (const CatalogueEntry& entry : catalogue()) {
    if (entry.kind != Kind::tool) continue;
    std::printf("Tool of the %.*s\n", static_cast<int>(entry.family.size()), entry.family.data());
    print_entry(entry);
  }
  return 0;
}

int run_in_place(const CatalogueEntry& entry, const MachineOptions& options) {
  const std::string path = program_path(entry).string();
  if (path.empty()) return report_error(status_not_started, "cannot find the programs' directory");
  apply_machine_options(options);
  std::fflush(stdout);
  std::vector<char> argv0(path.begin(), path.end());
  argv0.push_back('\0');
  char* const argv[] = {argv0.data(), nullptr};
  ::execv(path.c_str(), argv);
  return report_error(status_not_started, "cannot start " + std::string(entry.name) + ": " + path +
                                              ": " + std::strerror(errno));
}

int record(const CatalogueEntry& entry, const RecordOptions& options) {
  const std::string path = program_path(entry).string();
  const std::string name(entry.name);
  if (path.empty()) return report_error(status_not_started, "cannot find the programs' directory");
  MachineOptions machine;
  machine.adapter = options.adapter;
  machine.speed = "max";
  machine.display = "headless";
  machine.seed = options.seed;
  apply_machine_options(machine);
  set_variable("SWEEPS_RECORD", options.file);
  set_variable("SWEEPS_RECORD_SECONDS", std::to_string(options.seconds));

  if (::access(path.c_str(), X_OK) != 0)
    return report_error(status_not_started,
                        "cannot start " + name + ": " + path + ": " + std::strerror(errno));
  const std::optional<FileIdentity> before = regular_file_identity(options.file);

  // Like system(): Ctrl-C on the terminal ends the recording program, and the launcher stays to
  // report that no file was written.
  struct sigaction ignore {
  }, old_interrupt{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_interrupt);
  ::sigaction(SIGQUIT, &ignore, &old_quit);

  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::sigaction(SIGINT, &old_interrupt, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    std::vector<char> argv0(path.begin(), path.end());
    argv0.push_back('\0');
    char* const argv[] = {argv0.data(), nullptr};
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "sweeps: cannot start %s: %s: %s\n", name.c_str(), path.c_str(),
                 std::strerror(errno));
    ::_exit(status_not_started);
  }
  int wait_status = 0;
  pid_t waited = -1;
  if (child > 0) {
    do waited = ::waitpid(child, &wait_status, 0);
    while (waited < 0 && errno == EINTR);
  }
  const int wait_error = errno;
  ::sigaction(SIGINT, &old_interrupt, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  if (child < 0)
    return report_error(status_failed, "cannot start " + name + ": " + std::strerror(wait_error));
  if (waited < 0)
    return report_error(status_failed, "lost " + name + ": " + std::strerror(wait_error));

  const std::optional<FileIdentity> after = regular_file_identity(options.file);
  const bool exited_cleanly = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  // A file that was there before and is untouched is not this recording.
  const bool written = after && after != before;
  if (exited_cleanly && written) return 0;
  return report_error(status_failed, "no recording written to " + options.file + ": " + name + " " +
                                         describe_end(wait_status));
}

int write_driver(const std::string& name) {
  // File names of drivers are upper case, as on DOS; "herc" means HERC.
  std::string driver = name;
  std::transform(driver.begin(), driver.end(), driver.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto drivers = pc::driver_table();
  const bool known = std::any_of(drivers.begin(), drivers.end(), [&](const pc::DriverInfo& info) {
    return info.file_name == driver;
  });
  if (!known) {
    std::vector<std::string_view> names;
    for (const pc::DriverInfo& info : drivers)
      if (std::find(names.begin(), names.end(), info.file_name) == names.end())
        names.push_back(info.file_name);
    std::string accepted;
    for (std::size_t i = 0; i < names.size(); ++i)
      accepted += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return report_error(status_usage, "unknown driver \"" + name + "\": use " + accepted);
  }
  const std::string failure = pc::write_driver_file(".", driver);
  if (!failure.empty()) return report_error(status_failed, failure);
  std::printf("wrote %s\n", pc::driver_file_name(driver).c_str());
  return 0;
}

}  // namespace launcher
