#include "terminal/scaling.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace terminal {
namespace {

// For a word of eight pixels read from memory, the bits of its first N pixels (N from 0 to 8),
// and the bits of the colour numbers (the low four of each pixel).
constexpr std::array<std::uint64_t, 9> pixels_of_word = [] {
  std::array<std::uint64_t, 9> masks{};
  for (int n = 1; n <= 8; ++n) {
    const std::uint64_t low = n == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1;
    masks[static_cast<std::size_t>(n)] =
        std::endian::native == std::endian::little ? low : ~(~std::uint64_t{0} >> (8 * n));
  }
  return masks;
}();
constexpr std::uint64_t colour_number_bits = 0x0f0f0f0f0f0f0f0full;

}  // namespace

ScaledPicture::SourceSpans ScaledPicture::spans(int source, int scaled) {
  SourceSpans s;
  s.first.resize(static_cast<std::size_t>(scaled));
  s.end.resize(static_cast<std::size_t>(scaled));
  for (int i = 0; i < scaled; ++i) {
    const auto at = [&](int n) {
      return static_cast<int>(static_cast<long long>(n) * source / scaled);
    };
    s.first[i] = std::min(at(i), source - 1);
    s.end[i] = std::max(at(i + 1), s.first[i] + 1);
  }
  return s;
}

void ScaledPicture::fit(int source_width, int source_height, int columns, int rows) {
  // At most twice the screen's pixels each way, and no more than chafa's 8 x 8 a cell.
  const auto block = [](int source, int cells) {
    return std::clamp(most_scaled_per_source_pixel * source / cells, 1, cell_pixels);
  };
  columns_ = columns;
  block_width_ = block(source_width, columns);
  block_height_ = block(source_height, rows);
  scaled_width_ = columns * block_width_;
  scaled_height_ = rows * block_height_;
  // Pixels no take has set yet read as white; the bytes after a smaller cell's pixels stay 0.
  CellPixels unset{};
  std::fill_n(unset.begin(), static_cast<std::size_t>(block_width_) * block_height_ * 3, 255);
  refill(cells_, static_cast<std::size_t>(columns) * rows, unset);
  column_spans_ = spans(source_width, scaled_width_);
  row_spans_ = spans(source_height, scaled_height_);
  refill(dirty_, static_cast<std::size_t>(columns) * rows, 1);
  refill(blank_, static_cast<std::size_t>(columns) * scaled_height_, 0);
  refill(taken_, static_cast<std::size_t>(source_width) * source_height, 0);
  take_all_anew_ = true;
  refill(chunks_to_set_, static_cast<std::size_t>(columns), 0);
}

