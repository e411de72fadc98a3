// The ramp trail: a line sweeps between random positions in 45 steps and leaves a trail of its
// last 45 positions. Every step of a later movement first removes, by drawing it again in XOR
// mode, the line the same step drew one movement earlier. The ramp is loaded once, at start.
// ramptrail_edge picks its end points on the screen's edges, ramptrail_free anywhere.
#include "ramp/ramp.h"
#include "shared/ramp_palette.h"
#include "shared/sweep.h"
#include "shared/vmode.h"

namespace sweeps {
namespace {

constexpr std::int16_t steps = 45;
constexpr int slots = 60;  // room in each trail array; slots 1 .. steps are used

void ramptrail(Point (*pick)(std::int16_t, std::int16_t)) {
  std::int16_t t = 0;  // the trail counter: 1..45 in the first movement, then 46..90 each time
  std::int16_t c = 1;
  std::int16_t trail_colour[slots] = {};
  std::int16_t trail_x1[slots] = {}, trail_y1[slots] = {};
  std::int16_t trail_x2[slots] = {}, trail_y2[slots] = {};
  seed_from_clock();
  registerbgidriver(EGAVGA);
  if (vmode_start(VM_AUTO) == 0) exit(0);
  setviewport(0, 0, static_cast<std::int16_t>(vm_width - 1),
              static_cast<std::int16_t>(vm_height - 1), 1);
  clearviewport();
  setwritemode(XOR_PUT);
  load_ramp();
  Point a = pick(vm_width, vm_height);
  Point b = pick(vm_width, vm_height);
  while (true) {
    const Point a_target = pick(vm_width, vm_height);
    const Point b_target = pick(vm_width, vm_height);
    for (std::int16_t i = 1; i <= steps; ++i) {
      if (i % 3 == 0) ++c;
      const Point p{step_coord(a.x, a_target.x, i, steps), step_coord(a.y, a_target.y, i, steps)};
      const Point q{step_coord(b.x, b_target.x, i, steps), step_coord(b.y, b_target.y, i, steps)};
      ++t;
      std::int16_t slot = t;
      if (t > steps) {
        slot = static_cast<std::int16_t>(t - steps);
        // Drawn again in XOR mode, the line that step i drew one movement earlier vanishes.
        setcolor(trail_colour[slot]);
        line(trail_x1[slot], trail_y1[slot], trail_x2[slot], trail_y2[slot]);
        if (t == 2 * steps) t = steps;
      }
      trail_colour[slot] = c;
      trail_x1[slot] = p.x;
      trail_y1[slot] = p.y;
      trail_x2[slot] = q.x;
      trail_y2[slot] = q.y;
      setcolor(c);
      line(p.x, p.y, q.x, q.y);
      pace();
    }
    c = 1;
    a = a_target;
    b = b_target;
    if (key_stop()) {
      vmode_shutdown();
      exit(0);
    }
  }
}

}  // namespace

void ramptrail_edge() {
  ramptrail(edge_point);
}
void ramptrail_free() {
  ramptrail(free_point);
}

}  // namespace sweeps
