// The display adapter's colour hardware: the 16 palette registers and the 256 DAC registers, their
// power-on contents for each mode, and the colours the monitor shows for colour numbers 0..15.
//
// A mode start calls power_on(mode); the video BIOS writes the registers; shown_colours() gives
// what a person sees, so a palette or DAC change shows at once on every pixel.
#pragma once

#include <array>
#include <cstdint>

#include "pc/adapters.h"
#include "pc/host.h"

namespace pc {

struct DacColour {
  std::uint8_t red = 0, green = 0, blue = 0;  // 6-bit levels 0..63
  bool operator==(const DacColour&) const = default;
};

struct ColourHardware {
  std::array<std::uint8_t, 16> palette_registers{};  // EGA/VGA attribute palette, as written
  std::array<DacColour, 256> dac{};                  // VGA colour registers
  Monitor monitor = Monitor::black_and_white;
  std::int16_t cga_palette = 0;  // the four-colour palette of CGA modes 0..3

  // Loads what the BIOS loads when it sets the mode.
  void power_on(const ModeInfo& mode);
  ShownColours shown_colours() const;
};

// An 8-bit screen level for a 6-bit DAC level.
constexpr std::uint8_t level_8bit(std::uint8_t level6) {
  return static_cast<std::uint8_t>(((level6 & 0x3F) << 2) | ((level6 & 0x3F) >> 4));
}

// The DAC colour of an rgbRGB palette register value: primary bits two thirds, secondary one third.
DacColour rgbrgb_colour(std::uint8_t value);

// The colour a CGA monitor shows for an rgbRGB value: the primary bits, bit 4 as intensity, and
// the monitor's brown in place of dark yellow.
DacColour cga_rgbi_colour(std::uint8_t value);

}  // namespace pc
