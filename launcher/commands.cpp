#include "launcher/commands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/install_paths.h"
#include "native/driver_files.h"
#include "native/endings.h"
#include "native/terminal_display.h"
#include "outputs/output_file.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"
#include "pc/quoted.h"

namespace launcher {
namespace {

void set_variable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

void apply_machine_options(const MachineOptions& options) {
  if (options.adapter) set_variable("SWEEPS_ADAPTER", *options.adapter);
  if (options.speed) set_variable("SWEEPS_SPEED", *options.speed);
  if (options.display) set_variable("SWEEPS_DISPLAY", *options.display);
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

bool names_a_display() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return true;
  return false;
}

// The X display of a local server named by DISPLAY (":N", ":N.S" or "unix:N"), or nullopt when
// DISPLAY names none or names another host, which only a connection can try.
std::optional<std::string> local_x_display_number(const char* display) {
  if (display == nullptr) return std::nullopt;
  std::string_view text(display);
  if (text.starts_with("unix:")) text.remove_prefix(4);
  if (!text.starts_with(':')) return std::nullopt;
  text.remove_prefix(1);
  const std::size_t digits = text.find_first_not_of("0123456789");
  const std::string number(text.substr(0, digits));
  if (number.empty() || (digits != std::string_view::npos && text[digits] != '.'))
    return std::nullopt;
  return number;
}

// Whether a local X server listens for display `number`, seen without connecting to it (a
// connection from here, closed before the program opens its own, could make a server with no
// other client reset under the program): its socket in /tmp/.X11-unix, or the same name in the
// abstract namespace, as /proc/net/unix lists it.
bool local_x_server_listens(const std::string& number) {
  const std::string socket_name = "/tmp/.X11-unix/X" + number;
  struct stat info {};
  if (::stat(socket_name.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return true;
  std::ifstream sockets("/proc/net/unix");
  if (!sockets) return true;  // nothing to judge by: the program will try
  const std::string abstract_name = "@" + socket_name;
  for (std::string line; std::getline(sockets, line);)
    if (line.size() >= abstract_name.size() &&
        line.compare(line.size() - abstract_name.size(), abstract_name.size(), abstract_name) == 0)
      return true;
  return false;
}

std::string signal_name(int signal_number) {
  const char* abbreviation = ::sigabbrev_np(signal_number);
  return abbreviation ? std::string("SIG") + abbreviation
                      : "signal " + std::to_string(signal_number);
}

// ---- the child --------------------------------------------------------------------------
//
// While a program runs under the launcher, every signal that would end the launcher is passed
// on to the program instead, and the launcher waits for it: the program puts back what it
// changed and removes its unfinished files, and only then does the launcher end, by the same
// signal, so whoever started it sees that signal's status.

constexpr std::array passed_on_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile std::sig_atomic_t g_child = 0;
volatile std::sig_atomic_t g_passed_on = 0;

void pass_on(int signal_number) {
  g_passed_on = signal_number;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), signal_number);
}

// How long a program passed an ending signal has to end (its own endings take a fraction of a
// second, however its terminal fares) before it is killed.
constexpr int child_ending_milliseconds = 3000;

long long milliseconds_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Waits for `child`; once an ending signal was passed on to it, only so long.
void wait_for(pid_t child, int& wait_status) {
  long long deadline = -1;
  for (;;) {
    const pid_t ended = ::waitpid(child, &wait_status, g_passed_on != 0 ? WNOHANG : 0);
    if (ended == child || (ended < 0 && errno != EINTR)) return;
    if (g_passed_on == 0) continue;
    if (deadline < 0) deadline = milliseconds_now() + child_ending_milliseconds;
    if (milliseconds_now() >= deadline) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
}

struct ChildEnd {
  int wait_status = 0;
  int start_error = 0;       // errno when no program could be started
  int passed_on_signal = 0;  // the signal passed on to the program, if any
};

// Runs the program at `path` and waits for it, passing ending signals on.
ChildEnd run_child(const std::string& path) {
  sigset_t ending, previous_mask;
  ::sigemptyset(&ending);
  for (int number : passed_on_signals) ::sigaddset(&ending, number);
  // Blocked until the child's pid is known, so no signal is lost between fork and its record.
  ::sigprocmask(SIG_BLOCK, &ending, &previous_mask);
  std::array<struct sigaction, passed_on_signals.size()> previous{};
  for (std::size_t i = 0; i < passed_on_signals.size(); ++i) {
    ::sigaction(passed_on_signals[i], nullptr, &previous[i]);
    // A signal ignored when the launcher started (nohup, a background job) stays ignored, by
    // the program too.
    if (previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = pass_on;
    action.sa_mask = ending;
    ::sigaction(passed_on_signals[i], &action, nullptr);
  }
  ChildEnd end;
  const pid_t child = ::fork();
  if (child == 0) {
    for (std::size_t i = 0; i < passed_on_signals.size(); ++i)
      ::sigaction(passed_on_signals[i], &previous[i], nullptr);
    ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    std::vector<char> argv0(path.begin(), path.end());
    argv0.push_back('\0');
    char* const argv[] = {argv0.data(), nullptr};
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "sweeps: cannot start %s: %s\n", pc::quoted(path).c_str(),
                 std::strerror(errno));
    ::_exit(status_not_started);
  }
  if (child < 0) {
    end.start_error = errno;
  } else {
    g_child = child;
    // A signal that came while the child was being made is passed on now.
    if (g_passed_on != 0) ::kill(child, g_passed_on);
  }
  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  if (child > 0) wait_for(child, end.wait_status);
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  g_child = 0;
  end.passed_on_signal = g_passed_on;
  for (std::size_t i = 0; i < passed_on_signals.size(); ++i)
    ::sigaction(passed_on_signals[i], &previous[i], nullptr);
  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  return end;
}

// Says `message` on its own line and ends the launcher by `signal_number` with its default
// action, as the program was ended. The line is written within a deadline: a terminal whose
// output is stopped must not hold off the ending.
[[noreturn]] void end_by(int signal_number, const std::string& message) {
  const std::string line = "sweeps: " + message + "\n";
  pc::endings::write_before_deadline(STDERR_FILENO, line.data(), line.size());
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // a signal whose default is to go on (none of those passed on)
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
  // Said here in the terms of the option typed; the program would name its setting instead.
  if (options.display == "terminal")
    if (const auto refusal = pc::terminal_display_refusal())
      return report_error(status_usage, "--display terminal cannot be used here: " + *refusal +
                                            " (use --display window or --display headless; see "
                                            "sweeps run --help)");
  // Only what needs no connection is told here: no display named, or a local X display whose
  // server does not listen. A connection would be opened again by the program.
  if (options.display == "window" && !names_a_display())
    return report_error(status_usage,
                        "--display window cannot be used here: neither DISPLAY nor "
                        "WAYLAND_DISPLAY names a display (use --display terminal or --display "
                        "headless; see sweeps run --help)");
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY");
      options.display == "window" && (wayland == nullptr || *wayland == '\0'))
    if (const auto number = local_x_display_number(std::getenv("DISPLAY"));
        number && !local_x_server_listens(*number))
      return report_error(status_usage,
                          "--display window cannot be used here: no X server "
                          "listens for display " +
                              pc::quoted(std::getenv("DISPLAY")) +
                              " (use --display terminal or --display headless; "
                              "see sweeps run --help)");
  apply_machine_options(options);
  std::fflush(stdout);
  std::vector<char> argv0(path.begin(), path.end());
  argv0.push_back('\0');
  char* const argv[] = {argv0.data(), nullptr};
  ::execv(path.c_str(), argv);
  return report_error(status_not_started, "cannot start " + std::string(entry.name) + ": " +
                                              pc::quoted(path) + ": " + std::strerror(errno));
}

int record(const CatalogueEntry& entry, const RecordOptions& options) {
  const std::string path = program_path(entry).string();
  const std::string name(entry.name);
  if (path.empty()) return report_error(status_not_started, "cannot find the programs' directory");
  if (const auto reason = pc::output_unwritable_reason(options.file))
    return report_error(status_failed, "cannot write " + pc::quoted(options.file) + ": " + *reason);
  MachineOptions machine;
  machine.adapter = options.adapter;
  machine.speed = "max";
  machine.display = "headless";
  machine.seed = options.seed;
  apply_machine_options(machine);
  set_variable("SWEEPS_RECORD", options.file);
  set_variable("SWEEPS_RECORD_SECONDS", std::to_string(options.seconds));
  if (options.shape) set_variable("SWEEPS_RECORD_SHAPE", *options.shape);
  // A scripted key would end the recording early: the recording runs the program untouched.
  ::unsetenv("SWEEPS_KEYS");

  if (::access(path.c_str(), X_OK) != 0)
    return report_error(status_not_started, "cannot start " + name + ": " + pc::quoted(path) +
                                                ": " + std::strerror(errno));
  const std::optional<FileIdentity> before = regular_file_identity(options.file);

  std::fflush(stdout);
  const ChildEnd end = run_child(path);
  if (end.start_error != 0)
    return report_error(status_failed,
                        "cannot start " + name + ": " + std::strerror(end.start_error));

  const std::optional<FileIdentity> after = regular_file_identity(options.file);
  // A file that was there before and is untouched is not this recording; a device or FIFO is
  // written in place, so only the program's status tells.
  const bool written =
      after ? after != before : !before && ::access(options.file.c_str(), F_OK) == 0;
  const bool exited = WIFEXITED(end.wait_status);
  const int status = exited ? WEXITSTATUS(end.wait_status) : -1;
  if (end.passed_on_signal != 0) {
    // The program was asked to end with the signal that ends the launcher: it removed its
    // unfinished file, and the launcher ends the way it was asked to.
    // The signal may come just after the program finished its file: that is said as it is.
    const bool complete = exited && status == 0 && written;
    end_by(end.passed_on_signal,
           "stopped by " + signal_name(end.passed_on_signal) +
               (complete ? ": the recording in " + pc::quoted(options.file) +
                               " was complete before it came"
                         : ": no recording written to " + pc::quoted(options.file)));
  }
  if (exited && status == 0 && written) return 0;
  // The program says itself why it failed; the launcher speaks only for what the program could
  // not tell.
  if (exited && status != 0 && status != status_not_started) return status_failed;
  if (exited && status == status_not_started) return status_not_started;
  return report_error(status_failed, "no recording written to " + pc::quoted(options.file) + ": " +
                                         name + " " + describe_end(end.wait_status));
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
    return report_error(status_usage, "unknown driver " + pc::quoted(name) + ": use " + accepted);
  }
  const std::string failure = pc::write_driver_file(".", driver);
  if (!failure.empty()) return report_error(status_failed, failure);
  std::printf("wrote %s\n", pc::driver_file_name(driver).c_str());
  return 0;
}

}  // namespace launcher
