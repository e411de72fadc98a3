#include "pc/settings.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "pc/quoted.h"

namespace pc {
namespace {

template <typename Int>
std::optional<Int> parse_int(std::string_view text, Int low, Int high) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > high)
    return std::nullopt;
  return value;
}

[[noreturn]] void reject(const char* variable, const std::string& value, const char* accepted) {
  throw SettingsError(std::string(variable) + "=" + quoted(value) + " is not accepted: use " +
                      accepted);
}

// The name of a GIF file: something before ".gif", in any case (a.GIF too).
bool ends_in_gif(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() < 5) return false;
  std::string extension(name.substr(name.size() - 4));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".gif";
}

}  // namespace

std::vector<ScriptedKeys> parse_scripted_keys(const std::string& text) {
  constexpr const char* accepted =
      "a space-separated list of N:C or N:C+C... (N a keyboard call from 1, C a key code 0..255)";
  std::vector<ScriptedKeys> script;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::string_view item = rest.substr(0, rest.find(' '));
    rest.remove_prefix(item.size());

    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) reject("SWEEPS_KEYS", text, accepted);
    const auto call = parse_int<std::int64_t>(item.substr(0, colon), 1, INT64_MAX);
    if (!call) reject("SWEEPS_KEYS", text, accepted);
    ScriptedKeys keys{*call, {}};
    std::string_view codes = item.substr(colon + 1);
    while (true) {
      const std::string_view code = codes.substr(0, codes.find('+'));
      const auto value = parse_int<int>(code, 0, 255);
      if (!value) reject("SWEEPS_KEYS", text, accepted);
      keys.codes.push_back(static_cast<std::uint8_t>(*value));
      if (code.size() == codes.size()) break;
      codes.remove_prefix(code.size() + 1);
    }
    script.push_back(std::move(keys));
  }
  return script;
}

Settings read_settings(const std::function<const char*(const char*)>& lookup) {
  Settings settings;
  auto value_of = [&](const char* name) -> std::optional<std::string> {
    const char* value = lookup(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };

  if (auto value = value_of("SWEEPS_ADAPTER")) {
    auto adapter = adapter_by_name(*value);
    if (!adapter) reject("SWEEPS_ADAPTER", *value, "vga, ega, cga, hercules or none");
    settings.adapter = *adapter;
  }
  if (auto value = value_of("SWEEPS_DISPLAY")) {
    if (*value == "window")
      settings.display = Display::window;
    else if (*value == "terminal")
      settings.display = Display::terminal;
    else if (*value == "headless")
      settings.display = Display::headless;
    else
      reject("SWEEPS_DISPLAY", *value, "window, terminal or headless");
  }
  if (auto value = value_of("SWEEPS_SPEED")) {
    if (*value == "max") {
      settings.unlimited_speed = true;
    } else {
      auto speed = parse_int<std::int64_t>(*value, 1, 1'000'000'000'000);
      if (!speed)
        reject(
            "SWEEPS_SPEED", *value,
            "emulated rounds per second, a whole number from 1 to 1000000000000 (10^12), or max");
      settings.rounds_per_second = *speed;
    }
  }
  if (auto value = value_of("SWEEPS_CLOCK")) {
    auto seconds = parse_int<std::int32_t>(*value, 0, INT32_MAX);
    if (!seconds) reject("SWEEPS_CLOCK", *value, "a whole number of seconds from 0 to 2147483647");
    settings.fixed_clock = *seconds;
  }
  if (auto value = value_of("SWEEPS_KEYS")) settings.keys = parse_scripted_keys(*value);
  if (auto value = value_of("SWEEPS_TRACE")) {
    if (value->empty()) reject("SWEEPS_TRACE", *value, "the path of a file to write the trace to");
    settings.trace_path = *value;
  }
  if (auto value = value_of("SWEEPS_SNAPSHOT")) {
    if (value->empty()) reject("SWEEPS_SNAPSHOT", *value, "the path of a PNG file to write");
    settings.snapshot_path = *value;
  }
  if (auto value = value_of("SWEEPS_RECORD")) {
    if (!ends_in_gif(*value))
      reject("SWEEPS_RECORD", *value, "the path of a GIF file to write, ending in .gif");
    settings.record_path = *value;
  }
  if (auto value = value_of("SWEEPS_RECORD_SECONDS")) {
    auto seconds = parse_int<int>(*value, 1, 3600);
    if (!seconds)
      reject("SWEEPS_RECORD_SECONDS", *value, "a whole number of seconds from 1 to 3600");
    settings.record_seconds = *seconds;
  }
  // Empty is how a shell unsets it for one command; xscreensaver never writes it so.
  if (auto value = value_of("XSCREENSAVER_WINDOW"); value && !value->empty()) {
    settings.screensaver_window = parse_x_window_id(*value);
    if (!settings.screensaver_window)
      reject("XSCREENSAVER_WINDOW", *value,
             "the id of an X window, decimal or hex after 0x (xscreensaver sets it)");
  }
  return settings;
}

Settings settings_from_environment() {
  return read_settings([](const char* name) { return std::getenv(name); });
}

}  // namespace pc
