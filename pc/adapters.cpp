/*
 * Answers lookups in the constant driver and mode tables below and in the header's adapter table,
 * scanning each from its first row. The pointers, references and spans handed out lead into tables
 * that last as long as the program, so callers never free them. An unknown driver or mode gives
 * null, but an unknown adapter value gives a real row.
 */
#include "pc/adapters.h"

#include <algorithm>
#include <array>

namespace pc {
namespace {

constexpr std::array drivers{
    DriverInfo{cga_driver, DriverCode::cga, "CGA"},
    DriverInfo{ega_driver, DriverCode::egavga, "EGAVGA"},
    DriverInfo{hercules_driver, DriverCode::herc, "HERC"},
    DriverInfo{vga_driver, DriverCode::egavga, "EGAVGA"},
};

// Driver, mode and adapter together are the key: mode 0 of ega_driver has two rows, with cga_rgbi
// on an EGA and vga_dac on a VGA. If a key were repeated, mode_info() would return the earlier
// row.
constexpr std::array modes{
    // driver         mode adapter          width height colours monitor
    ModeInfo{vga_driver, 0, Adapter::vga, 640, 200, 16, Monitor::vga_dac},
    ModeInfo{vga_driver, 1, Adapter::vga, 640, 350, 16, Monitor::vga_dac},
    ModeInfo{vga_driver, 2, Adapter::vga, 640, 480, 16, Monitor::vga_dac},
    ModeInfo{ega_driver, 0, Adapter::ega, 640, 200, 16, Monitor::cga_rgbi},
    ModeInfo{ega_driver, 1, Adapter::ega, 640, 350, 16, Monitor::ega_rgbrgb},
    ModeInfo{ega_driver, 0, Adapter::vga, 640, 200, 16, Monitor::vga_dac},
    ModeInfo{ega_driver, 1, Adapter::vga, 640, 350, 16, Monitor::vga_dac},
    ModeInfo{cga_driver, 0, Adapter::cga, 320, 200, 4, Monitor::cga_four_colour},
    ModeInfo{cga_driver, 1, Adapter::cga, 320, 200, 4, Monitor::cga_four_colour},
    ModeInfo{cga_driver, 2, Adapter::cga, 320, 200, 4, Monitor::cga_four_colour},
    ModeInfo{cga_driver, 3, Adapter::cga, 320, 200, 4, Monitor::cga_four_colour},
    ModeInfo{cga_driver, 4, Adapter::cga, 640, 200, 2, Monitor::black_and_white},
    ModeInfo{hercules_driver, 0, Adapter::hercules, 720, 348, 2, Monitor::black_and_white},
};

}  // namespace

std::span<const DriverInfo> driver_table() {
  return drivers;
}
std::span<const ModeInfo> mode_table() {
  return modes;
}

const AdapterInfo& adapter_info(Adapter adapter) {
  for (const AdapterInfo& info : adapter_table)
    if (info.adapter == adapter) return info;
  // The "no adapter" row must stay last in the table, as it answers for any value without a row.
  return adapter_table.back();
}

std::optional<Adapter> adapter_by_name(std::string_view name) {
  // The match is exact, case included: "vga" is found, "VGA" is not.
  for (const AdapterInfo& info : adapter_table)
    if (info.name == name) return info.adapter;
  return std::nullopt;
}

const DriverInfo* driver_info(std::int16_t number) {
  for (const DriverInfo& info : drivers)
    if (info.number == number) return &info;
  // Neither detect_driver (0) nor the -2 of a machine without an adapter has a row, so both end
  // here.
  return nullptr;
}

const ModeInfo* mode_info(Adapter adapter, std::int16_t driver, std::int16_t mode) {
  for (const ModeInfo& info : modes)
    if (info.adapter == adapter && info.driver == driver && info.mode == mode) return &info;
  return nullptr;
}

const ModeInfo* detected_mode_info(const AdapterInfo& info) {
  // For the CGA this looks up driver 1, mode 4 and finds the 640x200 row; driver -2 matches no
  // row.
  return mode_info(info.adapter, info.detected_driver, info.detected_mode);
}

std::vector<std::string_view> driver_file_names() {
  std::vector<std::string_view> names;
  // EGAVGA stands in two rows and is kept at its first, giving CGA, EGAVGA, HERC.
  for (const DriverInfo& info : drivers)
    if (std::find(names.begin(), names.end(), info.file_name) == names.end())
      names.push_back(info.file_name);
  return names;
}

}  // namespace pc
