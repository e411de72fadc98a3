// The window host: shows the screen in an X11 window of its own, or in a window another program
// gives it (xscreensaver's, or the root window), talking to the X server through XCB.
//
// Every mode fills the 4:3 shape of a monitor of the time, centred in the window with black
// borders, each window pixel showing the screen pixel under it (nearest neighbour); in a window
// smaller than the screen, the brightest lit one of those it covers (pc/scaled_picture.h). The host
// keeps the picture the window shows (native/shown_picture.h) and sends, of the changed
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
// When XSCREENSAVER_WINDOW names a window, the host draws into that window (which its owner keeps
// and gives input to) instead of opening one and delivers no keys; xscreensaver stops it with
// SIGTERM, an ending like any other. While no window is open (the text mode), keys and text go
// through the terminal as on every host.
//
// XCB rather than Xlib: a broken connection is a state to look at, not a handler that ends the
// process, requests never wait for the server unless a reply is asked for, and the descriptor
// to wait on is the connection's own.
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "linux/text_keyboard.h"
#include "native/hosts.h"
#include "native/shown_picture.h"
#include "outputs/output_file.h"
#include "outputs/png_image.h"
#include "pc/frame_rate_overlay.h"
#include "pc/monitor_shape.h"
#include "pc/pc_keys.h"
#include "pc/scaled_picture.h"
#include "pc/settings.h"
#include "services/screenshot_name.h"

// Last: the keysym names are macros.
#include <X11/keysym.h>

namespace pc {
namespace {

// ---- keys -----------------------------------------------------------------------------------

consteval PcKey named(std::string_view name) {
  return pc_key_named(name).value();
}

struct NamedKeysym {
  xcb_keysym_t keysym;
  PcKey key;
};

// The X keysyms of the PC's named keys. The keypad's cursor block is what its keys are while
// NumLock is off; with NumLock on they type digits, which arrive as printable keysyms.
constexpr NamedKeysym named_keysyms[] = {
    {XK_Return, named("Enter")},
    {XK_KP_Enter, named("Enter")},
    {XK_Escape, named("Escape")},
    {XK_BackSpace, named("Backspace")},
    {XK_Tab, named("Tab")},
    {XK_ISO_Left_Tab, named("Tab")},
    {XK_F1, named("F1")},
    {XK_F2, named("F2")},
    {XK_F3, named("F3")},
    {XK_F4, named("F4")},
    {XK_F5, named("F5")},
    {XK_F6, named("F6")},
    {XK_F7, named("F7")},
    {XK_F8, named("F8")},
    {XK_F9, named("F9")},
    {XK_F10, named("F10")},
    {XK_F11, named("F11")},
    {XK_F12, named("F12")},
    {XK_Home, named("Home")},
    {XK_Up, named("ArrowUp")},
    {XK_Prior, named("PageUp")},
    {XK_Left, named("ArrowLeft")},
    {XK_Right, named("ArrowRight")},
    {XK_End, named("End")},
    {XK_Down, named("ArrowDown")},
    {XK_Next, named("PageDown")},
    {XK_Insert, named("Insert")},
    {XK_Delete, named("Delete")},
    {XK_KP_Home, named("Home")},
    {XK_KP_Up, named("ArrowUp")},
    {XK_KP_Prior, named("PageUp")},
    {XK_KP_Left, named("ArrowLeft")},
    {XK_KP_Right, named("ArrowRight")},
    {XK_KP_End, named("End")},
    {XK_KP_Down, named("ArrowDown")},
    {XK_KP_Next, named("PageDown")},
    {XK_KP_Insert, named("Insert")},
    {XK_KP_Delete, named("Delete")},
};

// The ASCII character a keysym types, or nullopt. Latin-1 keysyms are their character codes;
// the keypad's characters (with NumLock on) lie 0xFF80 above theirs.
std::optional<std::uint8_t> typed_character(xcb_keysym_t keysym) {
  if (keysym >= 0x20 && keysym <= 0x7E) return static_cast<std::uint8_t>(keysym);
  if (keysym == XK_KP_Space || keysym == XK_KP_Equal ||
      (keysym >= XK_KP_Multiply && keysym <= XK_KP_9))
    return static_cast<std::uint8_t>(keysym - 0xFF80);
  return std::nullopt;
}

xcb_keysym_t upper_case(xcb_keysym_t keysym) {
  return keysym >= XK_a && keysym <= XK_z ? keysym - (XK_a - XK_A) : keysym;
}

// The keysym a key press means, by the core protocol's rules for the first group: Shift picks
// the second keysym, Lock upper-cases letters, and with NumLock on the keypad's second keysym
// (its digit) is taken unless Shift is held.
xcb_keysym_t keysym_of(xcb_key_symbols_t* symbols, xcb_keycode_t code, std::uint16_t state,
                       std::uint16_t num_lock_mask) {
  const xcb_keysym_t first = xcb_key_symbols_get_keysym(symbols, code, 0);
  xcb_keysym_t second = xcb_key_symbols_get_keysym(symbols, code, 1);
  if (second == XCB_NO_SYMBOL) second = upper_case(first);
  const bool shift = (state & XCB_MOD_MASK_SHIFT) != 0;
  const bool lock = (state & XCB_MOD_MASK_LOCK) != 0;
  if ((state & num_lock_mask) != 0 && xcb_is_keypad_key(second)) return shift ? first : second;
  if (!shift) return lock ? upper_case(first) : first;
  return lock ? upper_case(second) : second;
}

// ---- geometry -------------------------------------------------------------------------------

Rect sized(int x, int y, int width, int height) {
  return {x, y, x + width - 1, y + height - 1};
}

// Where the 4:3 picture sits in a window: the largest 4:3 rectangle that fits, centred.
Rect picture_in(int window_width, int window_height) {
  int width = window_width, height = window_width * 3 / 4;
  if (window_width * 3 >= window_height * 4) {
    height = window_height;
    width = window_height * 4 / 3;
  }
  return sized((window_width - width) / 2, (window_height - height) / 2, width, height);
}

constexpr std::chrono::seconds title_note_time{2};
// A window of its own holds the X screen saver off, as a video player does, by resetting its
// timer this often while frames are shown.
constexpr std::chrono::seconds screen_saver_reset_interval{30};

constexpr std::chrono::seconds longest_wait_to_be_shown{3};

constexpr int preferred_width = 960;
constexpr int preferred_height = 720;

// The staging buffer: 128 KiB, shared with the server where it can attach it (a 960-wide band
// of 34 rows at 32 bits a pixel).
constexpr std::size_t staging_bytes = 128 * 1024;

constexpr const char* connection_lost_message =
    "the X server closed the connection; the window is gone";

// ---- the connection -------------------------------------------------------------------------

struct Connection {
  xcb_connection_t* connection = nullptr;
  int screen_number = 0;  // the screen DISPLAY names
};

// Made by window_available() and kept for the window host: closing the connection of a check
// would make a server whose only client the program is reset, and the window's own connection
// would then race that reset.
std::optional<Connection> g_kept_connection;

xcb_screen_t* screen_numbered(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
    if (i == number) return it.data;
  return nullptr;
}

std::optional<Connection> connect_to_display() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return std::nullopt;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  // A screen the server does not have (":0.3" on a one-screen server) is no display either.
  if (xcb_connection_has_error(connection) != 0 ||
      screen_numbered(connection, screen_number) == nullptr) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  return Connection{connection, screen_number};
}

xcb_screen_t* screen_with_root(xcb_connection_t* connection, xcb_window_t root) {
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
       xcb_screen_next(&it))
    if (it.data->root == root) return it.data;
  return nullptr;
}

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPointer<Reply> owned(Reply* reply) {
  return ReplyPointer<Reply>(reply, &std::free);
}

