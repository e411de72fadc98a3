/*
 * Measures how often frames are presented and draws the result as a small text box over a pixel
 * buffer. The meter turns frame times into a line of text, which is rendered once into an on/off
 * bitmap and then painted after each conversion of the picture. Only the meter keeps state between
 * calls; rendering and painting depend on their arguments alone.
 */
#include "pc/frame_rate_overlay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace pc {
namespace {

constexpr int glyph_width = 5;
constexpr int glyph_height = 7;
constexpr int glyph_gap = 1;  // dots between two characters

// One glyph: seven rows of five dots, the leftmost dot in bit 4.
struct Glyph {
  char character;
  std::array<std::uint8_t, glyph_height> rows;
};

constexpr Glyph font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

const Glyph* glyph_of(char c) {
  for (const Glyph& glyph : font)
    if (glyph.character == c) return &glyph;
  return nullptr;
}

}  // namespace

// The first call only starts the clock and is not counted, so the count matches the intervals
// elapsed. The text can change only when a frame arrives: after a three-second stall, one frame
// yields "FPS: 0.3".
bool FrameRateMeter::frame_presented(TimePoint now) {
  if (!started_) {
    started_ = true;
    since_ = now;
    frames_ = 0;
    return false;
  }
  ++frames_;
  const auto elapsed = std::chrono::duration<double>(now - since_).count();
  if (elapsed < 1.0) return false;
  char text[32];
  // Dividing by the real elapsed time, not by one second, keeps the rate right when the window
  // overruns: 60 frames in 1.001 s give 59.9.
  std::snprintf(text, sizeof text, "FPS: %.1f", static_cast<double>(frames_) / elapsed);
  since_ = now;
  frames_ = 0;
  // A new window starts even if the text is the same, but the caller is then spared rendering it
  // again.
  const bool changed = text_ != text;
  text_ = text;
  return changed;
}

OverlayBitmap render_overlay_text(std::string_view text, int scale) {
  scale = std::clamp(scale, 1, 8);
  OverlayBitmap bitmap;
  // Without this return, an empty text would still get a box one dot wide from the formula below.
  if (text.empty()) return bitmap;
  // The last character needs no gap after it, and the border adds two dots: "FPS: 59.9" is 9 * 6 -
  // 1 + 2 = 55 dots wide.
  const int dots_wide = static_cast<int>(text.size()) * (glyph_width + glyph_gap) - glyph_gap + 2;
  const int dots_high = glyph_height + 2;
  bitmap.width = dots_wide * scale;
  bitmap.height = dots_high * scale;
  bitmap.on.assign(static_cast<std::size_t>(bitmap.width) * bitmap.height, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph* glyph = glyph_of(text[i]);
    // The position comes from the index, so a skipped character still takes up its cell.
    if (glyph == nullptr) continue;
    const int left_dot = 1 + static_cast<int>(i) * (glyph_width + glyph_gap);
    for (int row = 0; row < glyph_height; ++row)
      for (int column = 0; column < glyph_width; ++column) {
        // Column 0 tests bit 4, the leftmost dot, and column 4 tests bit 0.
        if ((glyph->rows[row] >> (glyph_width - 1 - column) & 1) == 0) continue;
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) {
            const int x = (left_dot + column) * scale + dx;
            const int y = (1 + row) * scale + dy;
            bitmap.on[static_cast<std::size_t>(y) * bitmap.width + x] = 1;
          }
      }
  }
  return bitmap;
}

Rect composite(const OverlayBitmap& bitmap, std::span<std::uint32_t> pixels, int width, int height,
               int stride, std::uint32_t ink, std::uint32_t paper) {
  const int shown_width = std::min(bitmap.width, width);
  const int shown_height = std::min(bitmap.height, height);
  if (shown_width <= 0 || shown_height <= 0 || stride < width ||
      pixels.size() < static_cast<std::size_t>(stride) * static_cast<std::size_t>(height))
    return {};
  // The bitmap's bottom rows go to the buffer's bottom rows; what does not fit is cut at its top
  // and right.
  const int top = height - shown_height;
  // With a 9-row bitmap and a 6-row buffer, the top 3 bitmap rows are skipped.
  const int skipped_rows = bitmap.height - shown_height;
  for (int y = 0; y < shown_height; ++y) {
    const std::uint8_t* source =
        bitmap.on.data() + static_cast<std::size_t>(y + skipped_rows) * bitmap.width;
    std::uint32_t* target = pixels.data() + static_cast<std::size_t>(top + y) * stride;
    for (int x = 0; x < shown_width; ++x) target[x] = source[x] != 0 ? ink : paper;
  }
  // The right and bottom edges are inclusive, hence the - 1.
  return {0, top, shown_width - 1, height - 1};
}

}  // namespace pc
