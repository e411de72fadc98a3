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
// When both ends lie inside, the range is the whole walk and nothing needs working out.
//
// The error term in major-axis form, error = 2 * (k + 1) * minor - (2j + 1) * major, is >= 0
// exactly when a minor step follows step k. Walking it decides each pixel from the one before,
// a chain of dependent steps that holds the loop to one pixel per several cycles. So the main
// loop works every pixel's minor steps out on its own, in 32.32 fixed point: t steps after
// `first`, j = j_first + floor((r + 2 * t * minor) / (2 * major)), with
// r = (2 * first * minor + major) mod (2 * major), and the loop counts
// fraction = ceil(r * 2^32 / (2 * major)) + t * ceil(minor * 2^32 / major). Each rounding up adds
// less than 2^-32, so fraction / 2^32 exceeds the exact quotient by less than (t + 1) * 2^-32;
// while that stays within 1 / (2 * major), the least gap between a quotient that is not whole
// and the next whole number, the integer part is exact. That holds for count * major <= 2^31,
// which lines with 16-bit coordinates meet many times over; longer ones take the error term.
//
// Short lines with both ends inside (fewer than short_major steps) go straight to the same
// fixed-point walk from their first end, fraction = 2^31, with per_step read from a table of
// the same rounded-up quotients: none of the clipping work, no division, one loop for every
// direction. The table holds exactly the values the formula gives, so the proof above covers it.
//
// Both loops work on offsets into the screen's memory (+-1 for an x step, +-width for a y step)
// and have the write op as a template parameter, so copy and XOR each get loops of their own.
#include "pc/line.h"

#include <algorithm>
#include <array>
#include <cstddef>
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
StepRange steps_within(int start, int direction, std::int64_t length, int low, int high) {
  const std::int64_t first = direction > 0 ? std::int64_t{low} - start : std::int64_t{start} - high;
  const std::int64_t last = direction > 0 ? std::int64_t{high} - start : std::int64_t{start} - low;
  return {std::max<std::int64_t>(first, 0), std::min<std::int64_t>(last, length)};
}

// Ends may lie anywhere in int's range, 2^32 apart, so products of step counts need 128 bits.
__extension__ using Wide = __int128;

std::int64_t ceil_div(Wide numerator, Wide denominator) {
  return static_cast<std::int64_t>((numerator + denominator - 1) / denominator);
}

// The walk's shape measured along its axes: major >= minor; the steps need major > 0.
struct Extents {
  std::int64_t major;
  std::int64_t minor;

  // Minor steps taken after `k` major steps.
  std::int64_t minor_steps_after(std::int64_t k) const {
    return static_cast<std::int64_t>((2 * Wide{k} * minor + major) / (2 * major));
  }
  // The first major step by which at least `j` minor steps (j <= minor) have been taken.
  std::int64_t first_step_with(std::int64_t j) const {
    if (j <= 0) return 0;
    return ceil_div((2 * Wide{j} - 1) * major, 2 * minor);
  }
  // The last major step by which at most `j` minor steps (j >= 0) have been taken.
  std::int64_t last_step_with(std::int64_t j) const {
    if (j >= minor) return major;
    return ceil_div((2 * Wide{j} + 1) * major, 2 * minor) - 1;
  }
};

template <WriteOp op>
void write_pixel(std::uint8_t& pixel, std::uint8_t colour) {
  if constexpr (op == WriteOp::copy) {
    pixel = colour;
  } else {
    pixel ^= colour;
  }
}

// The walk from the first pixel to write, for the fixed-point loop: pixel t lies t major steps
// and (fraction + t * per_step) >> 32 minor steps from `at`, the first pixel's place in memory.
struct FixedWalk {
  std::ptrdiff_t at;
  std::ptrdiff_t y_offset;  // the place of a y step in memory: +-width
  std::uint64_t fraction;
  std::uint64_t per_step;
  std::int64_t count;
};

