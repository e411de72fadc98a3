#include "terminal/symbols.h"

#include <bit>
#include <cstring>
#include <utility>

#include "terminal/form.h"

namespace terminal {
namespace {

// Changed runs of cells this close together in a row are printed by libchafa as one: moving the
// cursor costs about as much as printing the cells between.
constexpr int run_gap = 2;
// Unchanged cells between two changed ones on a row are written again, rather than moved past,
// when they are at most this many and that is shorter.
constexpr int most_cells_written_over = 4;

}  // namespace

void SymbolPicture::fit(const TerminalSize& size, const CellArea& area, int source_width,
                        int source_height) {
  release_canvases();
  size_ = size;
  area_ = area;
  const int block_width = scaled_.block_width(), block_height = scaled_.block_height();
  scaled_.fit(source_width, source_height, area.columns, area.rows);
  if (scaled_.block_width() != block_width || scaled_.block_height() != block_height ||
      size.cell_width != cached_cell_width_ || size.cell_height != cached_cell_height_) {
    cell_cache_.clear();
    blank_look_.reset();
    cached_cell_width_ = size.cell_width;
    cached_cell_height_ = size.cell_height;
  }
  const auto cells = static_cast<std::size_t>(area.columns) * area.rows;
  refill(row_canvases_, static_cast<std::size_t>(area.columns) + 1, nullptr);
  refill(canvas_drawn_, static_cast<std::size_t>(area.columns) + 1, false);
  refill(shown_, cells, CellLook{unknown_symbol, 0, 0});
  refill(looks_, cells, CellLook{unknown_symbol, 0, 0});
  cells_.configure(term_info_, canvas_mode_, size.columns);
}

void SymbolPicture::take(const pc::ScreenView& screen, const pc::Rect& area) {
  // A new background colour: the look of a blank cell is to be matched again.
  if (scaled_.take(screen, area)) blank_look_.reset();
}

void SymbolPicture::release_canvases() {
  for (ChafaCanvas*& canvas : row_canvases_)
    if (canvas != nullptr) chafa_canvas_unref(canvas);
  row_canvases_.clear();
}

ChafaCanvas* SymbolPicture::row_canvas(int columns) {
  ChafaCanvas*& canvas = row_canvases_[static_cast<std::size_t>(columns)];
  if (canvas == nullptr)
    canvas = new_canvas(columns, 1, size_, CHAFA_PIXEL_MODE_SYMBOLS, canvas_mode_);
  return canvas;
}

void SymbolPicture::append_printed(std::string& out, ChafaCanvas* canvas) {
  GString* printed = chafa_canvas_print(canvas, term_info_);
  out.append(printed->str, printed->len);
  g_string_free(printed, TRUE);
}

// Widens `cells` (indices of picture cells) side by side into run_, each at chafa's 8 x 8 RGBA
// pixels from its own scaled pixels (by nearest neighbour where it has fewer); gives back the
// bytes of one of run_'s rows.
std::size_t SymbolPicture::widen_into_run(std::span<const std::size_t> cells) {
  const std::size_t row_bytes = cells.size() * cell_pixels * 4;
  run_.resize(row_bytes * cell_pixels);
  const int block_width = scaled_.block_width(), block_height = scaled_.block_height();
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const auto row = static_cast<int>(cells[k] / area_.columns);
    const auto column = static_cast<int>(cells[k] % area_.columns);
    const CellPixels& pixels = scaled_.cell(row, column);
    for (int y = 0; y < cell_pixels; ++y) {
      const std::uint8_t* source =
          pixels.data() +
          static_cast<std::size_t>(y * block_height / cell_pixels * block_width) * 3;
      std::uint8_t* target = run_.data() + y * row_bytes + k * cell_pixels * 4;
      for (int x = 0; x < cell_pixels; ++x, target += 4) {
        std::memcpy(target, source + static_cast<std::size_t>(x * block_width / cell_pixels) * 3,
                    3);
        target[3] = 255;
      }
    }
  }
  return row_bytes;
}

// Has chafa draw the `width` cells from (`row`, `column`) on into `canvas`, a canvas of that
// width.
void SymbolPicture::draw_with_chafa(ChafaCanvas* canvas, int row, int column, int width) {
  run_cells_.clear();
  for (int i = 0; i < width; ++i) run_cells_.push_back(cell_index(row, column + i));
  draw_cells_with_chafa(canvas, run_cells_);
}

// The key of a cell in the cache: its scaled pixels, as the scaled picture keeps them.
const SymbolPicture::CellKey& SymbolPicture::cell_key(int row, int column) const {
  return scaled_.cell(row, column);
}

std::size_t SymbolPicture::cell_index(int row, int column) const {
  return static_cast<std::size_t>(row) * area_.columns + static_cast<std::size_t>(column);
}

