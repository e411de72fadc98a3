#include "native/shown_picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace pc {
namespace {

constexpr int pixels_per_word = 8;

long area(const Rect& r) {
  return static_cast<long>(r.width()) * r.height();
}

// The colour numbers of `count` (at most eight) pixels, pixel i in bits 4i..4i+3.
std::uint32_t packed(const std::uint8_t* pixels, int count) {
  if constexpr (std::endian::native == std::endian::little) {
    if (count == pixels_per_word) {
      // Byte i of the word is pixel i: each step halves the spacing of the nibbles.
      std::uint64_t v = 0;
      std::memcpy(&v, pixels, sizeof v);
      v &= 0x0F0F0F0F0F0F0F0Full;
      v = (v | (v >> 4)) & 0x00FF00FF00FF00FFull;
      v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
      v = (v | (v >> 16)) & 0x00000000FFFFFFFFull;
      return static_cast<std::uint32_t>(v);
    }
  }
  std::uint32_t word = 0;
  for (int i = 0; i < count; ++i) word |= (pixels[i] & 15u) << (4 * i);
  return word;
}

// The nibbles (0xF each) of the `count` pixels of `word` whose colour number is in `colours`.
std::uint32_t nibbles_coloured(std::uint32_t word, int count, std::uint16_t colours) {
  std::uint32_t nibbles = 0;
  for (int i = 0; i < count; ++i)
    if ((colours >> ((word >> (4 * i)) & 15u)) & 1u) nibbles |= 0xFu << (4 * i);
  return nibbles;
}

}  // namespace

void ShownPicture::take_whole(int width, int height, const std::uint8_t* pixels) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  row_words_ = (width_ + pixels_per_word - 1) / pixels_per_word;
  words_.assign(static_cast<std::size_t>(row_words_) * static_cast<std::size_t>(height_), 0);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* row =
        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    std::uint32_t* words = row_words(y);
    for (int w = 0; w < row_words_; ++w)
      words[w] = packed(row + w * pixels_per_word,
                        std::min(pixels_per_word, width_ - w * pixels_per_word));
  }
  growing_.clear();
  joined_row_ = -2;
}

void ShownPicture::take_changes(const std::uint8_t* pixels, std::span<const Rect> parts,
                                std::vector<Rect>& out, std::uint16_t recoloured) {
  const Rect screen{0, 0, width_ - 1, height_ - 1};
  for (const Rect& part : parts) {
    const Rect area = intersect(part, screen);
    if (area.empty()) continue;
    for (int y = area.top; y <= area.bottom; ++y) {
      compare_row(pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_), y,
                  area.left, area.right, recoloured);
      join_row(y, out);
    }
  }
  finish_rows(out);
}

// Gathers in runs_ the row's changed pixels between `left` and `right` (whole words are
// compared, so a run may reach a few pixels beyond them) and holds the screen's pixels there.
void ShownPicture::compare_row(const std::uint8_t* screen_row, int y, int left, int right,
                               std::uint16_t recoloured) {
  runs_.clear();
  std::uint32_t* words = row_words(y);
  for (int w = left / pixels_per_word; w <= right / pixels_per_word; ++w) {
    const int first_pixel = w * pixels_per_word;
    const int count = std::min(pixels_per_word, width_ - first_pixel);
    const std::uint32_t now = packed(screen_row + first_pixel, count);
    std::uint32_t differing = now ^ words[w];
    if (recoloured != 0) differing |= nibbles_coloured(now, count, recoloured);
    if (differing == 0) continue;
    words[w] = now;
    const int first = first_pixel + std::countr_zero(differing) / 4;
    const int last = first_pixel + (31 - std::countl_zero(differing)) / 4;
    if (!runs_.empty() && first - runs_.back().right - 1 <= joining_gap)
      runs_.back().right = last;
    else
      runs_.push_back({first, last});
  }
}

// Adds the runs of row `y` to the rectangles growing down from the row above, or starts new
// ones; rectangles that did not grow in this row are finished.
void ShownPicture::join_row(int y, std::vector<Rect>& out) {
  if (joined_row_ != y - 1) finish_rows(out);
  joined_row_ = y;
  for (Growing& g : growing_) g.grew = false;
  for (const Run& run : runs_) {
    const Rect line{run.left, y, run.right, y};
    const long changed = run.right - run.left + 1;
    bool joined = false;
    for (Growing& g : growing_) {
      if (run.left > g.area.right + joining_gap || run.right < g.area.left - joining_gap) continue;
      const Rect united = unite(g.area, line);
      // A rectangle covers few pixels that need not be sent.
      if (area(united) - (g.changed + changed) > merge_slack) continue;
      g.area = united;
      g.changed += changed;
      g.grew = true;
      joined = true;
      break;
    }
    if (!joined) growing_.push_back({line, changed, true});
  }
  // Rectangles that stopped growing are done.
  const auto done =
      std::partition(growing_.begin(), growing_.end(), [](const Growing& g) { return g.grew; });
  for (auto it = done; it != growing_.end(); ++it) out.push_back(it->area);
  growing_.erase(done, growing_.end());
}

void ShownPicture::finish_rows(std::vector<Rect>& out) {
  for (const Growing& g : growing_) out.push_back(g.area);
  growing_.clear();
  joined_row_ = -2;
}

}  // namespace pc
