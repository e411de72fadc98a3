// The picture in symbols: the screen scaled to up to 8 x 8 pixels a cell (scaling.h), and only
// the cells whose pixels changed drawn again, each from the look libchafa gave a cell of the same
// pixels before (look_cache.h) or matched by libchafa, and written by the cell writer (cells.h)
// where the terminal does not show that look already. libchafa prints runs of cells itself only
// where cells have no colours of their own. This costs a small part of drawing the whole picture.
#pragma once

#include <chafa.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "pc/host.h"
#include "terminal/cells.h"
#include "terminal/fitting.h"
#include "terminal/look_cache.h"
#include "terminal/scaling.h"

namespace terminal {

// What the tests that prove the symbols exact turn on, and what they count. Comparing, each run
// of cells drawn with looks from the cache is drawn by libchafa afresh too and the looks
// compared; printing with libchafa, the changed runs are printed by libchafa itself instead of
// the cell writer, so that the two outputs can be shown to draw the same picture.
struct SymbolChecks {
  bool compare_with_chafa = false;
  bool print_runs_with_chafa = false;
  long long runs_from_cache = 0;   // runs drawn with at least one look from the cache
  long long cells_from_cache = 0;  // cells whose look came from the cache
  long long runs_checked = 0;
  long long mismatches = 0;  // checked runs whose looks differ from libchafa's afresh
};

class SymbolPicture {
 public:
  // Draws for the terminal `info` describes, in cells of `colours`; `checks`, when given,
  // outlives the picture.
  SymbolPicture(ChafaTermInfo* info, ChafaCanvasMode colours, SymbolChecks* checks)
      : term_info_(info), canvas_mode_(colours), checks_(checks) {}
  ~SymbolPicture() { release_canvases(); }
  SymbolPicture(const SymbolPicture&) = delete;
  SymbolPicture& operator=(const SymbolPicture&) = delete;

  // Fits the picture of a `source_width` x `source_height` screen to `area` of a terminal of
  // `size`; every cell is drawn anew on a cleared terminal.
  void fit(const TerminalSize& size, const CellArea& area, int source_width, int source_height);
  // Takes the screen's pixels in `area` (within the screen).
  void take(const pc::ScreenView& screen, const pc::Rect& area);
  // Appends the cells that changed since the last frame.
  void append_changed_cells(std::string& out);

  // Where the terminal stands as a frame starts: the cursor home with the colours reset; and
  // after writing elsewhere with the colours reset (the border).
  void at_home_with_colours_reset() { cells_.at_home_with_colours_reset(); }
  void cursor_unknown_with_colours_reset() { cells_.cursor_unknown_with_colours_reset(); }

  // Gives back libchafa's canvases.
  void release_canvases();

 private:
  // A stretch of changed cells on a picture row, and how many of them had a known look.
  struct ChangedRun {
    int row, column, width, from_cache;
  };
  // The cache of looks, by a cell's scaled pixels: their colours, row by row.
  using CellLookCache = LookCache<cell_pixels * cell_pixels * 3, CellLook>;
  using CellKey = CellLookCache::Key;
  static_assert(std::is_same_v<CellKey, CellPixels>, "a cell's pixels are its key");
  // A generation of the cache: twice the cells of a 100 x 40 picture. Line art shows far fewer
  // different cells than that at a time, and meets many of them again tens of seconds later.
  static constexpr std::size_t most_cached_cells = 1 << 13;

  ChafaCanvas* row_canvas(int columns);
  void append_printed(std::string& out, ChafaCanvas* canvas);
  std::size_t widen_into_run(std::span<const std::size_t> cells);
  void draw_with_chafa(ChafaCanvas* canvas, int row, int column, int width);
  const CellKey& cell_key(int row, int column) const;
  std::size_t cell_index(int row, int column) const;
  void find_changed_looks();
  void match_missing_cells();
  void draw_cells_with_chafa(ChafaCanvas* canvas, std::span<const std::size_t> cells);
  ChafaCanvas* run_canvas(const ChangedRun& run);
  bool cache_looks() const;
  static CellLook look_at(ChafaCanvas* canvas, int x);
  void remember_look(int row, int column, const CellLook& look);
  void check_against_chafa(const ChangedRun& run);
  void append_runs_printed_afresh(std::string& out, int row);
  void put_cell(std::string& out, int row, int column, const CellLook& look);

  ChafaTermInfo* term_info_;
  ChafaCanvasMode canvas_mode_;
  SymbolChecks* checks_;
  TerminalSize size_;
  CellArea area_;

  ScaledPicture scaled_;
  int cached_cell_width_ = 0;  // the cell size of the terminal the cached looks were made for
  int cached_cell_height_ = 0;
  std::vector<std::uint8_t> run_;       // a run's cells widened to 8 x 8 pixels each
  std::vector<std::size_t> run_cells_;  // the cells of a run drawn by libchafa
  // The looks libchafa gave cells, by their pixels; emptied when the cells' size changes.
  CellLookCache cell_cache_{most_cached_cells};
  std::vector<CellLook> looks_;  // the looks of the picture's cells, as last worked out
  std::vector<ChangedRun> changed_runs_;
  std::vector<std::size_t> missing_;        // the changed cells of pixels the cache does not know
  std::vector<std::size_t> blank_waiting_;  // blank changed cells waiting for the blank's look
  std::vector<bool> canvas_drawn_;          // for each width, whether its row canvas was drawn into
  std::optional<CellLook> blank_look_;      // the look of a cell of background colour only
  std::vector<ChafaCanvas*> row_canvases_;  // a one-row canvas for each width of run

  // What each cell of the picture shows on the terminal, and the writer that keeps track of
  // the cursor and the colours in effect while a frame is made.
  std::vector<CellLook> shown_;
  CellWriter cells_;
  std::string written_over_;  // a frame's cells written again in place of a move, tried apart
};

}  // namespace terminal
