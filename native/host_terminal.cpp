// The terminal host: shows the screen in the terminal on standard output with libchafa, and
// takes keys from the terminal on standard input as the text mode does.
//
// The picture takes the best form the terminal offers: kitty, sixel or iTerm2 images where the
// terminal has them, otherwise Unicode block symbols in 24-bit colour (fewer colours only on a
// terminal known to lack them). It fills the largest 4:3 rectangle of cells that fits, centred,
// and is fitted anew when the terminal is resized; the cells around it are painted black, as a
// monitor's border, whenever the whole picture is drawn anew. Each frame is written in one
// write, starting from the cursor's home, on the alternate screen with the cursor hidden.
//
// However the program ends - closing graphics, exit, any ending signal or a crash - the
// terminal is put back: colours reset, cursor shown, alternate screen left, echo and line mode
// back, by a restore action registered with the endings (services/endings.h), which use only write
// and tcsetattr. Ctrl-Z puts the terminal back the same way before the program stops; when the
// shell continues it the picture comes back, fitted and drawn anew. A terminal that is gone (writes
// fail with EIO, its other side hung up) ends the run as a hang-up does.
#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/text_keyboard.h"
#include "native/hosts.h"
#include "native/look_cache.h"
#include "pc/settings.h"
#include "services/endings.h"

namespace pc {
namespace {

// ---- what the terminal is sent ------------------------------------------------------------

constexpr std::string_view enter_display_sequence = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr std::string_view cursor_home = "\x1b[H";
constexpr std::string_view clear_screen = "\x1b[0m\x1b[2J";
constexpr std::string_view reset_colours = "\x1b[0m";
// Black backgrounds for the border: pure black in 24-bit colour and in the 256 colours' cube
// (colour 0 is whatever the terminal's theme calls black), the first colour of 16.
constexpr std::string_view black_in_true_colour = "\x1b[48;2;0;0;0m";
constexpr std::string_view black_in_256_colours = "\x1b[48;5;16m";
constexpr std::string_view black_in_16_colours = "\x1b[40m";
// Ends whatever sequence a frame cut short by a signal left open (ESC \ is the string
// terminator; inside a control sequence the ESC starts afresh), then puts the terminal back.
constexpr std::string_view end_open_sequence = "\x1b\\";
constexpr std::string_view leave_display_sequence = "\x1b\\\x1b[0m\x1b[?25h\x1b[?1049l";
// Kitty keeps every image it was sent; each frame removes the pictures before drawing anew.
constexpr std::string_view kitty_delete_images = "\x1b_Ga=d,d=A\x1b\\";

// ---- state the restore action sees --------------------------------------------------------

volatile std::sig_atomic_t g_display_shown = 0;  // the alternate screen is in use
// The terminal on standard output, opened anew for the display's own use in non-blocking mode
// (the mode of standard output itself, shared with the shell, is left alone): a frame never
// blocks in write(2), so a terminal whose output is stopped holds off nothing but the frame.
// Standard output itself where the terminal cannot be opened anew.
int g_terminal = STDOUT_FILENO;

void open_terminal_output() {
  if (g_terminal != STDOUT_FILENO) return;
  const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0 && isatty(fd))
    g_terminal = fd;
  else if (fd >= 0)
    ::close(fd);
}

// Puts the terminal back; async-signal-safe, and quick even when the terminal takes nothing.
void leave_display() {
  if (g_display_shown == 0) return;
  g_display_shown = 0;
  services::endings::write_before_deadline(g_terminal, leave_display_sequence.data(),
                                           leave_display_sequence.size());
  services::endings::restore_terminal_mode();
}

// How long a frame waits for a terminal that takes none of it before it is given up.
constexpr int frame_stall_milliseconds = 1000;

enum class FrameWritten { whole, cut, terminal_gone };

// Writes a frame. It is cut short when the terminal takes nothing for a while (output
// stopped) or the display was left meanwhile (a stop); a signal ends the run in the middle of
// it as anywhere else.
FrameWritten write_frame(std::string_view out) {
  while (!out.empty()) {
    if (g_display_shown == 0) return FrameWritten::cut;
    const ssize_t written = ::write(g_terminal, out.data(), out.size());
    if (written > 0) {
      out.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN)
      return errno == EIO ? FrameWritten::terminal_gone : FrameWritten::cut;
    pollfd room{g_terminal, POLLOUT, 0};
    const int ready = ::poll(&room, 1, frame_stall_milliseconds);
    if (ready == 0) return FrameWritten::cut;
    if (ready > 0 && (room.revents & (POLLERR | POLLHUP)) != 0) return FrameWritten::terminal_gone;
  }
  return FrameWritten::whole;
}

// ---- choosing the picture's form ----------------------------------------------------------

bool environment_has(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool environment_is(const char* name, std::string_view expected) {
  const char* value = std::getenv(name);
  return value != nullptr && expected == value;
}

// The image protocols in order of preference, each known by a sequence the terminal has.
struct PixelProtocol {
  ChafaTermSeq sequence;
  ChafaPixelMode mode;
};
constexpr std::array pixel_protocols{
    PixelProtocol{CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, CHAFA_PIXEL_MODE_KITTY},
    PixelProtocol{CHAFA_TERM_SEQ_BEGIN_SIXELS, CHAFA_PIXEL_MODE_SIXELS},
    PixelProtocol{CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE, CHAFA_PIXEL_MODE_ITERM2},
};

// A terminal multiplexer (tmux, screen) sits between the program and the terminal.
bool inside_multiplexer() {
  return environment_has("TMUX") || environment_has("STY");
}

ChafaPixelMode choose_pixel_mode(const ChafaTermInfo* info) {
  // A multiplexer passes no images through, whatever terminal it runs in.
  if (inside_multiplexer()) return CHAFA_PIXEL_MODE_SYMBOLS;
  for (const PixelProtocol& protocol : pixel_protocols)
    if (chafa_term_info_have_seq(info, protocol.sequence)) return protocol.mode;
  return CHAFA_PIXEL_MODE_SYMBOLS;
}

ChafaCanvasMode choose_canvas_mode(const ChafaTermInfo* info) {
  if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  // tmux takes 24-bit colours and translates them for the terminal it runs in.
  if (environment_is("COLORTERM", "truecolor") || environment_is("COLORTERM", "24bit") ||
      environment_has("TMUX"))
    return CHAFA_CANVAS_MODE_TRUECOLOR;
  if (!chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
    return chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)
               ? CHAFA_CANVAS_MODE_INDEXED_16
               : CHAFA_CANVAS_MODE_FGBG;
  // GNU screen is known to stop at 256 colours.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term).starts_with("screen"))
    return CHAFA_CANVAS_MODE_INDEXED_256;
  // The terminal is one detection knows nothing particular about: nearly every terminal in use
  // shows 24-bit colour.
  return CHAFA_CANVAS_MODE_TRUECOLOR;
}

// The 24-bit colour sequences, for terminals chosen to get them whose description lacks them.
struct ColourSequence {
  ChafaTermSeq sequence;
  const char* text;  // chafa's form: %1... are the arguments
};
constexpr std::array direct_colour_sequences{
    ColourSequence{CHAFA_TERM_SEQ_SET_COLOR_FG_DIRECT, "\x1b[38;2;%1;%2;%3m"},
    ColourSequence{CHAFA_TERM_SEQ_SET_COLOR_BG_DIRECT, "\x1b[48;2;%1;%2;%3m"},
    ColourSequence{CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT, "\x1b[38;2;%1;%2;%3;48;2;%4;%5;%6m"},
};

void add_direct_colours(ChafaTermInfo* info) {
  for (const ColourSequence& colour : direct_colour_sequences)
    if (!chafa_term_info_have_seq(info, colour.sequence))
      chafa_term_info_set_seq(info, colour.sequence, colour.text, nullptr);
}

// How long the terminal has to answer the device-attributes query: terminals answer at once,
// and a remote one has a round trip to make.
constexpr std::chrono::milliseconds answer_wait{250};
// The device attribute that says a terminal draws sixels (xterm -ti vt340, mlterm, foot ...).
constexpr int sixel_attribute = 4;

// Terminals whose TERM says they draw no images, so they are not asked: the Linux console (which
// would print a query it does not know as text) and the multiplexers, also where their own
// variables did not come along (over SSH).
constexpr std::array<std::string_view, 3> terms_without_images{"linux", "screen", "tmux"};

bool named_without_images() {
  const char* term = std::getenv("TERM");
  if (term == nullptr) return false;
  const std::string_view name(term);
  for (std::string_view without : terms_without_images)
    if (name == without || name.starts_with(std::string(without) + "-") ||
        name.starts_with(std::string(without) + "."))
      return true;
  return false;
}

// The image protocol a terminal says it has, when the environment did not say.
std::optional<ChafaPixelMode> answered_pixel_mode() {
  const auto answers = linux_platform::text_keyboard::ask_graphics(answer_wait);
  if (!answers) return std::nullopt;
  if (answers->kitty_images) return CHAFA_PIXEL_MODE_KITTY;
  if (std::find(answers->attributes.begin(), answers->attributes.end(), sixel_attribute) !=
      answers->attributes.end())
    return CHAFA_PIXEL_MODE_SIXELS;
  return std::nullopt;
}

// The sequences of each image protocol, taken from chafa's description of a terminal known to
// have it, for a terminal whose own description lacks them.
struct ProtocolSequences {
  ChafaPixelMode mode;
  const char* term;  // a terminal chafa's database gives the sequences for
  std::array<ChafaTermSeq, 4> sequences;
  std::size_t count;
};
constexpr std::array protocol_sequences{
    ProtocolSequences{CHAFA_PIXEL_MODE_SIXELS,
                      "mlterm",
                      {CHAFA_TERM_SEQ_BEGIN_SIXELS, CHAFA_TERM_SEQ_END_SIXELS},
                      2},
    ProtocolSequences{
        CHAFA_PIXEL_MODE_KITTY,
        "xterm-kitty",
        {CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1, CHAFA_TERM_SEQ_END_KITTY_IMAGE,
         CHAFA_TERM_SEQ_BEGIN_KITTY_IMAGE_CHUNK, CHAFA_TERM_SEQ_END_KITTY_IMAGE_CHUNK},
        4},
};

void add_protocol_sequences(ChafaTermInfo* info, ChafaPixelMode mode) {
  for (const ProtocolSequences& protocol : protocol_sequences) {
    if (protocol.mode != mode) continue;
    std::string term = std::string("TERM=") + protocol.term;
    gchar* environment[] = {term.data(), nullptr};
    ChafaTermInfo* known = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    for (std::size_t i = 0; i < protocol.count; ++i) {
      const ChafaTermSeq sequence = protocol.sequences[i];
      if (!chafa_term_info_have_seq(info, sequence) && chafa_term_info_have_seq(known, sequence))
        chafa_term_info_set_seq(info, sequence, chafa_term_info_get_seq(known, sequence), nullptr);
    }
    chafa_term_info_unref(known);
  }
}

ChafaTermInfo* detect_terminal() {
  gchar** environment = g_get_environ();
  ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), environment);
  g_strfreev(environment);
  return info;
}

