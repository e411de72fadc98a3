#include "native/program_start.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "native/driver_files.h"
#include "native/endings.h"
#include "native/hosts.h"
#include "native/messages.h"
#include "native/modules.h"
#include "native/standard_descriptors.h"
#include "native/terminal_display.h"
#include "outputs/distinct_outputs.h"
#include "outputs/output_file.h"
#include "outputs/trace_file.h"
#include "pc/machine.h"
#include "pc/quoted.h"

namespace pc {
namespace {

std::string base_name(const char* path) {
  std::string name = path ? path : "sweeps";
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The folder of the running executable, "" when the system does not tell it.
std::string own_folder() {
  std::string path(4096, '\0');
  const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(size));
  return path.substr(0, path.rfind('/') + 1);
}

void check_output_path(const char* variable, const std::string& path, const char* accepted) {
  if (path.empty()) return;
  if (const auto reason = outputs::output_unwritable_reason(path))
    throw SettingsError(std::string(variable) + "=" + quoted(path) + " cannot be written (" +
                        *reason + "): use " + accepted);
}

// How the display named by the environment is described in messages.
std::string named_display() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    return "display " + quoted(display);
  if (const char* display = std::getenv("WAYLAND_DISPLAY"); display != nullptr && *display != '\0')
    return "Wayland display " + quoted(display);
  return {};
}

// The snapshot through the PNG module, to the path it was made for.
class PngSnapshotWriter : public SnapshotWriter {
 public:
  PngSnapshotWriter(const PngModule& module, std::string path)
      : module_(module), path_(std::move(path)) {}
  bool write(const ScreenView& screen, std::string* failure) override {
    return module_.write_indexed_png(path_, screen.width, screen.height, screen.pixels,
                                     *screen.colours, failure);
  }

 private:
  const PngModule& module_;
  std::string path_;
};

// What a run with nothing to show tells its user.
constexpr const char* how_to_watch =
    "running headless at the emulated speed; to watch, run it on a display or in a terminal, or "
    "record it with \"sweeps record\"";

}  // namespace

std::unique_ptr<Host> make_host(const Settings& settings, const std::string& program_name) {
  switch (settings.display) {
    case Display::headless:
      return std::make_unique<HeadlessHost>();
    case Display::terminal:
      if (const auto refusal = terminal_display_refusal())
        throw SettingsError("SWEEPS_DISPLAY=\"terminal\" cannot be used here: " + *refusal +
                            " (use window or headless)");
      return modules::terminal().make_host();
    case Display::window:
      // Asked for by name, a window is never quietly replaced by another display.
      if (!modules::window().window_available())
        throw SettingsError(
            "SWEEPS_DISPLAY=\"window\" cannot be used here: " +
            (named_display().empty()
                 ? std::string("neither DISPLAY nor WAYLAND_DISPLAY names a display")
                 : "no window can be opened on " + named_display()) +
            " (use terminal or headless)");
      return modules::window().make_host();
    case Display::automatic:
      break;
  }
  // A display module that cannot be loaded is said in one line, and the run goes on as it does
  // where that display cannot be opened.
  const auto note = [&](const ModuleError& error) {
    std::fprintf(stderr, "%s: %s\n", program_name.c_str(), error.what());
  };
  const std::string display = named_display();
  try {
    if (!display.empty() && modules::window().window_available())
      return modules::window().make_host();
  } catch (const ModuleError& error) {
    note(error);
  }
  // A display that is named but cannot be opened gets a note; none named is the usual case of
  // a terminal (over SSH, say) and needs none.
  bool terminal_unusable = false;
  const std::optional<std::string> terminal_refusal = terminal_display_refusal();
  if (!terminal_refusal) {
    try {
      const TerminalModule& terminal = modules::terminal();
      if (!display.empty())
        std::fprintf(stderr, "%s: no window can be opened on %s, using the terminal\n",
                     program_name.c_str(), display.c_str());
      return terminal.make_host();
    } catch (const ModuleError& error) {
      note(error);
      terminal_unusable = true;
    }
  }
  if (terminal_unusable)
    std::fprintf(stderr, "%s: the terminal cannot be used, %s\n", program_name.c_str(),
                 how_to_watch);
  else if (isatty(STDOUT_FILENO))
    // A terminal that cannot show the display (TERM="dumb").
    std::fprintf(stderr, "%s: the terminal cannot be used (%s), %s\n", program_name.c_str(),
                 terminal_refusal->c_str(), how_to_watch);
  else if (!display.empty())
    std::fprintf(stderr, "%s: no window can be opened on %s, %s\n", program_name.c_str(),
                 display.c_str(), how_to_watch);
  else
    std::fprintf(stderr, "%s: no display or terminal found, %s\n", program_name.c_str(),
                 how_to_watch);
  // Nothing can be shown and no key can come: the run keeps the emulated speed on the real
  // clock, sleeping, instead of racing through virtual time on a whole core.
  return std::make_unique<HeadlessHost>(HeadlessHost::Clocking::real_time);
}

Connections machine_connections(const Settings& settings) {
  Connections connections;
  connections.driver_files = &folder_driver_files();
  // The modules first: a missing one is found before anything is opened or drawn.
  if (!settings.record_path.empty())
    connections.recording = modules::gif().start_recording(settings.record_path);
  if (!settings.snapshot_path.empty())
    connections.snapshot =
        std::make_unique<PngSnapshotWriter>(modules::png(), settings.snapshot_path);
  if (!settings.trace_path.empty()) {
    std::string reason;
    connections.trace = outputs::open_trace_file(settings.trace_path, &reason);
    if (!connections.trace)
      throw SettingsError("SWEEPS_TRACE=" + quoted(settings.trace_path) + " cannot be written (" +
                          reason + "): use the path of a file to write the trace to");
  }
  connections.messages = &standard_error_messages();
  return connections;
}

int run_program(const char* argv0, void (*main_routine)()) {
  // Before any file is opened, so none of them takes a closed standard descriptor's number.
  if (!open_closed_standard_descriptors()) return 1;
  const std::string name = escaped(base_name(argv0));
  try {
    // Before any host starts, so that every ending goes through the one set of handlers.
    endings::install();
    const Settings settings = settings_from_environment();
    // A misspelt setting would otherwise be a run that silently ignores what was asked.
    for (const std::string& warning : unknown_setting_warnings(environ))
      std::fprintf(stderr, "%s: %s\n", name.c_str(), warning.c_str());
    outputs::refuse_shared_output_files(settings);
    check_output_path("SWEEPS_SNAPSHOT", settings.snapshot_path,
                      "the path of a PNG file in a directory that can be written");
    check_output_path("SWEEPS_RECORD", settings.record_path,
                      "the path of a GIF file in a directory that can be written");
    const std::unique_ptr<Host> host = make_host(settings, name);
    // The driver files installed beside the program are read when the current folder has none.
    const DriverFilesBesideProgram driver_files(own_folder());
    Connections connections = machine_connections(settings);
    connections.driver_files = &driver_files;
    Machine machine(settings, *host, name, std::move(connections));
    return machine.run(main_routine);
  } catch (const SettingsError& error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return 2;
  } catch (const std::bad_alloc&) {
    // The library's own text ("std::bad_alloc") says nothing to the user.
    std::fprintf(stderr,
                 "%s: out of memory: the system gave the program less memory than the run needs "
                 "(a memory limit such as ulimit -v?)\n",
                 name.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
    return 1;
  }
}

}  // namespace pc
