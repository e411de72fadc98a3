// The X window host: the screen shown in an X11 window of its own, or in a window another
// program gives it (xscreensaver's), through XCB. It lives in libsweeps_window.so
// (window/window_module.cpp); tests and benchmarks that show a window in process link it.
//
// The host is told what is asked of it in a WindowSettings, which Linux's start makes from the
// machine's settings and the display the environment names; the host itself reads no
// environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pc/host.h"
#include "pc/settings.h"

namespace window {

struct WindowSettings {
  // The X display to connect to, as DISPLAY names it (":0", "host:1.0"); empty, none is named.
  std::string display_name;
  // The size and place asked for a window of its own; empty, the host's own choice.
  std::optional<pc::WindowGeometry> geometry;
  // The time between two frames shown: waits of a frame or two may skip watching the connection.
  std::chrono::nanoseconds frame_period{};
  // The window to draw into instead of opening one (xscreensaver's): no keys come from it, and
  // its owner keeps it.
  std::optional<std::uint32_t> target_window;
  // The frame rate drawn over the picture's bottom-left corner.
  bool show_frame_rate = false;
};

// What the window host is asked for by `settings`, on the display named `display_name` (null or
// empty when none is).
inline WindowSettings window_settings(const pc::Settings& settings, const char* display_name) {
  return {.display_name = display_name != nullptr ? display_name : "",
          .geometry = settings.window_geometry,
          .frame_period = pc::frame_period(settings, pc::Display::window),
          .target_window = settings.screensaver_window,
          .show_frame_rate = settings.show_frame_rate};
}

// The window host. Throws std::runtime_error when no window can be opened.
std::unique_ptr<pc::Host> make_window_host(const WindowSettings& settings);

// True when a window can be opened on `display_name` (a server that is reachable, has the screen
// named and shows true colours). The connection it makes is kept for the window host that
// follows, so the server sees one client, not two in a row.
bool window_available(const std::string& display_name);

}  // namespace window
