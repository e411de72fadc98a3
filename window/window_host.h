// The window host: shows the screen in an X11 window of its own, or in a window another program
// gives it (xscreensaver's, or the root window), talking to the X server through XCB.
//
// Every mode fills the 4:3 shape of a monitor of the time, centred in the window with black
// borders, each window pixel showing the screen pixel under it (nearest neighbour); in a window
// smaller than the screen, the brightest lit one of those it covers (pc/scaled_picture.h). The host
// keeps the picture the window shows (window/shown_picture.h) and sends, of the changed
// screen rectangles, only the pixels that look different from it, in tight rectangles; nothing
// is sent when nothing changed. A colour change sends the pixels whose colour changed, a resize
// or an expose redraws from the machine's screen, which stays valid while the window is open.
// Pixels go through a small staging buffer in bands, so memory does not grow with the window: a
// shared-memory segment (MIT-SHM) where the server can attach it, plain image requests where it
// cannot (a server on another machine, or one without the extension).
//
// A frame costs one wakeup: waiting is one ppoll(2), on the connection's descriptor until the
// server sends something or the deadline passes, or, while the server's completion of the last
// frame's images is on its way and the wait is a frame or two, on the deadline alone.
//
// A window of its own opens where the window manager places it (or with the size and place asked
// for), takes keys PC-style through the one key table (pc/pc_keys.h), asks the window manager for
// full screen on Alt+Enter (_NET_WM_STATE_FULLSCREEN), writes a screenshot on Ctrl+F5 and ends
// the run when the window manager asks it to close (WM_DELETE_WINDOW). The frame rate, when
// asked for, is drawn over the window's bottom-left corner after each frame's picture.
//
// When a window is given (xscreensaver's, named by XSCREENSAVER_WINDOW), the host draws into that
// window (which its owner keeps and gives input to) instead of opening one and delivers no keys;
// xscreensaver stops it with SIGTERM, an ending like any other. While no window is open (the text
// mode), keys and text go through the terminal as on every host.
//
// XCB rather than Xlib: a broken connection is a state to look at, not a handler that ends the
// process, requests never wait for the server unless a reply is asked for, and the descriptor
// to wait on is the connection's own.
#include <poll.h>
//
// The host's work is spread over window/window_host.cpp (opening, presenting, waiting, keys and
// closing as the machine calls them), window_placing.cpp (the window of its own or the one given),
// window_events.cpp (the server's events and the keys the host answers itself) and
// window_drawing.cpp (the picture sent).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/text_keyboard.h"
#include "outputs/output_file.h"
#include "pc/frame_rate_overlay.h"
#include "pc/host.h"
#include "pc/scaled_picture.h"
#include "window/connection.h"
#include "window/shown_picture.h"
#include "window/staging.h"
#include "window/window.h"

namespace window {

inline pc::Rect sized(int x, int y, int width, int height) {
  return {x, y, x + width - 1, y + height - 1};
}

class WindowHost final : public pc::Host {
 public:
  explicit WindowHost(const WindowSettings& settings);

  ~WindowHost() override;

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override;

  void present(const pc::Update& update) override;

  pc::TimePoint now() override { return pc::Clock::now(); }

  // Events already read (while waiting for a reply) are taken first; then one ppoll(2) sleeps
  // until the server sends something or the time is up.
  void sleep_until(pc::TimePoint deadline) override;

  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override;

  void write_text(std::string_view text) override {
    linux_platform::text_keyboard::write_text(text);
  }

  void close() override;

 private:
  // ---- windows ----

  void intern_atoms();

  // Sets the format for windows of `visual`; throws when its pixels are not colours.
  void use_visual(const xcb_screen_t& screen, xcb_visualid_t visual, std::uint8_t depth);

  void create_window();

  // Waits (a few seconds at most) for the new window's first expose: frames presented before
  // it would be lost, and the first one then shows the frame presented, not a later screen.
  void wait_until_shown();

  void take_over_window(std::uint32_t id);

  // Whether the window given is a pane that its owner made inside a window of its own, as
  // xscreensaver-settings makes one for every preview inside its preview area: a child of a
  // window that is not the root, made by the same client (X gives each client its own range of
  // ids, the bits above the server's resource-id mask). Such an owner destroys the pane when it
  // shows another preview, which is the preview's normal end; a top-level window given (the
  // screen saver's own window) or a pane inside another program's window that goes is still a
  // lost display.
  bool is_preview_pane(std::uint32_t id, xcb_window_t root);

  // 960x720, made smaller at 4:3 when the screen cannot hold it with room to spare.
  std::pair<int, int> initial_window_size() const;

  void set_title(const std::string& title);

  // Asks the window manager to toggle full screen (EWMH); it answers with a new size.
  void toggle_full_screen();

  void hold_screen_saver_off();

  // ---- the connection ----

  // Sends what was requested.
  void flush();

  bool display_lost() const { return xcb_connection_has_error(x_) != 0 || window_destroyed_; }

  // The window shown in was destroyed: a preview's end when its owner took its pane away (the
  // program ends silently with status 0, as when a window is closed), else a lost display.
  void window_gone();

  // Says once why the display is gone.
  void report_lost_display();

  // The next event: one held back, one already read, or (when `read`) one read now.
  Event next_event(bool read);

  // Handles the events that have come; true when one should end a wait.
  // The connection is read once (when `read`): what that read brought is queued, and one more
  // read would find nothing but cost a system call.
  bool take_events(bool read);

  // Returns true when the event should end a wait: a key, or the end of the program.
  bool handle(Event event);

  // ---- keys ----

  // Finds which modifier bits NumLock and Alt are on this keyboard.
  void read_modifiers();

