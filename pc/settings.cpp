// The table of the machine's settings and the readers made from it.
#include "pc/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "pc/quoted.h"

namespace pc {
namespace {

// A whole number from `low` to `high`. A number that cannot be negative takes no sign, not even
// "-0": it means nothing a plain 0 does not, and "-" is refused in every such setting alike.
template <typename Int>
std::optional<Int> parse_int(std::string_view text, Int low, Int high, int base = 10) {
  if (low >= 0 && text.starts_with('-')) return std::nullopt;
  Int value{};
  const char* end = text.data() + text.size();
  // from_chars stops at the first character that is no digit, so "12x" leaves `ptr` short of `end`
  // and is refused. A number too large for Int sets `ec` instead of wrapping round.
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high)
    return std::nullopt;
  return value;
}

// The name of a GIF file: something before ".gif", in any case (a.GIF too).
bool ends_in_gif(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  // Five characters are the four of ".gif" and at least one before them, so "dir/.gif" is refused.
  // Only the part after the last slash counts.
  if (name.size() < 5) return false;
  std::string extension(name.substr(name.size() - 4));
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be;
  // hence the step through unsigned char.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".gif";
}

// The position of `value` among the setting's choices; refuses a word not among them.
std::size_t choice_index(const Setting& setting, std::string_view value) {
  const auto found = std::find(setting.choices.begin(), setting.choices.end(), value);
  // refuse always throws, so past this line `found` points at a real choice.
  if (found == setting.choices.end()) refuse(setting, value);
  return static_cast<std::size_t>(found - setting.choices.begin());
}

// The bounds come from the table entry, so each caller's narrowing cast is sound only while that
// entry's `low` and `high` fit the field it writes.
std::int64_t number_in_range(const Setting& setting, std::string_view value) {
  const auto number = parse_int<std::int64_t>(value, setting.low, setting.high);
  if (!number) refuse(setting, value);
  return *number;
}

// ---- the parsers, one per setting ------------------------------------------------------------

// In the order of Display after `automatic`.
constexpr std::string_view display_choices[] = {"window", "terminal", "headless"};
// "on" has to stay at position 1, which read_show_frame_rate compares with.
constexpr std::string_view switch_choices[] = {"off", "on"};
// In the order of RecordShape.
constexpr std::string_view record_shape_choices[] = {"monitor", "native"};
// In the order of KeyEnds.
constexpr std::string_view key_ends_choices[] = {"after-movement", "at-once"};

// choice_index is called only for its refusal of unknown words; its position is dropped, because
// the adapter itself comes from adapter_by_name. A name listed as a choice but unknown there is
// refused as well.
void read_adapter(const Setting& setting, std::string_view value, Settings& settings) {
  choice_index(setting, value);
  const auto adapter = adapter_by_name(value);
  if (!adapter) refuse(setting, value);
  settings.adapter = *adapter;
}

// The + 1 steps over `automatic`, which has no word of its own: "terminal", at position 1, becomes
// the enumerator numbered 2.
void read_display(const Setting& setting, std::string_view value, Settings& settings) {
  settings.display = static_cast<Display>(choice_index(setting, value) + 1);
}

// The word sets only the flag and leaves rounds_per_second as it was. A number clears the flag
// again, so when two values are read into the same Settings the later one decides.
void read_speed(const Setting& setting, std::string_view value, Settings& settings) {
  if (value == setting.word) {
    settings.unlimited_speed = true;
    return;
  }
  settings.unlimited_speed = false;
  settings.rounds_per_second = number_in_range(setting, value);
}

// The cast loses nothing, since the table limits this setting to 0..INT32_MAX.
void read_clock(const Setting& setting, std::string_view value, Settings& settings) {
  settings.fixed_clock = static_cast<std::int32_t>(number_in_range(setting, value));
}

// The entry goes unused because parse_scripted_keys looks up SWEEPS_KEYS itself and throws its own
// refusals.
void read_keys(const Setting&, std::string_view value, Settings& settings) {
  settings.keys = parse_scripted_keys(std::string(value));
}

// Only an empty path is refused here. The file is not opened, so a path that cannot be written
// passes this reader.
void read_trace(const Setting& setting, std::string_view value, Settings& settings) {
  if (value.empty()) refuse(setting, value);
  settings.trace_path = value;
}

void read_snapshot(const Setting& setting, std::string_view value, Settings& settings) {
  if (value.empty()) refuse(setting, value);
  settings.snapshot_path = value;
}

void read_record(const Setting& setting, std::string_view value, Settings& settings) {
  if (!ends_in_gif(value)) refuse(setting, value);
  settings.record_path = value;
}

void read_record_seconds(const Setting& setting, std::string_view value, Settings& settings) {
  settings.record_seconds = static_cast<double>(number_in_range(setting, value));
}

void read_record_shape(const Setting& setting, std::string_view value, Settings& settings) {
  settings.record_shape = static_cast<RecordShape>(choice_index(setting, value));
}

void read_show_frame_rate(const Setting& setting, std::string_view value, Settings& settings) {
  settings.show_frame_rate = choice_index(setting, value) == 1;
}

void read_frame_rate(const Setting& setting, std::string_view value, Settings& settings) {
  settings.frame_rate = static_cast<int>(number_in_range(setting, value));
}

void read_key_ends(const Setting& setting, std::string_view value, Settings& settings) {
  settings.key_ends = static_cast<KeyEnds>(choice_index(setting, value));
}

// The parser reports failure as an empty optional without saying why, so the refusal names the
// whole value and the accepted form.
void read_geometry(const Setting& setting, std::string_view value, Settings& settings) {
  settings.window_geometry = parse_window_geometry(value);
  if (!settings.window_geometry) refuse(setting, value);
}

// An empty value leaves screensaver_window as it was, where the other readers of text settings
// except read_keys refuse one.
void read_screensaver_window(const Setting& setting, std::string_view value, Settings& settings) {
  // Empty is how a shell unsets it for one command; xscreensaver never writes it so.
  if (value.empty()) return;
  settings.screensaver_window = parse_x_window_id(value);
  if (!settings.screensaver_window) refuse(setting, value);
}

// Readers, error messages and synopses all draw on these entries, so a changed range or choice
// shows in each of them. The order is that of reading, so with several bad variables the first
// listed here is reported. A default_value is not passed to `read` when a variable is unset: the
// initial values of Settings stand, and the two have to agree for the printed default to be true.
// Only frame_rate() parses its default from here. Without an `address` a setting cannot be reached
// from settings_from_address.
constexpr Setting settings_table[] = {
    {.name = "SWEEPS_ADAPTER",
     .address = "adapter",
     .kind = SettingKind::choice,
     .choices = adapter_names,
     .summary = "Display adapter",
     .meaning = "the display adapter",
     .default_value = "vga",
     .read = read_adapter},
    {.name = "SWEEPS_DISPLAY",
     .kind = SettingKind::choice,
     .choices = display_choices,
     .summary = "How the screen is shown",
     .meaning = "how the screen is shown (a window where a display is available, else the "
                "terminal when standard output is one, else headless)",
     .read = read_display},
    {.name = "SWEEPS_SPEED",
     .address = "speed",
     .kind = SettingKind::number,
     .low = 1,
     .high = fastest_rounds_per_second,
     .word = "max",
     .values = "N or max",
     .unit = "emulated rounds per second, a whole number",
     .summary = "Emulated rounds of work per second, or max",
     .meaning = "emulated rounds of work per second (a 50-step movement takes half a second at "
                "the default), or max for as fast as the host can run",
     .default_value = "500000",
     .read = read_speed},
    {.name = "SWEEPS_CLOCK",
     .address = "seed",
     .kind = SettingKind::number,
     .low = 0,
     .high = INT32_MAX,
     .values = "seconds",
     .unit = "a whole number of seconds",
     .summary = "Fix the clock at N seconds, so the run repeats exactly",
     .meaning = "a fixed value for the clock, and so the random seed",
     .read = read_clock},
    {.name = "SWEEPS_KEYS",
     .address = "keys",
     .kind = SettingKind::text,
     .values = "N:C or N:C+C..., space-separated",
     .summary = "Keys pressed while the program runs",
     .meaning = "keys pressed while the program runs: the codes join the keyboard queue just "
                "before the N-th keyboard call, N rising from entry to entry",
     .accepted = "a space-separated list of N:C or N:C+C... (N a keyboard call from 1, rising "
                 "from entry to entry, C a key code 0..255)",
     .read = read_keys},
    {.name = "SWEEPS_TRACE",
     .kind = SettingKind::text,
     .values = "file",
     .summary = "Write the call trace to this file",
     .meaning = "receives one line per call into the machine",
     .accepted = "the path of a file to write the trace to",
     .read = read_trace},
    {.name = "SWEEPS_SNAPSHOT",
     .kind = SettingKind::text,
     .values = "file.png",
     .summary = "Write the last screen to this PNG file",
     .meaning = "a PNG file of the screen just before graphics close",
     .accepted = "the path of a PNG file to write",
     .read = read_snapshot},
    {.name = "SWEEPS_RECORD",
     .kind = SettingKind::text,
     .values = "file.gif",
     .summary = "Record the shown screen as this GIF file",
     .meaning = "an animated GIF of the shown colours",
     .accepted = "the path of a GIF file to write, ending in .gif",
     .read = read_record},
    {.name = "SWEEPS_RECORD_SECONDS",
     .kind = SettingKind::number,
     .low = 1,
     .high = 3600,
     .values = "seconds",
     .unit = "a whole number of seconds",
     .summary = "Seconds of emulated time recorded",
     .meaning = "emulated seconds the recording holds",
     .default_value = "10",
     .read = read_record_seconds},
    {.name = "SWEEPS_RECORD_SHAPE",
     .kind = SettingKind::choice,
     .choices = record_shape_choices,
     .summary = "The recording's shape: the monitor's 4:3, or the mode's own size",
     .meaning = "the size a recording is made at: monitor, the 4:3 shape of a monitor of the time "
                "(a mode's rows repeated into the height, 320-wide modes' columns doubled); "
                "native, the mode's own pixels",
     .default_value = "monitor",
     .read = read_record_shape},
    {.name = "SWEEPS_FPS",
     .kind = SettingKind::choice,
     .choices = switch_choices,
     .summary = "Show the frame rate",
     .meaning = "whether a window shows the frame rate over the picture, as xscreensaver's "
                "hacks do with -fps (never in snapshots, recordings or traces)",
     .default_value = "off",
     .read = read_show_frame_rate},
    // A terminal's bytes may cross a network, so it shows fewer frames unless asked.
    {.name = "SWEEPS_FRAME_RATE",
     .address = "rate",
     .kind = SettingKind::number,
     .low = 1,
     .high = 100,
     .values = "frames",
     .unit = "frames a second, a whole number",
     .summary = "Frames shown a second",
     .meaning = "frames shown a second, each on a whole step of the program (at the default "
                "speed 100 is every 10 ms step, 50 every second step)",
     .default_value = "50",
     .terminal_default = "25",
     .read = read_frame_rate},
    {.name = "SWEEPS_KEY_ENDS",
     .kind = SettingKind::choice,
     .choices = key_ends_choices,
     .summary = "When a key ends the program: after the movement in progress, or at once",
     .meaning = "when a key pressed on the display ends the program: after-movement, when the "
                "movement in progress is complete, as on the PC; at-once, as a screen saver ends "
                "(scripted keys of SWEEPS_KEYS keep the PC's rule)",
     .default_value = "after-movement",
     .read = read_key_ends},
    {.name = "SWEEPS_GEOMETRY",
     .kind = SettingKind::text,
     .values = "[WIDTHxHEIGHT][{+-}X{+-}Y]",
     .summary = "Size and place of the window",
     .meaning = "the size, and the place on the screen, of a window the program opens, in X's "
                "form: either part alone or both; an offset after - counts from the screen's "
                "right or bottom edge (400x300-10-10 is 10 pixels in from the bottom-right "
                "corner)",
     .accepted = "WIDTHxHEIGHT, {+-}X{+-}Y or both (400x300+10+10, -10-10, 400x300-10+0) in "
                 "pixels, sizes from 1 to 16384, offsets up to 16384, an offset after - counted "
                 "from the right or bottom edge",
     .read = read_geometry},
    {.name = "XSCREENSAVER_WINDOW",
     .kind = SettingKind::text,
     .values = "window id",
     .summary = "Draw in this X window",
     .meaning = "draw into this window, decimal or hex after 0x (xscreensaver sets it)",
     .accepted = "the id of an X window, decimal or hex after 0x (xscreensaver sets it)",
     .read = read_screensaver_window},
};

// `last` goes before the final word only: window, terminal and headless with ", " and " or " give
// "window, terminal or headless". A single word gets no separator, and no words give an empty
// string.
std::string joined(std::span<const std::string_view> words, std::string_view between,
                   std::string_view last) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? last : between;
    text += words[i];
  }
  return text;
}

