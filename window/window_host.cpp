// The window host's side of the machine's calls: opening graphics, presenting a frame, waiting
// for the next and reading keys, and closing.
#include "window/window_host.h"

#include <poll.h>

#include <cstdio>
#include <stdexcept>

namespace window {
namespace {

// A window of its own holds the X screen saver off, as a video player does, by resetting its
// timer this often while frames are shown.
constexpr std::chrono::seconds screen_saver_reset_interval{30};

constexpr const char* connection_lost_message =
    "the X server closed the connection; the window is gone";

}  // namespace

WindowHost::WindowHost(const WindowSettings& settings) : requests_(settings) {
  std::optional<Connection> connection = take_connection(requests_.display_name);
  if (!connection) throw std::runtime_error("no X display can be reached (DISPLAY)");
  x_ = connection->connection;
  screen_ = screen_numbered(x_, connection->screen_number);
  if (screen_ == nullptr) {
    xcb_disconnect(x_);
    throw std::runtime_error("the X server has no screen " +
                             std::to_string(connection->screen_number));
  }
  intern_atoms();
  key_symbols_ = xcb_key_symbols_alloc(x_);
  read_modifiers();
}

WindowHost::~WindowHost() {
  close();
  staging_.reset();
  if (key_symbols_ != nullptr) xcb_key_symbols_free(key_symbols_);
  xcb_disconnect(x_);
}

std::chrono::nanoseconds WindowHost::open(const pc::ScreenView& screen, std::string_view title) {
  view_ = screen;
  title_ = std::string(title);
  note_shown_ = false;
  bool drawn_on_expose = false;
  if (window_ == 0) {
    if (requests_.target_window)
      take_over_window(*requests_.target_window);
    else
      create_window();
    if (!staging_) staging_ = std::make_unique<Staging>(x_);
    gc_ = xcb_generate_id(x_);
    const std::uint32_t values[] = {black_pixel_, 0};
    xcb_create_gc(x_, gc_, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    if (!requests_.target_window) {
      wait_until_shown();
      drawn_on_expose = shown_;
    }
  }
  // The monitor goes black when the mode is set, before anything is drawn. A window of its
  // own starts black (its background) and its first expose has drawn the new screen already.
  if (!drawn_on_expose) {
    fill_black(sized(0, 0, window_width_, window_height_));
    layout_stale_ = true;
  }
  flush();
  return requests_.frame_period;
}

void WindowHost::present(const pc::Update& update) {
  if (window_ == 0 || display_lost()) return;
  quiet_ = false;
  picture_sent_ = false;
  if (layout_stale_ || view_.width != source_width_ || view_.height != source_height_) {
    redraw(sized(0, 0, window_width_, window_height_));
  } else if ((update.whole || *view_.colours != mapped_from_) && shown_picture_stale_) {
    map_colours();
    draw_picture(picture_);
    shown_picture_.take_whole(view_.width, view_.height, view_.pixels);
    shown_picture_stale_ = false;
  } else if (update.whole || *view_.colours != mapped_from_) {
    // New colours (or anything at all new): the pixels that look different are those whose
    // colour number changed and those whose colour did, found over the whole screen.
    std::uint16_t recoloured = 0;
    for (std::size_t i = 0; i < mapped_from_.size(); ++i)
      if (mapped_from_[i] != (*view_.colours)[i]) recoloured |= static_cast<std::uint16_t>(1u << i);
    map_colours();
    differing_.clear();
    const pc::Rect screen = sized(0, 0, view_.width, view_.height);
    shown_picture_.take_changes(view_.pixels, std::span(&screen, 1), differing_, recoloured);
    draw_screen_rectangles(differing_);
  } else {
    // After a redraw of part of the window from a screen that had changed since the last
    // frame, the picture held is not what the window shows: this frame sends every pixel
    // marked, and the window then shows the screen throughout.
    std::span<const pc::Rect> parts = update.parts;
    if (!shown_picture_stale_) {
      differing_.clear();
      shown_picture_.take_changes(view_.pixels, update.parts, differing_);
      parts = differing_;
    }
    draw_screen_rectangles(parts);
    if (shown_picture_stale_) {
      shown_picture_.take_whole(view_.width, view_.height, view_.pixels);
      shown_picture_stale_ = false;
    }
  }
  // The meter counts the frames that reached the window, not the presents that changed
  // nothing it shows; its new text goes out at once.
  if (requests_.show_frame_rate && picture_sent_ && count_frame()) draw_frame_rate();
  hold_screen_saver_off();
  flush();
}

void WindowHost::sleep_until(pc::TimePoint deadline) {
  if (window_ == 0) {
    linux_platform::text_keyboard::wait_for_key(deadline);
    return;
  }
  for (;;) {
    if (take_events(false) || closed_ || display_lost()) return;
    const auto remaining = deadline - pc::Clock::now();
    if (remaining <= pc::Clock::duration::zero()) return;
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    // While the server's completion that frees part of the staging ring is on its way, a wait
    // of a frame or two does not watch the connection: the event, which comes a moment after
    // the frame, would wake the program a second time each frame for nothing. What comes
    // meanwhile (keys, a close request, an expose) is read when the wait ends, at most a wait
    // late; the machine looks at keys once a frame in any case.
    if (remaining <= 2 * requests_.frame_period && staging_ && staging_->completions_awaited()) {
      ::ppoll(nullptr, 0, &timeout, nullptr);
      quiet_ = false;
      return;
    }
    pollfd connection{xcb_get_file_descriptor(x_), POLLIN, 0};
    const int ready = ::ppoll(&connection, 1, &timeout, nullptr);
    if (ready == 0) {
      quiet_ = true;
      return;
    }
    if (ready > 0 && take_events(true)) return;
  }
}

pc::KeyState WindowHost::poll_keys(std::vector<std::uint8_t>& keys) {
  if (window_ == 0) return linux_platform::text_keyboard::poll_keys(keys);
  if (note_shown_ && pc::Clock::now() >= note_until_) {
    note_shown_ = false;
    set_title(title_);
    flush();
  }
  // Reading the connection costs a system call; right after a wait that timed out nothing
  // can have come.
  take_events(!quiet_);
  quiet_ = false;
  keys.insert(keys.end(), pending_keys_.begin(), pending_keys_.end());
  pending_keys_.clear();
  if (display_lost()) {
    report_lost_display();
    return pc::KeyState::lost;
  }
  if (closed_) return pc::KeyState::closed;
  return requests_.target_window ? pc::KeyState::silent : pc::KeyState::open;
}

void WindowHost::close() {
  if (window_ == 0) return;
  if (!display_lost()) {
    if (staging_) staging_->finish_batch();
    xcb_free_gc(x_, gc_);
    // A window taken over stays its owner's; only the events asked for are given back.
    if (requests_.target_window) {
      const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
      xcb_change_window_attributes(x_, window_, XCB_CW_EVENT_MASK, &none);
    } else {
      xcb_destroy_window(x_, window_);
    }
    flush();
  }
  window_ = 0;
  gc_ = 0;
  shown_ = false;
  view_ = {};
}

void WindowHost::hold_screen_saver_off() {
  if (requests_.target_window) return;
  const pc::TimePoint now = pc::Clock::now();
  if (now - last_screen_saver_reset_ < screen_saver_reset_interval) return;
  last_screen_saver_reset_ = now;
  xcb_force_screen_saver(x_, XCB_SCREEN_SAVER_RESET);
}

void WindowHost::flush() {
  if (staging_) staging_->finish_batch();
  xcb_flush(x_);
}

void WindowHost::window_gone() {
  if (given_window_is_preview_pane_)
    closed_ = true;
  else
    window_destroyed_ = true;
}

void WindowHost::report_lost_display() {
  if (loss_reported_) return;
  loss_reported_ = true;
  std::fprintf(stderr, "%s: %s\n", title_.c_str(),
               xcb_connection_has_error(x_) != 0
                   ? connection_lost_message
                   : "another program destroyed the window it was shown in");
}

std::unique_ptr<pc::Host> make_window_host(const WindowSettings& settings) {
  return std::make_unique<WindowHost>(settings);
}

}  // namespace window
