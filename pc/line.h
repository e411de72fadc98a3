// The graphics kernel's line routine.
//
// draw_line(screen, x1, y1, x2, y2, clip, colour, op) writes the pixels of the integer Bresenham
// walk from (x1, y1) to (x2, y2), both ends included, that lie inside `clip` (screen coordinates,
// inclusive, already limited to the screen). Clipping only leaves pixels out: the pixels written
// are exactly those of the unclipped walk that fall inside `clip`, and the work done grows with
// the pixels inside, not with the length of the line beyond it.
#pragma once

#include <cstdint>

#include "pc/screen.h"

namespace pc {

void draw_line(Screen& screen, int x1, int y1, int x2, int y2, const Rect& clip,
               std::uint8_t colour, WriteOp op);

}  // namespace pc
