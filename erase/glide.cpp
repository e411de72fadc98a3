// The gliding line: one line glides between random positions in 50 steps, erasing the line of
// the step before in colour 0 and drawing the new one in the movement's colour. glide_edge picks
// its end points on the screen's edges, glide_free anywhere.
#include "erase/erase.h"
#include "shared/sweep.h"

namespace sweeps {
namespace {

constexpr std::int16_t steps = 50;

void glide(Point (*pick)(std::int16_t, std::int16_t)) {
  seed_from_clock();
  autodetect_start(COPY_PUT);
  const std::int16_t w = getmaxx();
  const std::int16_t h = getmaxy();
  Point a = pick(w, h);
  Point b = pick(w, h);
  Point first{0, 0}, second{0, 0};  // the current line
  bool drawn = false;               // a line has been drawn in this run
  while (true) {
    const Point a_target = pick(w, h);
    const Point b_target = pick(w, h);
    const std::int16_t c = random_colour();
    for (std::int16_t i = 1; i <= steps; ++i) {
      const Point previous_first = first, previous_second = second;
      first = {step_coord(a.x, a_target.x, i, steps), step_coord(a.y, a_target.y, i, steps)};
      second = {step_coord(b.x, b_target.x, i, steps), step_coord(b.y, b_target.y, i, steps)};
      if (drawn) {
        setcolor(0);
        line(previous_first.x, previous_first.y, previous_second.x, previous_second.y);
      }
      setcolor(c);
      line(first.x, first.y, second.x, second.y);
      drawn = true;
      pace();
    }
    setcolor(0);
    line(first.x, first.y, second.x, second.y);
    a = a_target;
    b = b_target;
    if (key_stop()) autodetect_shutdown();
  }
}

}  // namespace

void glide_edge() {
  glide(edge_point);
}
void glide_free() {
  glide(free_point);
}

}  // namespace sweeps
