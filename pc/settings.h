// The machine's settings, read once from the environment when a program starts. The programs
// themselves take none; these describe the PC they run on and how it is watched.
//
// Every setting is one row of `setting_table()`: its name, how its values look, the accepted
// words or range, its default, what it means and the parser that reads it. The environment
// reader below, the launcher's and the hack's options, the manual pages, the completion, the
// screensaver descriptions and the web page's address parameters are all made from that table,
// so a range or a default is changed in its row and nowhere else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/adapters.h"

namespace pc {

enum class Display : std::uint8_t { automatic, window, terminal, headless };

// The size a recording is made at: the monitor's 4:3 shape, or the mode's own pixels.
enum class RecordShape : std::uint8_t { monitor, native };

// When a key pressed on the display ends a program: as the PC did, once the movement in
// progress is complete, or at once, as a screen saver gives the screen back.
enum class KeyEnds : std::uint8_t { after_movement, at_once };

// Key codes that join the keyboard queue just before keyboard call number `call` answers.
struct ScriptedKeys {
  std::int64_t call = 0;
  std::vector<std::uint8_t> codes;
  bool operator==(const ScriptedKeys&) const = default;
};

// The emulated processor runs this many rounds of work a second unless told otherwise: a
// 50-step movement of 5000 rounds a step then takes half a second.
constexpr std::int64_t default_rounds_per_second = 500'000;

// The fastest emulated processor that can be asked for. 10^12 rounds a second is a 5000-round
// step in 5 ns, far beyond what the host can run, so anything above it is as good as "max";
// the limit keeps the machine's nanosecond arithmetic (rounds * 10^9 / speed) well inside
// 64 bits and long double precision.
constexpr std::int64_t fastest_rounds_per_second = 1'000'000'000'000;

// The window size and place asked for in the X form [=][WIDTHxHEIGHT][{+-}X{+-}Y] (xscreensaver's
// -geometry): either part may be given alone, and an offset after '-' counts from the screen's
// right or bottom edge to the window's ("-0-0" is the bottom-right corner). A window host
// honours it for a window of its own.
struct WindowOffset {
  int x = 0;
  int y = 0;
  bool from_right = false;
  bool from_bottom = false;
  bool operator==(const WindowOffset&) const = default;
};

struct WindowGeometry {
  int width = 0;  // 0 (with height 0): no size asked for, the host's own
  int height = 0;
  std::optional<WindowOffset> position;
  bool operator==(const WindowGeometry&) const = default;
};

// Where a window of `width` x `height` goes on a screen of `screen_width` x `screen_height`:
// its top-left corner.
std::pair<int, int> window_origin(const WindowOffset& offset, int width, int height,
                                  int screen_width, int screen_height);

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
  bool show_frame_rate = false;   // a host draws the frame rate over what it presents
  std::optional<int> frame_rate;  // frames shown a second; empty, the display's default
  std::optional<WindowGeometry> window_geometry;
  KeyEnds key_ends = KeyEnds::after_movement;
};

// A setting with a value that is not accepted; what() is the one-line message for the user.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a setting's values are written.
enum class SettingKind : std::uint8_t {
  choice,  // one of the words in `choices`
  number,  // a whole number from `low` to `high`, or the word `word` when there is one
  text     // anything `read` accepts, as `values` says
};

// One setting of the machine, stated once.
struct Setting {
  std::string_view name = {};     // the environment variable
  std::string_view address = {};  // the web page's address parameter, "" when the page has none
  SettingKind kind = SettingKind::text;
  std::span<const std::string_view> choices = {};  // choice: the accepted words
  std::int64_t low = 0;                            // number: the accepted range
  std::int64_t high = 0;
  std::string_view word = {};              // number: a word accepted beside the numbers ("max")
  std::string_view values = {};            // how a value looks: "file.png", "seconds", ...
  std::string_view unit = {};              // what a number counts, for messages: "whole seconds"
  std::string_view summary = {};           // a few words for an option's help line
  std::string_view meaning = {};           // what it does, for the manual and the README
  std::string_view default_value = {};     // the value when unset; "" when unset is nothing at all
  std::string_view terminal_default = {};  // the value when unset in a terminal, if another
  std::string_view accepted = {};          // text: what a refusal tells the user to use
  // The parser: stores the value into `settings`, or throws SettingsError saying what is
  // accepted (through `refuse` below).
  void (*read)(const Setting& setting, std::string_view value, Settings& settings) = nullptr;
};

