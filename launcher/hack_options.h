// The switches a program takes as an xscreensaver hack (see hack.cpp), defined once for the hack
// itself and for the manual and the screensaver settings that describe them: those of
// xscreensaver's common hack framework, and the emulated machine's speed and adapter, checked by
// the machine's own table of settings.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/setting_options.h"
#include "pc/settings.h"

namespace launcher {

struct HackOptions {
  bool root = false;
  bool own_window = false;  // --window: the default, a window of the hack's own
  std::string window_id;
  std::optional<std::string> display;
  bool fps = false;
  bool no_fps = false;
  // Accepted as every hack accepts them; the picture is always the emulated adapter's colours
  // on a true-colour window, so there is no colormap to install and no visual to pick.
  bool mono = false;
  bool install = false;
  bool no_install = false;
  std::optional<std::string> visual;
  bool sync = false;
  GivenSettings settings;  // --geometry, --speed, --adapter and --frame-rate, by variable
};

// The adapters a hack's settings offer: every one with a display, its driver file installed
// beside the programs when a program does not link the driver in. The first is the machine's
// default.
inline std::vector<const pc::AdapterInfo*> hack_adapters() {
  std::vector<const pc::AdapterInfo*> offered;
  for (const pc::AdapterInfo& adapter : pc::adapter_table)
    if (pc::has_display(adapter)) offered.push_back(&adapter);
  return offered;
}

inline constexpr SettingOptionRow hack_geometry_option[] = {
    {"--geometry", "SWEEPS_GEOMETRY",
     "Size and place of the hack's own window, X's [WIDTHxHEIGHT][{+-}X{+-}Y]; an offset after - "
     "counts from the right or bottom edge"}};
inline constexpr SettingOptionRow hack_machine_options[] = {{"--speed", "SWEEPS_SPEED"},
                                                            {"--adapter", "SWEEPS_ADAPTER"},
                                                            {"--frame-rate", "SWEEPS_FRAME_RATE"}};

// The hack's switches, the machine's among them checked by their rows of `table`.
inline void add_hack_options(CLI::App& app, HackOptions& options,
                             std::span<const pc::Setting> table) {
  app.add_flag(
      "--root", options.root,
      "Draw in the window xscreensaver gives (XSCREENSAVER_WINDOW), or in the root window");
  app.add_flag("--window", options.own_window, "Draw in a window of the hack's own (the default)");
  app.add_option("--window-id", options.window_id,
                 "Draw in the window with this id (decimal or 0x hex)");
  app.add_option("--display", options.display, "The X display to draw on (else DISPLAY)");
  add_setting_options(app, hack_geometry_option, table, options.settings);
  app.add_flag("--fps", options.fps, "Show the frame rate over the picture");
  app.add_flag("--no-fps", options.no_fps, "Do not show the frame rate (the default)");
  app.add_flag("--mono", options.mono,
               "Taken for xscreensaver's sake: the picture keeps the emulated adapter's colours");
  app.add_flag("--install", options.install,
               "Taken for xscreensaver's sake: a true-colour window needs no colormap");
  app.add_flag("--no-install,--noinstall", options.no_install,
               "Taken for xscreensaver's sake, as --install");
  app.add_option("--visual", options.visual,
                 "Taken for xscreensaver's sake: the window uses the screen's default visual");
  app.add_flag("--sync", options.sync,
               "Taken for xscreensaver's sake: X requests stay as they are");
  add_setting_options(app, hack_machine_options, table, options.settings);
}

}  // namespace launcher