// The number of single-character edits between two names (Levenshtein); names are short.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  // One row of the distance table is enough. Before it is overwritten, row[j] holds the distance
  // from the previous prefix of `a`, row[j - 1] already belongs to the current one, and `diagonal`
  // keeps the previous prefix's value one column to the left. The three candidates are dropping a
  // letter, adding one, and replacing one, which is free when the letters agree. "SPED" against
  // "SPEED" ends at 1.
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// One entry has to run at default_rounds_per_second: usual_period_machine searches for it and
// throws when there is none.
constexpr PeriodMachine period_machine_table[] = {
    {"pc-xt", "4.77 MHz 8088 (IBM PC XT)", 50'000},
    {"pc-at", "8 MHz 80286 (IBM PC AT)", 150'000},
    {"386sx-16", "16 MHz 386SX", 300'000},
    {"386dx-25", "25 MHz 386DX", default_rounds_per_second},
    {"486dx-33", "33 MHz 486DX", 1'000'000},
    {"486dx2-66", "66 MHz 486DX2", 2'000'000},
    {"pentium-100", "100 MHz Pentium", 5'000'000},
};

}  // namespace

// The span refers to a constant table that lasts as long as the program, so callers may keep it.
std::span<const Setting> setting_table() {
  return settings_table;
}

const Setting& setting_named(std::string_view name) {
  return setting_named(settings_table, name);
}

const Setting& setting_named(std::span<const Setting> table, std::string_view name) {
  for (const Setting& setting : table)
    if (setting.name == name) return setting;
  // An unknown name here is a mistake in the program, not in what a user typed, so it is a
  // logic_error and passes the handlers that catch SettingsError.
  throw std::logic_error("no setting is named " + std::string(name));
}

// The text completes "use ..." in a refusal. A choice lists its words, a number gives its unit and
// range, as in "a whole number of seconds from 1 to 3600", with ", or max" added where the entry
// has a word. A text setting has no range to build from and supplies its own wording.
std::string accepted_values(const Setting& setting) {
  switch (setting.kind) {
    case SettingKind::choice:
      return joined(setting.choices, ", ", " or ");
    case SettingKind::number: {
      std::string text = std::string(setting.unit) + " from " + std::to_string(setting.low) +
                         " to " + std::to_string(setting.high);
      if (!setting.word.empty()) text += ", or " + std::string(setting.word);
      return text;
    }
    case SettingKind::text:
      break;
  }
  return std::string(setting.accepted);
}

// The short form of accepted_values: "1..100" for the frame rate, "monitor|native" for the
// recording's shape. A text setting gives its `values` string.
std::string value_synopsis(const Setting& setting) {
  switch (setting.kind) {
    case SettingKind::choice:
      return joined(setting.choices, "|", "|");
    case SettingKind::number: {
      std::string text = std::to_string(setting.low) + ".." + std::to_string(setting.high);
      // Appended piece by piece: GCC 12's optimiser warns falsely of overlap in "|" + word.
      if (!setting.word.empty()) text.append("|").append(setting.word);
      return text;
    }
    case SettingKind::text:
      break;
  }
  return std::string(setting.values);
}

// The message has to begin with the setting's name and "=": value_problem cuts that prefix off by
// its length, and settings_from_address replaces the name in it. Changing the start means changing
// both.
void refuse(const Setting& setting, std::string_view value) {
  throw SettingsError(std::string(setting.name) + "=" + quoted_value(value) +
                      " is not accepted: use " + accepted_values(setting));
}

// Runs the setting's real reader on a throwaway Settings, so the verdict is the one a run would
// give and nothing is kept. Only a SettingsError becomes a problem text; other exceptions go on to
// the caller.
std::optional<std::string> value_problem(const Setting& setting, std::string_view value) {
  try {
    Settings scratch;
    setting.read(setting, value, scratch);
    return std::nullopt;
  } catch (const SettingsError& error) {
    // The message begins with NAME=; the caller names the value its own way.
    const std::string_view text = error.what();
    // The + 1 is for the "=". substr throws when it starts past the end, hence the min, which
    // turns a shorter message into an empty one.
    return std::string(text.substr(std::min(text.size(), setting.name.size() + 1)));
  }
}

// Turns "3:27 5:65+66" into two entries: code 27 before keyboard call 3, then codes 65 and 66
// before call 5. An empty text, or one of spaces alone, gives an empty script. A malformed entry
// refuses the whole text, so no partial script is returned.
std::vector<ScriptedKeys> parse_scripted_keys(const std::string& text) {
  const Setting& setting = setting_named("SWEEPS_KEYS");
  std::vector<ScriptedKeys> script;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // For the last entry find returns npos, and substr then takes all that is left. The space
    // itself stays in `rest` and is skipped at the next round.
    const std::string_view item = rest.substr(0, rest.find(' '));
    rest.remove_prefix(item.size());

    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) refuse(setting, text);
    const auto call = parse_int<std::int64_t>(item.substr(0, colon), 1, INT64_MAX);
    if (!call) refuse(setting, text);
    // A call at or before the previous entry's would never come: the keyboard has answered it
    // already by the time the script gets there, and the run would wait for it forever.
    if (!script.empty() && *call <= script.back().call)
      throw SettingsError("SWEEPS_KEYS=" + quoted_value(text) + " is not accepted: the entry " +
                          quoted_value(item) + " does not come after call " +
                          std::to_string(script.back().call) + "; use " + accepted_values(setting));
    ScriptedKeys keys{*call, {}};
    std::string_view codes = item.substr(colon + 1);
    // Each round takes the code up to the next "+". When `code` is as long as `codes` no "+" is
    // left and the entry is complete. After a trailing "+", as in "3:65+", one more round meets an
    // empty code, which parse_int refuses; "3:" fails in the same way.
    while (true) {
      const std::string_view code = codes.substr(0, codes.find('+'));
      const auto value = parse_int<int>(code, 0, 255);
      if (!value) refuse(setting, text);
      keys.codes.push_back(static_cast<std::uint8_t>(*value));
      if (code.size() == codes.size()) break;
      codes.remove_prefix(code.size() + 1);
    }
    script.push_back(std::move(keys));
  }
  return script;
}

