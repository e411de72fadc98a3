#include "window/shown_picture.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace window {
namespace {

constexpr int pixels_per_word = 16;
constexpr std::uint64_t low_nibbles = 0x0F0F0F0F0F0F0F0Full;

long area(const pc::Rect& r) {
  return static_cast<long>(r.width()) * r.height();
}

// The colour numbers of the sixteen pixels at `pixels`: byte j (in memory order) holds pixel j
// in its low nibble and pixel 8 + j in its high one.
std::uint64_t packed(const std::uint8_t* pixels) {
  std::uint64_t first = 0, second = 0;
  std::memcpy(&first, pixels, sizeof first);
  std::memcpy(&second, pixels + 8, sizeof second);
  return (first & low_nibbles) | ((second & low_nibbles) << 4);
}

// The same for the last `count` (< 16) pixels of a row, the missing ones as colour 0.
std::uint64_t packed_tail(const std::uint8_t* pixels, int count) {
  std::uint8_t bytes[pixels_per_word] = {};
  std::memcpy(bytes, pixels, static_cast<std::size_t>(count));
  return packed(bytes);
}

// The place in memory order of the first and of the last non-zero byte of a word.
int first_byte(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(word) / 8;
  return std::countl_zero(word) / 8;
}
int last_byte(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return 7 - std::countl_zero(word) / 8;
  return 7 - std::countr_zero(word) / 8;
}

// The nibbles (0xF each) of the first `count` pixels of `word` whose colour number is in
// `colours`.
std::uint64_t nibbles_coloured(std::uint64_t word, int count, std::uint16_t colours) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &word, sizeof bytes);
  std::uint8_t marks[8] = {};
  for (int pixel = 0; pixel < count; ++pixel) {
    const int byte = pixel % 8, shift = pixel < 8 ? 0 : 4;
    if ((colours >> ((bytes[byte] >> shift) & 15u)) & 1u)
      marks[byte] = static_cast<std::uint8_t>(marks[byte] | (0xFu << shift));
  }
  std::uint64_t nibbles = 0;
  std::memcpy(&nibbles, marks, sizeof nibbles);
  return nibbles;
}

}  // namespace

void ShownPicture::take_whole(int width, int height, const std::uint8_t* pixels) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  row_words_ = (width_ + pixels_per_word - 1) / pixels_per_word;
  words_.assign(static_cast<std::size_t>(row_words_) * static_cast<std::size_t>(height_), 0);
  const int whole_words = width_ / pixels_per_word;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* row =
        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    std::uint64_t* words = row_words(y);
    for (int w = 0; w < whole_words; ++w) words[w] = packed(row + w * pixels_per_word);
    if (whole_words < row_words_)
      words[whole_words] =
          packed_tail(row + whole_words * pixels_per_word, width_ - whole_words * pixels_per_word);
  }
  growing_.clear();
  joined_row_ = -2;
}

void ShownPicture::take_changes(const std::uint8_t* pixels, std::span<const pc::Rect> parts,
                                std::vector<pc::Rect>& out, std::uint16_t recoloured) {
  const pc::Rect screen{0, 0, width_ - 1, height_ - 1};
  for (const pc::Rect& part : parts) {
    const pc::Rect area = pc::intersect(part, screen);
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
  std::uint64_t* words = row_words(y);
  const int whole_words = width_ / pixels_per_word;
  for (int w = left / pixels_per_word; w <= right / pixels_per_word; ++w) {
    const int first_pixel = w * pixels_per_word;
    const bool whole = w < whole_words;
    const int count = whole ? pixels_per_word : width_ - first_pixel;
    const std::uint64_t now =
        whole ? packed(screen_row + first_pixel) : packed_tail(screen_row + first_pixel, count);
    std::uint64_t differing = now ^ words[w];
    if (recoloured != 0) differing |= nibbles_coloured(now, count, recoloured);
    if (differing == 0) continue;
    words[w] = now;
    const std::uint64_t first_eight = differing & low_nibbles,
                        last_eight = differing & ~low_nibbles;
    const int first =
        first_pixel + (first_eight != 0 ? first_byte(first_eight) : 8 + first_byte(last_eight));
    const int last =
        first_pixel + (last_eight != 0 ? 8 + last_byte(last_eight) : last_byte(first_eight));
    if (!runs_.empty() && first - runs_.back().right - 1 <= joining_gap)
      runs_.back().right = last;
    else
      runs_.push_back({first, last});
  }
}

// Adds the runs of row `y` to the rectangles growing down from the row above, or starts new
// ones; rectangles that did not grow in this row are finished.
void ShownPicture::join_row(int y, std::vector<pc::Rect>& out) {
  if (joined_row_ != y - 1) finish_rows(out);
  joined_row_ = y;
  for (Growing& g : growing_) g.grew = false;
  for (const Run& run : runs_) {
    const pc::Rect line{run.left, y, run.right, y};
    const long changed = run.right - run.left + 1;
    bool joined = false;
    for (Growing& g : growing_) {
      if (run.left > g.area.right + joining_gap || run.right < g.area.left - joining_gap) continue;
      const pc::Rect united = pc::unite(g.area, line);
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

void ShownPicture::finish_rows(std::vector<pc::Rect>& out) {
  for (const Growing& g : growing_) out.push_back(g.area);
  growing_.clear();
  joined_row_ = -2;
}

}  // namespace window
