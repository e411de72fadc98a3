// Fuzzes the parser of the machine's settings. The input is an environment block as the kernel
// hands one over: NAME=VALUE entries separated by NUL bytes (the first entry of a name counts).
// Reading the settings through it either throws SettingsError naming a setting of the table, or
// gives settings inside the ranges the table states; nothing else may be thrown. The scripted keys
// parsed from SWEEPS_KEYS must be the ones parse_scripted_keys gives for the same text, and written
// back as "N:C+C ..." they must parse to the same script. The whole input is also fed to
// parse_scripted_keys as one text.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pc/settings.h"

namespace {

constexpr std::size_t npos = std::string_view::npos;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "settings_fuzz: %s\n", what);
  std::abort();
}

struct Entry {
  std::string name;
  std::string value;
};

std::vector<Entry> environment_block(std::string_view bytes) {
  std::vector<Entry> entries;
  while (!bytes.empty()) {
    const std::string_view entry = bytes.substr(0, bytes.find('\0'));
    bytes.remove_prefix(std::min(bytes.size(), entry.size() + 1));
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;  // the kernel's environ has no such entries
    entries.push_back(
        {std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))});
  }
  return entries;
}

const char* lookup_in(const std::vector<Entry>& entries, const char* name) {
  for (const Entry& entry : entries)
    if (entry.name == name) return entry.value.c_str();
  return nullptr;
}

std::string script_text(const std::vector<pc::ScriptedKeys>& script) {
  std::string text;
  for (const pc::ScriptedKeys& keys : script) {
    if (!text.empty()) text += ' ';
    text += std::to_string(keys.call) + ':';
    for (std::size_t i = 0; i < keys.codes.size(); ++i)
      text += (i == 0 ? "" : "+") + std::to_string(keys.codes[i]);
  }
  return text;
}

void check_script(const std::vector<pc::ScriptedKeys>& script) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    const pc::ScriptedKeys& keys = script[i];
    require(keys.call >= 1, "a scripted key before keyboard call 1");
    require(i == 0 || keys.call > script[i - 1].call, "scripted keyboard calls that do not rise");
    require(!keys.codes.empty(), "a scripted keyboard call without keys");
  }
  require(pc::parse_scripted_keys(script_text(script)) == script,
          "the scripted keys written back parse to another script");
}

// Parses `text` as SWEEPS_KEYS; a SettingsError is a refusal, anything else escapes and is a find.
void parse_keys(const std::string& text) {
  try {
    check_script(pc::parse_scripted_keys(text));
  } catch (const pc::SettingsError&) {
  }
}

void read_environment(const std::vector<Entry>& entries) {
  pc::Settings settings;
  try {
    settings = pc::read_settings([&](const char* name) { return lookup_in(entries, name); });
  } catch (const pc::SettingsError& error) {
    const std::string_view text = error.what();
    require(text.find(" is not accepted: ") != std::string::npos && text.find("use ") != npos,
            "a refusal that does not say what is accepted");
    bool named = false;
    for (const pc::Setting& setting : pc::setting_table())
      named = named || text.starts_with(std::string(setting.name) + "=\"");
    require(named, "a refusal that does not begin with the setting's name");
    return;
  }
  const pc::Setting& speed = pc::setting_named("SWEEPS_SPEED");
  require(settings.rounds_per_second >= speed.low && settings.rounds_per_second <= speed.high,
          "rounds per second out of range");
  const pc::Setting& clock = pc::setting_named("SWEEPS_CLOCK");
  require(!settings.fixed_clock ||
              (*settings.fixed_clock >= clock.low && *settings.fixed_clock <= clock.high),
          "a fixed clock out of range");
  const pc::Setting& seconds = pc::setting_named("SWEEPS_RECORD_SECONDS");
  require(settings.record_seconds >= static_cast<double>(seconds.low) &&
              settings.record_seconds <= static_cast<double>(seconds.high),
          "recorded seconds out of range");
  // A geometry asks for a whole size, a place, or both.
  require(!settings.window_geometry ||
              (settings.window_geometry->width >= 1 && settings.window_geometry->height >= 1) ||
              (settings.window_geometry->width == 0 && settings.window_geometry->height == 0 &&
               settings.window_geometry->position),
          "an empty window geometry");
  const char* keys = lookup_in(entries, "SWEEPS_KEYS");
  require((keys == nullptr && settings.keys.empty()) ||
              (keys != nullptr && settings.keys == pc::parse_scripted_keys(keys)),
          "SWEEPS_KEYS read differently from its own parser");
  check_script(settings.keys);
  const char* record = lookup_in(entries, "SWEEPS_RECORD");
  // A GIF's name has something before its extension, ".gif" in any case.
  const auto names_a_gif = [](const std::string& path) {
    const std::string name =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.size() < 5) return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".gif";
  };
  require(record == nullptr || names_a_gif(settings.record_path),
          "a recording path not naming a GIF file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_environment(environment_block(bytes));
  // A value never holds a NUL byte: the keys parser sees the input up to the first one.
  parse_keys(std::string(bytes.substr(0, bytes.find('\0'))));
  return 0;
}
