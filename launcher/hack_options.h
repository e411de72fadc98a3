// The switches a program takes as an xscreensaver hack (see hack.cpp), defined once for the hack
// itself and for the manual and the screensaver settings that describe them.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace launcher {

struct HackOptions {
  bool root = false;
  std::string window_id;
  std::optional<std::string> speed;
  std::optional<std::string> adapter;
};

// The adapters a hack offers: every one with a display, its driver file installed beside the
// programs when a program does not link the driver in.
inline const std::vector<std::string> hack_adapters{"vga", "ega", "cga", "hercules"};

// The slowest and the fastest emulated machine a hack's settings offer, and the default.
constexpr long hack_slowest = 50'000;
constexpr long hack_fastest = 5'000'000;
constexpr long hack_default_speed = 500'000;

inline void add_hack_options(CLI::App& app, HackOptions& options) {
  app.add_flag(
      "--root", options.root,
      "Draw in the window xscreensaver gives (XSCREENSAVER_WINDOW), or in the root window");
  app.add_option("--window-id", options.window_id,
                 "Draw in the window with this id (decimal or 0x hex)");
  app.add_option("--speed", options.speed, "Emulated rounds of work per second")
      ->check(CLI::Range(1, 1'000'000'000));
  app.add_option("--adapter", options.adapter, "Display adapter")
      ->check(CLI::IsMember(hack_adapters));
}

}  // namespace launcher