// ---- fitting the picture ------------------------------------------------------------------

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
TerminalSize validated_size(const winsize& reported) {
  TerminalSize size;
  if (reported.ws_col == 0 || reported.ws_row == 0) return size;
  size.columns = std::min<int>(reported.ws_col, most_reported_columns);
  size.rows = std::min<int>(reported.ws_row, most_reported_rows);
  const int cell_width = reported.ws_xpixel / reported.ws_col;
  const int cell_height = reported.ws_ypixel / reported.ws_row;
  const auto plausible = [](int pixels) {
    return pixels >= fewest_cell_pixels && pixels <= most_cell_pixels;
  };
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

// The largest 4:3 rectangle of cells that fits in the terminal and in `column_limit` x
// `row_limit`, centred. `rows_free_below` rows at the bottom stay unused (an image reaching the
// last row would scroll the terminal).
CellArea fit_picture(const TerminalSize& size, int rows_free_below, int column_limit,
                     int row_limit) {
  const int usable_rows = std::max(1, size.rows - rows_free_below);
  const int columns_room = std::max(1, std::min(size.columns, column_limit));
  const int rows_room = std::max(1, std::min(usable_rows, row_limit));
  // 4:3 in pixels is this many columns per row of cells.
  const double columns_per_row = 4.0 * size.cell_height / (3.0 * size.cell_width);
  CellArea area;
  if (rows_room * columns_per_row <= columns_room) {
    area.rows = rows_room;
    area.columns = static_cast<int>(rows_room * columns_per_row + 0.5);
  } else {
    area.columns = columns_room;
    area.rows = static_cast<int>(columns_room / columns_per_row + 0.5);
  }
  area.columns = std::clamp(area.columns, 1, columns_room);
  area.rows = std::clamp(area.rows, 1, rows_room);
  area.left = (size.columns - area.columns) / 2;
  area.top = (usable_rows - area.rows) / 2;
  return area;
}

// Fills `buffer` with `count` copies of `value`, giving back what a larger fill before took.
template <typename Buffer>
void refill(Buffer& buffer, std::size_t count, typename Buffer::value_type value) {
  buffer.assign(count, value);
  buffer.shrink_to_fit();
}

// Writes `number` (not negative) in decimal at `at`; gives back the end. Sequences are made by
// hand: a frame has tens of them, each a printf-style format would parse anew.
char* put_decimal(char* at, int number) {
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
char* put_sequence(char* at, int first, std::optional<int> second, char final) {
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

void append_cursor_to(std::string& out, int row, int column) {
  char text[longest_sequence];
  out.append(text, put_sequence(text, row + 1, column + 1, 'H'));
}

// Chafa matches symbols against 8 x 8 pixels of each cell.
constexpr int cell_pixels = 8;
// The picture's scaled pixels are at most this many times the screen's, each way: beyond, a
// cell gets fewer of them (nearest-neighbour widened to chafa's 8 x 8 when it is drawn), so
// the cost follows the screen's resolution, not the terminal's cell count.
constexpr int most_scaled_per_source_pixel = 2;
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

// Changed runs of cells this close together in a row are printed by libchafa as one: moving the
// cursor costs about as much as printing the cells between.
constexpr int run_gap = 2;

// For each of `scaled` pixels, the first and one-past-last of `source` pixels it averages. Every
// source pixel belongs to exactly one range, so a one-pixel line never falls between two.
struct SourceSpans {
  std::vector<int> first, end;
};

SourceSpans spans(int source, int scaled) {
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

ChafaCanvas* new_canvas(int columns, int rows, const TerminalSize& size, ChafaPixelMode pixels,
                        ChafaCanvasMode colours) {
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  chafa_canvas_config_set_geometry(config, columns, rows);
  chafa_canvas_config_set_cell_geometry(config, size.cell_width, size.cell_height);
  chafa_canvas_config_set_pixel_mode(config, pixels);
  chafa_canvas_config_set_canvas_mode(config, colours);
  // Contrast stretching looks at the whole image; off, a run of cells is drawn exactly as it
  // would be inside the full picture.
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  // Line art on a black ground is matched about as well with a short search for each cell's
  // symbol, at a fraction of the cost of the default one.
  chafa_canvas_config_set_work_factor(config, 0.1f);
  if (pixels == CHAFA_PIXEL_MODE_SYMBOLS) {
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                              CHAFA_SYMBOL_TAG_SPACE));
    // A wide symbol would take two cells and shift the rest of its row.
    chafa_symbol_map_remove_by_tags(symbols, CHAFA_SYMBOL_TAG_WIDE);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_symbol_map_unref(symbols);
  }
  ChafaCanvas* canvas = chafa_canvas_new(config);
  chafa_canvas_config_unref(config);
  return canvas;
}

// What libchafa made of one cell: its symbol and its colours in the canvas's own form (packed
// RGB in 24-bit colour, palette indices otherwise).
struct CellLook {
  gunichar symbol;
  gint foreground;
  gint background;
  bool operator==(const CellLook&) const = default;
};

// A generation of the cache: twice the cells of a 100 x 40 picture, at about 220 bytes each
// (1.7 MB, two generations 3.4 MB). Line art shows far fewer different cells than that at a
// time, and meets many of them again tens of seconds later.
constexpr std::size_t most_cached_cells = 1 << 13;
constexpr gunichar blank_symbol = 0x20;
constexpr gunichar full_block_symbol = 0x2588;
// The symbol of a cell whose look on the terminal is not known (after a clear): no look has it.
constexpr gunichar unknown_symbol = 0;
// Unchanged cells between two changed ones on a row are written again, rather than moved past,
// when they are at most this many and that is shorter.
constexpr int most_cells_written_over = 4;

// The cache of looks, by a cell's scaled pixels: their colours, row by row.
using CellLookCache = LookCache<cell_pixels * cell_pixels * 3, CellLook>;
using CellKey = CellLookCache::Key;

bool g_check_cell_cache = false;
bool g_print_runs_with_chafa = false;
TerminalCacheCounts g_cache_counts;

// ---- writing cells ------------------------------------------------------------------------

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

  // The bytes of the move from the cursor to (`row`, `column`).
  std::size_t move_length(int row, int column) const {
    char text[longest_sequence];
    return static_cast<std::size_t>(move_text(text, row, column) - text);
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
    } else if (mode_ == CHAFA_CANVAS_MODE_INDEXED_256 || mode_ == CHAFA_CANVAS_MODE_INDEXED_240) {
      if (set_foreground && set_background)
        end = chafa_term_info_emit_set_color_fgbg_256(info_, text, pen(f), pen(b));
      else if (set_foreground)
        end = chafa_term_info_emit_set_color_fg_256(info_, text, pen(f));
      else
        end = chafa_term_info_emit_set_color_bg_256(info_, text, pen(b));
    } else {
      if (set_foreground && set_background)
        end = chafa_term_info_emit_set_color_fgbg_16(info_, text, pen(f), pen(b));
      else if (set_foreground)
        end = chafa_term_info_emit_set_color_fg_16(info_, text, pen(f));
      else
        end = chafa_term_info_emit_set_color_bg_16(info_, text, pen(b));
    }
    out.append(text, static_cast<std::size_t>(end - text));
    if (set_foreground) state_.foreground = f;
    if (set_background) state_.background = b;
  }

  const ChafaTermInfo* info_ = nullptr;
  ChafaCanvasMode mode_ = CHAFA_CANVAS_MODE_TRUECOLOR;
  int terminal_columns_ = 0;
  State state_;
};

