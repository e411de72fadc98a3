#include "pc/video.h"

namespace pc {
namespace {

// Palette registers after a 350- or 480-line mode set: the 16 EGA colours in rgbRGB form.
constexpr std::array<std::uint8_t, 16> ega_palette_registers{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// Palette registers after a 200-line mode set: bit 4 carries the intensity a CGA monitor reads.
constexpr std::array<std::uint8_t, 16> cga_palette_registers{
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};

// The CGA's four-colour palettes of modes 0..3: background black, then three CGA colour numbers.
constexpr std::array<std::array<std::uint8_t, 3>, 4> cga_four_colour_palettes{{
    {10, 12, 14},  // light green, light red, yellow
    {11, 13, 15},  // light cyan, light magenta, white
    {2, 4, 6},     // green, red, brown
    {3, 5, 7},     // cyan, magenta, light grey
}};

constexpr std::uint8_t cga_number_as_rgbi(std::uint8_t number) {
  return static_cast<std::uint8_t>((number & 7) | ((number & 8) ? 0x10 : 0));
}

Rgb to_rgb(const DacColour& c) {
  return {level_8bit(c.red), level_8bit(c.green), level_8bit(c.blue)};
}

}  // namespace

DacColour rgbrgb_colour(std::uint8_t value) {
  auto level = [value](int primary_bit, int secondary_bit) {
    return static_cast<std::uint8_t>(((value >> primary_bit) & 1) * 42 +
                                     ((value >> secondary_bit) & 1) * 21);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

DacColour cga_rgbi_colour(std::uint8_t value) {
  const std::uint8_t intensity = (value & 0x10) ? 21 : 0;
  auto level = [&](int bit) {
    return static_cast<std::uint8_t>(((value >> bit) & 1) * 42 + intensity);
  };
  DacColour c{level(2), level(1), level(0)};
  // The CGA monitor halves the green of dark yellow, which shows brown.
  if ((value & 0x17) == 0x06) c.green = 21;
  return c;
}

void ColourHardware::power_on(const ModeInfo& mode) {
  monitor = mode.monitor;
  cga_palette = mode.monitor == Monitor::cga_four_colour ? mode.mode : 0;
  const bool two_hundred_lines = mode.height == 200;
  palette_registers = two_hundred_lines ? cga_palette_registers : ega_palette_registers;
  dac.fill(DacColour{});
  for (std::size_t i = 0; i < 64; ++i) {
    const auto value = static_cast<std::uint8_t>(i);
    dac[i] = two_hundred_lines ? cga_rgbi_colour(value) : rgbrgb_colour(value);
  }
}

ShownColours ColourHardware::shown_colours() const {
  ShownColours shown{};
  for (std::size_t v = 0; v < shown.size(); ++v) {
    const std::uint8_t reg = palette_registers[v];
    switch (monitor) {
      case Monitor::vga_dac:
        shown[v] = to_rgb(dac[reg & 0x3F]);
        break;
      case Monitor::ega_rgbrgb:
        shown[v] = to_rgb(rgbrgb_colour(reg));
        break;
      case Monitor::cga_rgbi:
        shown[v] = to_rgb(cga_rgbi_colour(reg));
        break;
      case Monitor::cga_four_colour: {
        const auto& palette = cga_four_colour_palettes[static_cast<std::size_t>(cga_palette & 3)];
        const std::uint8_t number = (v & 3) == 0 ? 0 : palette[(v & 3) - 1];
        shown[v] = to_rgb(cga_rgbi_colour(cga_number_as_rgbi(number)));
        break;
      }
      case Monitor::black_and_white:
        shown[v] = v == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
        break;
    }
  }
  return shown;
}

}  // namespace pc