using Event = ReplyPointer<xcb_generic_event_t>;

// How the window's pixels are laid out in an image: bytes a pixel and a row's padding, and each
// colour number's pixel in the server's byte order.
struct PixelFormat {
  std::uint8_t depth = 24;
  int bytes_per_pixel = 4;
  int scanline_pad_bytes = 4;
  std::uint32_t red_mask = 0xFF0000, green_mask = 0xFF00, blue_mask = 0xFF;
  bool most_significant_first = false;

  std::size_t stride(int width) const {
    const std::size_t bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    const auto pad = static_cast<std::size_t>(scanline_pad_bytes);
    return (bytes + pad - 1) / pad * pad;
  }

  std::array<std::uint8_t, 4> pixel(Rgb colour) const {
    const auto channel = [](std::uint8_t value, std::uint32_t mask) -> std::uint32_t {
      if (mask == 0) return 0;
      const int shift = std::countr_zero(mask);
      const std::uint32_t most = mask >> shift;
      return ((value * most + 127) / 255) << shift;
    };
    const std::uint32_t value =
        channel(colour.r, red_mask) | channel(colour.g, green_mask) | channel(colour.b, blue_mask);
    std::array<std::uint8_t, 4> bytes{};
    for (int i = 0; i < bytes_per_pixel; ++i) {
      const int shift = 8 * (most_significant_first ? bytes_per_pixel - 1 - i : i);
      bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
    return bytes;
  }
};

// The format of windows of `visual` and `depth` on the connection's server; nullopt for a visual
// whose pixels are not colours by themselves (a colour map's indices).
std::optional<PixelFormat> pixel_format(xcb_connection_t* connection, const xcb_screen_t& screen,
                                        xcb_visualid_t visual, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  PixelFormat format;
  format.depth = depth;
  format.most_significant_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  bool found_format = false;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
       xcb_format_next(&it))
    if (it.data->depth == depth) {
      format.bytes_per_pixel = it.data->bits_per_pixel / 8;
      format.scanline_pad_bytes = std::max(1, it.data->scanline_pad / 8);
      found_format = it.data->bits_per_pixel % 8 == 0 && format.bytes_per_pixel >= 1 &&
                     format.bytes_per_pixel <= 4;
    }
  if (!found_format) return std::nullopt;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0;
       xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
         xcb_visualtype_next(&v))
      if (v.data->visual_id == visual) {
        if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
            v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)
          return std::nullopt;
        format.red_mask = v.data->red_mask;
        format.green_mask = v.data->green_mask;
        format.blue_mask = v.data->blue_mask;
        return format;
      }
  return std::nullopt;
}

// The staging buffer that pixels pass through on their way to the server: a shared-memory
// segment the server reads directly, or plain memory whose bytes go in the request.
//
// The shared segment is used as a ring of two parts, one after the other. When the ring leaves a
// part, the next image sent asks the server for a completion event, which it sends once it has
// taken that image and so every image before it: the parts they were written to are free again
// when the event is in. Only the ring's turns ask, not every frame: the event costs the server a
// write and this process a read, and a frame of line art fills a part only every few frames. A
// part is looked at when the ring comes round to it; within the part the ring is in, images are
// written after the last one, to bytes the server was never given. A frame waits for the server
// only when it fills the whole ring (a redraw of the whole window): while the next part is not
// free yet, one round trip makes every image sent the server's past, and the frame goes on in
// the segment rather than sending its pixels through the connection.
class Staging {
 public:
  static constexpr std::size_t part_count = 2;
  static constexpr std::size_t part_bytes = staging_bytes / part_count;
  // The largest image through the shared segment: a part holds two, so an image that goes in
  // its request instead, while the next part is not free yet, needs only this much plain
  // memory beside the segment.
  static constexpr std::size_t largest_shared_image = part_bytes / 2;

