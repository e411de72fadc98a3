// Benchmarks for the graphics kernel's line routine on a 640x480 screen, counted in pixels
// written (items per second).
//
// BM_RandomLines: random on-screen lines of about 10, 100 and 600 pixels, in copy and XOR.
// BM_FarLine / BM_OnScreenPart: a line 60001 pixels long of which about 640 fall on the screen,
// against a line over just that on-screen stretch. Equal items per second mean the routine's cost
// follows the pixels on the screen, not the length of the line beyond it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "pc/line.h"

namespace pc {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Line {
  int x1, y1, x2, y2;
  std::int64_t pixels;  // pixels the line writes on the screen
};

// Lines of `length` pixels in random directions, each wholly on the screen.
std::vector<Line> random_lines(int length) {
  std::mt19937 random(1234);
  std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
  std::vector<Line> lines;
  while (lines.size() < 1024) {
    const double a = angle(random);
    const int dx = static_cast<int>(std::lround((length - 1) * std::cos(a)));
    const int dy = static_cast<int>(std::lround((length - 1) * std::sin(a)));
    // Start where both ends fit on the screen; directions that cannot fit are drawn again.
    const int x_low = std::max(0, -dx), x_high = std::min(kWidth - 1, kWidth - 1 - dx);
    const int y_low = std::max(0, -dy), y_high = std::min(kHeight - 1, kHeight - 1 - dy);
    if (x_low > x_high || y_low > y_high) continue;
    const int x = std::uniform_int_distribution<int>(x_low, x_high)(random);
    const int y = std::uniform_int_distribution<int>(y_low, y_high)(random);
    lines.push_back({x, y, x + dx, y + dy, std::max(std::abs(dx), std::abs(dy)) + 1});
  }
  return lines;
}

void BM_RandomLines(benchmark::State& state) {
  const std::vector<Line> lines = random_lines(static_cast<int>(state.range(0)));
  const WriteOp op = state.range(1) == 0 ? WriteOp::copy : WriteOp::exclusive_or;
  Screen screen(kWidth, kHeight);
  std::size_t next = 0;
  std::int64_t pixels = 0;
  for (auto _ : state) {
    const Line& line = lines[next];
    draw_line(screen, line.x1, line.y1, line.x2, line.y2, screen.bounds(), 0x0F, op);
    pixels += line.pixels;
    next = (next + 1) % lines.size();
  }
  benchmark::DoNotOptimize(screen.pixels().data());
  state.SetItemsProcessed(pixels);
  state.SetLabel(op == WriteOp::copy ? "copy" : "xor");
}
BENCHMARK(BM_RandomLines)->ArgsProduct({{10, 100, 600}, {0, 1}});

// Slope 3/4 through the screen's corner (0, 0), 60001 pixels from end to end.
constexpr Line kFarLine{-30000, -22500, 30000, 22500, 0};

// The pixels of kFarLine's walk that fall on the screen: their count and the first and last.
struct OnScreenPart {
  std::int64_t pixels = 0;
  int first_x = 0, first_y = 0, last_x = 0, last_y = 0;
};

OnScreenPart on_screen_part(const Line& line) {
  const int dx = std::abs(line.x2 - line.x1), dy = -std::abs(line.y2 - line.y1);
  const int sx = line.x1 < line.x2 ? 1 : -1, sy = line.y1 < line.y2 ? 1 : -1;
  int err = dx + dy, x = line.x1, y = line.y1;
  OnScreenPart part;
  while (true) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) {
      if (part.pixels++ == 0) {
        part.first_x = x;
        part.first_y = y;
      }
      part.last_x = x;
      part.last_y = y;
    }
    if (x == line.x2 && y == line.y2) break;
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
  return part;
}

void draw_repeatedly(benchmark::State& state, const Line& line, std::int64_t pixels) {
  Screen screen(kWidth, kHeight);
  for (auto _ : state)
    draw_line(screen, line.x1, line.y1, line.x2, line.y2, screen.bounds(), 0x0F,
              WriteOp::exclusive_or);
  benchmark::DoNotOptimize(screen.pixels().data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * pixels);
  state.counters["pixels_per_line"] = static_cast<double>(pixels);
}

void BM_FarLine(benchmark::State& state) {
  draw_repeatedly(state, kFarLine, on_screen_part(kFarLine).pixels);
}
BENCHMARK(BM_FarLine);

void BM_OnScreenPart(benchmark::State& state) {
  const OnScreenPart part = on_screen_part(kFarLine);
  const Line stretch{part.first_x, part.first_y, part.last_x, part.last_y, 0};
  draw_repeatedly(state, stretch, on_screen_part(stretch).pixels);
}
BENCHMARK(BM_OnScreenPart);

}  // namespace
}  // namespace pc

BENCHMARK_MAIN();
