// Fitting the picture to the terminal: the size the terminal reports, checked before anything
// is sized by it, and the largest 4:3 rectangle of cells that fits, centred.
#pragma once

struct winsize;

namespace terminal {

// Cells of the terminal, counted from 0.
struct CellArea {
  int left = 0;
  int top = 0;
  int columns = 0;
  int rows = 0;
  bool operator==(const CellArea&) const = default;
};

struct TerminalSize {
  int columns = 80;
  int rows = 24;
  // A cell's size in pixels; cells are about twice as tall as wide when the terminal does not say.
  int cell_width = 10;
  int cell_height = 20;
};

// What a terminal may report, checked before anything is sized by it: cells beyond these are
// left alone (no terminal in use has so many), and a cell's pixel size outside its range is
// taken for the default.
constexpr int most_reported_columns = 1024;
constexpr int most_reported_rows = 1024;
constexpr int fewest_cell_pixels = 2;
constexpr int most_cell_pixels = 64;

// The size the terminal reports in `reported`, validated and clamped.
TerminalSize validated_size(const winsize& reported);

// The size of the terminal on standard output; the defaults when it reports none.
TerminalSize terminal_size();

// The largest 4:3 rectangle of cells that fits in the terminal and in `column_limit` x
// `row_limit`, centred. `rows_free_below` rows at the bottom stay unused (an image reaching the
// last row would scroll the terminal).
CellArea fit_picture(const TerminalSize& size, int rows_free_below, int column_limit,
                     int row_limit);

}  // namespace terminal
