// The machine's screen: one colour number per pixel, as the display adapter's memory holds it.
//
// The graphics kernel writes pixels through `plot` (or the line routine); every write widens the
// changed rectangle, which the display takes and resets when it presents a frame. Nothing here
// knows what colours the numbers show; see display_colours.h for that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pc {

// An inclusive rectangle of pixels; empty when right < left or bottom < top.
struct Rect {
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;

  bool empty() const { return right < left || bottom < top; }
  bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  int width() const { return empty() ? 0 : right - left + 1; }
  int height() const { return empty() ? 0 : bottom - top + 1; }
  bool operator==(const Rect&) const = default;
};

inline Rect intersect(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

inline Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// How a written pixel combines with the one on the screen.
enum class WriteOp : std::uint8_t {
  copy,         // the new colour replaces the pixel
  exclusive_or  // the new colour is XORed into the pixel; writing it twice restores it
};

class Screen {
 public:
  Screen() = default;
  Screen(int width, int height) { resize(width, height); }

  void resize(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    changed_ = bounds();
  }

  int width() const { return width_; }
  int height() const { return height_; }
  Rect bounds() const { return {0, 0, width_ - 1, height_ - 1}; }

  std::uint8_t at(int x, int y) const { return pixels_[index(x, y)]; }
  const std::uint8_t* row(int y) const { return pixels_.data() + index(0, y); }
  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  // The pixels row by row, `width()` to a row, for a writer that steps through them itself (the
  // line routine); it keeps to the screen and marks what it changes.
  std::uint8_t* pixels_to_write() { return pixels_.data(); }

  // Writes one pixel that the caller has already clipped to the screen.
  void plot(int x, int y, std::uint8_t colour, WriteOp op) {
    std::uint8_t& p = pixels_[index(x, y)];
    p = op == WriteOp::copy ? colour : static_cast<std::uint8_t>(p ^ colour);
  }

  // Fills a rectangle (clipped to the screen) with one colour.
  void fill(Rect area, std::uint8_t colour) {
    area = intersect(area, bounds());
    for (int y = area.top; y <= area.bottom; ++y)
      std::fill_n(pixels_.begin() + static_cast<std::ptrdiff_t>(index(area.left, y)), area.width(),
                  colour);
    mark_changed(area);
  }

  // The rectangle written since the display last took it.
  Rect changed() const { return changed_; }
  void mark_changed(const Rect& area) { changed_ = unite(changed_, intersect(area, bounds())); }
  void mark_all_changed() { changed_ = bounds(); }
  Rect take_changed() {
    Rect r = changed_;
    changed_ = Rect{};
    return r;
  }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
  Rect changed_;
};

}  // namespace pc
