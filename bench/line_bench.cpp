// Benchmarks for the graphics kernel's line routine on a 640x480 screen of one byte per pixel,
// against the plain way of drawing the same lines, in one run. Items are the pixels a line
// writes inside the clip rectangle, counted once by the plain walk, so every implementation of a
// case is credited with the same items and items per second compare directly.
//
// Names are line/<case>/<op>/<implementation>:
//   cases     short: about 10 pixels, random directions, wholly on the screen;
//             long: about 600 pixels, random directions, wholly on the screen;
//             clipped: through a clip rectangle of 440x320 inside the screen, both ends well
//             outside it;
//             half_off: one end on the screen, the other off it, clipped to the screen.
//   ops       copy, xor.
//   kernel    pc::draw_line.
//   reference the plain walk: every pixel of the unclipped line, each written through a bounds
//             check against the clip rectangle.
// far/whole and far/on_screen_part: a line 60001 pixels long of which about 640 fall on the
// screen, against a line over just that on-screen stretch. Equal items per second mean the
// kernel's cost follows the pixels on the screen, not the length of the line beyond it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pc/line.h"

namespace pc {
namespace {

constexpr int screen_width = 640;
constexpr int screen_height = 480;
constexpr Rect screen_bounds{0, 0, screen_width - 1, screen_height - 1};
constexpr std::uint8_t drawn_colour = 0x0F;
constexpr std::size_t lines_per_set = 1024;

struct Line {
  int x1, y1, x2, y2;
};

// Calls `visit(x, y)` for every pixel of the walk from one end of `line` to the other.
template <typename Visit>
void walk(const Line& line, Visit visit) {
  const int dx = std::abs(line.x2 - line.x1), dy = -std::abs(line.y2 - line.y1);
  const int sx = line.x1 < line.x2 ? 1 : -1, sy = line.y1 < line.y2 ? 1 : -1;
  int err = dx + dy, x = line.x1, y = line.y1;
  while (true) {
    visit(x, y);
    if (x == line.x2 && y == line.y2) return;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

std::int64_t pixels_inside(const Line& line, const Rect& clip) {
  std::int64_t pixels = 0;
  walk(line, [&](int x, int y) { pixels += clip.contains(x, y) ? 1 : 0; });
  return pixels;
}

// The plain walk: every pixel of the unclipped line goes through the bounds check.
template <WriteOp op>
void reference_line(Screen& screen, const Line& line, const Rect& clip) {
  walk(line, [&](int x, int y) {
    if (clip.contains(x, y)) screen.plot(x, y, drawn_colour, op);
  });
}

struct LineSet {
  std::vector<Line> lines;
  Rect clip;
  std::int64_t pixels = 0;  // written inside `clip` by all the lines together
};

LineSet line_set(std::vector<Line> lines, const Rect& clip) {
  LineSet set{std::move(lines), clip};
  for (const Line& line : set.lines) set.pixels += pixels_inside(line, clip);
  return set;
}

// The offset of a line of `length` pixels at `angle` from its first end to its last.
Line offset_at(double angle, int length) {
  return {0, 0, static_cast<int>(std::lround((length - 1) * std::cos(angle))),
          static_cast<int>(std::lround((length - 1) * std::sin(angle)))};
}

// Lines of `length` pixels in random directions, each wholly on the screen.
LineSet on_screen_lines(int length) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  std::vector<Line> lines;
  while (lines.size() < lines_per_set) {
    const Line offset = offset_at(angle(random), length);
    const int dx = offset.x2, dy = offset.y2;
    // Start where both ends fit on the screen; directions that cannot fit are drawn again.
    const int x_low = std::max(0, -dx), x_high = std::min(screen_width - 1, screen_width - 1 - dx);
    const int y_low = std::max(0, -dy),
              y_high = std::min(screen_height - 1, screen_height - 1 - dy);
    if (x_low > x_high || y_low > y_high) continue;
    const int x = std::uniform_int_distribution<int>(x_low, x_high)(random);
    const int y = std::uniform_int_distribution<int>(y_low, y_high)(random);
    lines.push_back({x, y, x + dx, y + dy});
  }
  return line_set(std::move(lines), screen_bounds);
}

// Lines through random points of a clip rectangle, reaching 600 pixels (measured straight) to
// either side: the rectangle's diagonal is under 545 pixels, so both ends lie well outside it.
LineSet clipped_lines() {
  const Rect clip{100, 80, 539, 399};
  std::mt19937 random(5678);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  std::uniform_int_distribution<int> clip_x(clip.left, clip.right);
  std::uniform_int_distribution<int> clip_y(clip.top, clip.bottom);
  std::vector<Line> lines;
  while (lines.size() < lines_per_set) {
    const Line offset = offset_at(angle(random), 601);
    const int x = clip_x(random), y = clip_y(random);
    lines.push_back({x - offset.x2, y - offset.y2, x + offset.x2, y + offset.y2});
  }
  return line_set(std::move(lines), clip);
}

// Lines of 600 pixels from a random point of the screen whose other end is off it; every other
// line is drawn from the end off the screen.
LineSet half_off_lines() {
  std::mt19937 random(9012);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  std::uniform_int_distribution<int> screen_x(0, screen_width - 1);
  std::uniform_int_distribution<int> screen_y(0, screen_height - 1);
  std::vector<Line> lines;
  while (lines.size() < lines_per_set) {
    const Line offset = offset_at(angle(random), 600);
    const int x = screen_x(random), y = screen_y(random);
    const Line line{x, y, x + offset.x2, y + offset.y2};
    if (screen_bounds.contains(line.x2, line.y2)) continue;
    lines.push_back(lines.size() % 2 == 0 ? line : Line{line.x2, line.y2, line.x1, line.y1});
  }
  return line_set(std::move(lines), screen_bounds);
}

void draw_with_kernel(benchmark::State& state, const LineSet& set, WriteOp op) {
  Screen screen(screen_width, screen_height);
  for (auto _ : state) {
    for (const Line& line : set.lines)
      draw_line(screen, line.x1, line.y1, line.x2, line.y2, set.clip, drawn_colour, op);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(screen.pixels().data());
}

template <WriteOp op>
void draw_with_reference(benchmark::State& state, const LineSet& set) {
  Screen screen(screen_width, screen_height);
  for (auto _ : state) {
    for (const Line& line : set.lines) reference_line<op>(screen, line, set.clip);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(screen.pixels().data());
}

void register_line_benchmarks() {
  struct Case {
    const char* name;
    LineSet set;
  };
  // Static: the benchmarks keep pointers to the sets until the run ends.
  static const Case cases[] = {
      {"short", on_screen_lines(10)},
      {"long", on_screen_lines(600)},
      {"clipped", clipped_lines()},
      {"half_off", half_off_lines()},
  };
  struct Op {
    const char* name;
    WriteOp op;
  };
  const Op ops[] = {{"copy", WriteOp::copy}, {"xor", WriteOp::exclusive_or}};
  using Draw = std::function<void(benchmark::State&, const LineSet&, WriteOp)>;
  struct Implementation {
    const char* name;
    Draw draw;
  };
  const Implementation implementations[] = {
      {"kernel", draw_with_kernel},
      {"reference",
       [](benchmark::State& state, const LineSet& set, WriteOp op) {
         if (op == WriteOp::copy)
           draw_with_reference<WriteOp::copy>(state, set);
         else
           draw_with_reference<WriteOp::exclusive_or>(state, set);
       }},
  };
  for (const Case& c : cases) {
    for (const Op& op : ops) {
      for (const Implementation& implementation : implementations) {
        const std::string name =
            std::string("line/") + c.name + "/" + op.name + "/" + implementation.name;
        benchmark::RegisterBenchmark(
            name.c_str(),
            [set = &c.set, op = op.op, draw = implementation.draw](benchmark::State& state) {
              draw(state, *set, op);
              state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * set->pixels);
            });
      }
    }
  }
}

// Slope 3/4 through the screen's corner (0, 0), 60001 pixels from end to end.
constexpr Line far_line{-30000, -22500, 30000, 22500};

// The stretch of far_line's walk that falls on the screen, from its first pixel there to its
// last.
Line on_screen_part(const Line& line) {
  Line part{};
  bool seen = false;
  walk(line, [&](int x, int y) {
    if (!screen_bounds.contains(x, y)) return;
    if (!seen) {
      part.x1 = x;
      part.y1 = y;
      seen = true;
    }
    part.x2 = x;
    part.y2 = y;
  });
  return part;
}

void draw_repeatedly(benchmark::State& state, const Line& line) {
  const std::int64_t pixels = pixels_inside(line, screen_bounds);
  Screen screen(screen_width, screen_height);
  for (auto _ : state)
    draw_line(screen, line.x1, line.y1, line.x2, line.y2, screen_bounds, drawn_colour,
              WriteOp::exclusive_or);
  benchmark::DoNotOptimize(screen.pixels().data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
  state.counters["pixels_per_line"] = static_cast<double>(pixels);
}

void register_far_benchmarks() {
  benchmark::RegisterBenchmark("far/whole",
                               [](benchmark::State& state) { draw_repeatedly(state, far_line); });
  benchmark::RegisterBenchmark("far/on_screen_part", [](benchmark::State& state) {
    draw_repeatedly(state, on_screen_part(far_line));
  });
}

}  // namespace
}  // namespace pc

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pc::register_line_benchmarks();
  pc::register_far_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
