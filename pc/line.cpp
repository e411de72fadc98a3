// The graphics kernel's line routine: the integer Bresenham walk, started and stopped at the
// edges of the clip rectangle.
//
// The walk steps the major axis (the longer extent) every step and the minor axis when the error
// term says so. With i x-steps and j y-steps taken, err = (j + 1) * dx + (i + 1) * dy, so a minor
// step follows major step k exactly when (2j + 1) * major <= 2 * (k + 1) * minor (both tests,
// e2 >= dy and e2 <= dx, come out non-strict). As minor <= major, one step crosses at most one
// such threshold, so after k major steps j = floor((2 * k * minor + major) / (2 * major)); this
// holds for dx == |dy| too, where it gives j = k. The count only grows with k, so the steps whose
// pixel lies inside the clip rectangle form one range [first, last]: the routine works that range
// out, sets position and error term to the plain walk's state at `first` and walks on to `last`.
#include "pc/line.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace pc {
namespace {

// A closed range of walk steps; empty when last < first.
struct StepRange {
  std::int64_t first;
  std::int64_t last;
  bool empty() const { return last < first; }
};

// The steps 0..length at which the coordinate start + direction * step lies in [low, high].
StepRange steps_within(int start, int direction, int length, int low, int high) {
  const std::int64_t first = direction > 0 ? std::int64_t{low} - start : std::int64_t{start} - high;
  const std::int64_t last = direction > 0 ? std::int64_t{high} - start : std::int64_t{start} - low;
  return {std::max<std::int64_t>(first, 0), std::min<std::int64_t>(last, length)};
}

std::int64_t ceil_div(std::int64_t numerator, std::int64_t denominator) {
  return (numerator + denominator - 1) / denominator;
}

// The walk's shape measured along its axes: major >= minor, major > 0.
struct Extents {
  std::int64_t major;
  std::int64_t minor;

  // Minor steps taken after `k` major steps.
  std::int64_t minor_steps_after(std::int64_t k) const {
    return (2 * k * minor + major) / (2 * major);
  }
  // The first major step by which at least `j` minor steps (j <= minor) have been taken.
  std::int64_t first_step_with(std::int64_t j) const {
    if (j <= 0) return 0;
    return ceil_div((2 * j - 1) * major, 2 * minor);
  }
  // The last major step by which at most `j` minor steps (j >= 0) have been taken.
  std::int64_t last_step_with(std::int64_t j) const {
    if (j >= minor) return major;
    return ceil_div((2 * j + 1) * major, 2 * minor) - 1;
  }
};

// The plain walk's state: the current pixel and the error term.
struct Walk {
  int x;
  int y;
  int err;
};

// Writes `pixels` pixels of the plain walk from `start` and returns the state at the last one.
template <WriteOp op>
Walk run_walk(Screen& screen, Walk start, int dx, int dy, int sx, int sy, std::int64_t pixels,
              std::uint8_t colour) {
  int x = start.x;
  int y = start.y;
  int err = start.err;
  for (std::int64_t left = pixels - 1;; --left) {
    screen.plot(x, y, colour, op);
    if (left == 0) return {x, y, err};
    const int e2 = 2 * err;  // err = (j + 1) * dx + (i + 1) * dy after i x- and j y-steps
    if (e2 >= dy) {
      err += dy;  // an x step adds dy
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;  // a y step adds dx
      y += sy;
    }
  }
}

}  // namespace

void draw_line(Screen& screen, int x1, int y1, int x2, int y2, const Rect& clip,
               std::uint8_t colour, WriteOp op) {
  // Callers pass a clip already inside the screen; intersecting again keeps a wrong one from
  // writing outside the screen's memory.
  const Rect area = intersect(clip, screen.bounds());
  const int dx = std::abs(x2 - x1);
  const int dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1;
  const int sy = y1 < y2 ? 1 : -1;

  // Steps counted along each axis: x steps for x, y steps for y.
  const StepRange x_inside = steps_within(x1, sx, dx, area.left, area.right);
  const StepRange y_inside = steps_within(y1, sy, -dy, area.top, area.bottom);
  if (area.empty() || x_inside.empty() || y_inside.empty()) return;

  // A one-point line has no axis to step along: its one pixel is inside, as both ranges say.
  if (dx == 0 && dy == 0) {
    screen.plot(x1, y1, colour, op);
    screen.mark_changed({x1, y1, x1, y1});
    return;
  }

  const bool x_major = dx >= -dy;
  const Extents extents{x_major ? dx : -dy, x_major ? -dy : dx};
  const StepRange major_inside = x_major ? x_inside : y_inside;
  const StepRange minor_inside = x_major ? y_inside : x_inside;
  const StepRange inside{std::max(major_inside.first, extents.first_step_with(minor_inside.first)),
                         std::min(major_inside.last, extents.last_step_with(minor_inside.last))};
  if (inside.empty()) return;

  const std::int64_t minor_steps = extents.minor_steps_after(inside.first);
  const std::int64_t x_steps = x_major ? inside.first : minor_steps;
  const std::int64_t y_steps = x_major ? minor_steps : inside.first;
  const Walk first{static_cast<int>(x1 + sx * x_steps), static_cast<int>(y1 + sy * y_steps),
                   // The plain walk's error term at this point (the products need 64 bits).
                   static_cast<int>((y_steps + 1) * dx + (x_steps + 1) * dy)};

  const std::int64_t pixels = inside.last - inside.first + 1;
  const Walk last =
      op == WriteOp::copy
          ? run_walk<WriteOp::copy>(screen, first, dx, dy, sx, sy, pixels, colour)
          : run_walk<WriteOp::exclusive_or>(screen, first, dx, dy, sx, sy, pixels, colour);

  // Both coordinates move one way only, so the first and last pixels span what was written.
  screen.mark_changed({std::min(first.x, last.x), std::min(first.y, last.y),
                       std::max(first.x, last.x), std::max(first.y, last.y)});
}

}  // namespace pc
