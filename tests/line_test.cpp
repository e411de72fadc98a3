// Tests for the graphics kernel's line routine. Every check compares the whole screen after
// draw_line with what a plain step-by-step Bresenham walk says it must hold: the walk's pixels
// inside the clip rectangle combined by the write op, nothing else touched, and the changed
// rectangle widened by exactly the bounding box of those pixels, with every pixel inside one of
// the changed parts the display redraws.
#include "pc/line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace pc {
namespace {

constexpr std::uint8_t drawn_colour = 0xA5;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Line {
  Point from;
  Point to;
};

std::string describe(const Line& line) {
  std::ostringstream out;
  out << "line (" << line.from.x << ", " << line.from.y << ")-(" << line.to.x << ", " << line.to.y
      << ")";
  return out.str();
}

std::string describe(const Line& line, const Rect& clip, WriteOp op) {
  std::ostringstream out;
  out << describe(line) << " clip [" << clip.left << ", " << clip.top << ", " << clip.right << ", "
      << clip.bottom << "] " << (op == WriteOp::copy ? "copy" : "xor");
  return out.str();
}

// The walk exactly as defined, one step at a time from the first point to the second.
std::vector<Point> reference_walk(const Line& line) {
  const long long dx = std::llabs(static_cast<long long>(line.to.x) - line.from.x);
  const long long dy = -std::llabs(static_cast<long long>(line.to.y) - line.from.y);
  const int sx = line.from.x < line.to.x ? 1 : -1;
  const int sy = line.from.y < line.to.y ? 1 : -1;
  long long err = dx + dy;
  Point p = line.from;
  std::vector<Point> pixels;
  while (true) {
    pixels.push_back(p);
    if (p == line.to) break;
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      p.x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      p.y += sy;
    }
  }
  return pixels;
}

// A screen holding every byte value in a pattern, so that copy, XOR and "not written" all leave
// different pixels behind.
Screen patterned_screen(int width, int height) {
  Screen screen(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      screen.plot(x, y, static_cast<std::uint8_t>(x * 7 + y * 13 + 1), WriteOp::copy);
  return screen;
}

struct Drawing {
  std::vector<std::uint8_t> pixels;
  Rect changed;
};

// What drawing `walk` on `before` must leave, worked out on the raw pixel bytes.
Drawing expected_drawing(const Screen& before, const std::vector<Point>& walk, const Rect& clip,
                         WriteOp op) {
  Drawing drawing{before.pixels(), Rect{}};
  for (const Point& p : walk) {
    if (!clip.contains(p.x, p.y)) continue;
    std::uint8_t& pixel =
        drawing.pixels[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(before.width()) +
                       static_cast<std::size_t>(p.x)];
    pixel = op == WriteOp::copy ? drawn_colour : static_cast<std::uint8_t>(pixel ^ drawn_colour);
    drawing.changed = unite(drawing.changed, Rect{p.x, p.y, p.x, p.y});
  }
  return drawing;
}

// The first pixel where the screen differs from `want`, or "" when they match.
std::string first_difference(const Screen& screen, const std::vector<std::uint8_t>& want) {
  if (screen.pixels() == want) return "";
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (screen.pixels()[i] == want[i]) continue;
    const std::size_t width = static_cast<std::size_t>(screen.width());
    std::ostringstream out;
    out << "pixel (" << i % width << ", " << i / width << ") is " << int{screen.pixels()[i]}
        << ", want " << int{want[i]};
    return out.str();
  }
  return "";
}

// Draws `line` on `screen` and checks the result against `walk`, the pixels the line must cover.
void expect_draws_walk(Screen& screen, const Line& line, const std::vector<Point>& walk,
                       const Rect& clip, WriteOp op) {
  const Drawing want = expected_drawing(screen, walk, clip, op);
  screen.take_changed();
  draw_line(screen, line.from.x, line.from.y, line.to.x, line.to.y, clip, drawn_colour, op);
  ASSERT_EQ(first_difference(screen, want.pixels), "") << describe(line, clip, op);
  ASSERT_TRUE(screen.changed() == want.changed)
      << describe(line, clip, op) << ": changed [" << screen.changed().left << ", "
      << screen.changed().top << ", " << screen.changed().right << ", " << screen.changed().bottom
      << "]";
  // The display redraws only the parts of the changed region: each pixel written lies in one,
  // and none reaches past the bounding rectangle.
  std::vector<Rect> parts;
  screen.take_changed(&parts);
  for (const Rect& part : parts)
    ASSERT_TRUE(intersect(part, want.changed) == part) << describe(line, clip, op);
  for (const Point& p : walk) {
    if (!clip.contains(p.x, p.y)) continue;
    const bool covered = std::any_of(parts.begin(), parts.end(),
                                     [&](const Rect& part) { return part.contains(p.x, p.y); });
    ASSERT_TRUE(covered) << describe(line, clip, op) << ": pixel (" << p.x << ", " << p.y
                         << ") is in no changed part";
  }
}