// ---- the host -------------------------------------------------------------------------------

// In symbols, the screen is kept scaled to 8 x 8 pixels a cell (fewer on a terminal of far more
// cells than the screen has pixels) and only the cells whose pixels changed are drawn again:
// each from the look libchafa gave a cell of the same pixels before, or matched by libchafa,
// and written by the cell writer where the terminal does not show that look already (libchafa
// prints runs of them itself only where cells have no colours of their own). This costs a small
// part of drawing the whole picture. Sixel and iTerm2 images are sent whole, kitty's only where
// they changed.
class TerminalHost final : public Host {
 public:
  TerminalHost()
      : term_info_(detect_terminal()),
        pixel_mode_(choose_pixel_mode(term_info_)),
        canvas_mode_(choose_canvas_mode(term_info_)) {
    // Chafa works on this thread only: a run of cells is too little work to share (chafa would
    // start threads for each one), and an image then takes the time its wait below measures.
    chafa_set_n_threads(1);
    if (canvas_mode_ == CHAFA_CANVAS_MODE_TRUECOLOR) add_direct_colours(term_info_);
    // Taken now, before anything has changed the terminal's mode.
    services::endings::save_terminal_mode();
    open_terminal_output();
    // Where the environment names no terminal with images, the terminal itself is asked.
    if (symbols() && !inside_multiplexer() && !named_without_images()) {
      if (const auto answered = answered_pixel_mode()) {
        pixel_mode_ = *answered;
        add_protocol_sequences(term_info_, pixel_mode_);
      }
    }
    services::endings::add_restore_action(leave_display,
                                          services::endings::When::ending_or_stopping);
  }

