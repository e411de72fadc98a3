// sweeps-hack: a program of the catalogue as an xscreensaver hack. It is started under the
// program's name (hacks/NAME is a link to it), takes the switches of xscreensaver's common hack
// framework and the emulated machine's, and starts the program in its place on a machine set up
// from them:
//
//   --root           draw in the window xscreensaver gives (XSCREENSAVER_WINDOW), or in the
//                    display's root window when there is none
//   --window-id ID   draw in window ID (decimal or 0x hex)
//   --window         a window of the hack's own (the default), --geometry its size and place
//                    in X's form (WxH, +X+Y, -X-Y counted from the right and bottom edges)
//   --display D      the X display (else DISPLAY)
//   --fps            the frame rate shown over the picture
//   --mono, --install, --visual V, --sync   taken as every hack takes them
//   --speed N        emulated rounds of work per second
//   --adapter A      the display adapter
//   --frame-rate N   frames shown a second
//   --version, --help
//
// Every switch is taken in its single-dash form too (-root, -window-id, -fps), as xscreensaver's
// lists and its hacks write them. A hack always draws on an X display: with no display and no
// window to draw in it fails in one line with status 1 instead of running unseen.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/hack_options.h"
#include "launcher/install_paths.h"
#include "launcher/usage_errors.h"
#include "pc/quoted.h"
#include "pc/settings.h"

// Last: Xlib defines macros (Success, None, Status) that would clash with the headers above.
#include <X11/Xlib.h>

namespace {

constexpr int status_failed = 1;
constexpr int status_usage = 2;
constexpr int status_not_started = 127;

int fail(int status, const std::string& name, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), message.c_str());
  return status;
}

std::string hex(unsigned long id) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", id);
  return text;
}

// The display in DISPLAY, or nullptr when it cannot be opened; closed again at scope's end.
struct OpenDisplay {
  Display* display = XOpenDisplay(nullptr);
  OpenDisplay() = default;
  OpenDisplay(const OpenDisplay&) = delete;
  OpenDisplay& operator=(const OpenDisplay&) = delete;
  ~OpenDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
};

// Why no window can be drawn on the X display named by DISPLAY, or "" when it can be opened.
std::string display_problem(const OpenDisplay& x) {
  if (x.display != nullptr) return {};
  const char* named = std::getenv("DISPLAY");
  if (named == nullptr || *named == '\0')
    return "no X display to draw on: DISPLAY is not set (xscreensaver sets it; or give "
           "--display)";
  return "cannot open the X display " + pc::quoted(named);
}

// Whether `window` exists on the display. A missing window is an X error, which Xlib's default
// handler would turn into an exit; it is only looked at here.
bool window_exists(Display* display, unsigned long window) {
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  XWindowAttributes attributes;
  const bool found = XGetWindowAttributes(display, window, &attributes) != 0;
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

// The hack's options in xscreensaver's single-dash forms (-root, -window-id) become the
// double-dash ones; anything else, a value such as "-1" among them, is passed as it is.
std::vector<std::string> with_long_switches(const CLI::App& app, int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      const std::string name = "-" + arg.substr(0, arg.find('='));
      if (app.get_option_no_throw(name) != nullptr) arg.insert(0, "-");
    }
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
  app.set_version_flag("--version", name + " (sweeps " + SWEEPS_VERSION + ")");
  launcher::HackOptions options;
  launcher::add_hack_options(app, options, pc::setting_table());
  launcher::speak_like_the_launcher(app);
  try {
    std::vector<std::string> args = with_long_switches(app, argc, argv);
    app.parse(args);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    return fail(status_usage, name, launcher::usage_refusal(app, error));
  }
  if (options.display) ::setenv("DISPLAY", options.display->c_str(), 1);

  std::optional<unsigned long> window;
  if (!options.window_id.empty()) {
    const auto id = pc::parse_x_window_id(options.window_id);
    if (!id)
      return fail(status_usage, name,
                  "--window-id " + pc::quoted(options.window_id) +
                      " is not accepted: use the id of an X window, decimal or hex after 0x");
    const OpenDisplay x;
    if (const std::string problem = display_problem(x); !problem.empty())
      return fail(status_failed, name, problem);
    if (!window_exists(x.display, *id))
      return fail(status_failed, name,
                  "--window-id " + options.window_id + ": the display has no such window");
    window = *id;
  } else if (options.root) {
    const pc::Setting& given = pc::setting_named("XSCREENSAVER_WINDOW");
    const char* text = std::getenv(std::string(given.name).c_str());
    if (text != nullptr && *text != '\0') {
      if (const auto problem = pc::value_problem(given, text))
        return fail(status_usage, name, std::string(given.name) + "=" + *problem);
      window = pc::parse_x_window_id(text);
    } else {
      const OpenDisplay x;
      if (const std::string problem = display_problem(x); !problem.empty())
        return fail(status_failed, name, "no window to draw in: " + problem);
      window = DefaultRootWindow(x.display);
    }
  } else {
    // A window of the hack's own, as xscreensaver's hacks open with -window or no switch.
    const OpenDisplay x;
    if (const std::string problem = display_problem(x); !problem.empty())
      return fail(status_failed, name, problem);
  }
  if (window) ::setenv("XSCREENSAVER_WINDOW", hex(*window).c_str(), 1);
  ::setenv("SWEEPS_DISPLAY", "window", 1);
  // Given neither way, the frame rate is left to the environment's setting (off by default).
  if (options.fps || options.no_fps) ::setenv("SWEEPS_FPS", options.no_fps ? "off" : "on", 1);
  for (const auto& [variable, value] : options.settings)
    ::setenv(variable.c_str(), value.c_str(), 1);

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
  try {
    return run_hack(argc, argv);
  } catch (const std::bad_alloc&) {
    const std::string name = std::filesystem::path(argc > 0 ? argv[0] : "sweeps-hack").filename();
    std::fprintf(stderr, "%s: %s\n", pc::escaped(name).c_str(), launcher::out_of_memory);
    return status_failed;
  }
}
