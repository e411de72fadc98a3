// The XOR trail: a line sweeps between random positions in 50 steps, each movement in its own
// colour, leaving a band of its last 50 positions. From the second movement on, step i first
// redraws the line that step i of the movement before left in slot i, in that movement's colour,
// which removes it, and then draws its own. xortrail_edge picks its end points on the screen's
// edges, xortrail_free anywhere.
#include "shared/sweep.h"
#include "xor/xor.h"

namespace sweeps {
namespace {

constexpr std::int16_t steps = 50;
constexpr std::int16_t slots = 60;  // room in each trail array; slots 1 .. steps are used

void xortrail(Point (*pick)(std::int16_t, std::int16_t)) {
  std::int16_t t = 0;  // trail counter: 1 .. 50 in the first movement, 51 .. 100 in every later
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
    const std::int16_t p = c;  // the colour that the lines still in the trail were drawn in
    c = random_colour();
    for (std::int16_t i = 1; i <= steps; ++i) {
      const Point from{step_coord(a.x, a_target.x, i, steps),
                       step_coord(a.y, a_target.y, i, steps)};
      const Point to{step_coord(b.x, b_target.x, i, steps), step_coord(b.y, b_target.y, i, steps)};
      ++t;
      if (t <= steps) {
        x1[t] = from.x;
        y1[t] = from.y;
        x2[t] = to.x;
        y2[t] = to.y;
      } else {
        // Slot k holds the line that step i of the movement before drew in colour p.
        const std::int16_t k = static_cast<std::int16_t>(t - steps);
        setcolor(p);
        line(x1[k], y1[k], x2[k], y2[k]);
        x1[k] = from.x;
        y1[k] = from.y;
        x2[k] = to.x;
        y2[k] = to.y;
        if (t == 2 * steps) t = steps;
      }
      setcolor(c);
      line(from.x, from.y, to.x, to.y);
      pace();
    }
    a = a_target;
    b = b_target;
    if (key_stop()) autodetect_shutdown();
  }
}

}  // namespace

void xortrail_edge() {
  xortrail(edge_point);
}
void xortrail_free() {
  xortrail(free_point);
}

}  // namespace sweeps
