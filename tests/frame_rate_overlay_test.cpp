// The frame-rate overlay that hosts draw over what they present: the meter's rate over each
// whole second, the text's bitmap, and its painting into a pixel buffer, clipped to it.
#include "pc/frame_rate_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(FrameRateMeter, TellsTheFramesOfEachWholeSecond) {
  struct Case {
    int interval_ms;  // between two presents
    int presents;
    const char* text;
    int changes;  // how many presents changed the text
  };
  const std::vector<Case> cases{
      {100, 11, "FPS: 10.0", 1},  // the first present starts the count
      {100, 10, "FPS: ...", 0},   // not yet a whole second
      {16, 200, "FPS: 62.5", 1},  // 62.5 a second; the rate does not change after the first
      {2000, 3, "FPS: 0.5", 1},   // one frame in two seconds, then the same again
  };
  for (const Case& c : cases) {
    pc::FrameRateMeter meter;
    const pc::TimePoint start{};
    int changes = 0;
    for (int i = 0; i < c.presents; ++i)
      changes += meter.frame_presented(start + milliseconds(i * c.interval_ms));
    EXPECT_EQ(meter.text(), c.text) << c.interval_ms;
    EXPECT_EQ(changes, c.changes) << c.interval_ms;
  }
}

TEST(OverlayText, FiveBySevenDotsAtTheScaleInABoxOneDotWider) {
  const pc::OverlayBitmap one = pc::render_overlay_text("F", 1);
  ASSERT_EQ(one.width, 7);
  ASSERT_EQ(one.height, 9);
  // The F's upright: column 1 (after the border), rows 1 to 7.
  for (int y = 1; y <= 7; ++y) EXPECT_EQ(one.on[static_cast<std::size_t>(y * 7 + 1)], 1) << y;
  EXPECT_EQ(std::count(one.on.begin(), one.on.begin() + 7, 1), 0) << "the top border";
  const pc::OverlayBitmap three = pc::render_overlay_text("F", 3);
  EXPECT_EQ(three.width, 21);
  EXPECT_EQ(std::count(three.on.begin(), three.on.end(), 1),
            9 * std::count(one.on.begin(), one.on.end(), 1));
  // A character the font lacks is a space.
  const pc::OverlayBitmap unknown = pc::render_overlay_text("F?", 1);
  EXPECT_EQ(std::count(unknown.on.begin(), unknown.on.end(), 1),
            std::count(one.on.begin(), one.on.end(), 1));
  EXPECT_TRUE(pc::render_overlay_text("", 2).on.empty());
}

TEST(OverlayText, IsPaintedInTheBottomLeftCornerAndClippedToTheBuffer) {
  constexpr std::uint32_t ink = 0xFFFFFF, paper = 0x000001, picture = 0x123456;
  const pc::OverlayBitmap text = pc::render_overlay_text("FPS: 1.0", 1);
  struct Case {
    int width, height, stride;
    pc::Rect painted;
  };
  const std::vector<Case> cases{
      {100, 20, 104, {0, 11, text.width - 1, 19}},  // whole, at the bottom
      {20, 5, 20, {0, 0, 19, 4}},                   // cut at the right and the top
      {0, 5, 0, {}},                                // nothing to paint into
      {20, 5, 10, {}},                              // a stride shorter than a row is refused
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> pixels(
        static_cast<std::size_t>(std::max(c.stride, c.width)) * static_cast<std::size_t>(c.height),
        picture);
    const pc::Rect painted = pc::composite(text, pixels, c.width, c.height, c.stride, ink, paper);
    EXPECT_EQ(painted, c.painted) << c.width << "x" << c.height;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < std::max(c.stride, c.width); ++x) {
        const std::uint32_t value =
            pixels[static_cast<std::size_t>(y * std::max(c.stride, c.width) + x)];
        if (painted.contains(x, y)) {
          const int bx = x, by = y - painted.top + (text.height - painted.height());
          EXPECT_EQ(value, text.on[static_cast<std::size_t>(by * text.width + bx)] ? ink : paper);
        } else {
          EXPECT_EQ(value, picture) << x << "," << y;
        }
      }
  }
}

}  // namespace