constexpr WriteOp write_ops[] = {WriteOp::copy, WriteOp::exclusive_or};

// Walks worked out by hand from the step rule. Each line appears in both directions where the
// two differ: the walk from the second end is not the first walk reversed.
TEST(Line, DrawsHandWorkedWalks) {
  struct Case {
    Line line;
    std::vector<Point> pixels;
  };
  const Case cases[] = {
      {{{0, 0}, {2, 1}}, {{0, 0}, {1, 1}, {2, 1}}},
      {{{2, 1}, {0, 0}}, {{2, 1}, {1, 0}, {0, 0}}},
      {{{0, 0}, {1, 2}}, {{0, 0}, {1, 1}, {1, 2}}},
      {{{1, 2}, {0, 0}}, {{1, 2}, {0, 1}, {0, 0}}},
      {{{0, 0}, {4, 2}}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {{{4, 2}, {0, 0}}, {{4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {{{3, 0}, {0, 3}}, {{3, 0}, {2, 1}, {1, 2}, {0, 3}}},
      {{{3, 1}, {0, 1}}, {{3, 1}, {2, 1}, {1, 1}, {0, 1}}},
      {{{1, 0}, {1, 3}}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {{{5, 5}, {5, 5}}, {{5, 5}}},
  };
  const Screen background = patterned_screen(8, 8);
  for (const Case& c : cases) {
    EXPECT_EQ(reference_walk(c.line), c.pixels) << describe(c.line);
    for (WriteOp op : write_ops) {
      Screen screen = background;
      expect_draws_walk(screen, c.line, c.pixels, screen.bounds(), op);
    }
  }
}

// Every ordered pair of end points on a grid reaching past a small screen: all octants, the axes,
// the diagonals, single points and lines from outside, against clip rectangles that cut the grid.
// The patterned background shows that copy replaces whatever the pixel held.
TEST(Line, MatchesWalkForEverySmallLine) {
  const Screen background = patterned_screen(12, 10);
  const Rect clips[] = {
      background.bounds(),  // the whole screen
      {2, 3, 8, 6},         // a rectangle inside it
      {5, 4, 5, 4},         // one pixel
      {0, 4, 11, 4},        // one row
      {6, 0, 6, 9},         // one column
      {5, 5, 4, 5},         // empty
  };
  std::vector<Point> ends;
  for (int y = -3; y <= 12; ++y)
    for (int x = -3; x <= 14; ++x) ends.push_back({x, y});
  Screen screen = background;
  for (const Point& from : ends) {
    for (const Point& to : ends) {
      const Line line{from, to};
      const std::vector<Point> walk = reference_walk(line);
      for (const Rect& clip : clips) {
        for (WriteOp op : write_ops) {
          screen = background;
          expect_draws_walk(screen, line, walk, clip, op);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

// Lines with both ends on the screen up to a little beyond the length the routine treats as
// short, from ends on either side of the boundary between two bands of changed rows, so short
// and long ones meet the same checks of pixels and changed parts in every direction.
TEST(Line, MatchesWalkForLinesAroundTheShortLengthAndABandBoundary) {
  const Screen background = patterned_screen(40, 2 * ChangedRegion::band_rows + 2);
  const int boundary = ChangedRegion::band_rows;
  Screen screen = background;
  for (int y = boundary - 4; y <= boundary + 3; ++y) {
    for (int x = 18; x <= 21; ++x) {
      for (int dy = -18; dy <= 18; ++dy) {
        for (int dx = -18; dx <= 18; ++dx) {
          const Line line{{x, y}, {x + dx, y + dy}};
          const std::vector<Point> walk = reference_walk(line);
          for (WriteOp op : write_ops) {
            screen = background;
            expect_draws_walk(screen, line, walk, background.bounds(), op);
            if (testing::Test::HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// The middle one of the walk's pixels inside `area`, or none.
std::optional<Point> middle_pixel_inside(const std::vector<Point>& walk, const Rect& area) {
  std::vector<Point> inside;
  for (const Point& p : walk)
    if (area.contains(p.x, p.y)) inside.push_back(p);
  if (inside.empty()) return std::nullopt;
  return inside[inside.size() / 2];
}

// Lines from one end of the coordinate range to the other, where the jump to the clip rectangle
// spans tens of thousands of steps and its products pass 32 bits.
TEST(Line, MatchesWalkForLinesAcrossTheWholeCoordinateRange) {
  const Line lines[] = {
      {{-32768, -32768}, {32767, 32767}},  // the diagonal
      {{32767, 32767}, {-32768, -32768}},  // the same, backwards
      {{-32768, -32767}, {32767, 32767}},  // dx one more than |dy|
      {{-32767, -32768}, {32767, 32767}},  // |dy| one more than dx
      {{-32768, 32767}, {32767, -32288}},  // falling through the middle of the screen
      {{-32768, -200}, {32767, 700}},      // shallow
      {{-200, 32767}, {800, -32768}},      // steep, upwards
  };
  const Screen background = patterned_screen(640, 480);
  Screen screen = background;
  for (const Line& line : lines) {
    const std::vector<Point> walk = reference_walk(line);
    const std::optional<Point> middle = middle_pixel_inside(walk, background.bounds());
    ASSERT_TRUE(middle.has_value()) << describe(line) << " misses the screen";
    const Point p = *middle;
    const Rect clips[] = {intersect({p.x - 1, p.y - 2, p.x + 2, p.y + 1}, background.bounds()),
                          background.bounds()};
    for (const Rect& clip : clips) {
      for (WriteOp op : write_ops) {
        screen = background;
        expect_draws_walk(screen, line, walk, clip, op);
      }
    }
  }
}

// Ends anywhere in int's range, up to 2^32 apart: too long to walk here, so each case names the
// pixels that must come out, from lines whose pixels are known without walking them.
TEST(Line, DrawsLinesWithEndsAtTheLimitsOfInt) {
  constexpr int lowest = INT_MIN, highest = INT_MAX;
  constexpr int half_of_range = 1 << 29;
  struct Case {
    const char* label;
    Line line;
    bool (*lit)(int x, int y);  // the pixels the line must light on a 64x48 screen
  };
  const Case cases[] = {
      {"the diagonal through the corner",
       {{lowest, lowest}, {highest, highest}},
       [](int x, int y) { return x == y; }},
      {"the diagonal, backwards",
       {{highest, highest}, {lowest, lowest}},
       [](int x, int y) { return x == y; }},
      {"a row", {{highest, 5}, {lowest, 5}}, [](int, int y) { return y == 5; }},
      {"a column", {{7, lowest}, {7, highest}}, [](int x, int) { return x == 7; }},
      // Slope -1 through (40, 0): x + y = 40 on the whole screen.
      {"a falling diagonal",
       {{40 - half_of_range, half_of_range}, {40 + half_of_range, -half_of_range}},
       [](int x, int y) { return x + y == 40; }},
  };
  for (const Case& c : cases) {
    for (WriteOp op : write_ops) {
      Screen screen(64, 48);
      draw_line(screen, c.line.from.x, c.line.from.y, c.line.to.x, c.line.to.y, screen.bounds(),
                drawn_colour, op);
      for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
          ASSERT_EQ(screen.at(x, y) == drawn_colour, c.lit(x, y))
              << c.label << ": pixel (" << x << ", " << y << ")";
    }
  }
  // A steep line of slope 2 through (20, 10), 2^31 rows long: one pixel a row, on the line's
  // lattice points wherever the line meets one.
  Screen screen(64, 48);
  draw_line(screen, 20 - half_of_range / 2, 10 - half_of_range, 20 + half_of_range / 2,
            10 + half_of_range, screen.bounds(), drawn_colour, WriteOp::copy);
  for (int y = 0; y < screen.height(); ++y) {
    int lit = 0;
    for (int x = 0; x < screen.width(); ++x) lit += screen.at(x, y) == drawn_colour;
    EXPECT_EQ(lit, 1) << "row " << y;
    if ((y - 10) % 2 == 0) {
      EXPECT_EQ(screen.at(20 + (y - 10) / 2, y), drawn_colour) << "row " << y;
    }
  }
}

// Random lines with far-off ends, of three kinds: ends anywhere, one end on the screen, and ends
// far out on either side of a point of the screen (so the line crosses it).
std::vector<Line> random_long_lines(int count, const Rect& screen) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> anywhere(-32768, 32767);
  std::uniform_int_distribution<int> half_range(-16000, 16000);
  std::uniform_int_distribution<int> screen_x(screen.left, screen.right);
  std::uniform_int_distribution<int> screen_y(screen.top, screen.bottom);
  std::vector<Line> lines;
  for (int i = 0; i < count; ++i) {
    const Point far{anywhere(random), anywhere(random)};
    const Point near{screen_x(random), screen_y(random)};
    const Point offset{half_range(random), half_range(random)};
    switch (i % 3) {
      case 0:
        lines.push_back({far, {anywhere(random), anywhere(random)}});
        break;
      case 1:
        lines.push_back(i % 2 == 0 ? Line{far, near} : Line{near, far});
        break;
      default:
        lines.push_back(
            {{near.x - offset.x, near.y - offset.y}, {near.x + offset.x, near.y + offset.y}});
        break;
    }
  }
  return lines;
}

TEST(Line, MatchesWalkForRandomLongLines) {
  const Screen background = patterned_screen(640, 480);
  const Rect clips[] = {background.bounds(), {100, 50, 539, 429}};
  Screen screen = background;
  int lines_on_screen = 0;
  for (const Line& line : random_long_lines(300, background.bounds())) {
    const std::vector<Point> walk = reference_walk(line);
    if (middle_pixel_inside(walk, background.bounds())) ++lines_on_screen;
    for (const Rect& clip : clips) {
      for (WriteOp op : write_ops) {
        screen = background;
        expect_draws_walk(screen, line, walk, clip, op);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
  // Most of these lines must reach the screen, or the comparison says little.
  EXPECT_GT(lines_on_screen, 150);
}

// Lines whose pixels all miss the clip rectangle, some with a bounding box that covers it.
TEST(Line, LineMissingTheClipWritesAndMarksNothing) {
  struct Case {
    Line line;
    Rect clip;
  };
  const Case cases[] = {
      {{{-500, 5}, {-10, 5}}, {0, 0, 639, 479}},                // left of the screen
      {{{0, 1}, {10, 11}}, {5, 5, 5, 5}},                       // passes beside a one-pixel clip
      {{{7, 0}, {0, 7}}, {0, 0, 3, 3}},                         // cuts past the clip's corner
      {{{-32768, -32768}, {32767, 32767}}, {10, 0, 20, 5}},     // huge, passing below the clip
      {{{-32768, -32768}, {-32000, 32767}}, {0, 0, 639, 479}},  // huge, left of the screen
      {{{0, 0}, {639, 479}}, {5, 5, 4, 5}},                     // empty clip
  };
  const Screen background = patterned_screen(640, 480);
  for (const Case& c : cases) {
    for (WriteOp op : write_ops) {
      Screen screen = background;
      screen.take_changed();
      draw_line(screen, c.line.from.x, c.line.from.y, c.line.to.x, c.line.to.y, c.clip,
                drawn_colour, op);
      EXPECT_EQ(first_difference(screen, background.pixels()), "") << describe(c.line, c.clip, op);
      EXPECT_TRUE(screen.changed().empty()) << describe(c.line, c.clip, op);
    }
  }
}

// XOR drawing is its own inverse: every line drawn once more restores a noisy screen.
TEST(Line, XorDrawingTwiceRestoresTheScreen) {
  Screen original(640, 480);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < original.height(); ++y)
    for (int x = 0; x < original.width(); ++x)
      original.plot(x, y, static_cast<std::uint8_t>(byte(random)), WriteOp::copy);

  std::uniform_int_distribution<int> near_screen(-100, 740);
  std::vector<Line> lines = random_long_lines(150, original.bounds());
  for (int i = 0; i < 150; ++i)
    lines.push_back(
        {{near_screen(random), near_screen(random)}, {near_screen(random), near_screen(random)}});
  const Rect clips[] = {original.bounds(), {100, 50, 539, 429}};

  // Line i is drawn in colour i + 1, in both passes; the second pass runs in reverse order.
  Screen screen = original;
  auto draw = [&](std::size_t i) {
    for (const Rect& clip : clips)
      draw_line(screen, lines[i].from.x, lines[i].from.y, lines[i].to.x, lines[i].to.y, clip,
                static_cast<std::uint8_t>(i + 1), WriteOp::exclusive_or);
  };
  for (std::size_t i = 0; i < lines.size(); ++i) draw(i);
  ASSERT_NE(first_difference(screen, original.pixels()), "");
  for (std::size_t i = lines.size(); i-- > 0;) draw(i);
  EXPECT_EQ(first_difference(screen, original.pixels()), "");
}

}  // namespace
}  // namespace pc
