// The terminal host: shows the screen in the terminal on standard output with libchafa, and
// takes keys from the terminal on standard input as the text mode does.
//
// The picture takes the best form the terminal offers (form.h). It fills the largest 4:3
// rectangle of cells that fits, centred (fitting.h), and is fitted anew when the terminal is
// resized; the cells around it are painted black, as a monitor's border, whenever the whole
// picture is drawn anew. Each frame is written in one write, starting from the cursor's home, on
// the alternate screen with the cursor hidden.
//
// However the program ends - closing graphics, exit, any ending signal or a crash - the
// terminal is put back: colours reset, cursor shown, alternate screen left, echo and line mode
// back, by a restore action registered with the endings (services/endings.h), which use only write
// and tcsetattr (output.h). Ctrl-Z puts the terminal back the same way before the program stops;
// when the shell continues it the picture comes back, fitted and drawn anew. A terminal that is
// gone (writes fail with EIO, its other side hung up) ends the run as a hang-up does.
#include "terminal/host.h"

#include <chafa.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "linux/text_keyboard.h"
#include "services/endings.h"
#include "terminal/cells.h"
#include "terminal/fitting.h"
#include "terminal/form.h"
#include "terminal/kitty.h"
#include "terminal/output.h"
#include "terminal/scaling.h"
#include "terminal/symbols.h"

namespace terminal {
namespace {

namespace endings = services::endings;
namespace text_keyboard = linux_platform::text_keyboard;

// Black backgrounds for the border: pure black in 24-bit colour and in the 256 colours' cube
// (colour 0 is whatever the terminal's theme calls black), the first colour of 16.
constexpr std::string_view black_in_true_colour = "\x1b[48;2;0;0;0m";
constexpr std::string_view black_in_256_colours = "\x1b[48;5;16m";
constexpr std::string_view black_in_16_colours = "\x1b[40m";

// Symbols draw only the cells that changed (symbols.h); sixel and iTerm2 images are sent whole,
// kitty's only where they changed (kitty.h).
class TerminalHost final : public pc::Host {
 public:
  TerminalHost(const TerminalSettings& settings, SymbolChecks* checks)
      : frame_period_(settings.frame_period),
        term_info_(detect_terminal(settings)),
        pixel_mode_(choose_pixel_mode(term_info_, settings)),
        canvas_mode_(choose_canvas_mode(term_info_, settings)),
        symbols_(term_info_, canvas_mode_, checks) {
    // Chafa works on this thread only: a run of cells is too little work to share (chafa would
    // start threads for each one), and an image then takes the time its wait below measures.
    chafa_set_n_threads(1);
    if (canvas_mode_ == CHAFA_CANVAS_MODE_TRUECOLOR) add_direct_colours(term_info_);
    // Taken now, before anything has changed the terminal's mode.
    endings::save_terminal_mode();
    open_terminal_output();
    // Where the terminal's names say nothing of images, the terminal itself is asked.
    if (symbols() && may_ask_for_images(settings)) {
      if (const auto answered = answered_pixel_mode()) {
        pixel_mode_ = *answered;
        add_protocol_sequences(term_info_, pixel_mode_);
      }
    }
    endings::add_restore_action(leave_display, endings::When::ending_or_stopping);
  }

  ~TerminalHost() override {
    close();
    chafa_term_info_unref(term_info_);
  }

  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // The terminal's own work follows the frames written more than their bytes (a multiplexer
  // wakes more than once for each, whatever it holds), so its frame rate is the one the run
  // gives a terminal, lower than a window's.
  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view) override {
    if (open_) close();
    open_ = true;
    screen_ = screen;
    enter_display();
    return frame_period_;
  }

  void present(const pc::Update& update) override {
    if (!open_) return;
    const bool new_screen =
        screen_.width != source_width_ || screen_.height != source_height_ || update.whole;
    if (new_screen || endings::take_resized()) {
      source_width_ = screen_.width;
      source_height_ = screen_.height;
      fit();
      take(bounds());
    } else {
      for (const pc::Rect& part : update.parts) take(part);
    }
    if (!symbols() && pc::Clock::now() < next_image_) {
      image_pending_ = true;  // drawn by poll_keys once the terminal has had its rest
      return;
    }
    draw();
  }

  pc::TimePoint now() override { return pc::Clock::now(); }

  // Sleeps in poll(2) on the keyboard, so a key (or a resize) wakes the program at once and the
  // host's processor idles meanwhile.
  void sleep_until(pc::TimePoint deadline) override {
    // An image held back to give the terminal its rest is due before a long sleep ends.
    if (image_pending_ && next_image_ < deadline)
      deadline = std::max(next_image_, pc::Clock::now());
    text_keyboard::wait_for_key(deadline);
  }

  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    if (open_ && endings::take_continued()) enter_display();  // back from a stop
    if (open_ && endings::take_resized()) {
      // The whole picture again, fitted to the new size.
      fit();
      take(bounds());
      draw();
    } else if (open_ && image_pending_ && pc::Clock::now() >= next_image_) {
      draw();
    }
    const pc::KeyState state = text_keyboard::poll_keys(pending_keys_);
    keys.insert(keys.end(), pending_keys_.begin(), pending_keys_.end());
    pending_keys_.clear();
    return state;
  }

  void write_text(std::string_view text) override { text_keyboard::write_text(text); }