// The looks of every changed cell, into looks_, and the stretches of changed cells, into
// changed_runs_. Each cell's look depends on its own pixels alone (nothing looks at the whole
// picture), so a look libchafa worked out once is taken from the cache for any cell with the
// same pixels. The cells of pixels not seen before are matched against the symbols by chafa
// side by side in one canvas, up to a row's width at a time: a call has a fixed cost larger
// than matching a cell or two, which is what most stretches of them are.
void SymbolPicture::find_changed_looks() {
  changed_runs_.clear();
  missing_.clear();
  blank_waiting_.clear();
  bool blank_pending = false;  // a blank cell is among the missing
  for (int row = 0; row < area_.rows; ++row) {
    std::uint8_t* const dirty_row = scaled_.dirty_row(row);
    for (int column = 0; column < area_.columns;) {
      if (dirty_row[column] == 0) {
        ++column;
        continue;
      }
      ChangedRun run{row, column, 0, 0};
      for (; column < area_.columns && dirty_row[column] != 0; ++column) {
        dirty_row[column] = 0;
        const std::size_t index = cell_index(row, column);
        // Most changed cells of line art are background again: their look is kept apart, and
        // before it is known, one of them is drawn for all.
        if (scaled_.cell_is_blank(row, column) && (blank_look_ || blank_pending)) {
          if (blank_look_)
            looks_[index] = *blank_look_;
          else
            blank_waiting_.push_back(index);
          ++run.from_cache;
        } else if (const CellLook* look = cell_cache_.find(cell_key(row, column))) {
          looks_[index] = *look;
          ++run.from_cache;
        } else {
          blank_pending = blank_pending || scaled_.cell_is_blank(row, column);
          missing_.push_back(index);
          // A row's width of them is matched at once, and the cells after them find them in
          // the cache (a picture drawn anew has many cells alike).
          if (missing_.size() == static_cast<std::size_t>(area_.columns)) {
            match_missing_cells();
            blank_pending = false;
          }
        }
      }
      run.width = column - run.column;
      changed_runs_.push_back(run);
    }
  }
  match_missing_cells();
  for (const std::size_t index : blank_waiting_) looks_[index] = *blank_look_;
  if (checks_ == nullptr || !checks_->compare_with_chafa) return;
  for (const ChangedRun& run : changed_runs_) {
    if (run.from_cache > 0) {
      checks_->runs_from_cache += 1;
      checks_->cells_from_cache += run.from_cache;
    }
    check_against_chafa(run);
  }
}

// Has chafa match the cells in missing_ against the symbols, side by side in canvases of
// powers of two cells (the largest that fits first), and keeps their looks. Making a canvas
// costs as much as matching hundreds of cells, so a few widths are made once each, not one for
// every count of new cells a frame happens to have.
void SymbolPicture::match_missing_cells() {
  const std::span<const std::size_t> missing(missing_);
  for (std::size_t done = 0; done < missing.size();) {
    const std::size_t count = std::bit_floor(missing.size() - done);
    ChafaCanvas* canvas = row_canvas(static_cast<int>(count));
    draw_cells_with_chafa(canvas, missing.subspan(done, count));
    canvas_drawn_[count] = true;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t index = missing[done + i];
      const int row = static_cast<int>(index / area_.columns);
      const int column = static_cast<int>(index % area_.columns);
      const CellLook look = look_at(canvas, static_cast<int>(i));
      looks_[index] = look;
      if (scaled_.cell_is_blank(row, column))
        blank_look_ = look;
      else
        remember_look(row, column, look);
    }
    done += count;
  }
  missing_.clear();
}

// Has chafa draw `cells` (indices of picture cells) side by side into `canvas`, a canvas of
// as many cells.
void SymbolPicture::draw_cells_with_chafa(ChafaCanvas* canvas, std::span<const std::size_t> cells) {
  const std::size_t row_bytes = widen_into_run(cells);
  chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, run_.data(),
                               static_cast<gint>(cells.size()) * cell_pixels, cell_pixels,
                               static_cast<gint>(row_bytes));
}

// The canvas of a changed run, ready for libchafa to print: every cell is set from its look,
// so what is printed follows from the looks alone, whether they came from the cache or not.
ChafaCanvas* SymbolPicture::run_canvas(const ChangedRun& run) {
  ChafaCanvas* canvas = row_canvas(run.width);
  // A canvas holds cells only once chafa has drawn into it.
  if (!canvas_drawn_[static_cast<std::size_t>(run.width)])
    draw_with_chafa(canvas, run.row, run.column, run.width);
  canvas_drawn_[static_cast<std::size_t>(run.width)] = true;
  for (int i = 0; i < run.width; ++i) {
    const CellLook& look = looks_[cell_index(run.row, run.column + i)];
    chafa_canvas_set_char_at(canvas, i, 0, look.symbol);
    chafa_canvas_set_raw_colors_at(canvas, i, 0, look.foreground, look.background);
  }
  return canvas;
}

// Looks are kept where cells have colours of their own; without colours chafa draws with
// inverse video, whose cells depend on their neighbours.
bool SymbolPicture::cache_looks() const {
  return canvas_mode_ != CHAFA_CANVAS_MODE_FGBG && canvas_mode_ != CHAFA_CANVAS_MODE_FGBG_BGFG;
}