std::span<const Setting> setting_table();
// The row of `name` (an environment variable); throws std::logic_error for a name not in it,
// which is a fault of the caller's code, not of the user.
const Setting& setting_named(std::string_view name);
// The same in another table of rows: what the documents and menus are made from is a table they
// are given, so a changed table is seen to reach every one of them.
const Setting& setting_named(std::span<const Setting> table, std::string_view name);

// What the setting accepts, as a refusal says it: "vga, ega, cga, hercules or none",
// "a whole number of seconds from 1 to 3600", ...
std::string accepted_values(const Setting& setting);
// How a value looks in a synopsis: "vga|ega|cga|hercules|none", "1..3600|max", "file.png".
std::string value_synopsis(const Setting& setting);
// The refusal of `value` without the setting's name: "\"fast\" is not accepted: use ...";
// nullopt when the value is accepted.
std::optional<std::string> value_problem(const Setting& setting, std::string_view value);
[[noreturn]] void refuse(const Setting& setting, std::string_view value);

// Reads the settings through `lookup` (by default the process environment). Throws SettingsError.
Settings read_settings(const std::function<const char*(const char*)>& lookup);
Settings settings_from_environment();
// The environment's settings for a host made after program start has refused malformed
// values: the defaults when they cannot be read.
Settings settings_for_host();

// Reads the settings named by their address parameters (the web page's query), as pairs of
// parameter and value in the order given. A refusal names the parameter, not the variable.
// Parameters not in the table are the caller's to refuse first.
Settings settings_from_address(const std::vector<std::pair<std::string, std::string>>& address);

// The settings the web page's address takes, one "parameter\tvalues\tdefault\tsummary" a line,
// in the table's order.
std::string address_settings(std::span<const Setting> table);

// One warning line for each variable of `environment` (NAME=VALUE entries, ending in a null)
// that begins with SWEEPS_ but is not a setting, naming the nearest setting.
std::vector<std::string> unknown_setting_warnings(const char* const* environment);

std::vector<ScriptedKeys> parse_scripted_keys(const std::string& text);

// The frames a second shown on `display` (window or terminal; every other host shows frames as
// a window does): SWEEPS_FRAME_RATE when set, else its row's default for that display.
int frame_rate(const Settings& settings, Display display);
// The time between two frames at `rate` frames a second (1 to 100). Frames fall on the
// program's whole steps: frame k is shown at the first step at or after k/rate seconds since
// graphics opened, so 100 is every 10 ms step, 50 every second step and 40 alternately every
// second and third: `rate` distinct frames a second.
std::chrono::nanoseconds frame_period(int rate);
std::chrono::nanoseconds frame_period(const Settings& settings, Display display);

// An X window id as xscreensaver writes it and X gives it: decimal, or hex after 0x, within
// X's 29 bits; 0 is no window. A leading 0 is read as decimal, never as octal. nullopt for
// anything else. The settings, the window host and the hack all read ids through this.
std::optional<std::uint32_t> parse_x_window_id(std::string_view text);

// WIDTHxHEIGHT[+X+Y] with sizes from 1 to 16384 and positions from 0 to 16384; nullopt else.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

// The emulated PC offered as machines of the time, from a slow one to a fast one: the speed
// menu of the screensaver settings, the web page and the Windows settings dialog.
struct PeriodMachine {
  std::string_view id;     // a short name for menus' option ids
  std::string_view label;  // the machine, named by its clock and processor
  std::int64_t rounds_per_second;
};
std::span<const PeriodMachine> period_machines();
// The period machine that runs at the machine's default speed.
const PeriodMachine& usual_period_machine();

}  // namespace pc