// `lookup` returns null for a setting that is not given, which keeps its initial value. An empty
// string counts as given and goes to the reader. The first refusal throws, so the caller gets a
// complete Settings or none.
Settings read_settings(const std::function<const char*(const char*)>& lookup) {
  Settings settings;
  for (const Setting& setting : settings_table) {
    // A string_view does not promise a terminating zero, which a lookup such as getenv needs, so
    // the name is copied into a string.
    const std::string name(setting.name);
    if (const char* value = lookup(name.c_str())) setting.read(setting, value, settings);
  }
  return settings;
}

Settings settings_from_environment() {
  return read_settings([](const char* name) { return std::getenv(name); });
}

// For callers that must go on whatever the environment holds: one refused variable discards them
// all, and the initial values are returned, not the part read before it.
Settings settings_for_host() {
  try {
    return settings_from_environment();
  } catch (const SettingsError&) {
    return {};
  }
}

// Reads the same table as the environment does, with the address's parameters in place of
// variables. The pointers handed to read_settings point into `address`, which outlives the call.
// Parameters that match no setting are ignored, and of a repeated one the first counts.
Settings settings_from_address(const std::vector<std::pair<std::string, std::string>>& address) {
  try {
    return read_settings([&](const char* variable) -> const char* {
      const Setting& setting = setting_named(variable);
      // Without an address name the setting counts as not given, so an address cannot choose the
      // trace, snapshot or recording files.
      if (setting.address.empty()) return nullptr;
      for (const auto& [parameter, value] : address)
        if (parameter == setting.address) return value.c_str();
      return nullptr;
    });
  } catch (const SettingsError& error) {
    // The machine names its variable; the address names the parameter instead.
    const std::string text = error.what();
    // Comparing with the "=" included keeps a name from matching a longer one that begins with it.
    // The text after the name is kept, so "SWEEPS_SPEED=..." becomes "speed=...".
    for (const Setting& setting : settings_table)
      if (!setting.address.empty() && text.starts_with(std::string(setting.name) + "="))
        throw SettingsError(std::string(setting.address) + text.substr(setting.name.size()));
    // A message that begins with no addressable setting's name goes on unchanged.
    throw;
  }
}

