// The machine's hardware catalogue: display adapters, graphics drivers and the modes each driver
// starts, as plain tables.
//
// The machine has one display adapter (a setting). Detection maps the adapter to a driver and a
// mode; a start looks the (driver, mode) pair up in the mode table and checks that the adapter can
// show it. Driver numbers and mode numbers follow the classic numbering.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pc {

enum class Adapter : std::uint8_t { vga, ega, cga, hercules, none };

// Driver numbers as the graphics kernel hands them to programs.
enum DriverNumber : std::int16_t {
  detect_driver = 0,
  cga_driver = 1,
  ega_driver = 3,
  hercules_driver = 7,
  vga_driver = 9,
};

// The driver code that runs a driver number: linked into a program, or read from NAME.BGI.
enum class DriverCode : std::uint8_t { egavga, cga, herc };

// How the monitor turns palette register values into colours.
enum class Monitor : std::uint8_t {
  vga_dac,          // palette register selects a DAC register (vga)
  ega_rgbrgb,       // palette register's rgbRGB bits are the colour (ega, 350 lines)
  cga_rgbi,         // only the primary bits and bit 4 as intensity count (ega, 200 lines)
  cga_four_colour,  // the CGA's fixed four-colour palettes (cga 320x200)
  black_and_white   // colour 0 black, anything else white (cga 640x200, hercules)
};

struct AdapterInfo {
  Adapter adapter;
  std::string_view name;         // the setting's value
  std::string_view label;        // as menus show it, in the usual capitals of its name
  std::int16_t detected_driver;  // what detection reports; -2 when there is no adapter
  std::int16_t detected_mode;
  bool palette_registers;     // video BIOS 1000h works
  bool vga_palette_services;  // 1007h, 1010h and 1015h work
};

struct DriverInfo {
  std::int16_t number;
  DriverCode code;
  std::string_view file_name;  // the driver code's name, "EGAVGA" -> EGAVGA.BGI
};

struct ModeInfo {
  std::int16_t driver;
  std::int16_t mode;
  Adapter adapter;  // one row per adapter that can show the mode
  std::int16_t width;
  std::int16_t height;
  std::int16_t colours;
  Monitor monitor;
};

// One row per adapter, in the order of Adapter (its first is the machine's default): the one list
// that the setting's words, the menus of the hack, the web page and the Windows dialog take.
inline constexpr std::array adapter_table{
    //          adapter            name        label       detected driver  mode palregs vga
    //          services
    AdapterInfo{Adapter::vga, "vga", "VGA", vga_driver, 2, true, true},
    AdapterInfo{Adapter::ega, "ega", "EGA", ega_driver, 1, true, false},
    AdapterInfo{Adapter::cga, "cga", "CGA", cga_driver, 4, false, false},
    AdapterInfo{Adapter::hercules, "hercules", "Hercules", hercules_driver, 0, false, false},
    AdapterInfo{Adapter::none, "none", "no adapter", -2, 0, false, false},
};

// The adapters' names in the table's order: the words SWEEPS_ADAPTER accepts.
inline constexpr auto adapter_names = [] {
  std::array<std::string_view, adapter_table.size()> names{};
  for (std::size_t i = 0; i < adapter_table.size(); ++i) names[i] = adapter_table[i].name;
  return names;
}();

// Whether the adapter shows a picture at all (the last row stands for a PC without one).
constexpr bool has_display(const AdapterInfo& info) {
  return info.detected_driver > 0;
}

std::span<const DriverInfo> driver_table();
std::span<const ModeInfo> mode_table();

const AdapterInfo& adapter_info(Adapter adapter);
std::optional<Adapter> adapter_by_name(std::string_view name);
const DriverInfo* driver_info(std::int16_t number);
const ModeInfo* mode_info(Adapter adapter, std::int16_t driver, std::int16_t mode);
// The mode detection starts on `info`'s adapter; nullptr for no adapter.
const ModeInfo* detected_mode_info(const AdapterInfo& info);

// The driver files' names (EGAVGA, CGA, HERC), each once, in the driver table's order.
std::vector<std::string_view> driver_file_names();

}  // namespace pc
