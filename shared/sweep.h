// Sweep basics: what every program does the same way. Seed the random numbers from the clock,
// pick points anywhere or on a screen edge, interpolate a movement step by step, spend a fixed
// amount of processor work after each step, test the keyboard once per movement, and, for the
// programs that let the graphics layer detect the hardware, start and shut down graphics and draw
// each movement's colour.
//
// Every picker and colour consumes a fixed number of rand() calls in a fixed order, so a run's
// whole sequence of figures follows from its seed.
#pragma once

#include <cstdint>

#include "shared/graphics.h"

namespace sweeps {

// A screen position: x to the right, y downwards, from the top-left corner.
struct Point {
  std::int16_t x;
  std::int16_t y;
  bool operator==(const Point&) const = default;
};

// Seeds the random generator with the low 16 bits of the clock. Always a program's first act.
void seed_from_clock();

// A point anywhere on a screen of extent (w, h), or one pixel beyond its left or top edge: x in
// -1 .. w - 2, y in -1 .. h - 2. Two draws, x first.
Point free_point(std::int16_t w, std::int16_t h);

// A point on a random edge: top (y 0), right (x w - 1), bottom (y h - 1) or left (x 0), the
// other coordinate running from -1 to w - 2 (or h - 2). Two draws: the side, then the coordinate.
Point edge_point(std::int16_t w, std::int16_t h);

// The coordinate at step i of n from s to e; step n lands exactly on e.
std::int16_t step_coord(std::int16_t s, std::int16_t e, std::int16_t i, std::int16_t n);

// 5000 rounds of processor work: the programs' only timing.
void pace();

// True when a key ends the animation. Reads at most one key code, and only when one waits.
bool key_stop();

// The movement colour of the auto-detect programs: 1 .. getmaxcolor() - 1, or 1. One draw.
std::int16_t random_colour();

// Starts graphics by detection with the linked EGAVGA and CGA drivers, the viewport at the
// origin without clipping, cleared, in the write mode given (COPY_PUT or XOR_PUT). When graphics
// do not start, the kernel's error text goes to the console and the program ends with status 0.
void autodetect_start(std::int16_t write_mode);

// Closes graphics and ends the program with status 0.
[[noreturn]] void autodetect_shutdown();

}  // namespace sweeps
