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
// back, by a restore action registered with the endings (native/endings.h), which use only write
// and tcsetattr. Ctrl-Z puts the terminal back the same way before the program stops; when the
// shell continues it the picture comes back, fitted and drawn anew. A terminal that is gone (writes
// fail with EIO, its other side hung up) ends the run as a hang-up does.
#include <chafa.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/endings.h"
#include "native/hosts.h"
#include "native/text_keyboard.h"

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
constexpr std::string_view leave_display_sequence = "\x1b\\\x1b[0m\x1b[?25h\x1b[?1049l";
// Kitty keeps every image it was sent; each frame removes the pictures before drawing anew.
constexpr std::string_view kitty_delete_images = "\x1b_Ga=d,d=A\x1b\\";

// ---- state the restore action sees --------------------------------------------------------

volatile std::sig_atomic_t g_display_shown = 0;  // the alternate screen is in use

// Writes all of `text` with write(2) only, so the restore action can use it. False when the
// terminal would take no more (errno says why).
bool write_fully(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(STDOUT_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&out, 1, 100);
        continue;
      }
      return false;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// Puts the terminal back; async-signal-safe.
void leave_display() {
  if (g_display_shown == 0) return;
  g_display_shown = 0;
  write_fully(leave_display_sequence.data(), leave_display_sequence.size());
  endings::restore_terminal_mode();
}

// Writes a frame; a terminal that is gone ends the run.
void write_frame(const std::string& out) {
  if (!write_fully(out.data(), out.size()) && errno == EIO) endings::end_as_hang_up();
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

TerminalSize terminal_size() {
  TerminalSize size;
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return size;
  size.columns = ws.ws_col;
  size.rows = ws.ws_row;
  if (ws.ws_xpixel >= ws.ws_col && ws.ws_ypixel >= ws.ws_row) {
    size.cell_width = ws.ws_xpixel / ws.ws_col;
    size.cell_height = ws.ws_ypixel / ws.ws_row;
  }
  return size;
}

// The largest 4:3 rectangle of cells that fits in the terminal, centred. `rows_free_below`
// rows at the bottom stay unused (an image reaching the last row would scroll the terminal).
CellArea fit_picture(const TerminalSize& size, int rows_free_below) {
  const int usable_rows = std::max(1, size.rows - rows_free_below);
  // 4:3 in pixels is this many columns per row of cells.
  const double columns_per_row = 4.0 * size.cell_height / (3.0 * size.cell_width);
  CellArea area;
  if (usable_rows * columns_per_row <= size.columns) {
    area.rows = usable_rows;
    area.columns = static_cast<int>(usable_rows * columns_per_row + 0.5);
  } else {
    area.columns = size.columns;
    area.rows = static_cast<int>(size.columns / columns_per_row + 0.5);
  }
  area.columns = std::clamp(area.columns, 1, size.columns);
  area.rows = std::clamp(area.rows, 1, usable_rows);
  area.left = (size.columns - area.columns) / 2;
  area.top = (usable_rows - area.rows) / 2;
  return area;
}

void append_cursor_to(std::string& out, int row, int column) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, column + 1);
  out.append(text, static_cast<std::size_t>(length));
}

// Chafa matches symbols against 8 x 8 pixels of each cell.
constexpr int cell_pixels = 8;
// Changed runs of cells this close together in a row are drawn as one: moving the cursor costs
// about as much as drawing the cells between.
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

// ---- the host -------------------------------------------------------------------------------

