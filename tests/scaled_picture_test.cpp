// The screen scaled to a host's picture: every screen pixel is covered when the picture is
// smaller and the nearest one is shown when it is larger; a shown pixel takes the brightest lit
// colour under it (checked against a plain reference on every small size); the shown area of a
// changed rectangle holds every shown pixel that covers one of its pixels; and one-pixel lines
// of a 640x480 screen stay unbroken in a 320x240 picture.
#include "pc/scaled_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "pc/screen.h"
#include "tests/support/pc_colours.h"

namespace {

using pc::Covered;
using pc::Rect;
using pc::ScaledPicture;
using pc::ShownColours;
using sweeps_test::pc_colours;

// The shown pixel's colour number by the rule, looked for plainly over the pixels it covers.
std::uint8_t reference_number(const std::vector<std::uint8_t>& pixels, int screen_width,
                              const ShownColours& colours, Covered columns, Covered rows) {
  const auto brightness = [&](std::uint8_t c) {
    return 299 * colours[c].r + 587 * colours[c].g + 114 * colours[c].b;
  };
  std::uint8_t best = 0;
  for (int y = rows.first; y <= rows.last; ++y)
    for (int x = columns.first; x <= columns.last; ++x) {
      const std::uint8_t c = pixels[static_cast<std::size_t>(y * screen_width + x)] & 15u;
      if (c == 0) continue;
      if (best == 0 || brightness(c) > brightness(best) ||
          (brightness(c) == brightness(best) && c < best))
        best = c;
    }
  return best;
}

TEST(ScaledPicture, SmallerPicturesCoverEveryScreenPixelAndLargerOnesShowTheNearest) {
  for (int screen = 1; screen <= 40; ++screen)
    for (int shown = 1; shown <= 90; ++shown) {
      SCOPED_TRACE(testing::Message() << screen << " shown as " << shown);
      int next = 0;  // the first screen pixel not yet covered
      for (int d = 0; d < shown; ++d) {
        const Covered c = pc::covered_by(d, screen, shown);
        ASSERT_LE(c.first, c.last);
        ASSERT_LT(c.last, screen);
        if (shown >= screen) {
          // One screen pixel, the one whose span holds the shown pixel's start.
          EXPECT_EQ(c.first, c.last);
          EXPECT_EQ(c.first, d * screen / shown);
        } else {
          EXPECT_EQ(c.first, next) << "screen pixels skipped or covered twice at " << d;
          next = c.last + 1;
        }
      }
      if (shown < screen) {
        EXPECT_EQ(next, screen) << "the last screen pixels are not covered";
      }
    }
}

// Random screens on every small size, shown smaller and larger, with a palette where some
// colours look alike: each row (whole and in part) against the reference.
TEST(ScaledPicture, EachShownPixelTakesTheBrightestLitColourItCovers) {
  std::mt19937 random(7);
  ShownColours colours = pc_colours;
  colours[5] = colours[12];  // two lit colours alike: the lower number wins
  colours[9] = {0, 0, 0};    // a lit colour as dark as the background still lights a pixel
  for (int width = 1; width <= 7; ++width)
    for (int height = 1; height <= 5; ++height)
      for (int shown_width = 1; shown_width <= 9; ++shown_width)
        for (int shown_height = 1; shown_height <= 7; ++shown_height) {
          SCOPED_TRACE(testing::Message() << width << "x" << height << " shown as " << shown_width
                                          << "x" << shown_height);
          std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height));
          // Mostly background, as a line drawing is; colour numbers above 15 show as modulo 16.
          for (std::uint8_t& p : pixels)
            p = random() % 3 == 0 ? static_cast<std::uint8_t>(random() % 32) : 0;
          ScaledPicture scaled;
          scaled.lay_out(width, height, shown_width, shown_height);
          scaled.set_colours(colours);
          EXPECT_EQ(scaled.shrinks(), shown_width < width || shown_height < height);
          for (int y = 0; y < shown_height; ++y) {
            std::vector<std::uint8_t> row(static_cast<std::size_t>(shown_width));
            scaled.row(pixels.data(), y, 0, shown_width - 1, row.data());
            const int left = shown_width / 3, right = shown_width - 1 - shown_width / 4;
            std::vector<std::uint8_t> part(static_cast<std::size_t>(right - left + 1));
            scaled.row(pixels.data(), y, left, right, part.data());
            for (int x = 0; x < shown_width; ++x) {
              const std::uint8_t expected =
                  reference_number(pixels, width, colours, pc::covered_by(x, width, shown_width),
                                   pc::covered_by(y, height, shown_height));
              ASSERT_EQ(row[static_cast<std::size_t>(x)], expected) << "at " << x << "," << y;
              if (x >= left && x <= right) {
                ASSERT_EQ(part[static_cast<std::size_t>(x - left)], expected)
                    << "part at " << x << "," << y;
              }
            }
          }
        }
}