// The fixed-point loop for one write op, major axis and x direction: with these fixed, one of
// the two step offsets is the constant x step, which folds into the address arithmetic.
template <WriteOp op, bool x_major, int x_step>
void write_fixed_walk(std::uint8_t* pixels, const FixedWalk& walk, std::uint8_t colour) {
  const std::ptrdiff_t major = x_major ? x_step : walk.y_offset;
  const std::ptrdiff_t minor = x_major ? walk.y_offset : x_step;
  const std::uint64_t step = walk.per_step;
  std::ptrdiff_t at = walk.at;
  std::uint64_t fraction = walk.fraction;
  // Pixel `major_steps` on from `base`, with the minor steps that `f` gives it.
  const auto put = [&](std::uint8_t* base, std::ptrdiff_t major_steps, std::uint64_t f) {
    const auto minor_steps = static_cast<std::ptrdiff_t>(f >> 32);
    write_pixel<op>(base[major_steps * major + minor_steps * minor], colour);
  };
  // No pixel depends on the one before, so eight go in each round with nothing between them.
  std::int64_t count = walk.count;
  for (; count >= 8; count -= 8) {
    // fraction >> 32: this round's first pixel's minor steps, exact (see the header).
    // `base` is that pixel without them: on the first pixel's row for x-major lines, on its
    // column for y-major ones, so always on the screen.
    std::uint8_t* const base = pixels + at;
    put(base, 0, fraction);
    put(base, 1, fraction + step);
    put(base, 2, fraction + 2 * step);
    put(base, 3, fraction + 3 * step);
    put(base, 4, fraction + 4 * step);
    put(base, 5, fraction + 5 * step);
    put(base, 6, fraction + 6 * step);
    put(base, 7, fraction + 7 * step);
    at += 8 * major;
    fraction += 8 * step;
  }
  for (; count > 0; --count) {
    put(pixels + at, 0, fraction);
    at += major;
    fraction += step;
  }
}

using FixedWalkWriter = void (*)(std::uint8_t*, const FixedWalk&, std::uint8_t);

// The fixed-point loops by [write op is XOR][x is the major axis][x steps right].
constexpr FixedWalkWriter fixed_walk_writers[2][2][2] = {
    {{write_fixed_walk<WriteOp::copy, false, -1>, write_fixed_walk<WriteOp::copy, false, 1>},
     {write_fixed_walk<WriteOp::copy, true, -1>, write_fixed_walk<WriteOp::copy, true, 1>}},
    {{write_fixed_walk<WriteOp::exclusive_or, false, -1>,
      write_fixed_walk<WriteOp::exclusive_or, false, 1>},
     {write_fixed_walk<WriteOp::exclusive_or, true, -1>,
      write_fixed_walk<WriteOp::exclusive_or, true, 1>}},
};

// The walk as the error-term loop runs it: where a step goes in the screen's memory and what it
// adds to the error term, for a step that takes a minor step too and, on top of that, for one
// that does not.
struct Stepping {
  std::ptrdiff_t diagonal_offset;
  std::ptrdiff_t straight_offset_extra;  // a straight step's offset less a diagonal one's
  std::int64_t diagonal_change;          // 2 * minor - 2 * major
  std::int64_t straight_change_extra;    // 2 * major
};

// Writes `count` pixels of the walk from `at`, where the error term is `error`, one step after
// the other.
template <WriteOp op>
void write_walk(std::uint8_t* pixels, std::ptrdiff_t at, std::int64_t error,
                const Stepping& stepping, std::int64_t count, std::uint8_t colour) {
  for (; count > 0; --count) {
    write_pixel<op>(pixels[at], colour);
    // error = 2 * (k + 1) * minor - (2j + 1) * major at step k; >= 0: the next step is minor too
    const std::int64_t straight = error >> 63;  // all ones when error < 0, else zero
    at += stepping.diagonal_offset + (stepping.straight_offset_extra & straight);
    error += stepping.diagonal_change + (stepping.straight_change_extra & straight);
  }
}

// Lines with fewer major steps than this, both ends inside, take the short path.
constexpr int short_major = 16;
static_assert(short_major <= ChangedRegion::band_rows,
              "a short line's box meets two bands at most");

