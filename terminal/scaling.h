// The symbols' picture scaled from the screen: each cell of the picture is up to 8 x 8 scaled
// pixels (fewer on a terminal of far more cells than the screen has pixels), each the mean colour
// of the drawn screen pixels it covers. Only the pieces of it over screen pixels that changed are
// worked out again, and the cells whose scaled pixels change are marked to be drawn.
//
// The pixels are kept cell by cell, each cell's together, in RGB: a changed cell's pixels are a
// few neighbouring cache lines instead of a line on each of its rows, and they are already the
// key by which the cache of looks knows the cell.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/host.h"

namespace terminal {

// Chafa matches symbols against 8 x 8 pixels of each cell.
constexpr int cell_pixels = 8;
// The picture's scaled pixels are at most this many times the screen's, each way: beyond, a
// cell gets fewer of them (nearest-neighbour widened to chafa's 8 x 8 when it is drawn), so
// the cost follows the screen's resolution, not the terminal's cell count.
constexpr int most_scaled_per_source_pixel = 2;

// A cell's scaled pixels, row by row, three bytes (red, green, blue) each, and zeros after them
// where a cell has fewer than 8 x 8.
using CellPixels = std::array<std::uint8_t, cell_pixels * cell_pixels * 3>;

// Fills `buffer` with `count` copies of `value`, giving back what a larger fill before took.
template <typename Buffer>
void refill(Buffer& buffer, std::size_t count, typename Buffer::value_type value) {
  buffer.assign(count, value);
  buffer.shrink_to_fit();
}

class ScaledPicture {
 public:
  // Sizes the picture for a screen of `source_width` x `source_height` pixels shown in
  // `columns` x `rows` cells: every cell is marked to be drawn, and the whole screen is to be
  // taken anew.
  void fit(int source_width, int source_height, int columns, int rows);

  // Takes the screen's pixels in `area` (colour numbers, within the screen) into the scaled
  // pixels, marking the cells whose pixels change. True when the background's colour differs
  // from the last take's: no cell is known to be blank any more.
  bool take(const pc::ScreenView& screen, const pc::Rect& area);

  // The scaled pixels of a cell, each way.
  int block_width() const { return block_width_; }
  int block_height() const { return block_height_; }
  // The scaled pixels of the cell at (`row`, `column`).
  const CellPixels& cell(int row, int column) const {
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                  static_cast<std::size_t>(column)];
  }

  // The marks of picture row `row`'s cells: not 0 where the cell is to be drawn.
  std::uint8_t* dirty_row(int row) {
    return dirty_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_);
  }

  // Whether every scaled pixel of a cell is known to show the background colour.
  bool cell_is_blank(int row, int column) const {
    const std::uint8_t* piece = blank_.data() +
                                static_cast<std::size_t>(row) * block_height_ * columns_ +
                                static_cast<std::size_t>(column);
    for (int y = 0; y < block_height_; ++y, piece += columns_)
      if (*piece == 0) return false;
    return true;
  }

 private:
  // For each of `scaled` pixels, the first and one-past-last of `source` pixels it averages. Every
  // source pixel belongs to exactly one range, so a one-pixel line never falls between two.
  struct SourceSpans {
    std::vector<int> first, end;
  };
  static SourceSpans spans(int source, int scaled);

  int columns_ = 0;
  int block_width_ = cell_pixels;
  int block_height_ = cell_pixels;
  int scaled_width_ = 0;
  int scaled_height_ = 0;
  std::vector<CellPixels> cells_;
  std::vector<std::uint8_t> dirty_;  // for each cell, 1 when it is to be drawn
  // The screen's pixels as the scaled picture was last worked out from them.
  std::vector<std::uint8_t> taken_;
  bool take_all_anew_ = true;  // until the whole screen is taken after a fit
  // For each cell-wide piece of each scaled row, 1 when all its pixels are known to be the
  // background colour `blank_background_`.
  std::vector<std::uint8_t> blank_;
  pc::Rgb blank_background_;
  std::vector<int> chunks_to_set_;  // a scaled row's chunks of pixels to set, while taking it
  SourceSpans column_spans_, row_spans_;
};

}  // namespace terminal