// One line per addressable setting, with four fields between tabs: name, values, default, summary.
// The frame rate's are rate, 1..100, 50 and "Frames shown a second". A setting without a default
// leaves its third field empty. The texts are not escaped, so a tab or line break in a table entry
// would shift the fields.
std::string address_settings(std::span<const Setting> table) {
  std::string lines;
  for (const Setting& setting : table) {
    if (setting.address.empty()) continue;
    lines.append(setting.address).append("\t").append(value_synopsis(setting)).append("\t");
    lines.append(setting.default_value).append("\t").append(setting.summary).append("\n");
  }
  return lines;
}

// `environment` is an array ended by a null pointer, as the C runtime's environ is; a null array
// gives no warnings. Only names with the prefix are looked at, so an unrelated variable never
// causes a warning.
std::vector<std::string> unknown_setting_warnings(const char* const* environment) {
  constexpr std::string_view prefix = "SWEEPS_";
  const auto first = std::begin(settings_table), last = std::end(settings_table);
  std::vector<std::string> warnings;
  for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (!name.starts_with(prefix) ||
        std::any_of(first, last, [&](const Setting& setting) { return setting.name == name; }))
      continue;
    // The table is never empty, so there is an element to refer to. Of entries equally near,
    // min_element gives the one listed first. "SWEEPS_SPED" is one edit from SWEEPS_SPEED, which
    // is therefore suggested.
    const Setting& nearest =
        *std::min_element(first, last, [&](const Setting& a, const Setting& b) {
          return edit_distance(name, a.name) < edit_distance(name, b.name);
        });
    warnings.push_back(escaped(name) + " is not a setting and is ignored (the nearest is " +
                       std::string(nearest.name) + ")");
  }
  return warnings;
}

