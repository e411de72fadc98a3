// sweeps-hack: a program of the catalogue as an xscreensaver hack. It is started under the
// program's name (hacks/NAME is a link to it), takes the switches xscreensaver and its settings
// give a hack, and starts the program in its place on a machine set up from them:
//
//   --root           draw in the window xscreensaver gives (XSCREENSAVER_WINDOW), or in the
//                    display's root window when there is none
//   --window-id ID   draw in window ID (decimal or 0x hex)
//   --speed N        emulated rounds of work per second
//   --adapter A      vga, ega or cga
//
// Without --root or --window-id the program opens a window of its own, as any hack does. The
// single-dash forms of older xscreensaver lists (-root, -window-id) are taken too.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "launcher/catalogue.h"
#include "launcher/hack_options.h"
#include "launcher/install_paths.h"
#include "pc/quoted.h"

// Last: Xlib defines macros (Success, None, Status) that would clash with the headers above.
#include <X11/Xlib.h>

namespace {

constexpr int status_usage = 2;
constexpr int status_not_started = 127;

int fail(int status, const std::string& name, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
  return status;
}

std::optional<unsigned long> window_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text.c_str(), &end, 0);  // base 0: decimal or 0x hex
  if (errno != 0 || *end != '\0' || id == 0) return std::nullopt;
  return id;
}

std::string hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// The root window of the display in DISPLAY, or nullopt when it cannot be opened.
std::optional<unsigned long> root_window() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  const unsigned long root = DefaultRootWindow(display);
  XCloseDisplay(display);
  return root;
}

// "-root" and "-window-id" as xscreensaver lists used to write them become "--root" and
// "--window-id".
std::vector<std::string> with_long_switches(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') arg.insert(0, "-");
    args.push_back(arg);
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes a reversed vector
  return args;
}

int run_hack(int argc, char** argv) {
  const std::string name = std::filesystem::path(argv[0]).filename().string();
  const launcher::CatalogueEntry* entry = launcher::find_entry(name);
  if (entry == nullptr || entry->kind != launcher::Kind::program)
    return fail(
        status_usage, "sweeps-hack",
        "started as " + pc::quoted(name) + ", which is not a program: run it as hacks/NAME");

  CLI::App app{std::string(entry->label) + ": " + std::string(entry->description) +
                   ", as an xscreensaver hack.",
               name};
  launcher::HackOptions options;
  launcher::add_hack_options(app, options);
  const bool& root = options.root;
  const std::string& window_id = options.window_id;
  const std::optional<std::string>& speed = options.speed;
  const std::optional<std::string>& adapter = options.adapter;
  try {
    std::vector<std::string> args = with_long_switches(argc, argv);
    app.parse(args);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    return fail(status_usage, name, pc::escaped(error.what()));
  }

  std::optional<unsigned long> window;
  if (!window_id.empty()) {
    window = window_number(window_id);
    if (!window) return fail(status_usage, name, pc::quoted(window_id) + " is not a window id");
  } else if (root) {
    const char* given = std::getenv("XSCREENSAVER_WINDOW");
    window = given != nullptr ? window_number(given) : root_window();
    if (!window)
      return fail(status_usage, name,
                  "no window to draw in: no X display and no XSCREENSAVER_WINDOW");
  }
  if (window) {
    ::setenv("XSCREENSAVER_WINDOW", hex(*window).c_str(), 1);
    ::setenv("SWEEPS_DISPLAY", "window", 1);
  }
  if (speed) ::setenv("SWEEPS_SPEED", speed->c_str(), 1);
  if (adapter) ::setenv("SWEEPS_ADAPTER", adapter->c_str(), 1);

  // The hack is reached through the link hacks/NAME, the program itself is in the folder
  // of the hack's executable.
  const std::filesystem::path program = launcher::own_directory() / name;
  const std::string path = program.string();
  std::vector<char> program_name(path.begin(), path.end());
  program_name.push_back('\0');
  char* const program_argv[] = {program_name.data(), nullptr};
  ::execv(path.c_str(), program_argv);
  return fail(status_not_started, name,
              "cannot start " + pc::quoted(path) + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  return run_hack(argc, argv);
}
