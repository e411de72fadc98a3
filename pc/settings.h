// The machine's settings, read once from the environment when a program starts. The programs
// themselves take none; these describe the PC they run on and how it is watched.
//
//   SWEEPS_ADAPTER   vga | ega | cga | hercules | none     the display adapter (vga)
//   SWEEPS_DISPLAY   window | terminal | headless          how the screen is shown
//   SWEEPS_SPEED     rounds per second | max               emulated processor speed
//   SWEEPS_CLOCK     seconds                               a fixed value for time()
//   SWEEPS_KEYS      "N:C[+C...] ..."                      keys pressed before keyboard call N
//   SWEEPS_TRACE     file                                  where the call trace goes
//   SWEEPS_SNAPSHOT  file.png                              the screen just before graphics close
//   SWEEPS_RECORD    file.gif                              record the shown screen as a GIF
//   SWEEPS_RECORD_SECONDS  seconds                         emulated time recorded (10)
//   XSCREENSAVER_WINDOW    X window id (decimal or 0x hex) xscreensaver's window to draw in
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/adapters.h"

namespace pc {

enum class Display : std::uint8_t { automatic, window, terminal, headless };

// The size a recording is made at: the monitor's 4:3 shape, or the mode's own pixels.
enum class RecordShape : std::uint8_t { monitor, native };

// Key codes that join the keyboard queue just before keyboard call number `call` answers.
struct ScriptedKeys {
  std::int64_t call = 0;
  std::vector<std::uint8_t> codes;
  bool operator==(const ScriptedKeys&) const = default;
};

// The emulated processor runs this many rounds of work a second unless told otherwise: a
// 50-step movement of 5000 rounds a step then takes half a second.
constexpr std::int64_t default_rounds_per_second = 500'000;

struct Settings {
  Adapter adapter = Adapter::vga;
  Display display = Display::automatic;
  std::int64_t rounds_per_second = default_rounds_per_second;
  bool unlimited_speed = false;  // "max": never wait for the emulated processor
  std::optional<std::int32_t> fixed_clock;
  std::vector<ScriptedKeys> keys;
  std::string trace_path;
  std::string snapshot_path;
  std::string record_path;
  double record_seconds = 10;
  RecordShape record_shape = RecordShape::monitor;
  std::optional<std::uint32_t> screensaver_window;  // set by xscreensaver, empty when not
};

// A setting with a value that is not accepted; what() is the one-line message for the user.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the settings through `lookup` (by default the process environment). Throws SettingsError.
Settings read_settings(const std::function<const char*(const char*)>& lookup);
Settings settings_from_environment();

std::vector<ScriptedKeys> parse_scripted_keys(const std::string& text);

// An X window id as xscreensaver writes it, decimal or hex after 0x; X gives ids 29 bits, and
// 0 is no window. nullopt for anything else. Inline: the window host reads the same value.
inline std::optional<std::uint32_t> parse_x_window_id(std::string_view text) {
  constexpr std::uint32_t kLargestId = 0x1FFF'FFFF;
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t id = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, id, base);
  if (text.empty() || error != std::errc{} || stop != end || id == 0 || id > kLargestId)
    return std::nullopt;
  return id;
}

}  // namespace pc
