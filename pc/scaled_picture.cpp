/*
 * Scales the screen's colour numbers to the shown size through lookup tables. lay_out works out
 * once which screen pixels each shown column and row covers, and set_colours ranks the colours by
 * brightness. row reads those tables to produce a stretch of one shown row, and shown_area
 * searches them the other way, from a screen change to the shown pixels it touches. lay_out has to
 * come before both, and set_colours before row when the picture shrinks: with the ranks still
 * zero, row would give only 0.
 */
#include "pc/scaled_picture.h"

#include <algorithm>
#include <numeric>

namespace pc {
namespace {

// How bright a colour looks: the usual weights of red, green and blue.
int brightness(const Rgb& c) {
  return 299 * c.r + 587 * c.g + 114 * c.b;
}

void fill_axis(std::vector<Covered>& axis, int screen_size, int shown_size) {
  axis.resize(static_cast<std::size_t>(std::max(shown_size, 0)));
  for (int d = 0; d < shown_size; ++d)
    axis[static_cast<std::size_t>(d)] = covered_by(d, screen_size, shown_size);
}

// The shown pixels along an axis whose covered screen pixels meet `first`..`last`.
std::pair<int, int> showing(const std::vector<Covered>& axis, int first, int last) {
  // Both ends of the covered spans rise along the axis, which a search by halves needs. An axis
  // without shown pixels gives 0 and -1, an empty span.
  const auto from = std::partition_point(axis.begin(), axis.end(),
                                         [&](const Covered& c) { return c.last < first; });
  const auto to = std::partition_point(axis.begin(), axis.end(),
                                       [&](const Covered& c) { return c.first <= last; });
  return {static_cast<int>(from - axis.begin()), static_cast<int>(to - axis.begin()) - 1};
}

}  // namespace

Covered covered_by(int shown, int screen_size, int shown_size) {
  const auto at = [&](int d) {
    return static_cast<int>(static_cast<long long>(d) * screen_size / shown_size);
  };
  // 640 shown as 200: pixel 1 starts at 3 and pixel 2 at 6, so pixel 1 covers 3..5. 200 shown as
  // 640: pixels 1 and 2 both start at 0, and the max below turns 0..-1 into 0..0.
  const int first = at(shown);
  return {first, std::max(first, at(shown + 1) - 1)};
}

void ScaledPicture::lay_out(int screen_width, int screen_height, int shown_width,
                            int shown_height) {
  screen_width_ = std::max(screen_width, 0);
  screen_height_ = std::max(screen_height, 0);
  shown_width_ = screen_width_ > 0 && screen_height_ > 0 ? std::max(shown_width, 0) : 0;
  shown_height_ = shown_width_ > 0 ? std::max(shown_height, 0) : 0;
  fill_axis(columns_, screen_width_, shown_width_);
  fill_axis(rows_, screen_height_, shown_height_);
  shrinks_ = (shown_width_ > 0 && shown_width_ < screen_width_) ||
             (shown_height_ > 0 && shown_height_ < screen_height_);
}

void ScaledPicture::set_colours(const ShownColours& colours) {
  // The lit colour numbers 1..15 from the dimmest to the brightest; of two alike the lower
  // number ranks higher, so it wins.
  std::array<std::uint8_t, 15> lit{};
  std::iota(lit.begin(), lit.end(), std::uint8_t{1});
  std::stable_sort(lit.begin(), lit.end(), [&](std::uint8_t a, std::uint8_t b) {
    const int brighter = brightness(colours[a]) - brightness(colours[b]);
    return brighter != 0 ? brighter < 0 : a > b;
  });
  // Rank 0 belongs to the background alone, so a lit colour outranks it however dark it is.
  rank_[0] = 0;
  by_rank_[0] = 0;
  for (std::size_t place = 0; place < lit.size(); ++place) {
    rank_[lit[place]] = static_cast<std::uint8_t>(place + 1);
    by_rank_[place + 1] = lit[place];
  }
}

// `row`, `left` and `right` index the tables unchecked, so they must lie within the shown size.
void ScaledPicture::row(const std::uint8_t* pixels, int row, int left, int right,
                        std::uint8_t* out) const {
  const Covered rows = rows_[static_cast<std::size_t>(row)];
  const auto line = [&](int y) {
    return pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(screen_width_);
  };
  if (!shrinks_) {
    const std::uint8_t* source = line(rows.first);
    for (int x = left; x <= right; ++x)
      *out++ = source[columns_[static_cast<std::size_t>(x)].first] & 15u;
    return;
  }
  // The highest rank under each shown pixel, one covered screen row after the other.
  const auto count = static_cast<std::size_t>(right - left + 1);
  // `out` holds ranks until the last loop turns them back into colour numbers.
  std::fill(out, out + count, std::uint8_t{0});
  for (int y = rows.first; y <= rows.last; ++y) {
    const std::uint8_t* source = line(y);
    for (int x = left; x <= right; ++x) {
      const Covered columns = columns_[static_cast<std::size_t>(x)];
      std::uint8_t best = out[x - left];
      for (int sx = columns.first; sx <= columns.last; ++sx)
        best = std::max(best, rank_[source[sx] & 15u]);
      out[x - left] = best;
    }
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = by_rank_[out[i]];
}

Rect ScaledPicture::shown_area(const Rect& changed) const {
  const Rect area = intersect(changed, Rect{0, 0, screen_width_ - 1, screen_height_ - 1});
  if (area.empty()) return Rect{};
  const auto [left, right] = showing(columns_, area.left, area.right);
  const auto [top, bottom] = showing(rows_, area.top, area.bottom);
  return Rect{left, top, right, bottom};
}

}  // namespace pc