std::optional<std::uint32_t> parse_x_window_id(std::string_view text) {
  constexpr std::uint32_t largest_id = 0x1FFF'FFFF;
  int base = 10;
  // The prefix has to come off first, as from_chars in base 16 does not skip it. "0x" alone leaves
  // an empty text, which parse_int refuses, and an id of 0 falls below the lower bound.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars takes no sign or prefix of its own, so "0x-5" and "+5" are refused and "010"
  // is ten.
  return parse_int<std::uint32_t>(text, 1, largest_id, base);
}

// "400x300-10+0" splits at the first sign into the size 400x300 and the place "-10+0": 10 in from
// the right edge, 0 from the top. Either part may be missing, but not both. A size needs both its
// numbers and a place both its offsets, so "400x" and "+10" are refused.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  constexpr int largest = 16384;
  if (text.starts_with('=')) text.remove_prefix(1);
  // The size is everything before the first sign; the place, when there is one, two signed
  // offsets.
  const std::size_t sign = text.find_first_of("+-");
  const std::string_view size = text.substr(0, sign);
  WindowGeometry geometry;
  if (!size.empty()) {
    const std::size_t x = size.find_first_of("xX");
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parse_int<int>(size.substr(0, x), 1, largest);
    const auto height = parse_int<int>(size.substr(x + 1), 1, largest);
    if (!width || !height) return std::nullopt;
    geometry.width = *width;
    geometry.height = *height;
  }
  if (sign == std::string_view::npos) {
    if (size.empty()) return std::nullopt;
    return geometry;
  }
  // Each offset: its sign, which says the edge it counts from, then a number that may carry a
  // sign of its own ("+-5" is five pixels left of the screen, as X reads it).
  std::string_view place = text.substr(sign);
  // Each call consumes one offset from the front of `place`, so the horizontal one has to be read
  // before the vertical.
  const auto offset = [&](bool& from_far_edge) -> std::optional<int> {
    if (place.empty() || (place[0] != '+' && place[0] != '-')) return std::nullopt;
    from_far_edge = place[0] == '-';
    place.remove_prefix(1);
    // A "-" right after the edge's sign belongs to the number, so the search for the next offset
    // starts behind it. In "+-5-10" the first call takes "-5" and leaves "-10". In "++5" the
    // second "+" ends the number at once, and the empty text is refused.
    std::size_t digits = place.find_first_of("+-", place.starts_with('-') ? 1 : 0);
    if (digits == std::string_view::npos) digits = place.size();
    const std::string_view number = place.substr(0, digits);
    place.remove_prefix(digits);
    return parse_int<int>(number, -largest, largest);
  };
  WindowOffset position;
  const auto left = offset(position.from_right);
  const auto top = offset(position.from_bottom);
  // Text left after two offsets, such as a third one, refuses the whole geometry.
  if (!left || !top || !place.empty()) return std::nullopt;
  position.x = *left;
  position.y = *top;
  geometry.position = position;
  return geometry;
}

