// The launcher's commands of the Linux build that Windows does its own way (see commands.h):
// listing the built programs, running one in place of the launcher, writing a driver file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/commands.h"
#include "launcher/install_paths.h"
#include "launcher/program_runs.h"
#include "linux/terminal_display.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"
#include "pc/quoted.h"
#include "services/driver_files.h"

namespace launcher {
namespace {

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

// Starts the program in place of the launcher; returns only when it could not be started.
int run_in_place(const CatalogueEntry& entry) {
  const std::string path = program_path(entry).string();
  std::fflush(stdout);
  std::vector<char> argv0(path.begin(), path.end());
  argv0.push_back('\0');
  char* const argv[] = {argv0.data(), nullptr};
  ::execv(path.c_str(), argv);
  return report_error(status_not_started, "cannot start " + std::string(entry.name) + ": " +
                                              pc::quoted(path) + ": " + std::strerror(errno));
}

}  // namespace

std::filesystem::path programs_directory() {
  const std::filesystem::path self = own_directory();
  return self.empty() ? self : programs_directory_beside(self);
}

int run_programs(const RunChoice& choice, const MachineOptions& options) {
  if (programs_directory().empty())
    return report_error(status_not_started, "cannot find the programs' directory");
  // Said here in the terms of the option typed; the program would name its setting instead.
  if (options.display() == "terminal")
    if (const auto refusal = linux_platform::terminal_display_refusal())
      return report_error(status_usage, "--display terminal cannot be used here: " + *refusal +
                                            " (use --display window or --display headless; see "
                                            "sweeps run --help)");
  // Only what needs no connection is told here: no display named, or a local X display whose
  // server does not listen. A connection would be opened again by the program.
  if (options.display() == "window" && !names_a_display())
    return report_error(status_usage,
                        "--display window cannot be used here: neither DISPLAY nor "
                        "WAYLAND_DISPLAY names a display (use --display terminal or --display "
                        "headless; see sweeps run --help)");
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY");
      options.display() == "window" && (wayland == nullptr || *wayland == '\0'))
    if (const auto number = local_x_display_number(std::getenv("DISPLAY"));
        number && !local_x_server_listens(*number))
      return report_error(status_usage,
                          "--display window cannot be used here: no X server "
                          "listens for display " +
                              pc::quoted(std::getenv("DISPLAY")) +
                              " (use --display terminal or --display headless; "
                              "see sweeps run --help)");
  apply_machine_options(options);
  std::mt19937 random(std::random_device{}());
  const CatalogueEntry* entry = choice.entry ? choice.entry : &program_by_draw(random(), nullptr);
  if (!choice.cycle_seconds) return run_in_place(*entry);
  const std::chrono::milliseconds cycle = std::chrono::seconds(*choice.cycle_seconds);
  for (;;) {
    const std::filesystem::path path = program_path(*entry);
    if (const auto refusal = start_refusal(path))
      return report_error(status_not_started, "cannot start " + std::string(entry->name) + ": " +
                                                  pc::quoted(path.string()) + ": " + *refusal);
    std::fflush(stdout);
    const ProgramEnd end = run_program_for(*entry, path, cycle);
    if (end.start_failure)
      return report_error(status_not_started,
                          "cannot start " + std::string(entry->name) + ": " + *end.start_failure);
    // Ended by the signal passed on to it: the launcher ends the same way, silent as it was.
    if (end.passed_on_signal != 0) end_by(end.passed_on_signal, "");
    if (!end.timed_out && end.exit_status) return *end.exit_status;
    if (!end.timed_out)
      return report_error(status_failed, std::string(entry->name) + " " + end.description);
    entry = &program_by_draw(random(), entry);
  }
}

}  // namespace launcher
