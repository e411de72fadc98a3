#include "linux/linux_platform.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "linux/standard_descriptors.h"
#include "linux/terminal_display.h"
#include "linux/text_keyboard.h"
#include "modules/modules.h"
#include "pc/quoted.h"
#include "services/endings.h"
#include "services/messages.h"
#include "services/png_snapshot.h"

namespace linux_platform {
namespace {

// How the display named by the environment is described in messages.
std::string named_display() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0')
    return "display " + pc::quoted(display);
  if (const char* display = std::getenv("WAYLAND_DISPLAY"); display != nullptr && *display != '\0')
    return "Wayland display " + pc::quoted(display);
  return {};
}

// What a run with nothing to show tells its user.
constexpr const char* how_to_watch =
    "running headless at the emulated speed; to watch, run it on a display or in a terminal, or "
    "record it with \"sweeps record\"";

const start::Platform linux_record{
    .install_endings = services::endings::install,
    .read_settings = pc::settings_from_environment,
    .environment = [] { return environ; },
    .remove_leftovers = nullptr,
    .check_trace_path = nullptr,
    .make_host = [](const pc::Settings& settings, const std::string& program) -> start::HostHandle {
      return make_host(settings, program);
    },
    .own_folder = own_folder,
    .start_recording = [](const std::string& path) { return modules::gif().start_recording(path); },
    .snapshot_writer = [](const std::string& path) -> std::unique_ptr<pc::SnapshotWriter> {
      return std::make_unique<services::PngSnapshotWriter>(modules::png().write_indexed_png, path);
    },
    .trace_file_name = nullptr,
    .messages = services::standard_error_messages,
    .report = nullptr,
};

}  // namespace

std::string own_folder() {
  std::string path(4096, '\0');
  const ssize_t size = ::readlink("/proc/self/exe", path.data(), path.size());
  if (size <= 0 || static_cast<std::size_t>(size) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(size));
  return path.substr(0, path.rfind('/') + 1);
}

const services::TextConsole& text_console() {
  static constexpr services::TextConsole console{
      text_keyboard::keyboard_available, text_keyboard::poll_keys, text_keyboard::wait_for_key,
      text_keyboard::write_text};
  return console;
}

std::unique_ptr<pc::Host> make_host(const pc::Settings& settings, const std::string& program_name) {
  switch (settings.display) {
    case pc::Display::headless:
      return std::make_unique<HeadlessHost>();
    case pc::Display::terminal:
      if (const auto refusal = terminal_display_refusal())
        throw pc::SettingsError("SWEEPS_DISPLAY=\"terminal\" cannot be used here: " + *refusal +
                                " (use window or headless)");
      return modules::terminal().make_host();
    case pc::Display::window:
      // Asked for by name, a window is never quietly replaced by another display.
      if (!modules::window().window_available())
        throw pc::SettingsError(
            "SWEEPS_DISPLAY=\"window\" cannot be used here: " +
            (named_display().empty()
                 ? std::string("neither DISPLAY nor WAYLAND_DISPLAY names a display")
                 : "no window can be opened on " + named_display()) +
            " (use terminal or headless)");
      return modules::window().make_host();
    case pc::Display::automatic:
      break;
  }
  // A display module that cannot be loaded is said in one line, and the run goes on as it does
  // where that display cannot be opened.
  const auto note = [&](const modules::ModuleError& error) {
    std::fprintf(stderr, "%s: %s\n", program_name.c_str(), error.what());
  };
  const std::string display = named_display();
  try {
    if (!display.empty() && modules::window().window_available())
      return modules::window().make_host();
  } catch (const modules::ModuleError& error) {
    note(error);
  }
  // A display that is named but cannot be opened gets a note; none named is the usual case of
  // a terminal (over SSH, say) and needs none.
  bool terminal_unusable = false;
  const std::optional<std::string> terminal_refusal = terminal_display_refusal();
  if (!terminal_refusal) {
    try {
      const modules::TerminalModule& terminal = modules::terminal();
      if (!display.empty())
        std::fprintf(stderr, "%s: no window can be opened on %s, using the terminal\n",
                     program_name.c_str(), display.c_str());
      return terminal.make_host();
    } catch (const modules::ModuleError& error) {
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

const start::Platform& platform() {
  return linux_record;
}

pc::Connections machine_connections(const pc::Settings& settings) {
  return start::machine_connections(linux_record, settings);
}

int start_program(const char* argv0, void (*main_routine)()) {
  // Before any file is opened, so none of them takes a closed standard descriptor's number.
  if (!open_closed_standard_descriptors()) return 1;
  return start::start_program(linux_record, start::program_name(argv0), main_routine);
}

}  // namespace linux_platform
