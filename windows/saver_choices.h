// What the screen savers' settings dialog offers: the emulated PC's speed and the display
// adapters that work without a driver file, each with the machine setting's value it stands for
// (what the registry keeps, read back by the machine's own settings reader).
#pragma once

#include <cstddef>
#include <span>
#include <string>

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
};

std::span<const SpeedChoice> speed_choices();
std::span<const AdapterChoice> adapter_choices();

// The choice closest to what `settings` ask for.
std::size_t speed_choice_of(const pc::Settings& settings);
std::size_t adapter_choice_of(pc::Adapter adapter);

}  // namespace windows_saver