  void close() override {
    if (!open_) return;
    open_ = false;
    if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) write_before_deadline(kitty_delete_images);
    leave_display();
    text_keyboard::restore();
    release_canvases();
    image_pending_ = false;
    screen_ = {};
    source_width_ = source_height_ = 0;
  }

 private:
  bool symbols() const { return pixel_mode_ == CHAFA_PIXEL_MODE_SYMBOLS; }
  pc::Rect bounds() const { return {0, 0, screen_.width - 1, screen_.height - 1}; }
  const std::uint8_t* row(int y) const {
    return screen_.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(screen_.width);
  }
  const pc::ShownColours& colours() const { return *screen_.colours; }

  // Takes the terminal for the picture: raw keys at once (so keys typed while it shows are not
  // echoed over it), the alternate screen cleared, the cursor hidden; the next frame or poll
  // fits the whole picture anew.
  void enter_display() {
    text_keyboard::poll_keys(pending_keys_);
    note_display_shown();
    send(enter_display_sequence);
    endings::note_resized();
  }

  // Sends `out`; what a terminal that stopped taking it misses is all drawn again once it takes
  // frames again, and a terminal that is gone ends the run.
  void send(std::string_view out) {
    switch (write_frame(out)) {
      case FrameWritten::whole:
        return;
      case FrameWritten::terminal_gone:
        endings::end_as_hang_up();
      case FrameWritten::cut:
        frame_cut_ = true;
        endings::note_resized();
        return;
    }
  }

  void release_canvases() {
    symbols_.release_canvases();
    if (image_canvas_ != nullptr) chafa_canvas_unref(image_canvas_);
    image_canvas_ = nullptr;
  }

  // Fits the picture to the terminal's size (after a resize, or for a new screen) and marks all
  // of it to be drawn on a cleared terminal.
  void fit() {
    endings::take_resized();
    size_ = terminal_size();
    clear_next_ = true;
    kitty_.forget();
    release_canvases();
    frame_.clear();
    frame_.shrink_to_fit();
    if (symbols()) {
      // At most a cell for each pixel of the screen: more cells show nothing more.
      area_ = fit_picture(size_, 0, source_width_, source_height_);
      symbols_.fit(size_, area_, source_width_, source_height_);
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
  void take(const pc::Rect& changed) {
    const pc::Rect area = pc::intersect(changed, bounds());
    if (area.empty()) return;
    if (symbols())
      symbols_.take(screen_, area);
    else
      take_full(area);
  }

  void take_full(const pc::Rect& area) {
    kitty_.note_changed(area);
    for (int y = area.top; y <= area.bottom; ++y) {
      const std::uint8_t* source = row(y);
      std::uint8_t* target =
          rgba_.data() + (static_cast<std::size_t>(y) * source_width_ + area.left) * 4;
      for (int x = area.left; x <= area.right; ++x, target += 4) {
        const pc::Rgb& colour = colours()[source[x] & 15];
        target[0] = colour.r;
        target[1] = colour.g;
        target[2] = colour.b;
      }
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
    const pc::TimePoint started = pc::Clock::now();
    // Kept from frame to frame, so a frame reuses the last one's storage.
    std::string& out = frame_;
    out.assign(cursor_home);
    // A frame cut short may have left a sequence open: it is ended before anything else.
    if (frame_cut_) out.insert(0, end_open_sequence);
    symbols_.at_home_with_colours_reset();
    if (clear_next_) {
      out += clear_screen;
      append_border(out);
      symbols_.cursor_unknown_with_colours_reset();
    }
    clear_next_ = false;
    if (symbols()) {
      symbols_.append_changed_cells(out);
    } else {
      image_pending_ = false;
      if (pixel_mode_ == CHAFA_PIXEL_MODE_KITTY) {
        kitty_.append(out, rgba_, source_width_, source_height_, area_);
      } else {
        chafa_canvas_draw_all_pixels(image_canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(),
                                     source_width_, source_height_, source_width_ * 4);
        append_cursor_to(out, area_.top, area_.left);
        GString* printed = chafa_canvas_print(image_canvas_, term_info_);
        out.append(printed->str, printed->len);
        g_string_free(printed, TRUE);
      }
    }
    if (!frame_cut_ && out.size() == cursor_home.size()) return;  // nothing changed
    frame_cut_ = false;
    out += reset_colours;
    send(out);
    if (!symbols()) {
      // An image costs far more to make and send than symbols; the next one waits twice as
      // long as this one took, so drawing takes at most a third of the time.
      const pc::TimePoint finished = pc::Clock::now();
      next_image_ = finished + 2 * (finished - started);
    }
  }

  std::chrono::nanoseconds frame_period_;
  ChafaTermInfo* term_info_;
  ChafaPixelMode pixel_mode_;
  ChafaCanvasMode canvas_mode_;
  SymbolPicture symbols_;
  KittyImage kitty_;

  bool open_ = false;
  pc::ScreenView screen_;
  int source_width_ = 0;
  int source_height_ = 0;

  TerminalSize size_;
  CellArea area_;
  bool clear_next_ = true;

  // Images: the screen in RGBA, the canvas of the whole picture, and when the next may be sent.
  std::vector<std::uint8_t> rgba_;
  ChafaCanvas* image_canvas_ = nullptr;
  pc::TimePoint next_image_{};
  bool image_pending_ = false;  // a frame came too soon after the last image

  std::vector<std::uint8_t> pending_keys_;
  std::string frame_;       // what the last frame sent
  bool frame_cut_ = false;  // the last frame was not written whole
};

}  // namespace

std::unique_ptr<pc::Host> make_host(const TerminalSettings& settings) {
  return make_checked_host(settings, nullptr);
}

std::unique_ptr<pc::Host> make_checked_host(const TerminalSettings& settings,
                                            SymbolChecks* checks) {
  if (!isatty(STDOUT_FILENO))
    throw std::runtime_error("standard output is not a terminal: the screen cannot be drawn there");
  return std::make_unique<TerminalHost>(settings, checks);
}

}  // namespace terminal