  // A held key repeats as a release and a press with the same time; such a press is marked
  // so that the host's own keys do not toggle or shoot again.
  void note_repeat(const xcb_key_release_event_t& release);

  bool handle_key(const xcb_key_press_event_t& press);

  // ---- drawing ----

  void map_colours();

  // Builds the tables that give each picture column and row its screen column and row.
  void lay_out();

  // Draws the window rectangle `area` anew: borders black, the picture from the screen.
  void redraw(const pc::Rect& area);

  // ---- the frame rate ----

  // A frame reached the window: the meter counts it, and the text is made anew when it changed.
  // True when it was.
  bool count_frame();

  // The frame rate over the window's bottom-left corner, sent after the picture (never drawn
  // into the screen, so screenshots and recordings do not show it). Its box is opaque, so
  // sending it over whatever the frame sent there is all it needs.
  void draw_frame_rate();

  // Sends the window pixels that show the screen rectangles `parts`, and the frame rate over
  // them.
  void draw_screen_rectangles(std::span<const pc::Rect> parts);

  void fill_black(const pc::Rect& area);

  // Converts the window rectangle `area` (inside the picture) from the screen and sends it, in
  // as many images as the staging buffer needs. (A picture drawn over the presented one, such as
  // a frame-rate counter, would be composited into the staged rows here, never into the
  // machine's screen.)
  void draw_picture(const pc::Rect& area);

  template <int PixelBytes>
  void convert(std::uint8_t* image, std::size_t stride, int left, int top, int width, int rows);

  // A picture at the screen's own size: each window pixel is the screen pixel under it, with no
  // tables to look the columns and rows up in.
  template <int PixelBytes>
  void convert_unscaled(std::uint8_t* image, std::size_t stride, int left, int top, int width,
                        int rows);

  // A picture smaller than the screen: each window pixel in the colour its screen pixels give
  // it (pc/scaled_picture.h), so thin lines stay unbroken.
  template <int PixelBytes>
  void convert_shrunk(std::uint8_t* image, std::size_t stride, int left, int top, int width,
                      int rows);

  // ---- screenshots ----

  // Writes the screen at the monitor's shape (pc/monitor_shape.h), as a recording's first frame
  // would show it, to sweeps-YYYYMMDD-HHMMSS.png in the current directory, never replacing a
  // file.
  void save_screenshot();

  // The title carries `note` for a moment: the sign in the window that a host key did
  // something. Keys are looked at at least once a movement, so the note goes soon after.
  void show_title_note(const std::string& note);

  // Creates an empty file under the first free name; the PNG writer then renames the finished
  // picture over this placeholder, so a file that was there before is never replaced.
  static outputs::ReservedName reserve_screenshot_name();

  const WindowSettings requests_;
  pc::FrameRateMeter frame_rate_;
  pc::OverlayBitmap frame_rate_text_;
  int frame_rate_scale_ = 0;
  std::vector<std::uint32_t> frame_rate_pixels_;
  xcb_connection_t* x_ = nullptr;
  xcb_screen_t* screen_ = nullptr;  // the screen DISPLAY names
  xcb_key_symbols_t* key_symbols_ = nullptr;
  std::uint16_t num_lock_mask_ = 0;
  std::uint16_t alt_mask_ = XCB_MOD_MASK_1;
  xcb_atom_t wm_protocols_ = 0, wm_delete_window_ = 0, net_wm_name_ = 0, utf8_string_ = 0,
             net_wm_state_ = 0, net_wm_state_fullscreen_ = 0;

  xcb_window_t window_ = 0;  // the window shown in, while graphics are open
  xcb_gcontext_t gc_ = 0;
  int window_width_ = 0;
  int window_height_ = 0;
  bool window_destroyed_ = false;              // by another program
  bool given_window_is_preview_pane_ = false;  // see is_preview_pane()
  bool shown_ = false;                         // the window has been exposed once
  bool closed_ = false;
  bool quiet_ = false;         // the last wait timed out and nothing was sent since
  bool picture_sent_ = false;  // the present under way sent picture pixels
  bool loss_reported_ = false;
  Event held_event_{nullptr, &std::free};  // read ahead while looking for a key's repeat
  xcb_keycode_t repeating_key_ = 0;        // the next press of this key is a repeat
  std::vector<std::uint8_t> pending_keys_;
  std::string title_;        // the window's name, without a note
  bool note_shown_ = false;  // the title carries a note until note_until_
  pc::TimePoint note_until_{};
  pc::TimePoint last_screen_saver_reset_{};
  pc::Rect exposed_;  // the exposed area gathered until the last expose event of a series

  // The screen and its colours, kept to redraw after a resize or an expose.
  pc::ScreenView view_;

  // The window's pixel format and the layout computed for its size.
  PixelFormat format_;
  static constexpr std::uint32_t black_pixel_ = 0;  // of a true-colour visual: 0 in every channel
  std::unique_ptr<Staging> staging_;
  bool layout_stale_ = true;
  int source_width_ = 0;
  int source_height_ = 0;
  pc::Rect picture_;
  std::vector<int> source_x_;  // picture column -> screen column
  std::vector<int> source_y_;  // picture row -> screen row
  pc::ScaledPicture scaled_;   // the same, and the rule of a picture smaller than the screen
  std::vector<std::uint8_t> shrunk_row_;  // one row's colour numbers, when it is
  // The screen as the window shows it, and whether a redraw of part of the window has left it
  // behind what the window shows.
  ShownPicture shown_picture_;
  bool shown_picture_stale_ = true;
  std::vector<pc::Rect> differing_;  // the screen rectangles of this frame that differ from it
  pc::ShownColours mapped_from_{};
  std::array<std::array<std::uint8_t, 4>, 16> mapped_{};  // colour number -> pixel bytes
};

}  // namespace window
