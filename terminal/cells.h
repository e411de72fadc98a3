// The cells of the symbols' picture as the terminal shows them: what libchafa made of a cell
// (its look), the cursor moves and colour changes that write looks into a frame in few bytes,
// and the sequences made by hand for them.
#pragma once

#include <chafa.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace terminal {

// What libchafa made of one cell: its symbol and its colours in the canvas's own form (packed
// RGB in 24-bit colour, palette indices otherwise).
struct CellLook {
  gunichar symbol;
  gint foreground;
  gint background;
  bool operator==(const CellLook&) const = default;
};

// The symbols whose look shows one colour only: a blank its background, a full block its
// foreground.
constexpr gunichar blank_symbol = 0x20;
constexpr gunichar full_block_symbol = 0x2588;
// The symbol of a cell whose look on the terminal is not known (after a clear): no look has it.
constexpr gunichar unknown_symbol = 0;

// Writes `number` (not negative) in decimal at `at`; gives back the end. Sequences are made by
// hand: a frame has tens of them, each a printf-style format would parse anew.
inline char* put_decimal(char* at, int number) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Writes ESC [ then `first`, and `second` after a ';' when it is given, then `final`.
inline char* put_sequence(char* at, int first, std::optional<int> second, char final) {
  *at++ = '\x1b';
  *at++ = '[';
  at = put_decimal(at, first);
  if (second) {
    *at++ = ';';
    at = put_decimal(at, *second);
  }
  *at++ = final;
  return at;
}

// Room for the longest sequence put_sequence writes.
constexpr std::size_t longest_sequence = 32;

inline void append_cursor_to(std::string& out, int row, int column) {
  char text[longest_sequence];
  out.append(text, put_sequence(text, row + 1, column + 1, 'H'));
}

// Writes cells' looks into a frame in few bytes, for the terminal multiplexer or emulator
// parses every one: the cursor is moved only where a cell is not where the last one left it,
// by the shorter of an absolute move and a move forward along the row; a colour is set only
// when the cell shows it (a blank shows only its background, a full block only its
// foreground) and it differs from the one in effect, and then in the shortest sequence that
// sets what is needed. The sequences are those of the terminal's description, as libchafa's
// printing uses them; colours are in the canvas's form (packed RGB in 24-bit colour, palette
// pens otherwise).
class CellWriter {
 public:
  // The cursor's place and the colours in effect, as far as they are known.
  struct State {
    std::optional<std::pair<int, int>> cursor;  // row, column
    std::optional<gint> foreground, background;
  };

  // `mode` is one in which every cell has colours of its own (not FGBG).
  void configure(const ChafaTermInfo* info, ChafaCanvasMode mode, int terminal_columns) {
    info_ = info;
    mode_ = mode;
    terminal_columns_ = terminal_columns;
  }

  // Where the terminal stands after the cursor was sent home with the colours reset.
  void at_home_with_colours_reset() { state_ = State{std::pair{0, 0}, {}, {}}; }
  // After writing that moved the cursor elsewhere with the colours reset (the border).
  void cursor_unknown_with_colours_reset() { state_ = State{}; }

  const State& state() const { return state_; }
  void restore(const State& state) { state_ = state; }

  // Writes `look` into the cell at (`row`, `column`) of the terminal.
  void put(std::string& out, int row, int column, const CellLook& look) {
    move_to(out, row, column);
    set_colours(out, look);
    char text[8];
    out.append(text, static_cast<std::size_t>(g_unichar_to_utf8(look.symbol, text)));
    // After the last column the cursor waits at the margin, where moves relative to it differ
    // between terminals: the next cell is found by an absolute move.
    if (column + 1 < terminal_columns_)
      state_.cursor = std::pair{row, column + 1};
    else
      state_.cursor.reset();
  }

 private:
  // Writes the move at `text`; gives back its end.
  char* move_text(char* text, int row, int column) const {
    if (state_.cursor && *state_.cursor == std::pair{row, column}) return text;
    char* const absolute_end = column == 0 ? put_sequence(text, row + 1, std::nullopt, 'H')
                                           : put_sequence(text, row + 1, column + 1, 'H');
    if (state_.cursor && state_.cursor->first == row && state_.cursor->second < column) {
      const int forward = column - state_.cursor->second;
      char along[longest_sequence];
      char* along_end = along;
      if (forward == 1) {
        along_end = std::copy_n("\x1b[C", 3, along);
      } else {
        along_end = put_sequence(along, forward, std::nullopt, 'C');
      }
      if (along_end - along < absolute_end - text) return std::copy(along, along_end, text);
    }
    return absolute_end;
  }

  void move_to(std::string& out, int row, int column) {
    char text[longest_sequence];
    out.append(text, move_text(text, row, column));
  }

  void set_colours(std::string& out, const CellLook& look) {
    const bool foreground_shows = look.symbol != blank_symbol;
    const bool background_shows = look.symbol != full_block_symbol;
    const bool set_foreground = foreground_shows && state_.foreground != look.foreground;
    const bool set_background = background_shows && state_.background != look.background;
    if (!set_foreground && !set_background) return;
    gchar text[CHAFA_TERM_SEQ_LENGTH_MAX];
    gchar* end = text;
    const auto rgb = [](gint packed, int shift) {
      return static_cast<guint8>((static_cast<guint32>(packed) >> shift) & 0xff);
    };
    const auto pen = [](gint value) { return static_cast<guint8>(value); };
    const gint f = look.foreground, b = look.background;
    if (mode_ == CHAFA_CANVAS_MODE_TRUECOLOR) {
      if (set_foreground && set_background)
        end = chafa_term_info_emit_set_color_fgbg_direct(
            info_, text, rgb(f, 16), rgb(f, 8), rgb(f, 0), rgb(b, 16), rgb(b, 8), rgb(b, 0));
      else if (set_foreground)
        end =
            chafa_term_info_emit_set_color_fg_direct(info_, text, rgb(f, 16), rgb(f, 8), rgb(f, 0));
      else
        end =
            chafa_term_info_emit_set_color_bg_direct(info_, text, rgb(b, 16), rgb(b, 8), rgb(b, 0));
    } else {
      const PenSequences& pens =
          mode_ == CHAFA_CANVAS_MODE_INDEXED_256 || mode_ == CHAFA_CANVAS_MODE_INDEXED_240
              ? pens_of_256
              : pens_of_16;
      if (set_foreground && set_background)
        end = pens.both(info_, text, pen(f), pen(b));
      else if (set_foreground)
        end = pens.foreground(info_, text, pen(f));
      else
        end = pens.background(info_, text, pen(b));
    }
    out.append(text, static_cast<std::size_t>(end - text));
    if (set_foreground) state_.foreground = f;
    if (set_background) state_.background = b;
  }

  // The sequences that set palette pens, in 256 colours and in 16.
  struct PenSequences {
    gchar* (*both)(const ChafaTermInfo*, gchar*, guint8, guint8);
    gchar* (*foreground)(const ChafaTermInfo*, gchar*, guint8);
    gchar* (*background)(const ChafaTermInfo*, gchar*, guint8);
  };
  static constexpr PenSequences pens_of_256{chafa_term_info_emit_set_color_fgbg_256,
                                            chafa_term_info_emit_set_color_fg_256,
                                            chafa_term_info_emit_set_color_bg_256};
  static constexpr PenSequences pens_of_16{chafa_term_info_emit_set_color_fgbg_16,
                                           chafa_term_info_emit_set_color_fg_16,
                                           chafa_term_info_emit_set_color_bg_16};

  const ChafaTermInfo* info_ = nullptr;
  ChafaCanvasMode mode_ = CHAFA_CANVAS_MODE_TRUECOLOR;
  int terminal_columns_ = 0;
  State state_;
};

}  // namespace terminal