  // Attaches a segment when the server offers MIT-SHM and can reach this process's memory.
  explicit Staging(xcb_connection_t* connection) : connection_(connection) {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    if (shm != nullptr && shm->present != 0) {
      attach_segment();
      completion_type_ = static_cast<std::uint8_t>(shm->first_event + XCB_SHM_COMPLETION);
    }
    plain_.resize(shared_ != nullptr ? largest_shared_image : staging_bytes);
  }
  ~Staging() {
    if (shared_ == nullptr) return;
    if (xcb_connection_has_error(connection_) == 0) xcb_shm_detach(connection_, segment_);
    ::shmdt(shared_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // The most rows of `width` pixels one image may hold.
  int rows_per_image(const PixelFormat& format, int width) const {
    std::size_t limit = largest_shared_image;
    if (shared_ == nullptr) {
      // A plain image travels in its request, which the server limits (in 4-byte units).
      const std::size_t request = std::size_t{4} * xcb_get_maximum_request_length(connection_);
      limit = std::min(staging_bytes, request > 64 ? request - 64 : 0);
    }
    return std::max<int>(1, static_cast<int>(limit / format.stride(width)));
  }

  // Where the next image of `bytes` (at most what rows_per_image allows) is written, and whether
  // that is the shared segment.
  struct Place {
    std::uint8_t* data;
    bool shared;
  };
  Place reserve(std::size_t bytes) {
    // One row of a window wider than a part holds (over 16384 pixels) goes in its request.
    if (shared_ == nullptr || bytes > part_bytes) return plain(bytes);
    if (used_ > 0 && used_ + bytes > part_bytes) {
      // The images of the part left must be known taken before the ring comes round to it.
      completion_wanted_ = true;
      part_ = (part_ + 1) % part_count;
      used_ = 0;
      entered_ = false;
    }
    if (!entered_) {
      collect_completions();
      // A part written to since the last completion asked for is not even the server's yet.
      if (((busy_ | written_) & part_bit(part_)) != 0) wait_for_server();
      entered_ = true;
    }
    return {shared_ + part_ * part_bytes + used_, true};
  }

  // Sends the `width` x `rows` image just written at `place` to (x, y).
  void put(const Place& place, xcb_drawable_t drawable, xcb_gcontext_t gc,
           const PixelFormat& format, int width, int rows, int x, int y) {
    const std::size_t bytes = format.stride(width) * static_cast<std::size_t>(rows);
    const auto w = static_cast<std::uint16_t>(width);
    const auto h = static_cast<std::uint16_t>(rows);
    if (place.shared) {
      send_held_image();
      held_ = HeldImage{drawable,
                        gc,
                        w,
                        h,
                        static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y),
                        format.depth,
                        static_cast<std::uint32_t>(part_ * part_bytes + used_)};
      written_ |= part_bit(part_);
      // The next image starts on a fresh cache line.
      used_ += (bytes + 63) / 64 * 64;
    } else {
      finish_batch();
      xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, gc, w, h,
                    static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, format.depth,
                    static_cast<std::uint32_t>(bytes), plain_.data());
    }
  }

  // Sends the image held back: called before anything else is drawn (the images must reach
  // the server in the order drawn) and before a flush.
  void finish_batch() { send_held_image(); }

  // The event type of the server's completions (0 without a shared segment).
  std::uint8_t completion_type() const { return shared_ != nullptr ? completion_type_ : 0; }

  // The server has processed every request up to `sequence` (a completion's or an error's).
  void processed(std::uint32_t sequence) {
    processed_ = sequence;
    any_processed_ = true;
  }

  // Whether the server has still to complete images that hold parts of the ring.
  bool completions_awaited() {
    collect_completions();
    return !syncs_.empty();
  }

 private:
  // The last image of the shared segment, sent when the next one is drawn or the frame ends.
  struct HeldImage {
    xcb_drawable_t drawable;
    xcb_gcontext_t gc;
    std::uint16_t width, height;
    std::int16_t x, y;
    std::uint8_t depth;
    std::uint32_t offset;
  };
  // An image whose completion frees the parts in `parts` (bit i for part i).
  struct Sync {
    std::uint32_t sequence;
    unsigned parts;
  };

  static unsigned part_bit(std::size_t part) { return 1u << part; }

  // Plain memory for an image of `bytes` that goes in its request; rows_per_image keeps images
  // within it, but never less than one row of the window.
  Place plain(std::size_t bytes) {
    if (plain_.size() < bytes) plain_.resize(bytes);
    return {plain_.data(), false};
  }

  // Sends the image held back, if any, asking for its completion when the ring has left a part
  // since the last one asked for: the parts written to until then are the server's until it
  // comes.
  void send_held_image() {
    if (!held_) return;
    const bool completion = completion_wanted_;
    const std::uint32_t sequence = send_held(completion);
    if (!completion) return;
    syncs_.push_back({sequence, written_});
    busy_ |= written_;
    written_ = 0;
    completion_wanted_ = false;
  }

  // Sends the image held back; returns its request's sequence number.
  std::uint32_t send_held(bool completion) {
    const HeldImage& image = *held_;
    const xcb_void_cookie_t cookie =
        xcb_shm_put_image(connection_, image.drawable, image.gc, image.width, image.height, 0, 0,
                          image.width, image.height, image.x, image.y, image.depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, completion ? 1 : 0, segment_, image.offset);
    held_.reset();
    return cookie.sequence;
  }

  // Sends what is held and waits for the server to have processed every request so far, which
  // frees the whole ring. Events that arrive meanwhile stay in XCB's queue for the host.
  void wait_for_server() {
    if (held_) send_held(false);
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection_);
    std::free(xcb_get_input_focus_reply(connection_, cookie, nullptr));
    processed(cookie.sequence);
    collect_completions();
    written_ = 0;
    completion_wanted_ = false;
  }

  // Drops the images the server has completed (it processes requests in order) and works out
  // which parts may still be the server's.
  void collect_completions() {
    while (any_processed_ && !syncs_.empty() &&
           static_cast<std::int32_t>(processed_ - syncs_.front().sequence) >= 0)
      syncs_.erase(syncs_.begin());
    busy_ = 0;
    for (const Sync& sync : syncs_) busy_ |= sync.parts;
  }

  void attach_segment() {
    const int id = ::shmget(IPC_PRIVATE, staging_bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* memory = ::shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return;
    }
    segment_ = xcb_generate_id(connection_);
    // A server on another machine cannot attach this machine's memory: it answers with an
    // error, and the images then go in their requests.
    const auto failed = owned(xcb_request_check(
        connection_,
        xcb_shm_attach_checked(connection_, segment_, static_cast<std::uint32_t>(id), 1)));
    // Marked for removal at once: it goes when both sides have let go, however the process ends.
    ::shmctl(id, IPC_RMID, nullptr);
    if (failed != nullptr || xcb_connection_has_error(connection_) != 0) {
      ::shmdt(memory);
      return;
    }
    shared_ = static_cast<std::uint8_t*>(memory);
  }

  xcb_connection_t* connection_;
  std::uint8_t* shared_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
  std::size_t part_ = 0;            // the part images are written to now
  std::size_t used_ = 0;            // its bytes handed out
  bool entered_ = true;             // part_ was free when the ring came round to it
  unsigned written_ = 0;            // the parts written to since the last completion asked for
  bool completion_wanted_ = false;  // the ring left a part since then
  unsigned busy_ = 0;               // the parts whose images the server may not have taken yet
  std::optional<HeldImage> held_;
  std::vector<Sync> syncs_;  // completions asked for and not yet come, oldest first
  std::uint8_t completion_type_ = 0;
  std::uint32_t processed_ = 0;  // the last request known to be processed
  bool any_processed_ = false;
  std::vector<std::uint8_t> plain_;
};