// In symbols, the screen is kept scaled to 8 x 8 pixels a cell and only the cells whose pixels
// changed are drawn again, each run of them with a one-row canvas of its width, which costs a
// small part of drawing the whole picture. Images (kitty, sixel, iTerm2) are sent whole.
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
    endings::save_terminal_mode();
    endings::add_restore_action(leave_display, endings::When::ending_or_stopping);
  }

  ~TerminalHost() override {
    close();
    chafa_term_info_unref(term_info_);
  }

  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // Each frame re-matches the changed cells against the symbols, the costly part of drawing;
  // fifteen a second keep slow line art moving smoothly, and a run at the default speed within
  // about 1.5% of a core, program and terminal together.
  std::chrono::nanoseconds open(const ScreenView& screen, std::string_view) override {
    if (open_) close();
    open_ = true;
    screen_ = screen;
    enter_display();
    return std::chrono::nanoseconds(1'000'000'000 / 15);
  }

  void present(const Update& update) override {
    if (!open_) return;
    const bool new_screen =
        screen_.width != source_width_ || screen_.height != source_height_ || update.whole;
    if (new_screen || endings::take_resized()) {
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
    text_keyboard::wait_for_key(deadline);
  }

  KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    if (open_ && endings::take_continued()) enter_display();  // back from a stop
    if (open_ && endings::take_resized()) {
      // The whole picture again, fitted to the new size.
      fit();
      take(bounds());
      draw();
    } else if (open_ && image_pending_ && Clock::now() >= next_image_) {
      draw();
    }
    const KeyState state = text_keyboard::poll_keys(pending_keys_);
    keys.insert(keys.end(), pending_keys_.begin(), pending_keys_.end());
    pending_keys_.clear();
    return state;
  }

  void write_text(std::string_view text) override { text_keyboard::write_text(text); }

  void close() override {
    if (!open_) return;
    open_ = false;
    if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY)
      write_fully(kitty_delete_images.data(), kitty_delete_images.size());
    leave_display();
    text_keyboard::restore();
    release_canvases();
    image_pending_ = false;
    screen_ = {};
    source_width_ = source_height_ = 0;
  }

 private:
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
    text_keyboard::poll_keys(pending_keys_);
    g_display_shown = 1;
    write_frame(std::string(enter_display_sequence));
    endings::note_resized();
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
    endings::take_resized();
    size_ = terminal_size();
    area_ = fit_picture(size_, symbols() ? 0 : 1);
    clear_next_ = true;
    release_canvases();
    if (symbols()) {
      scaled_width_ = area_.columns * cell_pixels;
      scaled_height_ = area_.rows * cell_pixels;
      scaled_.assign(static_cast<std::size_t>(scaled_width_) * scaled_height_ * 4, 255);
      column_spans_ = spans(source_width_, scaled_width_);
      row_spans_ = spans(source_height_, scaled_height_);
      row_canvases_.assign(static_cast<std::size_t>(area_.columns) + 1, nullptr);
      dirty_.assign(static_cast<std::size_t>(area_.columns) * area_.rows, 1);
      blank_.assign(static_cast<std::size_t>(area_.columns) * scaled_height_, 0);
    } else {
      rgba_.assign(static_cast<std::size_t>(source_width_) * source_height_ * 4, 255);
      TerminalSize image_cells = size_;
      if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) {
        // Kitty scales an image to the cells it is told to fill: the screen's own resolution
        // is enough, and far less to send than the terminal's pixels.
        image_cells.cell_width = (source_width_ + area_.columns - 1) / area_.columns;
        image_cells.cell_height = (source_height_ + area_.rows - 1) / area_.rows;
      }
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
    }
    std::uint8_t* const blank_pieces = blank_.data();
    const auto scaled_width = static_cast<std::size_t>(scaled_width_);
    const auto columns = static_cast<std::size_t>(area_.columns);
    for (int y = y_begin; y < y_end; ++y) {
      std::uint8_t* target = scaled + static_cast<std::size_t>(y) * scaled_width * 4;
      std::uint8_t* dirty_row = dirty + static_cast<std::size_t>(y / cell_pixels) * columns;
      std::uint8_t* const blank_row = blank_pieces + static_cast<std::size_t>(y) * columns;
      const std::uint8_t* const first_row =
          pixels + static_cast<std::size_t>(row_first[y]) * stride;
      const std::uint8_t* const end_row = pixels + static_cast<std::size_t>(row_end[y]) * stride;
      // A cell's width of scaled pixels at a time: where all the source pixels under them are
      // background and they show the background already, none of them changes (most of a
      // changed strip is the black between lines).
      for (int chunk_begin = x_begin; chunk_begin < x_end;) {
        const int chunk_end = std::min(x_end, (chunk_begin / cell_pixels + 1) * cell_pixels);
        const int sx_first_of_chunk = column_first[chunk_begin];
        const int sx_end_of_chunk = column_end[chunk_end - 1];
        std::uint8_t drawn_any = 0;
        for (const std::uint8_t* source = first_row; source != end_row; source += stride)
          for (int sx = sx_first_of_chunk; sx < sx_end_of_chunk; ++sx) drawn_any |= source[sx];
        std::uint8_t& blank = blank_row[chunk_begin / cell_pixels];
        const bool background_only = (drawn_any & 15) == 0;
        if (background_only && blank != 0) {
          chunk_begin = chunk_end;
          continue;
        }
        // Below, every pixel of the chunk is set from its source: all background when it covers
        // background only.
        if (background_only && chunk_end - chunk_begin == cell_pixels) blank = 1;
        if (!background_only) blank = 0;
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
          const Rgb mean = drawn == 0 ? background
                                      : Rgb{static_cast<std::uint8_t>(r / drawn),
                                            static_cast<std::uint8_t>(g / drawn),
                                            static_cast<std::uint8_t>(b / drawn)};
          std::uint8_t* pixel = target + static_cast<std::size_t>(x) * 4;
          if (pixel[0] == mean.r && pixel[1] == mean.g && pixel[2] == mean.b) continue;
          pixel[0] = mean.r;
          pixel[1] = mean.g;
          pixel[2] = mean.b;
          dirty_row[x / cell_pixels] = 1;
        }
        chunk_begin = chunk_end;
      }
    }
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

  // Appends the changed runs of cells of picture row `row`.
  void append_changed_runs(std::string& out, int row) {
    std::uint8_t* dirty_row = dirty_.data() + static_cast<std::size_t>(row) * area_.columns;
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
      const std::uint8_t* pixels =
          scaled_.data() +
          (static_cast<std::size_t>(row) * cell_pixels * scaled_width_ + column * cell_pixels) * 4;
      chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels,
                                   width * cell_pixels, cell_pixels, scaled_width_ * 4);
      append_cursor_to(out, area_.top + row, area_.left + column);
      append_printed(out, canvas);
      std::fill(dirty_row + column, dirty_row + end, 0);
      column = end;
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
    if (clear_next_) {
      out += clear_screen;
      append_border(out);
    }
    clear_next_ = false;
    if (symbols()) {
      for (int row = 0; row < area_.rows; ++row) append_changed_runs(out, row);
    } else {
      image_pending_ = false;
      chafa_canvas_draw_all_pixels(image_canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(),
                                   source_width_, source_height_, source_width_ * 4);
      if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) out += kitty_delete_images;
      append_cursor_to(out, area_.top, area_.left);
      append_printed(out, image_canvas_);
    }
    if (out.size() == cursor_home.size()) return;  // nothing changed on the terminal
    out += reset_colours;
    write_frame(out);
    if (!symbols()) {
      // An image costs far more to make and send than symbols; the next one waits twice as
      // long as this one took, so drawing takes at most a third of the time.
      const TimePoint finished = Clock::now();
      next_image_ = finished + 2 * (finished - started);
    }
  }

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

  // Symbols: the screen at 8 x 8 pixels a cell, the cells to draw again, and a one-row canvas
  // for each width of run.
  std::vector<std::uint8_t> dirty_;
  int scaled_width_ = 0;
  int scaled_height_ = 0;
  std::vector<std::uint8_t> scaled_;
  // For each cell-wide piece of each scaled row, 1 when all its pixels are known to be the
  // background colour `blank_background_`.
  std::vector<std::uint8_t> blank_;
  Rgb blank_background_;
  SourceSpans column_spans_, row_spans_;
  std::vector<ChafaCanvas*> row_canvases_;

  // Images: the screen in RGBA, the canvas of the whole picture, and when the next may be sent.
  std::vector<std::uint8_t> rgba_;
  ChafaCanvas* image_canvas_ = nullptr;
  TimePoint next_image_{};
  bool image_pending_ = false;  // a frame came too soon after the last image

  std::vector<std::uint8_t> pending_keys_;
  std::string frame_;  // what the last frame sent
};

}  // namespace

std::unique_ptr<Host> make_terminal_host() {
  if (!isatty(STDOUT_FILENO))
    throw std::runtime_error("standard output is not a terminal: the screen cannot be drawn there");
  return std::make_unique<TerminalHost>();
}

}  // namespace pc
