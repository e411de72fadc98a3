// The graphics drivers each family of programs links in: the ramp-palette programs register only
// the EGA/VGA driver; the other families start through autodetect_start (sweep.h), which
// registers the CGA driver as well (a test holds this table to what the programs do). A program
// reads any other driver from its file, which a screen saver's working folder never has, so the
// menus that offer adapters ask this table which ones a family draws on unaided.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "pc/adapters.h"

namespace sweeps {

struct FamilyDrivers {
  std::string_view family;  // the catalogue's family name
  std::span<const pc::DriverCode> linked;
};

inline constexpr pc::DriverCode ega_vga_driver_only[] = {pc::DriverCode::egavga};
inline constexpr pc::DriverCode ega_vga_and_cga_drivers[] = {pc::DriverCode::egavga,
                                                             pc::DriverCode::cga};

inline constexpr FamilyDrivers family_drivers[] = {
    {"ramp-palette", ega_vga_driver_only},
    {"XOR", ega_vga_and_cga_drivers},
    {"background-erase", ega_vga_and_cga_drivers},
};

// Whether a program of `family` draws on `adapter` with the drivers it links in alone.
inline bool draws_without_driver_file(std::string_view family, const pc::AdapterInfo& adapter) {
  const pc::DriverInfo* driver = pc::driver_info(adapter.detected_driver);
  for (const FamilyDrivers& row : family_drivers)
    if (row.family == family)
      return driver != nullptr &&
             std::find(row.linked.begin(), row.linked.end(), driver->code) != row.linked.end();
  return false;
}

}  // namespace sweeps
