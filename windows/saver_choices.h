// What the screen savers' settings dialog offers, one row per machine setting: the emulated PC's
// speed as the period machines of the machine's settings (pc::period_machines, the same list as
// the screensaver descriptions and the web page offer), the display adapters the program
// draws on without a driver file, and the frame rates that fall on whole steps of the program.
// Each choice carries the machine setting's value it stands for,
// which is what the registry keeps and what the machine's own settings reader takes back.
//
// A stored value is taken only when it is one a run can draw with: a value the setting refuses,
// or an adapter the program cannot start on, is set aside with its row's name, so that the dialog
// can say which one it was and a run uses the setting's default in its place.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/settings.h"

namespace windows_saver {

struct Choice {
  std::wstring label;
  std::string value;  // the machine setting's value
};

// One row of the dialog, for one machine setting.
struct SettingRow {
  const wchar_t* label;           // the row's name in the dialog, with its access key
  const wchar_t* name;            // the same without it, for messages
  const wchar_t* registry_value;  // the value of the program's registry key that keeps it
  std::string_view setting;       // the machine setting (its environment variable)
  bool other_accepted_values;     // a value the setting accepts but the list lacks is taken too
  std::vector<Choice> (*choices)(std::string_view family);  // for the catalogue's `family`
  // The index of the choice closest to what `settings` ask for.
  std::size_t (*chosen)(std::span<const Choice> choices, const pc::Settings& settings);
};

std::span<const SettingRow> setting_rows();

// The frame rates of `setting`'s range that show a frame on every k-th step of the program for a
// whole k, down to ten a second: each is as smooth as its rate allows. The row's default is the
// usual one.
std::vector<Choice> frame_rate_choices(const pc::Setting& setting);

// A stored value that is set aside, and why.
struct SetAside {
  std::wstring row;    // the row's name: "Speed"
  std::string stored;  // the value as it was stored
};

// The values to run with, one per row: a stored value when it is taken, otherwise nullopt (the
// setting's default, or the environment's value, applies); the set-aside ones in `set_aside`.
// `stored` gives a row's stored text, nullopt when nothing is stored for it.
std::vector<std::optional<std::string>> taken_values(
    std::string_view family,
    const std::function<std::optional<std::string>(const SettingRow&)>& stored,
    std::vector<SetAside>& set_aside);

}  // namespace windows_saver
