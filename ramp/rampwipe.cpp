// The ramp double pass: every movement loads a fresh ramp, builds a fan of 45 lines in XOR mode
// from the current position to a new one, then draws the same 45 lines again, step 1 first, which
// wipes the fan away; the screen is blank at the end of every movement. rampwipe_edge starts
// graphics by detection and picks end points on the screen's edges; rampwipe_free starts the
// entry the video mode module suggests and picks end points anywhere.
#include "ramp/ramp.h"
#include "shared/ramp_palette.h"
#include "shared/sweep.h"
#include "shared/vmode.h"

namespace sweeps {
namespace {

constexpr std::int16_t steps = 45;
constexpr int passes = 2;

std::int16_t automatic_entry() {
  return VM_AUTO;
}

void rampwipe(Point (*pick)(std::int16_t, std::int16_t), std::int16_t (*start_entry)()) {
  std::int16_t c = 1;
  seed_from_clock();
  registerbgidriver(EGAVGA);
  if (vmode_start(start_entry()) == 0) exit(0);
  setviewport(0, 0, static_cast<std::int16_t>(vm_width - 1),
              static_cast<std::int16_t>(vm_height - 1), 1);
  clearviewport();
  setwritemode(XOR_PUT);
  Point a = pick(vm_width, vm_height);
  Point b = pick(vm_width, vm_height);
  while (true) {
    const Point a_target = pick(vm_width, vm_height);
    const Point b_target = pick(vm_width, vm_height);
    // Loaded while the screen is blank, so a new ramp recolours nothing that is shown.
    load_ramp();
    for (int pass = 1; pass <= passes; ++pass) {
      for (std::int16_t i = 1; i <= steps; ++i) {
        if (i % 3 == 0) ++c;
        const std::int16_t px = step_coord(a.x, a_target.x, i, steps);
        const std::int16_t py = step_coord(a.y, a_target.y, i, steps);
        const std::int16_t qx = step_coord(b.x, b_target.x, i, steps);
        const std::int16_t qy = step_coord(b.y, b_target.y, i, steps);
        setcolor(c);
        line(px, py, qx, qy);
        pace();
      }
      c = 1;
    }
    a = a_target;
    b = b_target;
    if (key_stop()) {
      vmode_shutdown();
      exit(0);
    }
  }
}

}  // namespace

void rampwipe_edge() {
  rampwipe(edge_point, automatic_entry);
}
void rampwipe_free() {
  rampwipe(free_point, vmode_suggest);
}

}  // namespace sweeps
