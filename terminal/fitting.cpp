/*
 * Turns the window size the terminal driver reports into bounded cell counts and a cell's pixel
 * size, from which the picture's centred rectangle is worked out.
 */
#include "terminal/fitting.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace terminal {

TerminalSize validated_size(const winsize& reported) {
  TerminalSize size;
  if (reported.ws_col == 0 || reported.ws_row == 0) return size;
  size.columns = std::min<int>(reported.ws_col, most_reported_columns);
  size.rows = std::min<int>(reported.ws_row, most_reported_rows);
  // Uses the unclamped counts, as the pixel totals span the whole window; a total of 0 gives 0,
  // which is not plausible.
  const int cell_width = reported.ws_xpixel / reported.ws_col;
  const int cell_height = reported.ws_ypixel / reported.ws_row;
  const auto plausible = [](int pixels) {
    return pixels >= fewest_cell_pixels && pixels <= most_cell_pixels;
  };
  // Both or neither, so a reported width is never paired with a default height.
  if (plausible(cell_width) && plausible(cell_height)) {
    size.cell_width = cell_width;
    size.cell_height = cell_height;
  }
  return size;
}

TerminalSize terminal_size() {
  winsize reported{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &reported) != 0) return {};
  return validated_size(reported);
}
CellArea fit_picture(const TerminalSize& size, int rows_free_below, int column_limit,
                     int row_limit) {
  // At least 1 here and below, since std::clamp needs its upper bound no lower than 1.
  const int usable_rows = std::max(1, size.rows - rows_free_below);
  const int columns_room = std::max(1, std::min(size.columns, column_limit));
  const int rows_room = std::max(1, std::min(usable_rows, row_limit));
  // 4:3 in pixels is this many columns per row of cells.
  const double columns_per_row = 4.0 * size.cell_height / (3.0 * size.cell_width);
  CellArea area;
  // With 10 x 20 cells, 24 rows need 64 columns: in 80 they fit, leaving 8 on the left.
  if (rows_room * columns_per_row <= columns_room) {
    area.rows = rows_room;
    area.columns = static_cast<int>(rows_room * columns_per_row + 0.5);
  } else {
    area.columns = columns_room;
    area.rows = static_cast<int>(columns_room / columns_per_row + 0.5);
  }
  // Rounding can reach 0: one column at 2.67 per row gives 0 rows, raised to 1.
  area.columns = std::clamp(area.columns, 1, columns_room);
  area.rows = std::clamp(area.rows, 1, rows_room);
  area.left = (size.columns - area.columns) / 2;
  area.top = (usable_rows - area.rows) / 2;
  return area;
}

}  // namespace terminal
