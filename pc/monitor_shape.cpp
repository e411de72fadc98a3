/*
 * Scales a screen of colour numbers to 4:3 by repeating whole rows and columns. The first update,
 * or one with a new screen size, rebuilds the copy; later ones rewrite just the part grown from
 * the changed rectangle. The one-off picture runs the same update on a temporary copy, so both
 * paths scale alike.
 */
#include "pc/monitor_shape.h"

#include <algorithm>
#include <cstring>

namespace pc {

Rect MonitorShapedCopy::update(const ScreenView& screen, const Rect& changed) {
  // Taken before the early return, so view() hands out the latest colours pointer even when no
  // pixel changed.
  colours_ = screen.colours;
  const PictureSize source{screen.width, screen.height};
  Rect area = intersect(changed, Rect{0, 0, screen.width - 1, screen.height - 1});
  if (source != source_ || pixels_.empty()) {
    source_ = source;
    shaped_ = monitor_shape(screen.width, screen.height);
    pixels_.assign(
        static_cast<std::size_t>(shaped_.width) * static_cast<std::size_t>(shaped_.height), 0);
    area = Rect{0, 0, screen.width - 1, screen.height - 1};
  }
  // A screen without width or height gets a 0 by 0 shape, so this return also keeps the divisions
  // below from dividing by zero.
  if (area.empty() || shaped_.width == 0) return Rect{};
  const int columns = shaped_.width / source_.width;  // 1, or 2 in the 320-wide modes
  // Copy row y shows source row y * H / H' (rounded down): the rows that show a source row in
  // [top, bottom] run from the first at or past top's to the last before bottom + 1's.
  const int first = (area.top * shaped_.height + source_.height - 1) / source_.height;
  // With 200 rows shown as 480, source row 1 gives first = 679 / 200 = 3 and last = 959 / 200 = 4.
  const int last = ((area.bottom + 1) * shaped_.height - 1) / source_.height;
  const Rect shaped_area{area.left * columns, first, (area.right + 1) * columns - 1, last};
  const auto span = static_cast<std::size_t>(area.width());
  for (int y = first; y <= last; ++y) {
    const int source_row = y * source_.height / shaped_.height;
    const std::uint8_t* from =
        screen.pixels +
        static_cast<std::size_t>(source_row) * static_cast<std::size_t>(source_.width) +
        static_cast<std::size_t>(area.left);
    std::uint8_t* to = pixels_.data() +
                       static_cast<std::size_t>(y) * static_cast<std::size_t>(shaped_.width) +
                       static_cast<std::size_t>(shaped_area.left);
    if (columns == 1) {
      std::memcpy(to, from, span);
    } else {
      for (std::size_t x = 0; x < span; ++x) to[2 * x] = to[2 * x + 1] = from[x];
    }
  }
  return shaped_area;
}

ShapedPicture monitor_shaped_picture(const ScreenView& screen) {
  if (screen.pixels == nullptr || screen.width <= 0 || screen.height <= 0) return {};
  MonitorShapedCopy copy;
  copy.update(screen, Rect{0, 0, screen.width - 1, screen.height - 1});
  const ScreenView shaped = copy.view();
  // The pixels are copied out because the view points into `copy`, which dies on return.
  ShapedPicture picture{
      {shaped.width, shaped.height},
      std::vector<std::uint8_t>(shaped.pixels,
                                shaped.pixels + static_cast<std::size_t>(shaped.width) *
                                                    static_cast<std::size_t>(shaped.height))};
  // Keeps the low four bits, so each number lies in 0..15.
  for (std::uint8_t& number : picture.colour_numbers) number &= 15u;
  return picture;
}

ScreenView MonitorShapedCopy::view() const {
  return ScreenView{shaped_.width, shaped_.height, pixels_.data(), colours_};
}

}  // namespace pc