// The look of cell `x` of `canvas`, with the colour that does not show (a blank's foreground,
// a full block's background; chafa sets those from the cells around) made the one that does.
CellLook SymbolPicture::look_at(ChafaCanvas* canvas, int x) {
  CellLook look{chafa_canvas_get_char_at(canvas, x, 0), 0, 0};
  chafa_canvas_get_raw_colors_at(canvas, x, 0, &look.foreground, &look.background);
  if (look.symbol == blank_symbol) look.foreground = look.background;
  if (look.symbol == full_block_symbol) look.background = look.foreground;
  return look;
}

void SymbolPicture::remember_look(int row, int column, const CellLook& look) {
  cell_cache_.insert(cell_key(row, column), look);
}

// Compares the looks a run's cells were given with those chafa gives them drawn afresh.
void SymbolPicture::check_against_chafa(const ChangedRun& run) {
  ChafaCanvas* fresh = new_canvas(run.width, 1, size_, CHAFA_PIXEL_MODE_SYMBOLS, canvas_mode_);
  draw_with_chafa(fresh, run.row, run.column, run.width);
  checks_->runs_checked += 1;
  for (int i = 0; i < run.width; ++i) {
    if (!(looks_[cell_index(run.row, run.column + i)] == look_at(fresh, i))) {
      checks_->mismatches += 1;
      break;
    }
  }
  chafa_canvas_unref(fresh);
}

// Appends the changed cells of the picture.
void SymbolPicture::append_changed_cells(std::string& out) {
  if (!cache_looks()) {
    for (int row = 0; row < area_.rows; ++row) append_runs_printed_afresh(out, row);
    return;
  }
  find_changed_looks();
  if (checks_ != nullptr && checks_->print_runs_with_chafa) {
    for (const ChangedRun& run : changed_runs_) {
      append_cursor_to(out, area_.top + run.row, area_.left + run.column);
      append_printed(out, run_canvas(run));
    }
    return;
  }
  // The cells turned back to the background first, all in its one colour, then the others:
  // the colour is set once instead of again after each stretch of line on a row.
  const auto put_cells = [&](bool blank) {
    for (const ChangedRun& run : changed_runs_)
      for (int i = 0; i < run.width; ++i) {
        const CellLook& look = looks_[cell_index(run.row, run.column + i)];
        if ((blank_look_ && look == *blank_look_) == blank)
          put_cell(out, run.row, run.column + i, look);
      }
  };
  put_cells(true);
  put_cells(false);
}

// Appends the changed runs of cells of picture row `row`, each drawn and printed by libchafa.
void SymbolPicture::append_runs_printed_afresh(std::string& out, int row) {
  std::uint8_t* dirty_row = scaled_.dirty_row(row);
  int column = 0;
  while (column < area_.columns) {
    if (dirty_row[column] == 0) {
      ++column;
      continue;
    }
    int end = column + 1;  // one past the run's last changed cell
    for (int next = end; next < area_.columns && next <= end + run_gap; ++next)
      if (dirty_row[next] != 0) end = next + 1;
    const int width = end - column;
    ChafaCanvas* canvas = row_canvas(width);
    draw_with_chafa(canvas, row, column, width);
    append_cursor_to(out, area_.top + row, area_.left + column);
    append_printed(out, canvas);
    std::fill(dirty_row + column, dirty_row + end, 0);
    column = end;
  }
}

// Writes the cell at (`row`, `column`) of the picture unless the terminal shows its look
// already. The unchanged cells between the cursor and it on the row are written again where
// that takes fewer bytes than moving past them.
void SymbolPicture::put_cell(std::string& out, int row, int column, const CellLook& look) {
  const std::size_t index = static_cast<std::size_t>(row) * area_.columns + column;
  if (shown_[index] == look) return;
  shown_[index] = look;
  const int terminal_row = area_.top + row, terminal_column = area_.left + column;
  const CellWriter::State before = cells_.state();
  const std::size_t start = out.size();
  cells_.put(out, terminal_row, terminal_column, look);
  const auto& cursor = before.cursor;
  const int gap = cursor && cursor->first == terminal_row ? terminal_column - cursor->second : 0;
  if (gap <= 0 || gap > most_cells_written_over) return;
  const std::size_t moved = out.size() - start;
  const int first = cursor->second - area_.left;
  for (int c = first; c < column; ++c)
    if (shown_[index - static_cast<std::size_t>(column - c)].symbol == unknown_symbol) return;
  const CellWriter::State after = cells_.state();
  std::string& over = written_over_;
  over.clear();
  cells_.restore(before);
  for (int c = first; c <= column; ++c)
    cells_.put(over, terminal_row, area_.left + c,
               shown_[index - static_cast<std::size_t>(column - c)]);
  if (over.size() < moved) {
    out.resize(start);
    out += over;
  } else {
    cells_.restore(after);
  }
}

}  // namespace terminal
