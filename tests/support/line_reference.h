// Reference models for the tests of the line programs (the gliding line, the XOR trails and fans,
// the morphing outlines, the ramp programs): the graphics modes the models assume, spots and
// lines, the end points and colours the programs pick from their draws, the steps from a
// movement's start to its target, the drawing calls and movements cut from a trace, and the scan
// for a seed whose run makes a wanted movement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/settings.h"
#include "tests/support/random_draws.h"

namespace sweeps_test {

struct Spot {
  int x, y;
  bool operator==(const Spot&) const = default;
};

struct Line {
  int x1, y1, x2, y2;
  bool operator==(const Line&) const = default;
  bool is_point() const { return x1 == x2 && y1 == y2; }
};

// The traced call that draws `line`: "line x1 y1 x2 y2".
std::string line_call(const Line& line);

// What the models need of a graphics mode: getmaxx(), getmaxy() and getmaxcolor(), and the
// traced start of graphics by detection.
struct Mode {
  pc::Adapter adapter;
  const char* name;
  const char* started;  // the traced start of graphics: driver and mode
  int maxx, maxy, maxcolor;
};
inline constexpr Mode vga{pc::Adapter::vga, "vga", "initgraph 0 0 \"\" = 9 2", 639, 479, 15};
inline constexpr Mode cga{pc::Adapter::cga, "cga", "initgraph 0 0 \"\" = 1 4", 639, 199, 1};

// The end points the programs pick, each coordinate a draw modulo its limit (the screen size the
// program passes: getmaxx() and getmaxy(), or the video mode module's width and height) less one.
// Anywhere: x from one draw, y from the next.
Spot free_point_from(Draws& draws, int x_limit, int y_limit);
// On an edge: the side (top, right, bottom, left) from one draw, the place along it from the next.
Spot edge_point_from(Draws& draws, int x_limit, int y_limit);
// The edge or the free point, as the program's picker is.
Spot point_from(Draws& draws, bool edge, int x_limit, int y_limit);

// A movement's colour: a draw modulo getmaxcolor(), 0 taken as 1.
int colour_from(Draws& draws, int maxcolor);

// Coordinate `i` of `steps` on the way from `start` to `end`, divided as the programs divide
// (towards zero).
int step_between(int start, int end, int i, int steps);

// The drawing calls of a trace: colours, lines and paces, nothing else.
std::vector<std::string> drawing_calls(const std::vector<std::string>& trace);

// The trace cut at each key test: element m - 1 holds movement m's calls (the first with the
// start-up before it); what follows the last key test (getch, closegraph, exit) is dropped.
std::vector<std::vector<std::string>> movements_of(const std::vector<std::string>& trace);

// How many draws a movement's calls make before its first drawing call (a colour or a line) and
// after it.
struct DrawsAroundDrawing {
  int before, after;
};
DrawsAroundDrawing draws_around_drawing(const std::vector<std::string>& calls);

// Scripted keys that answer the key test after movement `movement` with a space.
std::string key_after(std::size_t movement);

struct FoundSeed {
  std::int32_t seed;
  std::size_t movement;
};

// The first seed (the clock's low 16 bits) whose run has, within its first `within` movements, a
// movement for which `wanted` holds. `model_for` makes the reference model of a run from the
// seed's draws, a model whose movement(m) gives movement m; nothing is run.
template <typename ModelFor, typename Wanted>
std::optional<FoundSeed> first_seed_whose_movement(std::size_t within, ModelFor model_for,
                                                   Wanted wanted) {
  for (std::int32_t seed = 0; seed <= 0xFFFF; ++seed) {
    auto model = model_for(Draws{nullptr, 0, static_cast<std::uint32_t>(seed)});
    for (std::size_t m = 1; m <= within; ++m)
      if (wanted(model.movement(m))) return FoundSeed{seed, m};
  }
  return std::nullopt;
}

}  // namespace sweeps_test
