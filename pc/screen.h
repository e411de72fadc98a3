// The machine's screen: one colour number per pixel, as the display adapter's memory holds it.
//
// The graphics kernel writes pixels through `plot` (or the line routine) and marks what it
// wrote as changed; the display takes the changed region, and so resets it, when it presents a
// frame. Nothing here knows what colours the numbers show; see video.h for that.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "pc/host.h"

namespace pc {

// How a written pixel combines with the one on the screen.
enum class WriteOp : std::uint8_t {
  copy,         // the new colour replaces the pixel
  exclusive_or  // the new colour is XORed into the pixel; writing it twice restores it
};

// The part of the screen written since the display last took it, kept per band of rows as the
// span of columns written there. A long slanted line marks a thin strip along itself instead of
// its whole bounding box, so the display converts and sends a small part of the screen.
class ChangedRegion {
 public:
  static constexpr int band_rows = 32;

  void reset(int height) {
    bands_.assign(static_cast<std::size_t>((std::max(height, 0) + band_rows - 1) / band_rows),
                  Span{});
    bounds_ = nothing_marked;
  }

  bool empty() const { return bounds_.empty(); }
  // The smallest rectangle holding everything marked.
  Rect bounds() const { return empty() ? Rect{} : bounds_; }

  // Marks `area`, which lies on the screen.
  void add(const Rect& area) {
    if (area.empty()) return;
    enclose(area);
    for (std::size_t band = band_of(area.top); band <= band_of(area.bottom); ++band)
      widen(band, area.left, area.right);
  }

  // Marks `area`, which lies on the screen, is not empty and is at most band_rows high, so it
  // meets one band or two: no tests, no loop (the line routine marks every short line so).
  void add_small(const Rect& area) {
    enclose(area);
    widen(band_of(area.top), area.left, area.right);
    widen(band_of(area.bottom), area.left, area.right);
  }

  // Marks the pixels a line walk wrote: `drawn` (on the screen) spans them, and they lie within
  // one pixel of the straight line through (x1, y1) and (x2, y2), of which they are a part.
  void add_line(int x1, int y1, int x2, int y2, const Rect& drawn) {
    if (drawn.empty()) return;
    // A short line's box holds few pixels besides it: strips would not pay for working out.
    if (y1 == y2 || drawn.left == drawn.right || area(drawn) <= small_line_area) return add(drawn);
    enclose(drawn);
    const double per_row = (static_cast<double>(x2) - x1) / (static_cast<double>(y2) - y1);
    // A band's pixels lie between the line's columns at the row above the band and the row
    // below it (half a row either way is enough), widened by a column each side for rounding
    // and one more for the truncation below.
    const double reach = (band_rows + 1) * per_row;
    const double before = std::min(reach, 0.0) - 1, after = std::max(reach, 0.0) + 2;
    const int first = drawn.top / band_rows, last = drawn.bottom / band_rows;
    double above = x1 + (static_cast<double>(first) * band_rows - 1 - y1) * per_row;
    const double step = band_rows * per_row;
    const double left = drawn.left, right = drawn.right;
    for (int band = first; band <= last; ++band, above += step)
      widen(static_cast<std::size_t>(band), static_cast<int>(std::max(above + before, left)),
            static_cast<int>(std::min(above + after, right)));
  }

  // The region as rectangles: consecutive bands become one rectangle while that covers few
  // pixels that did not change.
  void rectangles(std::vector<Rect>& out) const {
    out.clear();
    Rect run;
    for (std::size_t band = 0; band < bands_.size(); ++band) {
      const Span& span = bands_[band];
      if (span.right < span.left) continue;
      const int top = static_cast<int>(band) * band_rows;
      const Rect part{span.left, std::max(top, bounds_.top), span.right,
                      std::min(top + band_rows - 1, bounds_.bottom)};
      const Rect joined = unite(run, part);
      if (!run.empty() && run.bottom + 1 == part.top &&
          area(joined) - area(run) - area(part) <= merge_slack) {
        run = joined;
        continue;
      }
      if (!run.empty()) out.push_back(run);
      run = part;
    }
    if (!run.empty()) out.push_back(run);
  }

 private:
  // Pixels left unchanged that one rectangle may cover to spare sending another.
  static constexpr long merge_slack = 1024;
  // Lines whose box is no larger are marked by their box.
  static constexpr long small_line_area = 4096;

  // What bounds_ holds when nothing is marked: any rectangle widens it to itself.
  static constexpr Rect nothing_marked{INT_MAX, INT_MAX, INT_MIN, INT_MIN};

  struct Span {
    int left = INT_MAX;
    int right = INT_MIN;
  };

  static long area(const Rect& r) { return static_cast<long>(r.width()) * r.height(); }

  void enclose(const Rect& area) {
    bounds_ = {std::min(bounds_.left, area.left), std::min(bounds_.top, area.top),
               std::max(bounds_.right, area.right), std::max(bounds_.bottom, area.bottom)};
  }

  // The band of a row on the screen; unsigned, as rows there are never negative, so the
  // division is a shift.
  static std::size_t band_of(int row) { return static_cast<unsigned>(row) / band_rows; }

  void widen(std::size_t band, int left, int right) {
    Span& span = bands_[band];
    span.left = std::min(span.left, left);
    span.right = std::max(span.right, right);
  }

  std::vector<Span> bands_;
  Rect bounds_ = nothing_marked;
};

class Screen {
 public:
  Screen() = default;
  Screen(int width, int height) { resize(width, height); }

  void resize(int width, int height) {
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    mark_all_changed();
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

  // The smallest rectangle holding what was written since the display last took it.
  Rect changed() const { return changed_.bounds(); }
  void mark_changed(const Rect& area) { changed_.add(intersect(area, bounds())); }
  // Marks `area`, on the screen and at most ChangedRegion::band_rows high, that the caller
  // (the line routine) has written.
  void mark_written(const Rect& area) { changed_.add_small(area); }
  // Marks a line walk's pixels: see ChangedRegion::add_line.
  void mark_line_changed(int x1, int y1, int x2, int y2, const Rect& drawn) {
    changed_.add_line(x1, y1, x2, y2, intersect(drawn, bounds()));
  }
  void mark_all_changed() {
    changed_.reset(height_);
    changed_.add(bounds());
  }
  // Hands over what was written (as its bounding rectangle, and as a few rectangles in `parts`
  // when asked) and starts afresh.
  Rect take_changed(std::vector<Rect>* parts = nullptr) {
    const Rect bounding = changed_.bounds();
    if (parts != nullptr) changed_.rectangles(*parts);
    changed_.reset(height_);
    return bounding;
  }

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> pixels_;
  ChangedRegion changed_;
};

}  // namespace pc
