// The screen scaled to the size a host shows it at, as colour numbers: the one rule of every host
// that draws the picture itself (the X window, the Windows savers and their preview).
//
// Along each axis, shown pixel d covers the screen pixels from floor(d * S / D) up to the one
// before floor((d + 1) * S / D) (S the screen's size, D the shown size), at least the first.
// Scaling up, that is one screen pixel, the nearest. Scaling down, a shown pixel covers several:
// it is lit when any of them is lit (a colour number other than 0, the background's), in the
// brightest lit colour among them (the lower colour number of two alike), so a one-pixel line
// stays an unbroken line in a small preview instead of breaking into dots.
//
//   ScaledPicture scaled;
//   scaled.lay_out(screen.width, screen.height, shown_width, shown_height);
//   scaled.set_colours(*screen.colours);                  // when the colours change
//   scaled.row(screen.pixels, y, left, right, numbers);   // shown row y, columns left..right
//
// It needs no display library: the hosts only convert its colour numbers into their pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pc/host.h"

namespace pc {

// The screen pixels shown pixel `shown` covers along an axis, first and last.
struct Covered {
  int first = 0;
  int last = 0;
};
Covered covered_by(int shown, int screen_size, int shown_size);

class ScaledPicture {
 public:
  // The screen's size and the size it is shown at (both at least 1 to show anything).
  void lay_out(int screen_width, int screen_height, int shown_width, int shown_height);
  // The colours shown, which decide which of several lit pixels is the brightest.
  void set_colours(const ShownColours& colours);

  int shown_width() const { return shown_width_; }
  int shown_height() const { return shown_height_; }
  // Whether some shown pixel covers more than one screen pixel.
  bool shrinks() const { return shrinks_; }

  // The colour numbers (0..15) of shown row `row`, columns `left` to `right`, into `out`, from
  // the screen `pixels` (row by row, of the width laid out).
  void row(const std::uint8_t* pixels, int row, int left, int right, std::uint8_t* out) const;

  // The shown pixels that show any screen pixel of `changed` (empty when none does).
  Rect shown_area(const Rect& changed) const;

 private:
  int screen_width_ = 0, screen_height_ = 0;
  int shown_width_ = 0, shown_height_ = 0;
  bool shrinks_ = false;
  std::vector<Covered> columns_, rows_;  // shown column / row -> the screen's it covers
  // Colour number -> its place among the colours, 0 for the background, brightest highest; and
  // back.
  std::array<std::uint8_t, 16> rank_{};
  std::array<std::uint8_t, 16> by_rank_{};
};

}  // namespace pc
