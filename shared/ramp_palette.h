// Ramp palettes: colour numbers 1 to 15 get a brightness ramp in one of eleven hues drawn at
// random, colour 1 the dimmest step and colour 15 the brightest. The ramp goes into the video mode
// module's palette table and onto the display: through the DAC registers that the palette
// registers select, or in mode 0 through the palette registers themselves. Colour 0 and the
// colours above 15 are never changed.
#pragma once

#include <cstdint>

namespace sweeps {

// A channel of a scheme: level 3i + k for colour number i, or RAMP_OFF for level 0.
constexpr std::int16_t RAMP_OFF = -1;

struct RampScheme {
  std::int16_t red, green, blue;  // k of each channel, or RAMP_OFF
};

constexpr std::int16_t RAMP_SCHEME_COUNT = 11;
extern const RampScheme ramp_schemes[RAMP_SCHEME_COUNT];

// The 6-bit level (0..63) of a channel with offset k for colour number i (1..15).
std::uint8_t ramp_level(std::int16_t k, std::int16_t i);

// The rgbRGB palette register value of a colour: bit 5 of each level sets the channel's primary
// bit (red 04h, green 02h, blue 01h), bit 4 its secondary bit (red 20h, green 10h, blue 08h).
std::uint8_t palette_register_value(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Draws a scheme (always exactly one rand(), first) and loads it into colours 1..15. In modes that
// are neither mode 0 nor of 16 colours or more nothing else happens.
void load_ramp();

}  // namespace sweeps