// ceil(minor * 2^32 / major) by [major][minor], minor <= major < short_major; 0 for major 0.
constexpr auto short_per_step = [] {
  std::array<std::array<std::uint64_t, short_major>, short_major> table{};
  for (std::size_t major = 1; major < short_major; ++major)
    for (std::size_t minor = 0; minor <= major; ++minor)
      table[major][minor] = ((std::uint64_t{minor} << 32) + major - 1) / major;
  return table;
}();

// The short path's loop: pixel t lies t major steps and (2^31 + t * per_step) >> 32 minor steps
// from `at`.
template <WriteOp op>
void write_short_walk(std::uint8_t* at, std::ptrdiff_t major_offset, std::ptrdiff_t minor_offset,
                      std::uint64_t per_step, int count, std::uint8_t colour) {
  std::uint64_t fraction = std::uint64_t{1} << 31;
  for (std::uint8_t* const end = at + count * major_offset; at != end;
       at += major_offset, fraction += per_step)
    write_pixel<op>(at[static_cast<std::ptrdiff_t>(fraction >> 32) * minor_offset], colour);
}

// Draws a line with both ends inside the screen and fewer than short_major major steps.
void draw_short_line(Screen& screen, int x1, int y1, int x2, int y2, std::uint8_t colour,
                     WriteOp op) {
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const std::ptrdiff_t width = screen.width();
  const std::ptrdiff_t x_offset = x1 < x2 ? 1 : -1;
  const std::ptrdiff_t y_offset = y1 < y2 ? width : -width;
  const bool x_major = dx >= dy;
  const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
  std::uint8_t* const at = screen.pixels_to_write() + y1 * width + x1;
  const std::uint64_t per_step = short_per_step[major][minor];
  if (op == WriteOp::copy)
    write_short_walk<WriteOp::copy>(at, x_major ? x_offset : y_offset,
                                    x_major ? y_offset : x_offset, per_step, major + 1, colour);
  else
    write_short_walk<WriteOp::exclusive_or>(at, x_major ? x_offset : y_offset,
                                            x_major ? y_offset : x_offset, per_step, major + 1,
                                            colour);
  // The ends span what was written, and a box this small is marked whole.
  screen.mark_written({std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
}

// Draws any line: clipped to `area` (not empty, on the screen), ends anywhere in int's range.
// Kept out of draw_line, so that a short line does not pay for the registers this one saves.
[[gnu::noinline]] void draw_clipped_line(Screen& screen, int x1, int y1, int x2, int y2,
                                         const Rect& area, std::uint8_t colour, WriteOp op) {
  const std::int64_t dx = std::llabs(std::int64_t{x2} - x1);
  const std::int64_t dy = std::llabs(std::int64_t{y2} - y1);
  const int sx = x1 < x2 ? 1 : -1;
  const int sy = y1 < y2 ? 1 : -1;
  const bool x_major = dx >= dy;
  const Extents extents{x_major ? dx : dy, x_major ? dy : dx};

  // Both ends inside: x and y each move one way only, so every pixel between is inside too.
  StepRange inside{0, extents.major};
  std::int64_t first_minor_steps = 0;
  std::int64_t last_minor_steps = extents.minor;
  if (!area.contains(x1, y1) || !area.contains(x2, y2)) {
    // Steps counted along each axis: x steps for x, y steps for y.
    const StepRange x_inside = steps_within(x1, sx, dx, area.left, area.right);
    const StepRange y_inside = steps_within(y1, sy, dy, area.top, area.bottom);
    // A one-point line outside the area misses one of these, so major > 0 from here on.
    if (x_inside.empty() || y_inside.empty()) return;
    const StepRange major_inside = x_major ? x_inside : y_inside;
    const StepRange minor_inside = x_major ? y_inside : x_inside;
    inside = {std::max(major_inside.first, extents.first_step_with(minor_inside.first)),
              std::min(major_inside.last, extents.last_step_with(minor_inside.last))};
    if (inside.empty()) return;
    first_minor_steps = extents.minor_steps_after(inside.first);
    last_minor_steps = extents.minor_steps_after(inside.last);
  }

  const auto x_after = [&](std::int64_t major_steps, std::int64_t minor_steps) {
    return static_cast<int>(x1 + sx * (x_major ? major_steps : minor_steps));
  };
  const auto y_after = [&](std::int64_t major_steps, std::int64_t minor_steps) {
    return static_cast<int>(y1 + sy * (x_major ? minor_steps : major_steps));
  };
  const int first_x = x_after(inside.first, first_minor_steps);
  const int first_y = y_after(inside.first, first_minor_steps);
  const int last_x = x_after(inside.last, last_minor_steps);
  const int last_y = y_after(inside.last, last_minor_steps);

  // The error term at `first`; it lies in [2 * minor - 2 * major, 2 * minor).
  const auto error = static_cast<std::int64_t>(2 * Wide{inside.first + 1} * extents.minor -
                                               (2 * Wide{first_minor_steps} + 1) * extents.major);
  const std::ptrdiff_t width = screen.width();
  const std::ptrdiff_t x_offset = sx;
  const std::ptrdiff_t y_offset = sy * width;
  const std::ptrdiff_t major_offset = x_major ? x_offset : y_offset;
  const std::ptrdiff_t minor_offset = x_major ? y_offset : x_offset;
  const std::ptrdiff_t at = first_y * width + first_x;
  const std::int64_t count = inside.last - inside.first + 1;
  std::uint8_t* const pixels = screen.pixels_to_write();
  if (Wide{count} * extents.major <= (Wide{1} << 31)) {
    // remainder = (2 * first * minor + major) mod (2 * major), from the error term at `first`.
    const std::int64_t remainder = error - 2 * extents.minor + 2 * extents.major;
    // From the walk's first end r = major, exactly one half: no division needed.
    const std::uint64_t fraction =
        inside.first == 0
            ? std::uint64_t{1} << 31
            : ((static_cast<std::uint64_t>(remainder) << 32) + 2 * extents.major - 1) /
                  (2 * extents.major);
    // A one-point line has no steps to take.
    const std::uint64_t per_step =
        extents.major == 0
            ? 0
            : ((static_cast<std::uint64_t>(extents.minor) << 32) + extents.major - 1) /
                  extents.major;
    fixed_walk_writers[op == WriteOp::exclusive_or][x_major][sx > 0](
        pixels, {at, y_offset, fraction, per_step, count}, colour);
  } else {
    const Stepping stepping{major_offset + minor_offset, -minor_offset,
                            2 * extents.minor - 2 * extents.major, 2 * extents.major};
    if (op == WriteOp::copy)
      write_walk<WriteOp::copy>(pixels, at, error, stepping, count, colour);
    else
      write_walk<WriteOp::exclusive_or>(pixels, at, error, stepping, count, colour);
  }

  // Both coordinates move one way only, so the first and last pixels span what was written.
  screen.mark_line_changed(x1, y1, x2, y2,
                           {std::min(first_x, last_x), std::min(first_y, last_y),
                            std::max(first_x, last_x), std::max(first_y, last_y)});
}

}  // namespace

void draw_line(Screen& screen, int x1, int y1, int x2, int y2, const Rect& clip,
               std::uint8_t colour, WriteOp op) {
  // Callers pass a clip already inside the screen; intersecting again keeps a wrong one from
  // writing outside the screen's memory.
  const Rect area = intersect(clip, screen.bounds());
  if (area.empty()) return;
  // Most lines the programs draw between two steps are short and on the screen.
  if (area.contains(x1, y1) && area.contains(x2, y2) && std::abs(x2 - x1) < short_major &&
      std::abs(y2 - y1) < short_major)
    return draw_short_line(screen, x1, y1, x2, y2, colour, op);
  draw_clipped_line(screen, x1, y1, x2, y2, area, colour, op);
}

}  // namespace pc