// A rate the user gave holds for any display. Otherwise the table's text decides: the terminal's
// own default when it has one, else the general one, which makes 25 for a terminal and 50
// elsewhere.
int frame_rate(const Settings& settings, Display display) {
  if (settings.frame_rate) return *settings.frame_rate;
  const Setting& setting = setting_named("SWEEPS_FRAME_RATE");
  const std::string_view text = display == Display::terminal && !setting.terminal_default.empty()
                                    ? setting.terminal_default
                                    : setting.default_value;
  const auto rate =
      parse_int<int>(text, static_cast<int>(setting.low), static_cast<int>(setting.high));
  // Reached only when a default in the table is malformed or outside its own range, a mistake in
  // the program.
  if (!rate) throw std::logic_error("the frame rate's default is not one of its values");
  return *rate;
}

std::chrono::nanoseconds frame_period(int rate) {
  // The clamp rules out a division by zero and negative periods for a caller's own number. 50
  // gives 20 ms; a rate that does not divide a second evenly is cut to whole nanoseconds, as 3 to
  // 333,333,333.
  return std::chrono::nanoseconds(std::chrono::seconds(1)) / std::clamp(rate, 1, 100);
}

std::chrono::nanoseconds frame_period(const Settings& settings, Display display) {
  return frame_period(frame_rate(settings, display));
}

std::pair<int, int> window_origin(const WindowOffset& offset, int width, int height,
                                  int screen_width, int screen_height) {
  // An offset from the far edge measures the gap between the window's edge and the screen's. On a
  // 1920x1080 screen 400x300-10-10 gives 1920 - 400 - 10 = 1510 and 1080 - 300 - 10 = 770. A
  // negative offset there puts the window partly beyond that edge. The result is not limited to
  // the screen.
  return {offset.from_right ? screen_width - width - offset.x : offset.x,
          offset.from_bottom ? screen_height - height - offset.y : offset.y};
}

std::span<const PeriodMachine> period_machines() {
  return period_machine_table;
}

// Found by speed, not by position, so entries can be added or reordered freely; of two at the
// default speed the first is returned. The reference stays valid, as the table is constant.
const PeriodMachine& usual_period_machine() {
  for (const PeriodMachine& machine : period_machine_table)
    if (machine.rounds_per_second == default_rounds_per_second) return machine;
  throw std::logic_error("no period machine runs at the default speed");
}

}  // namespace pc