// Each scaled pixel is the mean colour of the drawn screen pixels it covers, or the
// background's colour when it covers only background (colour 0, what clearing leaves): a thin
// line keeps its full colour instead of fading into the black around it. A cell whose scaled
// pixels change is marked to be drawn.
// Invariant: each scaled pixel is the mean of the pixels taken_ holds for the screen pixels it
// covers, in the colours shown (after a fit, once the whole screen has been taken anew). The
// screen's changed parts are coarse (bands of rows as wide as all that changed in them), so most
// of what they cover is as it was: the pieces of scaled rows whose screen pixels are all as taken
// are passed over, and the scaled picture (far larger than the processor's caches) is touched
// only where something changed.
bool ScaledPicture::take(const pc::ScreenView& screen, const pc::Rect& area) {
  const auto covered = [](const SourceSpans& s, int first, int last) {
    // The spans ascend, so the scaled pixels covering [first, last] are one range.
    const auto begin = std::upper_bound(s.end.begin(), s.end.end(), first) - s.end.begin();
    const auto end =
        std::upper_bound(s.first.begin() + begin, s.first.end(), last) - s.first.begin();
    return std::pair{static_cast<int>(begin), static_cast<int>(end)};
  };
  const auto [x_begin, x_end] = covered(column_spans_, area.left, area.right);
  const auto [y_begin, y_end] = covered(row_spans_, area.top, area.bottom);
  // Everything the loop reads is taken into locals first: its stores go through byte
  // pointers, which could alias any member, so the compiler would reload each one per pixel.
  const pc::ShownColours palette = *screen.colours;
  const pc::Rgb background = palette[0];
  const std::uint8_t* const pixels = screen.pixels;
  std::uint8_t* const taken = taken_.data();
  const std::uint8_t* const pixels_end =
      pixels + static_cast<std::size_t>(screen.width) * static_cast<std::size_t>(screen.height);
  const bool all_anew = take_all_anew_;
  const auto stride = static_cast<std::size_t>(screen.width);
  const int* const column_first = column_spans_.first.data();
  const int* const column_end = column_spans_.end.data();
  const int* const row_first = row_spans_.first.data();
  const int* const row_end = row_spans_.end.data();
  CellPixels* const cells = cells_.data();
  std::uint8_t* const dirty = dirty_.data();
  // Which cell-wide pieces of scaled rows hold the background colour only, valid while that
  // colour stays the same.
  const bool background_changed = !(background == blank_background_);
  if (background_changed) {
    std::fill(blank_.begin(), blank_.end(), 0);
    blank_background_ = background;
  }
  std::uint8_t* const blank_pieces = blank_.data();
  const auto columns = static_cast<std::size_t>(columns_);
  const int block_width = block_width_;
  const int block_height = block_height_;
  int* const chunks_to_set = chunks_to_set_.data();  // a row has at most a chunk per cell
  const auto from_column = static_cast<std::size_t>(column_first[x_begin]);
  const auto end_column = static_cast<std::size_t>(column_end[x_end - 1]);
  for (int y = y_begin; y < y_end; ++y) {
    // The cells this scaled row passes through, and the row's place in each.
    const int cell_row = y / block_height;
    CellPixels* const row_cells = cells + static_cast<std::size_t>(cell_row) * columns;
    const auto within_cell =
        static_cast<std::size_t>((y - cell_row * block_height) * block_width * 3);
    std::uint8_t* dirty_row = dirty + static_cast<std::size_t>(cell_row) * columns;
    std::uint8_t* const blank_row = blank_pieces + static_cast<std::size_t>(y) * columns;
    const std::uint8_t* const first_row = pixels + static_cast<std::size_t>(row_first[y]) * stride;
    const std::uint8_t* const end_row = pixels + static_cast<std::size_t>(row_end[y]) * stride;
    const std::uint8_t* const first_taken_row =
        taken + static_cast<std::size_t>(row_first[y]) * stride;
    // The next scaled row's screen pixels, and what was taken of them, are asked for from
    // memory while this row is worked on: most of them are out of the caches, a frame apart.
    if (y + 1 < y_end) {
      for (int sy = row_first[y + 1]; sy < row_end[y + 1]; ++sy) {
        const std::size_t row_start = static_cast<std::size_t>(sy) * stride;
        for (std::size_t sx = from_column; sx < end_column; sx += 64) {
          __builtin_prefetch(pixels + row_start + sx);
          __builtin_prefetch(taken + row_start + sx);
        }
        __builtin_prefetch(pixels + row_start + end_column - 1);
        __builtin_prefetch(taken + row_start + end_column - 1);
      }
    }
    // A cell's width of scaled pixels at a time: where all the source pixels under them are
    // background and they show the background already, none of them changes (most of a
    // changed strip is the black between lines).
    // The chunks to set are found first and their pixels asked for from memory together (the
    // picture is far larger than the processor's caches, and each chunk's pixels would
    // otherwise be waited for in turn), then set.
    int* const to_set = chunks_to_set;
    int to_set_count = 0;
    // Pieces are counted along rather than found by dividing: a division costs more than
    // passing over an unchanged piece.
    for (int piece = x_begin / block_width; piece * block_width < x_end; ++piece) {
      const int chunk_begin = std::max(x_begin, piece * block_width);
      const int chunk_end = std::min(x_end, (piece + 1) * block_width);
      const int sx_first_of_chunk = column_first[chunk_begin];
      const int sx_end_of_chunk = column_end[chunk_end - 1];
      // Any of the chunk's screen pixels drawn (not colour 0), any not as taken: a word of
      // eight pixels a row at a time where the chunk is no wider and the word stays on the
      // screen, else a pixel at a time.
      std::uint64_t drawn_any = 0, changed_any = 0;
      const int span = sx_end_of_chunk - sx_first_of_chunk;
      const std::uint8_t* before = first_taken_row + sx_first_of_chunk;
      const std::uint8_t* const last_row = end_row - stride;
      if (span <= 8 && last_row + sx_first_of_chunk + 8 <= pixels_end) {
        for (const std::uint8_t* source = first_row + sx_first_of_chunk;
             source <= last_row + sx_first_of_chunk; source += stride, before += stride) {
          std::uint64_t now_word, was_word;
          std::memcpy(&now_word, source, 8);
          std::memcpy(&was_word, before, 8);
          drawn_any |= now_word;
          changed_any |= now_word ^ was_word;
        }
        const std::uint64_t in_chunk = pixels_of_word[static_cast<std::size_t>(span)];
        drawn_any &= in_chunk & colour_number_bits;
        changed_any &= in_chunk;
      } else {
        for (const std::uint8_t* source = first_row; source != end_row;
             source += stride, before += stride)
          for (int sx = 0; sx < span; ++sx) {
            drawn_any |= source[sx_first_of_chunk + sx] & 15u;
            changed_any |= source[sx_first_of_chunk + sx] ^ before[sx];
          }
      }
      if (changed_any == 0 && !all_anew) continue;
      std::uint8_t& blank = blank_row[piece];
      const bool background_only = drawn_any == 0;
      if (background_only && blank != 0) continue;
      // Below, every pixel of the chunk is set from its source: all background when it covers
      // background only.
      if (background_only && chunk_end - chunk_begin == block_width) blank = 1;
      if (!background_only) blank = 0;
      to_set[to_set_count++] = piece;
      std::uint8_t* const piece_pixels = row_cells[piece].data() + within_cell;
      __builtin_prefetch(piece_pixels, 1);
      __builtin_prefetch(piece_pixels + static_cast<std::size_t>(block_width) * 3 - 1, 1);
    }
    for (int k = 0; k < to_set_count; ++k) {
      const int piece = to_set[k];
      const int chunk_begin = std::max(x_begin, piece * block_width);
      const int chunk_end = std::min(x_end, (piece + 1) * block_width);
      for (int x = chunk_begin; x < chunk_end; ++x) {
        unsigned r = 0, g = 0, b = 0, drawn = 0;
        const int sx_first = column_first[x];
        const int sx_end = column_end[x];
        for (const std::uint8_t* source = first_row; source != end_row; source += stride) {
          for (int sx = sx_first; sx < sx_end; ++sx) {
            const std::uint8_t number = source[sx] & 15;
            if (number == 0) continue;
            const pc::Rgb& colour = palette[number];
            r += colour.r;
            g += colour.g;
            b += colour.b;
            ++drawn;
          }
        }
        // Most scaled pixels cover one or two drawn pixels: their means need no division.
        if (drawn == 2) {
          r >>= 1;
          g >>= 1;
          b >>= 1;
        } else if (drawn > 2) {
          r /= drawn;
          g /= drawn;
          b /= drawn;
        }
        const pc::Rgb mean =
            drawn == 0 ? background
                       : pc::Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                 static_cast<std::uint8_t>(b)};
        std::uint8_t* pixel = row_cells[piece].data() + within_cell +
                              static_cast<std::size_t>(x - piece * block_width) * 3;
        if (pixel[0] == mean.r && pixel[1] == mean.g && pixel[2] == mean.b) continue;
        pixel[0] = mean.r;
        pixel[1] = mean.g;
        pixel[2] = mean.b;
        dirty_row[piece] = 1;
      }
    }
  }
  // Taken only now: a screen pixel under two scaled pixels (on the edge of two pieces) is
  // seen changed by both.
  for (int y = area.top; y <= area.bottom; ++y) {
    const std::size_t first = static_cast<std::size_t>(y) * stride + area.left;
    std::memcpy(taken + first, pixels + first, static_cast<std::size_t>(area.width()));
  }
  if (area == pc::Rect{0, 0, screen.width - 1, screen.height - 1}) take_all_anew_ = false;
  return background_changed;
}

}  // namespace terminal
