// The picture at the shape a monitor of the time showed it: 4:3. A mode's rows are repeated by
// nearest neighbour to fill the height (200 or 350 lines into 480), and the 320-wide modes'
// columns are doubled, so every pixel stays a sharp block and no colour number is invented.
// Recordings are made at this shape unless the mode's own size is asked for.
//
//   MonitorShapedCopy copy;
//   Rect changed_there = copy.update(screen, changed_here);   // only `changed_here` is read
//   recorder.frame(copy.view(), changed_there, at);
#pragma once

#include <cstdint>
#include <vector>

#include "pc/host.h"
#include "pc/screen.h"

namespace pc {

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The monitor's shape for a mode of `width` by `height` pixels: at least 640 wide (a 320-wide
// mode's columns doubled), three quarters of that high.
constexpr PictureSize monitor_shape(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const int shaped_width = width < 640 ? 2 * width : width;
  return {shaped_width, shaped_width * 3 / 4};
}

// Where the monitor's picture lies in an area of `width` by `height` pixels (a window, a
// screen): the largest 4:3 rectangle that fits, centred, its left and top from the area's.
struct PictureFit {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PictureFit&) const = default;
};
constexpr PictureFit four_by_three_fit(int width, int height) {
  int fit_width = width, fit_height = width * 3 / 4;
  if (width * 3 >= height * 4) {
    fit_height = height;
    fit_width = height * 4 / 3;
  }
  return {(width - fit_width) / 2, (height - fit_height) / 2, fit_width, fit_height};
}

// The screen at the monitor's shape as colour numbers (0..15), row by row: the picture of every
// screenshot, which is the first frame a recording of the same screen would hold.
struct ShapedPicture {
  PictureSize size;
  std::vector<std::uint8_t> colour_numbers;
};
ShapedPicture monitor_shaped_picture(const ScreenView& screen);

// A copy of the screen at the monitor's shape, kept up to date from what changed.
class MonitorShapedCopy {
 public:
  // Brings the copy up to date with `screen`, of which only `changed` differs from the screen
  // given before (the first screen, or one of another size, is read whole). Returns the part of
  // the copy that changed.
  Rect update(const ScreenView& screen, const Rect& changed);
  // The copy; valid until the next update.
  ScreenView view() const;

 private:
  PictureSize source_;
  PictureSize shaped_;
  std::vector<std::uint8_t> pixels_;
  const ShownColours* colours_ = nullptr;
};

}  // namespace pc
