// What the screen savers' settings dialog offers: the emulated PC's speed as the period machines
// of the machine's settings (pc::period_machines, the same list as the screensaver descriptions
// and the web page offer) and the display adapters that work without a driver file, each with
// the machine setting's value it stands for (what the registry keeps, read back by the machine's
// own settings reader).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/settings.h"

namespace windows_saver {

struct SpeedChoice {
  std::wstring label;
  std::string value;  // a value of SWEEPS_SPEED
  std::int64_t rounds_per_second;
};

struct AdapterChoice {
  std::wstring label;
  std::string value;  // a value of SWEEPS_ADAPTER
  pc::Adapter adapter;
  // The ramp-palette programs link only the EGA/VGA driver: on this adapter they would need a
  // driver file in the working folder, which a screen saver never has.
  bool needs_ramp_driver_file;
};

std::span<const SpeedChoice> speed_choices();
// The adapters on which the programs of `family` (the catalogue's family name) run.
std::vector<AdapterChoice> adapter_choices(std::string_view family);

// The choice closest to what `settings` ask for.
std::size_t speed_choice_of(const pc::Settings& settings);
std::size_t adapter_choice_of(std::span<const AdapterChoice> choices, pc::Adapter adapter);

}  // namespace windows_saver