TEST(ScaledPicture, TheShownAreaOfAChangeHoldsEveryShownPixelCoveringIt) {
  struct Case {
    int width, height, shown_width, shown_height;
  };
  const Case cases[] = {{640, 480, 320, 240}, {640, 350, 333, 251}, {320, 200, 960, 720},
                        {7, 5, 3, 2},         {5, 3, 11, 8},        {640, 200, 300, 700}};
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " shown as " << c.shown_width
                                    << "x" << c.shown_height);
    ScaledPicture scaled;
    scaled.lay_out(c.width, c.height, c.shown_width, c.shown_height);
    for (int trial = 0; trial < 200; ++trial) {
      const int left = static_cast<int>(random() % static_cast<unsigned>(c.width));
      const int top = static_cast<int>(random() % static_cast<unsigned>(c.height));
      const Rect changed{left, top,
                         left + static_cast<int>(random() % static_cast<unsigned>(c.width - left)),
                         top + static_cast<int>(random() % static_cast<unsigned>(c.height - top))};
      Rect expected;
      for (int y = 0; y < c.shown_height; ++y)
        for (int x = 0; x < c.shown_width; ++x) {
          const Covered columns = pc::covered_by(x, c.width, c.shown_width);
          const Covered rows = pc::covered_by(y, c.height, c.shown_height);
          const Rect under{columns.first, rows.first, columns.last, rows.last};
          if (!intersect(under, changed).empty()) expected = unite(expected, Rect{x, y, x, y});
        }
      ASSERT_EQ(scaled.shown_area(changed), expected)
          << "change " << changed.left << "," << changed.top << "-" << changed.right << ","
          << changed.bottom;
    }
    EXPECT_TRUE(scaled.shown_area(Rect{c.width, 0, c.width + 5, 3}).empty()) << "off the screen";
  }
}

// Plots a one-pixel line from (x1, y1) to (x2, y2), one pixel per step along its longer axis.
void plot_line(pc::Screen& screen, int x1, int y1, int x2, int y2, std::uint8_t colour) {
  const int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
  for (int i = 0; i <= steps; ++i)
    screen.plot(x1 + (x2 - x1) * i / std::max(steps, 1), y1 + (y2 - y1) * i / std::max(steps, 1),
                colour, pc::WriteOp::copy);
}

// The preview's case: lines of every slope on a 640x480 screen in a 320x240 picture. Along its
// longer axis a line crosses one shown row or column per two screen pixels; each must hold a
// lit pixel of the line's colour next to the last one, or the line is broken.
TEST(ScaledPicture, OnePixelLinesStayUnbrokenAtHalfSize) {
  struct LineCase {
    int x1, y1, x2, y2;
  };
  const LineCase lines[] = {{0, 1, 639, 1},     {1, 0, 1, 479},     {0, 0, 639, 479},
                            {5, 470, 630, 13},  {100, 3, 140, 477}, {3, 200, 636, 260},
                            {320, 11, 321, 470}};
  constexpr std::uint8_t line_colour = 14;
  for (const LineCase& l : lines) {
    SCOPED_TRACE(testing::Message()
                 << "line " << l.x1 << "," << l.y1 << " to " << l.x2 << "," << l.y2);
    pc::Screen screen(640, 480);
    plot_line(screen, l.x1, l.y1, l.x2, l.y2, line_colour);
    ScaledPicture scaled;
    scaled.lay_out(640, 480, 320, 240);
    scaled.set_colours(pc_colours);
    std::vector<std::uint8_t> shown(320 * 240);
    for (int y = 0; y < 240; ++y) scaled.row(screen.pixels().data(), y, 0, 319, &shown[y * 320]);
    const bool steep = std::abs(l.y2 - l.y1) > std::abs(l.x2 - l.x1);
    const int from = (steep ? std::min(l.y1, l.y2) : std::min(l.x1, l.x2)) / 2;
    const int to = (steep ? std::max(l.y1, l.y2) : std::max(l.x1, l.x2)) / 2;
    int lit = 0, broken = 0, previous = -1;
    for (int along = from; along <= to; ++along) {
      // The lit pixels across the line at this place.
      int nearest = -1;
      for (int across = 0; across < (steep ? 320 : 240); ++across) {
        const std::uint8_t c = steep ? shown[along * 320 + across] : shown[across * 320 + along];
        if (c != line_colour) continue;
        ++lit;
        if (nearest < 0 || std::abs(across - previous) < std::abs(nearest - previous))
          nearest = across;
      }
      if (nearest < 0 || (previous >= 0 && std::abs(nearest - previous) > 1)) ++broken;
      if (nearest >= 0) previous = nearest;
    }
    EXPECT_EQ(broken, 0) << "the line breaks at " << broken << " places";
    EXPECT_GE(lit, to - from + 1);
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](std::uint8_t c) { return c != 0; }), lit)
        << "lit pixels away from the line";
  }
}

}  // namespace