// ---- the host -------------------------------------------------------------------------------

class WindowHost final : public Host {
 public:
  WindowHost() : requests_(settings_for_host()), screensaver_window_(requests_.screensaver_window) {
    std::optional<Connection> connection = std::exchange(g_kept_connection, std::nullopt);
    if (!connection) connection = connect_to_display();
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

  ~WindowHost() override {
    close();
    staging_.reset();
    if (key_symbols_ != nullptr) xcb_key_symbols_free(key_symbols_);
    xcb_disconnect(x_);
  }

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::chrono::nanoseconds open(const ScreenView& screen, std::string_view title) override {
    view_ = screen;
    title_ = std::string(title);
    note_shown_ = false;
    bool drawn_on_expose = false;
    if (window_ == 0) {
      if (screensaver_window_)
        take_over_window(*screensaver_window_);
      else
        create_window();
      if (!staging_) staging_ = std::make_unique<Staging>(x_);
      gc_ = xcb_generate_id(x_);
      const std::uint32_t values[] = {black_pixel_, 0};
      xcb_create_gc(x_, gc_, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
      if (!screensaver_window_) {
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
    return frame_period(requests_, Display::window);
  }

  void present(const Update& update) override {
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
        if (mapped_from_[i] != (*view_.colours)[i])
          recoloured |= static_cast<std::uint16_t>(1u << i);
      map_colours();
      differing_.clear();
      const Rect screen = sized(0, 0, view_.width, view_.height);
      shown_picture_.take_changes(view_.pixels, std::span(&screen, 1), differing_, recoloured);
      draw_screen_rectangles(differing_);
    } else {
      // After a redraw of part of the window from a screen that had changed since the last
      // frame, the picture held is not what the window shows: this frame sends every pixel
      // marked, and the window then shows the screen throughout.
      std::span<const Rect> parts = update.parts;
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

  TimePoint now() override { return Clock::now(); }

  // Events already read (while waiting for a reply) are taken first; then one ppoll(2) sleeps
  // until the server sends something or the time is up.
  void sleep_until(TimePoint deadline) override {
    if (window_ == 0) {
      linux_platform::text_keyboard::wait_for_key(deadline);
      return;
    }
    for (;;) {
      if (take_events(false) || closed_ || display_lost()) return;
      const auto remaining = deadline - Clock::now();
      if (remaining <= Clock::duration::zero()) return;
      const auto nanoseconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
      const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                             static_cast<long>(nanoseconds % 1'000'000'000)};
      // While the server's completion that frees part of the staging ring is on its way, a wait
      // of a frame or two does not watch the connection: the event, which comes a moment after
      // the frame, would wake the program a second time each frame for nothing. What comes
      // meanwhile (keys, a close request, an expose) is read when the wait ends, at most a wait
      // late; the machine looks at keys once a frame in any case.
      if (remaining <= 2 * frame_period(requests_, Display::window) && staging_ &&
          staging_->completions_awaited()) {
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

  KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    if (window_ == 0) return linux_platform::text_keyboard::poll_keys(keys);
    if (note_shown_ && Clock::now() >= note_until_) {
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
      return KeyState::lost;
    }
    if (closed_) return KeyState::closed;
    return screensaver_window_ ? KeyState::silent : KeyState::open;
  }

  void write_text(std::string_view text) override {
    linux_platform::text_keyboard::write_text(text);
  }

  void close() override {
    if (window_ == 0) return;
    if (!display_lost()) {
      if (staging_) staging_->finish_batch();
      xcb_free_gc(x_, gc_);
      // A window taken over stays its owner's; only the events asked for are given back.
      if (screensaver_window_) {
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

 private:
  // ---- windows ----

  void intern_atoms() {
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME",
                           "UTF8_STRING",  "_NET_WM_STATE",    "_NET_WM_STATE_FULLSCREEN"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i)
      cookies[i] =
          xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
    xcb_atom_t* atoms[] = {&wm_protocols_, &wm_delete_window_, &net_wm_name_,
                           &utf8_string_,  &net_wm_state_,     &net_wm_state_fullscreen_};
    for (std::size_t i = 0; i < std::size(names); ++i)
      if (auto reply = owned(xcb_intern_atom_reply(x_, cookies[i], nullptr)))
        *atoms[i] = reply->atom;
  }

  // Sets the format for windows of `visual`; throws when its pixels are not colours.
  void use_visual(const xcb_screen_t& screen, xcb_visualid_t visual, std::uint8_t depth) {
    const std::optional<PixelFormat> format = pixel_format(x_, screen, visual, depth);
    if (!format)
      throw std::runtime_error("the window's visual shows no true colours (depth " +
                               std::to_string(depth) + ")");
    format_ = *format;
  }

  void create_window() {
    use_visual(*screen_, screen_->root_visual, screen_->root_depth);
    const std::optional<WindowGeometry>& asked = requests_.window_geometry;
    const auto [width, height] =
        asked && asked->width > 0 ? std::pair{asked->width, asked->height} : initial_window_size();
    const bool placed = asked && asked->position;
    const auto [x, y] = placed ? window_origin(*asked->position, width, height,
                                               screen_->width_in_pixels, screen_->height_in_pixels)
                               : std::pair{0, 0};
    window_ = xcb_generate_id(x_);
    const std::uint32_t values[] = {screen_->black_pixel,
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(x_, screen_->root_depth, window_, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    window_width_ = width;
    window_height_ = height;
    // No position of its own unless one was asked for (managers obey one, so windows opened
    // together would sit on top of each other): the window manager places it.
    xcb_size_hints_t size_hints{};
    xcb_icccm_size_hints_set_min_size(&size_hints, 4, 3);
    if (placed) {
      xcb_icccm_size_hints_set_position(&size_hints, 1, x, y);
      xcb_icccm_size_hints_set_size(&size_hints, 1, width, height);
      // An offset from the right or bottom edge keeps that edge where it was asked for when the
      // window manager adds its frame.
      constexpr xcb_gravity_t gravities[2][2] = {{XCB_GRAVITY_NORTH_WEST, XCB_GRAVITY_SOUTH_WEST},
                                                 {XCB_GRAVITY_NORTH_EAST, XCB_GRAVITY_SOUTH_EAST}};
      xcb_icccm_size_hints_set_win_gravity(
          &size_hints, gravities[asked->position->from_right][asked->position->from_bottom]);
    }
    xcb_icccm_set_wm_normal_hints(x_, window_, &size_hints);
    xcb_icccm_wm_hints_t wm_hints{};
    xcb_icccm_wm_hints_set_input(&wm_hints, 1);
    xcb_icccm_wm_hints_set_normal(&wm_hints);
    xcb_icccm_set_wm_hints(x_, window_, &wm_hints);
    xcb_icccm_set_wm_protocols(x_, window_, wm_protocols_, 1, &wm_delete_window_);
    set_title(title_);
    const std::string wm_class = title_ + '\0' + "sweeps" + '\0';
    xcb_icccm_set_wm_class(x_, window_, static_cast<std::uint32_t>(wm_class.size()),
                           wm_class.data());
    xcb_map_window(x_, window_);
  }

  // Waits (a few seconds at most) for the new window's first expose: frames presented before
  // it would be lost, and the first one then shows the frame presented, not a later screen.
  void wait_until_shown() {
    flush();
    const TimePoint deadline = Clock::now() + longest_wait_to_be_shown;
    while (!shown_ && !display_lost() && Clock::now() < deadline) {
      // The expose may already be queued, read while a reply was awaited: taking it is enough.
      if (take_events(false) || shown_) continue;
      pollfd connection{xcb_get_file_descriptor(x_), POLLIN, 0};
      if (::poll(&connection, 1, 50) > 0) take_events(true);
    }
  }

  void take_over_window(std::uint32_t id) {
    const auto geometry = owned(xcb_get_geometry_reply(x_, xcb_get_geometry(x_, id), nullptr));
    const auto attributes =
        owned(xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, id), nullptr));
    if (geometry == nullptr || attributes == nullptr) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%x", id);
      throw std::runtime_error(std::string("XSCREENSAVER_WINDOW names the window ") + text +
                               ", which the X server does not have");
    }
    const xcb_screen_t* screen = screen_with_root(x_, geometry->root);
    use_visual(screen != nullptr ? *screen : *screen_, attributes->visual, geometry->depth);
    window_ = id;
    window_width_ = geometry->width;
    window_height_ = geometry->height;
    given_window_is_preview_pane_ = is_preview_pane(id, geometry->root);
    // Its owner keeps its own events; these are added for this client.
    const std::uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_, window_, XCB_CW_EVENT_MASK, &mask);
  }

  // Whether the window given is a pane that its owner made inside a window of its own, as
  // xscreensaver-settings makes one for every preview inside its preview area: a child of a
  // window that is not the root, made by the same client (X gives each client its own range of
  // ids, the bits above the server's resource-id mask). Such an owner destroys the pane when it
  // shows another preview, which is the preview's normal end; a top-level window given (the
  // screen saver's own window) or a pane inside another program's window that goes is still a
  // lost display.
  bool is_preview_pane(std::uint32_t id, xcb_window_t root) {
    const auto tree = owned(xcb_query_tree_reply(x_, xcb_query_tree(x_, id), nullptr));
    if (tree == nullptr || tree->parent == root || tree->parent == XCB_WINDOW_NONE) return false;
    const std::uint32_t client_bits = ~xcb_get_setup(x_)->resource_id_mask;
    return (tree->parent & client_bits) == (id & client_bits);
  }

  // 960x720, made smaller at 4:3 when the screen cannot hold it with room to spare.
  std::pair<int, int> initial_window_size() const {
    const int usable_width = screen_->width_in_pixels, usable_height = screen_->height_in_pixels;
    int width = std::min({preferred_width, usable_width * 9 / 10, usable_height * 9 / 10 * 4 / 3});
    width = std::max(width, 4);
    return {width, width * preferred_height / preferred_width};
  }

  void set_title(const std::string& title) {
    const auto length = static_cast<std::uint32_t>(title.size());
    xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        length, title.data());
    xcb_change_property(x_, XCB_PROP_MODE_REPLACE, window_, net_wm_name_, utf8_string_, 8, length,
                        title.data());
  }

  // Asks the window manager to toggle full screen (EWMH); it answers with a new size.
  void toggle_full_screen() {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = net_wm_state_;
    message.data.data32[0] = 2;  // _NET_WM_STATE_TOGGLE
    message.data.data32[1] = net_wm_state_fullscreen_;
    message.data.data32[3] = 1;  // asked for by an application
    xcb_send_event(x_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    flush();
  }

  void hold_screen_saver_off() {
    if (screensaver_window_) return;
    const TimePoint now = Clock::now();
    if (now - last_screen_saver_reset_ < screen_saver_reset_interval) return;
    last_screen_saver_reset_ = now;
    xcb_force_screen_saver(x_, XCB_SCREEN_SAVER_RESET);
  }

  // ---- the connection ----

  // Sends what was requested.
  void flush() {
    if (staging_) staging_->finish_batch();
    xcb_flush(x_);
  }

  bool display_lost() const { return xcb_connection_has_error(x_) != 0 || window_destroyed_; }

  // The window shown in was destroyed: a preview's end when its owner took its pane away (the
  // program ends silently with status 0, as when a window is closed), else a lost display.
  void window_gone() {
    if (given_window_is_preview_pane_)
      closed_ = true;
    else
      window_destroyed_ = true;
  }

  // Says once why the display is gone.
  void report_lost_display() {
    if (loss_reported_) return;
    loss_reported_ = true;
    std::fprintf(stderr, "%s: %s\n", title_.c_str(),
                 xcb_connection_has_error(x_) != 0
                     ? connection_lost_message
                     : "another program destroyed the window it was shown in");
  }

  // The next event: one held back, one already read, or (when `read`) one read now.
  Event next_event(bool read) {
    if (held_event_ != nullptr) return std::move(held_event_);
    return owned(read ? xcb_poll_for_event(x_) : xcb_poll_for_queued_event(x_));
  }

  // Handles the events that have come; true when one should end a wait.
  // The connection is read once (when `read`): what that read brought is queued, and one more
  // read would find nothing but cost a system call.
  bool take_events(bool read) {
    bool wake = false;
    for (Event event = next_event(read); event != nullptr; event = next_event(false))
      wake = handle(std::move(event)) || wake;
    return wake;
  }

  // Returns true when the event should end a wait: a key, or the end of the program.
  bool handle(Event event) {
    const std::uint8_t type = event->response_type & 0x7F;
    if (staging_ && type != 0 && type == staging_->completion_type()) {
      staging_->processed(event->full_sequence);
      return false;
    }
    switch (type) {
      case 0: {
        // An error of a request made without waiting for its answer.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event.get());
        if (staging_) staging_->processed(error->full_sequence);
        constexpr std::uint8_t bad_window_error = 3, bad_drawable_error = 9;
        if (window_ != 0 && error->resource_id == window_ &&
            (error->error_code == bad_window_error || error->error_code == bad_drawable_error)) {
          window_gone();
          return true;
        }
        return false;
      }
      case XCB_EXPOSE: {
        const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
        if (expose->window != window_) return false;
        exposed_ = unite(exposed_, sized(expose->x, expose->y, expose->width, expose->height));
        if (expose->count == 0) {
          shown_ = true;
          redraw(std::exchange(exposed_, Rect{}));
          flush();
        }
        return false;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
        if (configure->window != window_ ||
            (configure->width == window_width_ && configure->height == window_height_))
          return false;
        window_width_ = configure->width;
        window_height_ = configure->height;
        redraw(sized(0, 0, window_width_, window_height_));
        flush();
        return false;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
        if (window_ == 0 || destroy->window != window_) return false;
        window_gone();
        return true;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        if (window_ == 0 || message->window != window_ || message->type != wm_protocols_ ||
            message->data.data32[0] != wm_delete_window_)
          return false;
        closed_ = true;
        return true;
      }
      case XCB_KEY_PRESS:
        return !screensaver_window_ &&
               handle_key(*reinterpret_cast<const xcb_key_press_event_t*>(event.get()));
      case XCB_KEY_RELEASE:
        note_repeat(*reinterpret_cast<const xcb_key_release_event_t*>(event.get()));
        return false;
      case XCB_MAPPING_NOTIFY: {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event.get());
        xcb_refresh_keyboard_mapping(key_symbols_, mapping);
        if (mapping->request != XCB_MAPPING_POINTER) read_modifiers();
        return false;
      }
      default:
        return false;
    }
  }

  // ---- keys ----

  // Finds which modifier bits NumLock and Alt are on this keyboard.
  void read_modifiers() {
    num_lock_mask_ = 0;
    alt_mask_ = 0;
    const auto reply =
        owned(xcb_get_modifier_mapping_reply(x_, xcb_get_modifier_mapping(x_), nullptr));
    if (reply == nullptr) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int per_modifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
      for (int i = 0; i < per_modifier; ++i) {
        const xcb_keycode_t code = codes[modifier * per_modifier + i];
        if (code == 0) continue;
        const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(key_symbols_, code, 0);
        const auto bit = static_cast<std::uint16_t>(1u << modifier);
        if (keysym == XK_Num_Lock) num_lock_mask_ |= bit;
        if (keysym == XK_Alt_L || keysym == XK_Alt_R || keysym == XK_Meta_L) alt_mask_ |= bit;
      }
  }

  // A held key repeats as a release and a press with the same time; such a press is marked
  // so that the host's own keys do not toggle or shoot again.
  void note_repeat(const xcb_key_release_event_t& release) {
    Event next = owned(xcb_poll_for_queued_event(x_));
    if (next == nullptr) next = owned(xcb_poll_for_event(x_));
    if (next == nullptr) return;
    if ((next->response_type & 0x7F) == XCB_KEY_PRESS) {
      const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(next.get());
      if (press->detail == release.detail && press->time == release.time)
        repeating_key_ = press->detail;
    }
    held_event_ = std::move(next);
  }

  bool handle_key(const xcb_key_press_event_t& press) {
    const bool repeat = repeating_key_ == press.detail;
    repeating_key_ = 0;
    const xcb_keysym_t keysym = keysym_of(key_symbols_, press.detail, press.state, num_lock_mask_);
    const bool alt = (press.state & alt_mask_) != 0;
    const bool ctrl = (press.state & XCB_MOD_MASK_CONTROL) != 0;
    // The host's own keys.
    if (alt && (keysym == XK_Return || keysym == XK_KP_Enter)) {
      if (!repeat) toggle_full_screen();
      return false;
    }
    if (ctrl && keysym == XK_F5) {
      if (!repeat) save_screenshot();
      return false;
    }
    const xcb_keysym_t letter = upper_case(keysym);
    if (ctrl && !alt && letter >= XK_A && letter <= XK_Z) {
      pending_keys_.push_back(static_cast<std::uint8_t>(letter - XK_A + 1));
      return true;
    }
    for (const NamedKeysym& entry : named_keysyms)
      if (entry.keysym == keysym) {
        const PcKeyCode& code = pc_key_code(entry.key);
        if (code.extended) pending_keys_.push_back(0);
        pending_keys_.push_back(code.code);
        return true;
      }
    // Characters a PC keyboard cannot type are dropped.
    if (const std::optional<std::uint8_t> typed = typed_character(keysym)) {
      pending_keys_.push_back(*typed);
      return true;
    }
    return false;
  }

  // ---- drawing ----

  void map_colours() {
    mapped_from_ = *view_.colours;
    for (std::size_t i = 0; i < mapped_.size(); ++i) mapped_[i] = format_.pixel(mapped_from_[i]);
    scaled_.set_colours(mapped_from_);
  }

  // Builds the tables that give each picture column and row its screen column and row.
  void lay_out() {
    source_width_ = view_.width;
    source_height_ = view_.height;
    picture_ = picture_in(window_width_, window_height_);
    source_x_.resize(static_cast<std::size_t>(std::max(picture_.width(), 0)));
    source_y_.resize(static_cast<std::size_t>(std::max(picture_.height(), 0)));
    for (int d = 0; d < picture_.width(); ++d)
      source_x_[static_cast<std::size_t>(d)] = covered_by(d, source_width_, picture_.width()).first;
    for (int d = 0; d < picture_.height(); ++d)
      source_y_[static_cast<std::size_t>(d)] =
          covered_by(d, source_height_, picture_.height()).first;
    scaled_.lay_out(source_width_, source_height_, picture_.width(), picture_.height());
    scaled_.set_colours(mapped_from_);
    layout_stale_ = false;
  }

  // Draws the window rectangle `area` anew: borders black, the picture from the screen.
  void redraw(const Rect& area) {
    if (window_ == 0 || area.empty()) return;
    if (view_.pixels == nullptr || view_.colours == nullptr || view_.width <= 0 ||
        view_.height <= 0) {
      fill_black(area);
      return;
    }
    lay_out();
    map_colours();
    const Rect window = sized(0, 0, window_width_, window_height_);
    // The borders: the bands above and below the picture, and left and right of it.
    fill_black(intersect(area, {0, 0, window.right, picture_.top - 1}));
    fill_black(intersect(area, {0, picture_.bottom + 1, window.right, window.bottom}));
    fill_black(intersect(area, {0, picture_.top, picture_.left - 1, picture_.bottom}));
    fill_black(intersect(area, {picture_.right + 1, picture_.top, window.right, picture_.bottom}));
    draw_picture(intersect(area, picture_));
    draw_frame_rate();
    if (area.contains(picture_.left, picture_.top) &&
        area.contains(picture_.right, picture_.bottom)) {
      shown_picture_.take_whole(view_.width, view_.height, view_.pixels);
      shown_picture_stale_ = false;
    } else {
      shown_picture_stale_ = true;
    }
  }

  // ---- the frame rate ----

  // A frame reached the window: the meter counts it, and the text is made anew when it changed.
  // True when it was.
  bool count_frame() {
    const int scale = std::max(1, window_height_ / 240);
    if (frame_rate_.frame_presented(Clock::now()) || frame_rate_text_.on.empty() ||
        frame_rate_scale_ != scale) {
      frame_rate_text_ = render_overlay_text(frame_rate_.text(), scale);
      frame_rate_scale_ = scale;
      return true;
    }
    return false;
  }

  // The frame rate over the window's bottom-left corner, sent after the picture (never drawn
  // into the screen, so screenshots and recordings do not show it). Its box is opaque, so
  // sending it over whatever the frame sent there is all it needs.
  void draw_frame_rate() {
    if (!requests_.show_frame_rate || frame_rate_text_.on.empty() || format_.bytes_per_pixel != 4)
      return;
    const int width = std::min(frame_rate_text_.width, window_width_);
    const int height = std::min(frame_rate_text_.height, window_height_);
    if (width <= 0 || height <= 0) return;
    frame_rate_pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                              0);
    std::uint32_t ink = 0, paper = 0;
    std::memcpy(&ink, format_.pixel(Rgb{255, 255, 255}).data(), 4);
    std::memcpy(&paper, format_.pixel(Rgb{}).data(), 4);
    const Rect box =
        composite(frame_rate_text_, frame_rate_pixels_, width, height, width, ink, paper);
    if (box.empty()) return;
    const std::size_t stride = format_.stride(box.width());
    const int rows_per_image = staging_->rows_per_image(format_, box.width());
    for (int top = box.top; top <= box.bottom; top += rows_per_image) {
      const int rows = std::min(rows_per_image, box.bottom - top + 1);
      const Staging::Place place = staging_->reserve(stride * static_cast<std::size_t>(rows));
      for (int row = 0; row < rows; ++row)
        std::memcpy(place.data + static_cast<std::size_t>(row) * stride,
                    frame_rate_pixels_.data() +
                        static_cast<std::size_t>(top + row) * static_cast<std::size_t>(width) +
                        static_cast<std::size_t>(box.left),
                    static_cast<std::size_t>(box.width()) * 4);
      staging_->put(place, window_, gc_, format_, box.width(), rows, box.left,
                    window_height_ - height + top);
    }
  }

  // Sends the window pixels that show the screen rectangles `parts`, and the frame rate over
  // them.
  void draw_screen_rectangles(std::span<const Rect> parts) {
    for (const Rect& part : parts) {
      const Rect changed = intersect(part, {0, 0, view_.width - 1, view_.height - 1});
      if (changed.empty()) continue;
      const Rect shown = scaled_.shown_area(changed);
      if (shown.empty()) continue;
      draw_picture({picture_.left + shown.left, picture_.top + shown.top,
                    picture_.left + shown.right, picture_.top + shown.bottom});
    }
    draw_frame_rate();
  }

  void fill_black(const Rect& area) {
    if (area.empty()) return;
    if (staging_) staging_->finish_batch();
    const xcb_rectangle_t rectangle{
        static_cast<std::int16_t>(area.left), static_cast<std::int16_t>(area.top),
        static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(area.height())};
    xcb_poly_fill_rectangle(x_, window_, gc_, 1, &rectangle);
  }

  // Converts the window rectangle `area` (inside the picture) from the screen and sends it, in
  // as many images as the staging buffer needs. (A picture drawn over the presented one, such as
  // a frame-rate counter, would be composited into the staged rows here, never into the
  // machine's screen.)
  void draw_picture(const Rect& area) {
    if (area.empty()) return;
    picture_sent_ = true;
    const std::size_t stride = format_.stride(area.width());
    const int rows_per_image = staging_->rows_per_image(format_, area.width());
    for (int top = area.top; top <= area.bottom; top += rows_per_image) {
      const int rows = std::min(rows_per_image, area.bottom - top + 1);
      const Staging::Place place = staging_->reserve(stride * static_cast<std::size_t>(rows));
      std::uint8_t* image = place.data;
      switch (format_.bytes_per_pixel) {
        case 1:
          convert<1>(image, stride, area.left, top, area.width(), rows);
          break;
        case 2:
          convert<2>(image, stride, area.left, top, area.width(), rows);
          break;
        case 3:
          convert<3>(image, stride, area.left, top, area.width(), rows);
          break;
        default:
          convert<4>(image, stride, area.left, top, area.width(), rows);
          break;
      }
      staging_->put(place, window_, gc_, format_, area.width(), rows, area.left, top);
    }
  }

  template <int PixelBytes>
  void convert(std::uint8_t* image, std::size_t stride, int left, int top, int width, int rows) {
    if (scaled_.shrinks()) {
      convert_shrunk<PixelBytes>(image, stride, left, top, width, rows);
      return;
    }
    int previous_source_row = -1;
    const std::uint8_t* previous_line = nullptr;
    const int* column = source_x_.data() + (left - picture_.left);
    for (int row = 0; row < rows; ++row) {
      std::uint8_t* line = image + static_cast<std::size_t>(row) * stride;
      const int source_row = source_y_[static_cast<std::size_t>(top + row - picture_.top)];
      // Rows stretched from the same screen row are copies of the first one.
      if (source_row == previous_source_row) {
        std::memcpy(line, previous_line, static_cast<std::size_t>(width) * PixelBytes);
        continue;
      }
      const std::uint8_t* source = view_.pixels + static_cast<std::size_t>(source_row) *
                                                      static_cast<std::size_t>(view_.width);
      std::uint8_t* out = line;
      for (int x = 0; x < width; ++x, out += PixelBytes)
        std::memcpy(out, mapped_[source[column[x]] & 15u].data(), PixelBytes);
      previous_source_row = source_row;
      previous_line = line;
    }
  }

  // A picture smaller than the screen: each window pixel in the colour its screen pixels give
  // it (pc/scaled_picture.h), so thin lines stay unbroken.
  template <int PixelBytes>
  void convert_shrunk(std::uint8_t* image, std::size_t stride, int left, int top, int width,
                      int rows) {
    shrunk_row_.resize(static_cast<std::size_t>(width));
    const int first_column = left - picture_.left;
    for (int row = 0; row < rows; ++row) {
      scaled_.row(view_.pixels, top + row - picture_.top, first_column, first_column + width - 1,
                  shrunk_row_.data());
      std::uint8_t* out = image + static_cast<std::size_t>(row) * stride;
      for (int x = 0; x < width; ++x, out += PixelBytes)
        std::memcpy(out, mapped_[shrunk_row_[static_cast<std::size_t>(x)]].data(), PixelBytes);
    }
  }

  // ---- screenshots ----

  // Writes the screen at the monitor's shape (pc/monitor_shape.h), as a recording's first frame
  // would show it, to sweeps-YYYYMMDD-HHMMSS.png in the current directory, never replacing a
  // file.
  void save_screenshot() {
    if (view_.pixels == nullptr || view_.colours == nullptr || view_.width <= 0) return;
    const ShapedPicture picture = monitor_shaped_picture(view_);
    const ReservedName name = reserve_screenshot_name();
    if (name.name.empty()) {
      std::fprintf(stderr, "%s: cannot save a screenshot in the current directory: %s\n",
                   title_.c_str(), name.failure.c_str());
      return;
    }
    std::string failure;
    if (!write_indexed_png(name.name, picture.size.width, picture.size.height,
                           picture.colour_numbers.data(), *view_.colours, &failure)) {
      ::unlink(name.name.c_str());  // the empty placeholder this program created
      std::fprintf(stderr, "%s: cannot write the screenshot %s: %s\n", title_.c_str(),
                   name.name.c_str(), failure.c_str());
      return;
    }
    show_title_note("screenshot " + name.name);
  }

  // The title carries `note` for a moment: the sign in the window that a host key did
  // something. Keys are looked at at least once a movement, so the note goes soon after.
  void show_title_note(const std::string& note) {
    set_title(title_ + " - " + note);
    flush();
    note_shown_ = true;
    note_until_ = Clock::now() + title_note_time;
  }

  // Creates an empty file under the first free name; the PNG writer then renames the finished
  // picture over this placeholder, so a file that was there before is never replaced.
  static ReservedName reserve_screenshot_name() {
    return reserve_free_name(services::screenshot_stamp(std::time(nullptr)), ".png");
  }

  const Settings requests_;
  const std::optional<std::uint32_t> screensaver_window_;
  FrameRateMeter frame_rate_;
  OverlayBitmap frame_rate_text_;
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
  TimePoint note_until_{};
  TimePoint last_screen_saver_reset_{};
  Rect exposed_;  // the exposed area gathered until the last expose event of a series

  // The screen and its colours, kept to redraw after a resize or an expose.
  ScreenView view_;

  // The window's pixel format and the layout computed for its size.
  PixelFormat format_;
  static constexpr std::uint32_t black_pixel_ = 0;  // of a true-colour visual: 0 in every channel
  std::unique_ptr<Staging> staging_;
  bool layout_stale_ = true;
  int source_width_ = 0;
  int source_height_ = 0;
  Rect picture_;
  std::vector<int> source_x_;  // picture column -> screen column
  std::vector<int> source_y_;  // picture row -> screen row
  ScaledPicture scaled_;       // the same, and the rule of a picture smaller than the screen
  std::vector<std::uint8_t> shrunk_row_;  // one row's colour numbers, when it is
  // The screen as the window shows it, and whether a redraw of part of the window has left it
  // behind what the window shows.
  ShownPicture shown_picture_;
  bool shown_picture_stale_ = true;
  std::vector<Rect> differing_;  // the screen rectangles of this frame that differ from it
  ShownColours mapped_from_{};
  std::array<std::array<std::uint8_t, 4>, 16> mapped_{};  // colour number -> pixel bytes
};

}  // namespace

std::unique_ptr<Host> make_window_host() {
  return std::make_unique<WindowHost>();
}

bool window_available() {
  if (!g_kept_connection) g_kept_connection = connect_to_display();
  if (!g_kept_connection) return false;
  // A screen whose windows show no true colours (an 8-bit PseudoColor server) cannot show the
  // machine's colours: it is met as a display where no window opens, and the run falls back.
  const xcb_screen_t* screen =
      screen_numbered(g_kept_connection->connection, g_kept_connection->screen_number);
  return pixel_format(g_kept_connection->connection, *screen, screen->root_visual,
                      screen->root_depth)
      .has_value();
}

}  // namespace pc
