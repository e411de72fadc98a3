// The XOR fan: a line sweeps between random positions in 50 steps, building a fan of 50 lines in
// the movement's colour, which it keeps; it then draws the kept lines again in the same colour
// and order, which wipes the fan away from the old position towards the new one and leaves the
// screen blank before the keyboard is tested. xorwipe_edge picks its end points on the screen's
// edges, xorwipe_free anywhere.
#include "shared/sweep.h"
#include "xor/xor.h"

namespace sweeps {
namespace {

constexpr std::int16_t steps = 50;
constexpr std::int16_t slots = 60;  // room in each fan array; slots 1 .. steps are used

void xorwipe(Point (*pick)(std::int16_t, std::int16_t)) {
  std::int16_t k = 0;  // slot counter, raised before each store
  std::int16_t c = 0;  // the present movement's colour
  std::int16_t x1[slots], y1[slots], x2[slots], y2[slots];
  seed_from_clock();
  autodetect_start(XOR_PUT);
  const std::int16_t w = getmaxx();
  const std::int16_t h = getmaxy();
  Point a = pick(w, h);
  Point b = pick(w, h);
  while (true) {
    const Point a_target = pick(w, h);
    const Point b_target = pick(w, h);
    c = random_colour();
    for (std::int16_t i = 1; i <= steps; ++i) {
      const Point from{step_coord(a.x, a_target.x, i, steps),
                       step_coord(a.y, a_target.y, i, steps)};
      const Point to{step_coord(b.x, b_target.x, i, steps), step_coord(b.y, b_target.y, i, steps)};
      ++k;
      x1[k] = from.x;
      y1[k] = from.y;
      x2[k] = to.x;
      y2[k] = to.y;
      setcolor(c);
      line(from.x, from.y, to.x, to.y);
      pace();
    }
    a = a_target;
    b = b_target;
    // The kept lines, not recomputed ones, in the order they were drawn: each XOR removes one.
    for (std::int16_t i = 1; i <= steps; ++i) {
      setcolor(c);
      line(x1[i], y1[i], x2[i], y2[i]);
      pace();
    }
    k = 0;
    if (key_stop()) autodetect_shutdown();
  }
}

}  // namespace

void xorwipe_edge() {
  xorwipe(edge_point);
}
void xorwipe_free() {
  xorwipe(free_point);
}

}  // namespace sweeps
