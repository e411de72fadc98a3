// Ramp palettes: the eleven schemes and their loading into the palette table and the display.
#include "shared/ramp_palette.h"

#include "shared/vmode.h"

namespace sweeps {

const RampScheme ramp_schemes[RAMP_SCHEME_COUNT] = {
    //  red       green     blue
    {18, RAMP_OFF, RAMP_OFF},  // red
    {RAMP_OFF, 18, RAMP_OFF},  // green
    {RAMP_OFF, RAMP_OFF, 18},  // blue
    {18, RAMP_OFF, 9},         // purple
    {18, 18, RAMP_OFF},        // yellow
    {18, 18, 18},              // grey rising to white
    {18, 8, RAMP_OFF},         // orange
    {RAMP_OFF, 18, 10},        // sea green
    {18, 1, 1},                // pink
    {1, 18, 1},                // pale green
    {1, 1, 18},                // pale blue
};

namespace {

constexpr std::int16_t first_colour = 1;
constexpr std::int16_t last_colour = 15;

// The primary and secondary bits of one channel in an rgbRGB value.
std::uint8_t channel_bits(std::uint8_t level, std::uint8_t primary, std::uint8_t secondary) {
  return static_cast<std::uint8_t>(((level & 0x20) ? primary : 0) |
                                   ((level & 0x10) ? secondary : 0));
}

}  // namespace

std::uint8_t ramp_level(std::int16_t k, std::int16_t i) {
  return k == RAMP_OFF ? 0 : static_cast<std::uint8_t>(3 * i + k);
}

std::uint8_t palette_register_value(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint8_t>(channel_bits(red, 0x04, 0x20) | channel_bits(green, 0x02, 0x10) |
                                   channel_bits(blue, 0x01, 0x08));
}

void load_ramp() {
  // Drawn first on every path, even the one that changes nothing: the programs' orders of
  // random draws count on exactly one draw here.
  const RampScheme& scheme = ramp_schemes[rand() % RAMP_SCHEME_COUNT];
  const bool register_path = vm_mode == 0;
  const bool dac_path = !register_path && vm_colors >= 16;
  for (std::int16_t i = first_colour; i <= last_colour; ++i) {
    const std::uint8_t red = ramp_level(scheme.red, i);
    const std::uint8_t green = ramp_level(scheme.green, i);
    const std::uint8_t blue = ramp_level(scheme.blue, i);
    if (register_path) vm_palette[i] = palette_register_value(red, green, blue);
    if (dac_path) {
      vm_palette[3 * i] = red;
      vm_palette[3 * i + 1] = green;
      vm_palette[3 * i + 2] = blue;
    }
    if (register_path || dac_path) vmode_show_colour(i);
  }
}

}  // namespace sweeps