  ~TerminalHost() override {
    close();
    chafa_term_info_unref(term_info_);
  }

  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Each frame draws the changed cells again, matching against the symbols only those of
  // pixels not seen before. The terminal's own work follows the frames written more than their
  // bytes (tmux wakes two to four times for each, whatever it holds), so its frame rate is the
  // machine's setting as a terminal has it, lower than a window's.
  std::chrono::nanoseconds open(const ScreenView& screen, std::string_view) override {
    if (open_) close();
    open_ = true;
    screen_ = screen;
    enter_display();
    return frame_period(settings_for_host(), Display::terminal);
  }

  void present(const Update& update) override {
    if (!open_) return;
    const bool new_screen =
        screen_.width != source_width_ || screen_.height != source_height_ || update.whole;
    if (new_screen || services::endings::take_resized()) {
      source_width_ = screen_.width;
      source_height_ = screen_.height;
      fit();
      take(bounds());
    } else {
      for (const Rect& part : update.parts) take(part);
    }
    if (!symbols() && Clock::now() < next_image_) {
      image_pending_ = true;  // drawn by poll_keys once the terminal has had its rest
      return;
    }
    draw();
  }

  TimePoint now() override { return Clock::now(); }

  // Sleeps in poll(2) on the keyboard, so a key (or a resize) wakes the program at once and the
  // host's processor idles meanwhile.
  void sleep_until(TimePoint deadline) override {
    // An image held back to give the terminal its rest is due before a long sleep ends.
    if (image_pending_ && next_image_ < deadline) deadline = std::max(next_image_, Clock::now());
    linux_platform::text_keyboard::wait_for_key(deadline);
  }

  KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    if (open_ && services::endings::take_continued()) enter_display();  // back from a stop
    if (open_ && services::endings::take_resized()) {
      // The whole picture again, fitted to the new size.
      fit();
      take(bounds());
      draw();
    } else if (open_ && image_pending_ && Clock::now() >= next_image_) {
      draw();
    }
    const KeyState state = linux_platform::text_keyboard::poll_keys(pending_keys_);
    keys.insert(keys.end(), pending_keys_.begin(), pending_keys_.end());
    pending_keys_.clear();
    return state;
  }

  void write_text(std::string_view text) override {
    linux_platform::text_keyboard::write_text(text);
  }

  void close() override {
    if (!open_) return;
    open_ = false;
    if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY)
      services::endings::write_before_deadline(g_terminal, kitty_delete_images.data(),
                                               kitty_delete_images.size());
    leave_display();
    linux_platform::text_keyboard::restore();
    release_canvases();
    image_pending_ = false;
    screen_ = {};
    source_width_ = source_height_ = 0;
  }

 private:
  // A stretch of changed cells on a picture row, and how many of them had a known look.
  struct ChangedRun {
    int row, column, width, from_cache;
  };

  bool symbols() const { return pixel_mode_ == CHAFA_PIXEL_MODE_SYMBOLS; }
  Rect bounds() const { return {0, 0, screen_.width - 1, screen_.height - 1}; }
  const std::uint8_t* row(int y) const {
    return screen_.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(screen_.width);
  }
  const ShownColours& colours() const { return *screen_.colours; }

  // Takes the terminal for the picture: raw keys at once (so keys typed while it shows are not
  // echoed over it), the alternate screen cleared, the cursor hidden; the next frame or poll
  // fits the whole picture anew.
  void enter_display() {
    linux_platform::text_keyboard::poll_keys(pending_keys_);
    g_display_shown = 1;
    send(enter_display_sequence);
    services::endings::note_resized();
  }

  // Sends `out`; what a terminal that stopped taking it misses is all drawn again once it takes
  // frames again, and a terminal that is gone ends the run.
  void send(std::string_view out) {
    switch (write_frame(out)) {
      case FrameWritten::whole:
        return;
      case FrameWritten::terminal_gone:
        services::endings::end_as_hang_up();
      case FrameWritten::cut:
        frame_cut_ = true;
        services::endings::note_resized();
        return;
    }
  }

  void release_canvases() {
    for (ChafaCanvas*& canvas : row_canvases_)
      if (canvas != nullptr) chafa_canvas_unref(canvas);
    row_canvases_.clear();
    if (image_canvas_ != nullptr) chafa_canvas_unref(image_canvas_);
    image_canvas_ = nullptr;
  }

  // Fits the picture to the terminal's size (after a resize, or for a new screen) and marks all
  // of it to be drawn on a cleared terminal.
  void fit() {
    services::endings::take_resized();
    size_ = terminal_size();
    clear_next_ = true;
    kitty_image_shown_ = false;
    release_canvases();
    frame_.clear();
    frame_.shrink_to_fit();
    if (symbols()) {
      // At most a cell for each pixel of the screen: more cells show nothing more.
      area_ = fit_picture(size_, 0, source_width_, source_height_);
      const auto block = [](int source, int cells) {
        return std::clamp(most_scaled_per_source_pixel * source / cells, 1, cell_pixels);
      };
      const int block_width = block(source_width_, area_.columns);
      const int block_height = block(source_height_, area_.rows);
      if (block_width != block_width_ || block_height != block_height_ ||
          size_.cell_width != cached_cell_width_ || size_.cell_height != cached_cell_height_) {
        cell_cache_.clear();
        blank_look_.reset();
        cached_cell_width_ = size_.cell_width;
        cached_cell_height_ = size_.cell_height;
      }
      block_width_ = block_width;
      block_height_ = block_height;
      scaled_width_ = area_.columns * block_width_;
      scaled_height_ = area_.rows * block_height_;
      refill(scaled_, static_cast<std::size_t>(scaled_width_) * scaled_height_ * 4, 255);
      column_spans_ = spans(source_width_, scaled_width_);
      row_spans_ = spans(source_height_, scaled_height_);
      refill(row_canvases_, static_cast<std::size_t>(area_.columns) + 1, nullptr);
      refill(canvas_drawn_, static_cast<std::size_t>(area_.columns) + 1, false);
      refill(dirty_, static_cast<std::size_t>(area_.columns) * area_.rows, 1);
      refill(shown_, static_cast<std::size_t>(area_.columns) * area_.rows,
             CellLook{unknown_symbol, 0, 0});
      refill(looks_, static_cast<std::size_t>(area_.columns) * area_.rows,
             CellLook{unknown_symbol, 0, 0});
      cells_.configure(term_info_, canvas_mode_, size_.columns);
      refill(blank_, static_cast<std::size_t>(area_.columns) * scaled_height_, 0);
      refill(taken_, static_cast<std::size_t>(source_width_) * source_height_, 0);
      take_all_anew_ = true;
      refill(chunks_to_set_, static_cast<std::size_t>(area_.columns), 0);
    } else {
      TerminalSize image_cells = size_;
      if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) {
        area_ = fit_picture(size_, 1, most_reported_columns, most_reported_rows);
        // Kitty scales an image to the cells it is told to fill: the screen's own resolution
        // is enough, and far less to send than the terminal's pixels.
        image_cells.cell_width = (source_width_ + area_.columns - 1) / area_.columns;
        image_cells.cell_height = (source_height_ + area_.rows - 1) / area_.rows;
      } else {
        // Sixel and iTerm2 images are made at the terminal's own pixels: at most twice the
        // screen's resolution each way, in fewer cells on a terminal of more pixels.
        area_ =
            fit_picture(size_, 1, most_scaled_per_source_pixel * source_width_ / size_.cell_width,
                        most_scaled_per_source_pixel * source_height_ / size_.cell_height);
      }
      refill(rgba_, static_cast<std::size_t>(source_width_) * source_height_ * 4, 255);
      image_canvas_ = new_canvas(area_.columns, area_.rows, image_cells, pixel_mode_, canvas_mode_);
    }
  }

  // Takes the screen's pixels in `changed` (colour numbers) into the picture's pixels.
  void take(const Rect& changed) {
    const Rect area = intersect(changed, bounds());
    if (area.empty()) return;
    if (symbols())
      take_scaled(area);
    else
      take_full(area);
  }

  void take_full(const Rect& area) {
    kitty_changed_ = unite(kitty_changed_, area);
    for (int y = area.top; y <= area.bottom; ++y) {
      const std::uint8_t* source = row(y);
      std::uint8_t* target =
          rgba_.data() + (static_cast<std::size_t>(y) * source_width_ + area.left) * 4;
      for (int x = area.left; x <= area.right; ++x, target += 4) {
        const Rgb& colour = colours()[source[x] & 15];
        target[0] = colour.r;
        target[1] = colour.g;
        target[2] = colour.b;
      }
    }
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
  void take_scaled(const Rect& area) {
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
    const ShownColours palette = colours();
    const Rgb background = palette[0];
    const std::uint8_t* const pixels = screen_.pixels;
    std::uint8_t* const taken = taken_.data();
    const std::uint8_t* const pixels_end =
        pixels + static_cast<std::size_t>(screen_.width) * static_cast<std::size_t>(screen_.height);
    const bool all_anew = take_all_anew_;
    const auto stride = static_cast<std::size_t>(screen_.width);
    const int* const column_first = column_spans_.first.data();
    const int* const column_end = column_spans_.end.data();
    const int* const row_first = row_spans_.first.data();
    const int* const row_end = row_spans_.end.data();
    std::uint8_t* const scaled = scaled_.data();
    std::uint8_t* const dirty = dirty_.data();
    // Which cell-wide pieces of scaled rows hold the background colour only, valid while that
    // colour stays the same.
    if (!(background == blank_background_)) {
      std::fill(blank_.begin(), blank_.end(), 0);
      blank_background_ = background;
      blank_look_.reset();
    }
    std::uint8_t* const blank_pieces = blank_.data();
    const auto scaled_width = static_cast<std::size_t>(scaled_width_);
    const auto columns = static_cast<std::size_t>(area_.columns);
    const int block_width = block_width_;
    const int block_height = block_height_;
    int* const chunks_to_set = chunks_to_set_.data();  // a row has at most a chunk per cell
    const auto from_column = static_cast<std::size_t>(column_first[x_begin]);
    const auto end_column = static_cast<std::size_t>(column_end[x_end - 1]);
    for (int y = y_begin; y < y_end; ++y) {
      std::uint8_t* target = scaled + static_cast<std::size_t>(y) * scaled_width * 4;
      std::uint8_t* dirty_row = dirty + static_cast<std::size_t>(y / block_height) * columns;
      std::uint8_t* const blank_row = blank_pieces + static_cast<std::size_t>(y) * columns;
      const std::uint8_t* const first_row =
          pixels + static_cast<std::size_t>(row_first[y]) * stride;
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
        __builtin_prefetch(target + static_cast<std::size_t>(chunk_begin) * 4, 1);
        __builtin_prefetch(target + static_cast<std::size_t>(chunk_end) * 4 - 1, 1);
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
              const Rgb& colour = palette[number];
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
          const Rgb mean = drawn == 0
                               ? background
                               : Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                                     static_cast<std::uint8_t>(b)};
          std::uint8_t* pixel = target + static_cast<std::size_t>(x) * 4;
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
    if (area == bounds()) take_all_anew_ = false;
  }

  ChafaCanvas* row_canvas(int columns) {
    ChafaCanvas*& canvas = row_canvases_[static_cast<std::size_t>(columns)];
    if (canvas == nullptr) canvas = new_canvas(columns, 1, size_, pixel_mode_, canvas_mode_);
    return canvas;
  }

  void append_printed(std::string& out, ChafaCanvas* canvas) {
    GString* printed = chafa_canvas_print(canvas, term_info_);
    out.append(printed->str, printed->len);
    g_string_free(printed, TRUE);
  }

  // The 8 x 8 pixels a cell of each of `width` cells from (`row`, `column`) on, and the bytes
  // from one of their rows to the next: the scaled picture itself where its cells have 8 x 8
  // pixels, else its cells' pixels widened by nearest neighbour, each cell from its own.
  std::pair<const std::uint8_t*, int> run_pixels(int row, int column, int width) {
    const std::uint8_t* first =
        scaled_.data() + (static_cast<std::size_t>(row) * block_height_ * scaled_width_ +
                          static_cast<std::size_t>(column) * block_width_) *
                             4;
    if (block_width_ == cell_pixels && block_height_ == cell_pixels)
      return {first, scaled_width_ * 4};
    const int run_width = width * cell_pixels;
    run_.resize(static_cast<std::size_t>(run_width) * cell_pixels * 4);
    for (int y = 0; y < cell_pixels; ++y) {
      const std::uint8_t* source =
          first + static_cast<std::size_t>(y * block_height_ / cell_pixels) * scaled_width_ * 4;
      std::uint8_t* target = run_.data() + static_cast<std::size_t>(y) * run_width * 4;
      for (int x = 0; x < run_width; ++x) {
        const int cell = x / cell_pixels;
        const int within = x % cell_pixels * block_width_ / cell_pixels;
        std::memcpy(target + static_cast<std::size_t>(x) * 4,
                    source + static_cast<std::size_t>(cell * block_width_ + within) * 4, 4);
      }
    }
    return {run_.data(), run_width * 4};
  }

  // Has chafa draw the `width` cells from (`row`, `column`) on into `canvas`, a canvas of that
  // width.
  void draw_with_chafa(ChafaCanvas* canvas, int row, int column, int width) {
    const auto [pixels, stride] = run_pixels(row, column, width);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels,
                                 width * cell_pixels, cell_pixels, stride);
  }

  // The key of a cell in the cache: its scaled pixels' colours, row by row (zeros after them
  // where a cell has fewer than 8 x 8).
  const CellKey& cell_key(int row, int column) {
    key_.fill(0);
    std::uint8_t* out = key_.data();
    for (int y = 0; y < block_height_; ++y) {
      const std::uint8_t* pixel =
          scaled_.data() + ((static_cast<std::size_t>(row) * block_height_ + y) * scaled_width_ +
                            static_cast<std::size_t>(column) * block_width_) *
                               4;
      for (int x = 0; x < block_width_; ++x, pixel += 4, out += 3) std::memcpy(out, pixel, 3);
    }
    return key_;
  }

  std::size_t cell_index(int row, int column) const {
    return static_cast<std::size_t>(row) * area_.columns + static_cast<std::size_t>(column);
  }

  // The looks of every changed cell, into looks_, and the stretches of changed cells, into
  // changed_runs_. Each cell's look depends on its own pixels alone (nothing looks at the whole
  // picture), so a look libchafa worked out once is taken from the cache for any cell with the
  // same pixels. The cells of pixels not seen before are matched against the symbols by chafa
  // side by side in one canvas, up to a row's width at a time: a call has a fixed cost larger
  // than matching a cell or two, which is what most stretches of them are.
  void find_changed_looks() {
    changed_runs_.clear();
    missing_.clear();
    blank_waiting_.clear();
    bool blank_pending = false;  // a blank cell is among the missing
    for (int row = 0; row < area_.rows; ++row) {
      std::uint8_t* const dirty_row = dirty_.data() + cell_index(row, 0);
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
          if (cell_is_blank(row, column) && (blank_look_ || blank_pending)) {
            if (blank_look_)
              looks_[index] = *blank_look_;
            else
              blank_waiting_.push_back(index);
            ++run.from_cache;
          } else if (const CellLook* look = cell_cache_.find(cell_key(row, column))) {
            looks_[index] = *look;
            ++run.from_cache;
          } else {
            blank_pending = blank_pending || cell_is_blank(row, column);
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
    for (const ChangedRun& run : changed_runs_) {
      if (run.from_cache > 0) {
        g_cache_counts.runs_from_cache += 1;
        g_cache_counts.cells_from_cache += run.from_cache;
      }
      if (g_check_cell_cache) check_against_chafa(run);
    }
  }

  // Has chafa match the cells in missing_ against the symbols, side by side in canvases of
  // powers of two cells (the largest that fits first), and keeps their looks. Making a canvas
  // costs as much as matching hundreds of cells, so a few widths are made once each, not one for
  // every count of new cells a frame happens to have.
  void match_missing_cells() {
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
        if (cell_is_blank(row, column))
          blank_look_ = look;
        else
          remember_look(row, column, look);
      }
      done += count;
    }
    missing_.clear();
  }

  // Has chafa draw `cells` (indices of picture cells) side by side into `canvas`, a canvas of
  // as many cells, each from its own 8 x 8 pixels (its scaled pixels widened by nearest
  // neighbour where it has fewer).
  void draw_cells_with_chafa(ChafaCanvas* canvas, std::span<const std::size_t> cells) {
    const std::size_t row_bytes = cells.size() * cell_pixels * 4;
    run_.resize(row_bytes * cell_pixels);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::size_t row = cells[k] / area_.columns, column = cells[k] % area_.columns;
      const std::uint8_t* const first =
          scaled_.data() + (row * block_height_ * scaled_width_ + column * block_width_) * 4;
      for (int y = 0; y < cell_pixels; ++y) {
        const std::uint8_t* source =
            first + static_cast<std::size_t>(y * block_height_ / cell_pixels) * scaled_width_ * 4;
        std::uint8_t* target = run_.data() + y * row_bytes + k * cell_pixels * 4;
        if (block_width_ == cell_pixels) {
          std::memcpy(target, source, cell_pixels * 4);
          continue;
        }
        for (int x = 0; x < cell_pixels; ++x)
          std::memcpy(target + x * 4, source + (x * block_width_ / cell_pixels) * 4, 4);
      }
    }
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, run_.data(),
                                 static_cast<gint>(cells.size()) * cell_pixels, cell_pixels,
                                 static_cast<gint>(row_bytes));
  }

  // The canvas of a changed run, ready for libchafa to print: every cell is set from its look,
  // so what is printed follows from the looks alone, whether they came from the cache or not.
  ChafaCanvas* run_canvas(const ChangedRun& run) {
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

  // Whether every scaled pixel of a cell is known to show the background colour.
  bool cell_is_blank(int row, int column) const {
    const std::uint8_t* piece = blank_.data() +
                                static_cast<std::size_t>(row) * block_height_ * area_.columns +
                                static_cast<std::size_t>(column);
    for (int y = 0; y < block_height_; ++y, piece += area_.columns)
      if (*piece == 0) return false;
    return true;
  }

  // Looks are kept where cells have colours of their own; without colours chafa draws with
  // inverse video, whose cells depend on their neighbours.
  bool cache_looks() const {
    return canvas_mode_ != CHAFA_CANVAS_MODE_FGBG && canvas_mode_ != CHAFA_CANVAS_MODE_FGBG_BGFG;
  }

  // The look of cell `x` of `canvas`, with the colour that does not show (a blank's foreground,
  // a full block's background; chafa sets those from the cells around) made the one that does.
  static CellLook look_at(ChafaCanvas* canvas, int x) {
    CellLook look{chafa_canvas_get_char_at(canvas, x, 0), 0, 0};
    chafa_canvas_get_raw_colors_at(canvas, x, 0, &look.foreground, &look.background);
    if (look.symbol == blank_symbol) look.foreground = look.background;
    if (look.symbol == full_block_symbol) look.background = look.foreground;
    return look;
  }

  void remember_look(int row, int column, const CellLook& look) {
    cell_cache_.insert(cell_key(row, column), look);
  }

  // Compares the looks a run's cells were given with those chafa gives them drawn afresh.
  void check_against_chafa(const ChangedRun& run) {
    ChafaCanvas* fresh = new_canvas(run.width, 1, size_, pixel_mode_, canvas_mode_);
    draw_with_chafa(fresh, run.row, run.column, run.width);
    g_cache_counts.runs_checked += 1;
    for (int i = 0; i < run.width; ++i) {
      if (!(looks_[cell_index(run.row, run.column + i)] == look_at(fresh, i))) {
        g_cache_counts.mismatches += 1;
        break;
      }
    }
    chafa_canvas_unref(fresh);
  }

  // Appends the changed cells of the picture.
  void append_changed_cells(std::string& out) {
    if (!cache_looks()) {
      for (int row = 0; row < area_.rows; ++row) append_runs_printed_afresh(out, row);
      return;
    }
    find_changed_looks();
    if (g_print_runs_with_chafa) {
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
  void append_runs_printed_afresh(std::string& out, int row) {
    std::uint8_t* dirty_row = dirty_.data() + cell_index(row, 0);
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
  void put_cell(std::string& out, int row, int column, const CellLook& look) {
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

  // The background the border is painted with; none on a terminal without colours.
  std::string_view border_colour() const {
    switch (canvas_mode_) {
      case CHAFA_CANVAS_MODE_TRUECOLOR:
        return black_in_true_colour;
      case CHAFA_CANVAS_MODE_INDEXED_256:
      case CHAFA_CANVAS_MODE_INDEXED_240:
        return black_in_256_colours;
      case CHAFA_CANVAS_MODE_INDEXED_16:
      case CHAFA_CANVAS_MODE_INDEXED_16_8:
      case CHAFA_CANVAS_MODE_INDEXED_8:
        return black_in_16_colours;
      default:
        return {};
    }
  }

  // Paints every cell of the terminal outside the picture black, the rows left free below it
  // too: written as blanks, not left to the terminal's erase, which need not take the colour.
  // The last cell of the last row leaves the cursor waiting at the margin without scrolling.
  void append_border(std::string& out) const {
    const std::string_view colour = border_colour();
    if (colour.empty()) return;
    out += colour;
    const auto paint = [&](int row, int column, int count) {
      if (count <= 0) return;
      append_cursor_to(out, row, column);
      out.append(static_cast<std::size_t>(count), ' ');
    };
    for (int row = 0; row < size_.rows; ++row) {
      if (row < area_.top || row >= area_.top + area_.rows) {
        paint(row, 0, size_.columns);
      } else {
        paint(row, 0, area_.left);
        const int right = area_.left + area_.columns;
        paint(row, right, size_.columns - right);
      }
    }
    out += reset_colours;
  }

  // Sends what changed since the last frame, in one write; after a clear, the border too.
  void draw() {
    const TimePoint started = Clock::now();
    // Kept from frame to frame, so a frame reuses the last one's storage.
    std::string& out = frame_;
    out.assign(cursor_home);
    // A frame cut short may have left a sequence open: it is ended before anything else.
    if (frame_cut_) out.insert(0, end_open_sequence);
    cells_.at_home_with_colours_reset();
    if (clear_next_) {
      out += clear_screen;
      append_border(out);
      cells_.cursor_unknown_with_colours_reset();
    }
    clear_next_ = false;
    if (symbols()) {
      append_changed_cells(out);
    } else {
      image_pending_ = false;
      if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) {
        append_kitty_image(out);
      } else {
        chafa_canvas_draw_all_pixels(image_canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(),
                                     source_width_, source_height_, source_width_ * 4);
        append_cursor_to(out, area_.top, area_.left);
        append_printed(out, image_canvas_);
      }
    }
    if (!frame_cut_ && out.size() == cursor_home.size()) return;  // nothing changed
    frame_cut_ = false;
    out += reset_colours;
    send(out);
    if (!symbols()) {
      // An image costs far more to make and send than symbols; the next one waits twice as
      // long as this one took, so drawing takes at most a third of the time.
      const TimePoint finished = Clock::now();
      next_image_ = finished + 2 * (finished - started);
    }
  }

  // Kitty keeps the picture as one image of the screen's own size, scaled by the terminal to
  // the cells it fills. The first frame (and any after the screen was cleared) sends it whole;
  // later ones send only the rectangle that changed, written over the image's one frame. Each
  // goes as RGB compressed with zlib and base64 in the protocol's chunks.
  void append_kitty_image(std::string& out) {
    const bool whole = !kitty_image_shown_;
    const Rect area = whole ? bounds() : intersect(kitty_changed_, bounds());
    kitty_changed_ = Rect{};
    if (area.empty()) return;
    const auto width = static_cast<std::size_t>(area.width());
    kitty_rgb_.resize(width * static_cast<std::size_t>(area.height()) * 3);
    std::uint8_t* rgb = kitty_rgb_.data();
    for (int y = area.top; y <= area.bottom; ++y) {
      const std::uint8_t* source =
          rgba_.data() + (static_cast<std::size_t>(y) * source_width_ + area.left) * 4;
      for (std::size_t x = 0; x < width; ++x, source += 4, rgb += 3) std::memcpy(rgb, source, 3);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(kitty_rgb_.size()));
    kitty_packed_.resize(packed_size);
    if (compress2(kitty_packed_.data(), &packed_size, kitty_rgb_.data(),
                  static_cast<uLong>(kitty_rgb_.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
      return;
    gchar* encoded = g_base64_encode(kitty_packed_.data(), packed_size);
    const std::string_view text(encoded);
    char control[160];
    if (whole) {
      out += kitty_delete_images;
      append_cursor_to(out, area_.top, area_.left);
      // C=1: the cursor stays where it is; q=2: the terminal answers nothing.
      std::snprintf(control, sizeof control, "a=T,i=%d,q=2,C=1,f=24,o=z,s=%d,v=%d,c=%d,r=%d",
                    kitty_image_id, source_width_, source_height_, area_.columns, area_.rows);
    } else {
      std::snprintf(control, sizeof control, "a=f,i=%d,r=1,q=2,f=24,o=z,x=%d,y=%d,s=%d,v=%d",
                    kitty_image_id, area.left, area.top, area.width(), area.height());
    }
    constexpr std::size_t chunk = 4096;  // the protocol's largest piece of data
    for (std::size_t at = 0; at == 0 || at < text.size(); at += chunk) {
      const bool last = at + chunk >= text.size();
      out += "\x1b_G";
      if (at == 0) {
        out += control;
        out += ',';
      }
      out += last ? "m=0;" : "m=1;";
      out += text.substr(at, chunk);
      out += "\x1b\\";
    }
    g_free(encoded);
    kitty_image_shown_ = true;
  }

  static constexpr int kitty_image_id = 1;
  bool kitty_image_shown_ = false;
  Rect kitty_changed_;
  std::vector<std::uint8_t> kitty_rgb_;
  std::vector<Bytef> kitty_packed_;

  ChafaTermInfo* term_info_;
  ChafaPixelMode pixel_mode_;
  ChafaCanvasMode canvas_mode_;

  bool open_ = false;
  ScreenView screen_;
  int source_width_ = 0;
  int source_height_ = 0;

  TerminalSize size_;
  CellArea area_;
  bool clear_next_ = true;

  // Symbols: the screen at (up to) 8 x 8 pixels a cell, the cells to draw again, and a one-row
  // canvas for each width of run.
  std::vector<std::uint8_t> dirty_;
  int scaled_width_ = 0;
  int scaled_height_ = 0;
  // The scaled pixels of a cell: 8 x 8 but on a terminal of far more cells than the screen
  // has pixels.
  int block_width_ = cell_pixels;
  int block_height_ = cell_pixels;
  int cached_cell_width_ = 0;  // the cell size of the terminal the cached looks were made for
  int cached_cell_height_ = 0;
  std::vector<std::uint8_t> run_;  // a run's cells widened to 8 x 8 pixels each
  // The looks libchafa gave cells, by their pixels; emptied when the cells' size changes.
  CellLookCache cell_cache_{most_cached_cells};
  CellKey key_{};
  std::vector<CellLook> looks_;  // the looks of the picture's cells, as last worked out
  std::vector<ChangedRun> changed_runs_;
  std::vector<std::size_t> missing_;        // the changed cells of pixels the cache does not know
  std::vector<std::size_t> blank_waiting_;  // blank changed cells waiting for the blank's look
  std::vector<bool> canvas_drawn_;          // for each width, whether its row canvas was drawn into
  std::optional<CellLook> blank_look_;      // the look of a cell of background colour only
  std::vector<std::uint8_t> scaled_;
  // The screen's pixels as the scaled picture was last worked out from them.
  std::vector<std::uint8_t> taken_;
  bool take_all_anew_ = true;  // until the whole screen is taken after a fit
  // For each cell-wide piece of each scaled row, 1 when all its pixels are known to be the
  // background colour `blank_background_`.
  std::vector<std::uint8_t> blank_;
  Rgb blank_background_;
  std::vector<int> chunks_to_set_;  // a scaled row's chunks of pixels to set, while taking it
  SourceSpans column_spans_, row_spans_;
  std::vector<ChafaCanvas*> row_canvases_;

  // Images: the screen in RGBA, the canvas of the whole picture, and when the next may be sent.
  std::vector<std::uint8_t> rgba_;
  ChafaCanvas* image_canvas_ = nullptr;
  TimePoint next_image_{};
  bool image_pending_ = false;  // a frame came too soon after the last image

  // What each cell of the picture shows on the terminal, and the writer that keeps track of
  // the cursor and the colours in effect while a frame is made.
  std::vector<CellLook> shown_;
  CellWriter cells_;
  std::string written_over_;  // a frame's cells written again in place of a move, tried apart

  std::vector<std::uint8_t> pending_keys_;
  std::string frame_;       // what the last frame sent
  bool frame_cut_ = false;  // the last frame was not written whole
};

}  // namespace

void check_terminal_cell_cache(bool on) {
  g_check_cell_cache = on;
}

void print_terminal_runs_with_chafa(bool on) {
  g_print_runs_with_chafa = on;
}

TerminalCacheCounts terminal_cache_counts() {
  return g_cache_counts;
}

std::unique_ptr<Host> make_terminal_host() {
  if (!isatty(STDOUT_FILENO))
    throw std::runtime_error("standard output is not a terminal: the screen cannot be drawn there");
  return std::make_unique<TerminalHost>();
}

}  // namespace pc
