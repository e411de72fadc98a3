// The 16 colours a PC shows for colour numbers 0..15 after a mode set, in 8-bit levels: 00, 55,
// AA and FF, with brown at 6. Tests compare what the display shows against this table.
#pragma once

#include "pc/host.h"

namespace sweeps_test {

inline constexpr pc::ShownColours pc_colours = {{{0, 0, 0},
                                                 {0, 0, 170},
                                                 {0, 170, 0},
                                                 {0, 170, 170},
                                                 {170, 0, 0},
                                                 {170, 0, 170},
                                                 {170, 85, 0},
                                                 {170, 170, 170},
                                                 {85, 85, 85},
                                                 {85, 85, 255},
                                                 {85, 255, 85},
                                                 {85, 255, 255},
                                                 {255, 85, 85},
                                                 {255, 85, 255},
                                                 {255, 255, 85},
                                                 {255, 255, 255}}};

}  // namespace sweeps_test
