// The window host: shows the screen in an SDL2 window, or in xscreensaver's window.
//
// Every mode fills the 4:3 shape of a monitor of the time, centred in the window with black
// borders, each window pixel showing the screen pixel under it (nearest neighbour). Pixels
// reach the window through the window surface without a renderer, which is by far the cheapest
// path on a software X server: only the changed rectangle is converted and scaled, only its
// window rectangle is sent, and nothing is sent when nothing changed. A colour change converts
// the whole picture; a resize or a new surface redraws everything from the kept frame.
//
// When XSCREENSAVER_WINDOW names a window, the host draws into that window (which xscreensaver
// owns and gives input to) instead of opening one and delivers no keys; xscreensaver stops it
// with SIGTERM, an ending like any other. While no window is open (the text mode), keys and text
// go through the terminal as on every host.
#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "native/hosts.h"
#include "native/text_keyboard.h"
#include "outputs/output_file.h"
#include "outputs/png_image.h"
#include "pc/frame_rate_overlay.h"
#include "pc/settings.h"

// Last: it brings Xlib and its macros (None, Status, Bool...).
#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>

namespace pc {
namespace {

// ---- keys -----------------------------------------------------------------------------------

// A key that the keyboard delivers as one code, or as 0 followed by its scan code (extended).
struct KeyDelivery {
  SDL_Keycode key;
  bool extended;
  std::uint8_t code;
};

constexpr KeyDelivery kKeyCodes[] = {
    {SDLK_RETURN, false, 13},    {SDLK_KP_ENTER, false, 13}, {SDLK_ESCAPE, false, 27},
    {SDLK_BACKSPACE, false, 8},  {SDLK_TAB, false, 9},       {SDLK_F1, true, 0x3B},
    {SDLK_F2, true, 0x3C},       {SDLK_F3, true, 0x3D},      {SDLK_F4, true, 0x3E},
    {SDLK_F5, true, 0x3F},       {SDLK_F6, true, 0x40},      {SDLK_F7, true, 0x41},
    {SDLK_F8, true, 0x42},       {SDLK_F9, true, 0x43},      {SDLK_F10, true, 0x44},
    {SDLK_F11, true, 0x85},      {SDLK_F12, true, 0x86},     {SDLK_HOME, true, 0x47},
    {SDLK_UP, true, 0x48},       {SDLK_PAGEUP, true, 0x49},  {SDLK_LEFT, true, 0x4B},
    {SDLK_RIGHT, true, 0x4D},    {SDLK_END, true, 0x4F},     {SDLK_DOWN, true, 0x50},
    {SDLK_PAGEDOWN, true, 0x51}, {SDLK_INSERT, true, 0x52},  {SDLK_DELETE, true, 0x53},
};

// The keypad's cursor block, which it is while NumLock is off (with NumLock on it types digits,
// which arrive as text).
constexpr KeyDelivery kKeypadCursorCodes[] = {
    {SDLK_KP_7, true, 0x47},      {SDLK_KP_8, true, 0x48}, {SDLK_KP_9, true, 0x49},
    {SDLK_KP_4, true, 0x4B},      {SDLK_KP_6, true, 0x4D}, {SDLK_KP_1, true, 0x4F},
    {SDLK_KP_2, true, 0x50},      {SDLK_KP_3, true, 0x51}, {SDLK_KP_0, true, 0x52},
    {SDLK_KP_PERIOD, true, 0x53},
};

template <std::size_t N>
const KeyDelivery* find_key(const KeyDelivery (&table)[N], SDL_Keycode key) {
  for (const KeyDelivery& entry : table)
    if (entry.key == key) return &entry;
  return nullptr;
}

// ---- geometry -------------------------------------------------------------------------------

// Where the 4:3 picture sits in a window: the largest 4:3 rectangle that fits, centred.
SDL_Rect picture_in(int window_width, int window_height) {
  SDL_Rect r{};
  if (window_width * 3 >= window_height * 4) {
    r.h = window_height;
    r.w = window_height * 4 / 3;
  } else {
    r.w = window_width;
    r.h = window_width * 3 / 4;
  }
  r.x = (window_width - r.w) / 2;
  r.y = (window_height - r.h) / 2;
  return r;
}

// The first picture pixel whose nearest screen pixel is `source` or later: window pixel d shows
// screen pixel floor(d * source_size / picture_size).
int first_shown(int source, int source_size, int picture_size) {
  return static_cast<int>((static_cast<long long>(source) * picture_size + source_size - 1) /
                          source_size);
}

constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(1);  // fits SDL's int

constexpr std::chrono::seconds kTitleNoteTime{2};
constexpr std::chrono::seconds kLongestWithoutPump{1};

constexpr int kPreferredWidth = 960;
constexpr int kPreferredHeight = 720;

// What the settings ask of the window host (xscreensaver's window, the frame rate, the size and
// place of a window of its own), read through the machine's table; program start has refused
// malformed values before any host was made.
Settings window_requests_from_environment() {
  try {
    return settings_from_environment();
  } catch (const SettingsError&) {
    return {};
  }
}

// ---- X errors -------------------------------------------------------------------------------

// SDL wakes a wait for events by sending an event to the window over a second connection to the
// X server. When the window is destroyed at once after (the user closed it and the program
// ends), the server may take the destruction first; the wakeup then fails with BadWindow, and
// Xlib's default handler ends the program with status 1 when SDL closes that connection. An
// event for a window that is gone has nothing left to do, so that error is ignored; every other
// goes on to the handler that was in place. Installed before SDL's video starts, this becomes
// the handler SDL's own one passes errors to.
using XErrorHandlerFunction = int (*)(::Display*, XErrorEvent*);
XErrorHandlerFunction g_previous_x_error_handler = nullptr;
constexpr unsigned char kSendEventRequest = 25;  // X_SendEvent

// While a window that xscreensaver names is taken over, X errors are counted instead: a window
// that does not exist is then a message of the program's own, not Xlib's exit.
bool g_counting_x_errors = false;
int g_counted_x_errors = 0;

// Losing the display: the X server went away (the connection broke), or another program
// destroyed the window shown in. Xlib's handlers only note it; the host then stops using X and
// ends the run through the machine, with one line of its own.
bool g_x_connection_lost = false;
Window g_shown_window = 0;  // the X window the host shows the screen in, while it does
bool g_shown_window_destroyed = false;
bool g_connection_loss_survivable = false;  // Xlib lets the program go on after the loss

int handle_x_error(::Display* display, XErrorEvent* error) {
  if (g_counting_x_errors) {
    ++g_counted_x_errors;
    return 0;
  }
  if (error->error_code == BadWindow && error->request_code == kSendEventRequest) return 0;
  // Drawing into (or asking about) the window after another program destroyed it.
  if (g_shown_window != 0 && error->resourceid == g_shown_window &&
      (error->error_code == BadWindow || error->error_code == BadDrawable)) {
    g_shown_window_destroyed = true;
    return 0;
  }
  return g_previous_x_error_handler != nullptr ? g_previous_x_error_handler(display, error) : 0;
}

const char* kConnectionLost = "the X server closed the connection; the window is gone";

int note_lost_connection(::Display*) {
  g_x_connection_lost = true;
  // Without a way to go on, Xlib ends the process with status 1 when this returns; the exit
  // hook still removes an unfinished recording.
  if (!g_connection_loss_survivable) std::fprintf(stderr, "sweeps: %s\n", kConnectionLost);
  return 0;
}

// Replaces Xlib's exit after a lost connection: the display stays dead, its calls return at
// once, and the host ends the run.
void go_on_after_lost_connection(::Display*, void*) {
  g_x_connection_lost = true;
}

template <typename Function>
Function x_function(const char* name) {
  // Xlib is loaded with SDL; without it there is no X connection to fail.
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

void install_x_error_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  using SetErrorHandler = XErrorHandlerFunction (*)(XErrorHandlerFunction);
  using SetIoErrorHandler = int (*(*)(int (*)(::Display*)))(::Display*);
  if (auto set_handler = x_function<SetErrorHandler>("XSetErrorHandler"))
    g_previous_x_error_handler = set_handler(handle_x_error);
  if (auto set_io_handler = x_function<SetIoErrorHandler>("XSetIOErrorHandler"))
    set_io_handler(note_lost_connection);
}

// Lets the program outlive the loss of `display`'s connection (Xlib 1.7 and later).
void survive_lost_connection(::Display* display) {
  using SetExitHandler = void (*)(::Display*, void (*)(::Display*, void*), void*);
  if (auto set_exit_handler = x_function<SetExitHandler>("XSetIOErrorExitHandler")) {
    set_exit_handler(display, go_on_after_lost_connection, nullptr);
    g_connection_loss_survivable = true;
  }
}

// Hints (and the X error handler) that must be in place before the video subsystem starts.
void set_video_hints(bool screensaver) {
  install_x_error_handler();
  // Without this the window surface goes through a renderer, which costs as much as OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A screensaver must not hold the screensaver off.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, screensaver ? "1" : "0");
  // Without a Wayland display only X11 can open a window; SDL would otherwise go on to Wayland
  // when the X server is unreachable, and libwayland prints its own complaint on standard
  // error. SDL_VIDEODRIVER in the environment still wins.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
}

// Each frame costs a wakeup and a round trip to the X server (SDL waits for the server to have
// taken the pixels); forty a second at most keep line art moving smoothly at two thirds of the
// cost of sixty, which keeps a run at the default speed within 1% of a core with the server.
constexpr int kMostFramesPerSecond = 40;

// The shortest time between two frames: one refresh of the display, and no less than a frame
// of kMostFramesPerSecond.
std::chrono::nanoseconds frame_interval(int display) {
  SDL_DisplayMode mode{};
  int hz = 60;  // when the display does not say
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
    hz = mode.refresh_rate;
  return std::chrono::nanoseconds(1'000'000'000LL / std::min(hz, kMostFramesPerSecond));
}

// Asks the X server to tell this client when xscreensaver's window changes size or needs
// redrawing; SDL listens for neither on a window it did not create. Xlib is already loaded
// with SDL, and when its functions cannot be found the picture simply stays at its first size.
void watch_foreign_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  using GetAttributes = Status (*)(::Display*, Window, XWindowAttributes*);
  using SelectInput = int (*)(::Display*, Window, long);
  auto get_attributes =
      reinterpret_cast<GetAttributes>(dlsym(RTLD_DEFAULT, "XGetWindowAttributes"));
  auto select_input = reinterpret_cast<SelectInput>(dlsym(RTLD_DEFAULT, "XSelectInput"));
  if (get_attributes == nullptr || select_input == nullptr) return;
  XWindowAttributes attributes{};
  if (get_attributes(info.info.x11.display, info.info.x11.window, &attributes) == 0) return;
  select_input(info.info.x11.display, info.info.x11.window,
               attributes.your_event_mask | StructureNotifyMask | ExposureMask);
}

// SDL asks for the position it was given, or the centre of the screen when given none, as a
// position the user chose (USPosition), which window managers obey. Taking that claim (and any
// PPosition) back from the size hints of the still unmapped window lets the manager place it.
void leave_placement_to_window_manager(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  using GetHints = Status (*)(::Display*, Window, XSizeHints*, long*);
  using SetHints = void (*)(::Display*, Window, XSizeHints*);
  auto get_hints = reinterpret_cast<GetHints>(dlsym(RTLD_DEFAULT, "XGetWMNormalHints"));
  auto set_hints = reinterpret_cast<SetHints>(dlsym(RTLD_DEFAULT, "XSetWMNormalHints"));
  if (get_hints == nullptr || set_hints == nullptr) return;
  XSizeHints hints{};
  long supplied = 0;
  if (get_hints(info.info.x11.display, info.info.x11.window, &hints, &supplied) == 0) return;
  hints.flags &= ~(USPosition | PPosition);
  set_hints(info.info.x11.display, info.info.x11.window, &hints);
}

// Waits until the X server has answered every request made for `window` so far, so that any
// error they cause has reached the error handler.
void wait_for_x_server(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  using Sync = int (*)(::Display*, Bool);
  if (auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "XSync")))
    sync(info.info.x11.display, False);
}

std::string sdl_failure(const char* what) {
  return std::string(what) + ": " + SDL_GetError();
}

// ---- the host -------------------------------------------------------------------------------

// SDL's video, started by window_available() and kept for the window host: closing the X
// connection of a check would make a server whose only client the program is reset, and the
// window's own connection would then race that reset.
bool g_video_kept = false;

class WindowHost final : public Host {
 public:
  WindowHost()
      : requests_(window_requests_from_environment()),
        screensaver_window_(requests_.screensaver_window) {
    if (g_video_kept) {
      g_video_kept = false;  // this host quits it
      return;
    }
    set_video_hints(screensaver_window_.has_value());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(sdl_failure("SDL video"));
  }

  ~WindowHost() override {
    close();
    // Without a connection SDL would wait forever for the server's answers; the process is
    // ending, and its end releases what SDL holds.
    if (!g_x_connection_lost) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::chrono::nanoseconds open(const ScreenView& screen, std::string_view title) override {
    screen_ = screen;
    surface_stale_ = true;
    const std::string name(title);
    if (window_ == nullptr) {
      window_ = create_window(name);
      find_x_connection();
      // X events SDL does not handle itself arrive too: a DestroyNotify among them.
      SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    }
    // xscreensaver's window keeps the name its owner gave it.
    title_ = name;
    note_shown_ = false;
    if (!screensaver_window_) SDL_SetWindowTitle(window_, name.c_str());
    // The monitor goes black when the mode is set, before anything is drawn.
    if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      SDL_UpdateWindowSurface(window_);
    }
    return frame_interval(SDL_GetWindowDisplayIndex(window_));
  }

  void present(const Update& update) override {
    if (window_ == nullptr || display_lost()) return;
    present_picture(update);
    if (requests_.show_frame_rate) present_frame_rate();
  }

  TimePoint now() override { return Clock::now(); }

 private:
  void present_picture(const Update& update) {
    connection_quiet_ = false;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface_stale_ || surface != surface_ || surface == nullptr ||
        surface->w != surface_width_ || surface->h != surface_height_ ||
        screen_.width != source_width_ || screen_.height != source_height_) {
      redraw_everything();
      return;
    }
    if (update.whole || *screen_.colours != mapped_from_) {
      map_colours(*screen_.colours);
      draw_and_send(picture_);
      return;
    }
    sent_.clear();
    for (const Rect& part : update.parts) {
      const Rect changed = intersect(part, screen_bounds());
      if (changed.empty()) continue;
      const SDL_Rect area{picture_.x + first_shown(changed.left, source_width_, picture_.w),
                          picture_.y + first_shown(changed.top, source_height_, picture_.h),
                          first_shown(changed.right + 1, source_width_, picture_.w) -
                              first_shown(changed.left, source_width_, picture_.w),
                          first_shown(changed.bottom + 1, source_height_, picture_.h) -
                              first_shown(changed.top, source_height_, picture_.h)};
      // When the picture is smaller than the screen some screen pixels are not shown at all.
      if (area.w <= 0 || area.h <= 0) continue;
      draw(area);
      sent_.push_back(area);
    }
    if (!sent_.empty())
      SDL_UpdateWindowSurfaceRects(window_, sent_.data(), static_cast<int>(sent_.size()));
  }

  // The frame rate over the window's bottom-left corner, painted into the window surface after
  // the picture (never into the screen, so screenshots and recordings do not show it). Its box
  // is opaque, so painting it over whatever the frame converted there is all it needs.
  void present_frame_rate() {
    if (surface_ == nullptr || surface_->format->BytesPerPixel != 4) return;
    const int scale = std::max(1, surface_height_ / 240);
    if (frame_rate_.frame_presented(Clock::now()) || frame_rate_text_.on.empty() ||
        frame_rate_scale_ != scale) {
      frame_rate_text_ = render_overlay_text(frame_rate_.text(), scale);
      frame_rate_scale_ = scale;
    }
    const bool lock = SDL_MUSTLOCK(surface_);
    if (lock && SDL_LockSurface(surface_) != 0) return;
    const auto stride = static_cast<std::size_t>(surface_->pitch / 4);
    const std::span<std::uint32_t> pixels(static_cast<std::uint32_t*>(surface_->pixels),
                                          stride * static_cast<std::size_t>(surface_height_));
    const Rect box = composite(
        frame_rate_text_, pixels, surface_width_, surface_height_, static_cast<int>(stride),
        SDL_MapRGB(surface_->format, 255, 255, 255), SDL_MapRGB(surface_->format, 0, 0, 0));
    if (lock) SDL_UnlockSurface(surface_);
    if (box.empty()) return;
    const SDL_Rect area{box.left, box.top, box.width(), box.height()};
    SDL_UpdateWindowSurfaceRects(window_, &area, 1);
  }

 public:
  // One blocking wait on the X connection a frame: events already read (by a reply Xlib waited
  // for) are taken first, then poll(2) sleeps until the server sends something or the time is
  // up; only then are SDL's events pumped.
  void sleep_until(TimePoint t) override {
    if (window_ == nullptr) {
      text_keyboard::wait_for_key(t);
      return;
    }
    for (;;) {
      if (take_events() || closed_ || display_lost()) return;
      if (!x_events_read()) {
        const auto remaining = t - Clock::now();
        if (remaining <= Clock::duration::zero()) return;
        if (!wait_for_x_connection(remaining)) {
          connection_quiet_ = true;
          return;
        }
      }
      SDL_PumpEvents();
      last_pump_ = Clock::now();
    }
  }

  KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    if (window_ == nullptr) return text_keyboard::poll_keys(keys);
    if (display_lost()) {
      report_lost_display();
      return KeyState::lost;
    }
    if (note_shown_ && Clock::now() >= note_until_) {
      note_shown_ = false;
      SDL_SetWindowTitle(window_, title_.c_str());
    }
    // Pumping costs a read on the connection; it is done when the server sent something (right
    // after a wait that timed out nothing can have come), and now and then whatever came: SDL
    // keeps the X screensaver off from its pump.
    const TimePoint now = Clock::now();
    if (x_events_read() || (!connection_quiet_ && x_connection_readable()) ||
        now - last_pump_ >= kLongestWithoutPump) {
      SDL_PumpEvents();
      last_pump_ = now;
    }
    connection_quiet_ = false;
    take_events();
    keys.insert(keys.end(), pending_keys_.begin(), pending_keys_.end());
    pending_keys_.clear();
    if (display_lost()) {
      report_lost_display();
      return KeyState::lost;
    }
    if (closed_) return KeyState::closed;
    return screensaver_window_ ? KeyState::silent : KeyState::open;
  }

  void write_text(std::string_view text) override { text_keyboard::write_text(text); }

  void close() override {
    if (window_ == nullptr) return;
    // A window destroyed by another program stays known: destroying it here fails harmlessly.
    if (!g_shown_window_destroyed) g_shown_window = 0;
    // Without a connection the window is only forgotten: destroying it waits for the server.
    if (!g_x_connection_lost) {
      if (!screensaver_window_) SDL_StopTextInput();
      // A window made from xscreensaver's is only forgotten here; SDL leaves the X window alone.
      SDL_DestroyWindow(window_);
    }
    window_ = nullptr;
    x_display_ = nullptr;
    x_connection_ = -1;
    surface_ = nullptr;
    screen_ = {};
  }

 private:
  SDL_Window* create_window(const std::string& title) {
    SDL_Window* window = nullptr;
    if (screensaver_window_) {
      g_counting_x_errors = true;
      g_counted_x_errors = 0;
      window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(*screensaver_window_));
      if (window != nullptr) wait_for_x_server(window);
      if (window != nullptr && g_counted_x_errors != 0) {
        SDL_DestroyWindow(window);
        window = nullptr;
      }
      // After a failed take-over the counting stays on: the errors that destroying the window
      // brings may come later, and the program is ending with its own message.
      if (window != nullptr) g_counting_x_errors = false;
      if (window == nullptr && g_counted_x_errors != 0) {
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", *screensaver_window_);
        throw std::runtime_error(std::string("XSCREENSAVER_WINDOW names the window ") + id +
                                 ", which the X server does not have");
      }
      if (window == nullptr) throw std::runtime_error(sdl_failure("xscreensaver window"));
      watch_foreign_window(window);
      return window;
    }
    const std::optional<WindowGeometry>& asked = requests_.window_geometry;
    const SDL_Point size = asked ? SDL_Point{asked->width, asked->height} : initial_window_size();
    const bool placed = asked && asked->position;
    // Hidden until the window manager has been left to place it: windows opened together then
    // do not sit exactly on top of each other. A place asked for is kept.
    window =
        SDL_CreateWindow(title.c_str(), placed ? asked->position->first : SDL_WINDOWPOS_UNDEFINED,
                         placed ? asked->position->second : SDL_WINDOWPOS_UNDEFINED, size.x, size.y,
                         SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (window == nullptr) throw std::runtime_error(sdl_failure("window"));
    SDL_SetWindowMinimumSize(window, 4, 3);
    if (!placed) leave_placement_to_window_manager(window);
    SDL_ShowWindow(window);
    SDL_StartTextInput();
    return window;
  }

  // 960x720, made smaller at 4:3 when the desktop cannot hold it with room to spare.
  static SDL_Point initial_window_size() {
    SDL_Rect usable{};
    int width = kPreferredWidth;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
      width = std::min({width, usable.w * 9 / 10, usable.h * 9 / 10 * 4 / 3});
    width = std::max(width, 4);
    return {width, width * kPreferredHeight / kPreferredWidth};
  }

  // ---- the X connection ----

  // Finds the window's X connection; without one (another video driver) SDL is pumped every
  // time instead.
  void find_x_connection() {
    x_display_ = nullptr;
    x_connection_ = -1;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    x_display_ = info.info.x11.display;
    x_connection_ = ConnectionNumber(x_display_);
    g_shown_window = info.info.x11.window;
    g_shown_window_destroyed = false;
    survive_lost_connection(x_display_);
  }

  bool display_lost() const { return g_x_connection_lost || g_shown_window_destroyed; }

  // Says once why the display is gone.
  void report_lost_display() {
    if (loss_reported_) return;
    loss_reported_ = true;
    std::fprintf(stderr, "%s: %s\n", title_.c_str(),
                 g_x_connection_lost ? kConnectionLost
                                     : "another program destroyed the window it was shown in");
  }

  // Xlib holds events it has read but SDL has not taken yet (no system call).
  bool x_events_read() const { return x_display_ == nullptr || QLength(x_display_) > 0; }

  bool x_connection_readable() const {
    if (x_connection_ < 0) return true;
    pollfd connection{x_connection_, POLLIN, 0};
    return ::poll(&connection, 1, 0) > 0;
  }

  // Sleeps until the X server sends something (true) or `limit` has passed (false).
  bool wait_for_x_connection(Clock::duration limit) {
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::min<Clock::duration>(limit, kLongestWait))
                                 .count();
    const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                           static_cast<long>(nanoseconds % 1'000'000'000)};
    if (x_connection_ < 0) {
      // No connection to wait on: SDL's own wait, in whole milliseconds.
      SDL_Delay(static_cast<Uint32>(std::max<long long>(1, nanoseconds / 1'000'000)));
      return true;
    }
    pollfd connection{x_connection_, POLLIN, 0};
    return ::ppoll(&connection, 1, &timeout, nullptr) != 0;
  }

  // Handles the events SDL has queued, without reading the connection; true when one of them
  // should end a wait.
  bool take_events() {
    bool wake = false;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
      wake = handle(event) || wake;
    return wake;
  }

  Rect screen_bounds() const { return {0, 0, screen_.width - 1, screen_.height - 1}; }
  const std::uint8_t* screen_row(int y) const {
    return screen_.pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(screen_.width);
  }

  // Returns true when the event should end a wait: a key, or the end of the program.
  bool handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        closed_ = true;
        return true;
      case SDL_WINDOWEVENT:
        return handle_window_event(event.window);
      case SDL_KEYDOWN:
        return !screensaver_window_ && handle_key(event.key);
      case SDL_TEXTINPUT:
        return !screensaver_window_ && handle_text(event.text.text);
      case SDL_SYSWMEVENT:
        // SDL passes over the destruction of its window by another program.
        if (event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
            event.syswm.msg->msg.x11.event.type == DestroyNotify &&
            event.syswm.msg->msg.x11.event.xdestroywindow.window == g_shown_window &&
            g_shown_window != 0) {
          g_shown_window_destroyed = true;
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  bool handle_window_event(const SDL_WindowEvent& event) {
    if (window_ == nullptr || event.windowID != SDL_GetWindowID(window_)) return false;
    switch (event.event) {
      case SDL_WINDOWEVENT_CLOSE:
        closed_ = true;
        return true;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        surface_stale_ = true;
        redraw_everything();
        return false;
      case SDL_WINDOWEVENT_EXPOSED:
        // The surface still holds the picture; the X server only lost what it showed.
        if (surface_stale_)
          redraw_everything();
        else if (surface_ != nullptr)
          SDL_UpdateWindowSurface(window_);
        return false;
      default:
        return false;
    }
  }

  bool handle_key(const SDL_KeyboardEvent& event) {
    const SDL_Keycode key = event.keysym.sym;
    const Uint16 mod = event.keysym.mod;
    const bool alt = (mod & KMOD_ALT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    // The backend's own keys; a held key repeating must not toggle or shoot again.
    if (alt && (key == SDLK_RETURN || key == SDLK_KP_ENTER)) {
      if (event.repeat == 0) toggle_full_screen();
      return false;
    }
    if (ctrl && key == SDLK_F5) {
      if (event.repeat == 0) save_screenshot();
      return false;
    }
    if (ctrl && !alt && key >= SDLK_a && key <= SDLK_z) {
      queue_key(false, static_cast<std::uint8_t>(key - SDLK_a + 1));
      return true;
    }
    const KeyDelivery* entry = find_key(kKeyCodes, key);
    if (entry == nullptr && (mod & KMOD_NUM) == 0) entry = find_key(kKeypadCursorCodes, key);
    if (entry == nullptr) return false;  // characters arrive as text
    queue_key(entry->extended, entry->code);
    return true;
  }

  bool handle_text(const char* text) {
    bool queued = false;
    // Bytes of characters beyond ASCII are all 0x80 or above in UTF-8, so skipping those
    // skips exactly the characters a PC keyboard cannot type.
    for (const char* c = text; *c != '\0'; ++c) {
      const auto byte = static_cast<unsigned char>(*c);
      if (byte < 32 || byte > 126) continue;
      pending_keys_.push_back(byte);
      queued = true;
    }
    return queued;
  }

  void queue_key(bool extended, std::uint8_t code) {
    if (extended) pending_keys_.push_back(0);
    pending_keys_.push_back(code);
  }

  void toggle_full_screen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                      SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    surface_stale_ = true;
    redraw_everything();
  }

  // ---- drawing ----

  // Gets the (possibly new) window surface and draws borders and picture anew from the kept
  // frame; without one the window is only cleared.
  void redraw_everything() {
    if (window_ == nullptr) return;
    surface_ = SDL_GetWindowSurface(window_);
    if (surface_ == nullptr) return;
    surface_width_ = surface_->w;
    surface_height_ = surface_->h;
    surface_stale_ = false;
    SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
    if (screen_.pixels == nullptr || screen_.colours == nullptr || screen_.width <= 0 ||
        screen_.height <= 0) {
      source_width_ = source_height_ = 0;
      SDL_UpdateWindowSurface(window_);
      return;
    }
    lay_out(screen_.width, screen_.height);
    map_colours(*screen_.colours);
    draw(picture_);
    SDL_UpdateWindowSurface(window_);
  }

  // Builds the tables that give each picture column and row its screen column and row.
  void lay_out(int screen_width, int screen_height) {
    source_width_ = screen_width;
    source_height_ = screen_height;
    picture_ = picture_in(surface_width_, surface_height_);
    source_x_.resize(static_cast<std::size_t>(std::max(picture_.w, 0)));
    source_y_.resize(static_cast<std::size_t>(std::max(picture_.h, 0)));
    for (int d = 0; d < picture_.w; ++d)
      source_x_[static_cast<std::size_t>(d)] =
          static_cast<int>(static_cast<long long>(d) * screen_width / picture_.w);
    for (int d = 0; d < picture_.h; ++d)
      source_y_[static_cast<std::size_t>(d)] =
          static_cast<int>(static_cast<long long>(d) * screen_height / picture_.h);
  }

  void map_colours(const ShownColours& colours) {
    mapped_from_ = colours;
    for (std::size_t i = 0; i < colours.size(); ++i)
      mapped_[i] = SDL_MapRGB(surface_->format, colours[i].r, colours[i].g, colours[i].b);
  }

  void draw_and_send(const SDL_Rect& area) {
    draw(area);
    SDL_UpdateWindowSurfaceRects(window_, &area, 1);
  }

  // Converts the window rectangle `area` (inside the picture) from the screen.
  void draw(const SDL_Rect& area) {
    if (area.w <= 0 || area.h <= 0) return;
    const bool lock = SDL_MUSTLOCK(surface_);
    if (lock && SDL_LockSurface(surface_) != 0) return;
    switch (surface_->format->BytesPerPixel) {
      case 1:
        draw_as<1>(area);
        break;
      case 2:
        draw_as<2>(area);
        break;
      case 3:
        draw_as<3>(area);
        break;
      default:
        draw_as<4>(area);
        break;
    }
    if (lock) SDL_UnlockSurface(surface_);
  }

  template <int kBytes>
  void draw_as(const SDL_Rect& area) {
    auto* pixels = static_cast<std::uint8_t*>(surface_->pixels);
    const std::size_t span = static_cast<std::size_t>(area.w) * kBytes;
    int previous_source_row = -1;
    std::uint8_t* previous_line = nullptr;
    for (int y = area.y; y < area.y + area.h; ++y) {
      std::uint8_t* line = pixels + static_cast<std::ptrdiff_t>(y) * surface_->pitch +
                           static_cast<std::ptrdiff_t>(area.x) * kBytes;
      const int source_row = source_y_[static_cast<std::size_t>(y - picture_.y)];
      // Rows stretched from the same screen row are copies of the first one.
      if (source_row == previous_source_row) {
        std::memcpy(line, previous_line, span);
        continue;
      }
      const std::uint8_t* source = screen_row(source_row);
      const int* column = source_x_.data() + (area.x - picture_.x);
      std::uint8_t* out = line;
      for (int x = 0; x < area.w; ++x, out += kBytes) {
        const Uint32 value = mapped_[source[column[x]] & 15u];
        if constexpr (kBytes == 1) {
          *out = static_cast<std::uint8_t>(value);
        } else if constexpr (kBytes == 2) {
          const auto value16 = static_cast<std::uint16_t>(value);
          std::memcpy(out, &value16, 2);
        } else {
          std::memcpy(out, &value, kBytes);  // little-endian: the low bytes are the pixel
        }
      }
      previous_source_row = source_row;
      previous_line = line;
    }
  }

  // ---- screenshots ----

  // Writes the shown colours at 4:3 and the screen's width (640x480 for every 640-wide mode)
  // to sweeps-YYYYMMDD-HHMMSS.png in the current directory, never replacing a file.
  void save_screenshot() {
    if (screen_.pixels == nullptr || screen_.colours == nullptr || screen_.width <= 0) return;
    const int width = screen_.width;
    const int height = width * 3 / 4;
    std::vector<std::uint8_t> numbers(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row =
          screen_row(static_cast<int>(static_cast<long long>(y) * screen_.height / height));
      for (int x = 0; x < width; ++x)
        numbers[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(x)] = row[x] & 15u;
    }
    const ReservedName name = reserve_screenshot_name();
    if (name.name.empty()) {
      std::fprintf(stderr, "sweeps: cannot save a screenshot in the current directory: %s\n",
                   name.failure.c_str());
      return;
    }
    std::string failure;
    if (!write_indexed_png(name.name, width, height, numbers.data(), *screen_.colours, &failure)) {
      ::unlink(name.name.c_str());  // the empty placeholder this program created
      std::fprintf(stderr, "sweeps: cannot write the screenshot %s: %s\n", name.name.c_str(),
                   failure.c_str());
      return;
    }
    show_title_note("screenshot " + name.name);
  }

  // The title carries `note` for a moment: the sign in the window that a backend key did
  // something. Keys are looked at at least once a second, so the note goes soon after.
  void show_title_note(const std::string& note) {
    const std::string noted = title_ + " - " + note;
    SDL_SetWindowTitle(window_, noted.c_str());
    note_shown_ = true;
    note_until_ = Clock::now() + kTitleNoteTime;
  }

  // Creates an empty file under the first free name; the PNG writer then renames the finished
  // picture over this placeholder, so a file that was there before is never replaced.
  static ReservedName reserve_screenshot_name() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "sweeps-%Y%m%d-%H%M%S", &local);
    return reserve_free_name(stamp, ".png");
  }

  const Settings requests_;
  const std::optional<unsigned long> screensaver_window_;
  FrameRateMeter frame_rate_;
  OverlayBitmap frame_rate_text_;
  int frame_rate_scale_ = 0;
  SDL_Window* window_ = nullptr;
  ::Display* x_display_ = nullptr;  // the window's X connection, when it has one
  int x_connection_ = -1;           // its descriptor
  bool connection_quiet_ = false;   // the last wait timed out and nothing was sent since
  TimePoint last_pump_{};
  bool closed_ = false;
  std::vector<std::uint8_t> pending_keys_;
  std::string title_;  // the window's name, without a note
  bool loss_reported_ = false;
  bool note_shown_ = false;  // the title carries a note until note_until_
  TimePoint note_until_{};

  // The screen and its colours, kept to redraw after a resize.
  ScreenView screen_;

  // The surface drawn into and the layout computed for it.
  SDL_Surface* surface_ = nullptr;
  bool surface_stale_ = true;  // the surface must be fetched again and drawn whole
  int surface_width_ = 0;
  int surface_height_ = 0;
  int source_width_ = 0;
  int source_height_ = 0;
  SDL_Rect picture_{};
  std::vector<SDL_Rect> sent_;  // the window rectangles of the frame being presented
  std::vector<int> source_x_;   // picture column -> screen column
  std::vector<int> source_y_;   // picture row -> screen row
  ShownColours mapped_from_{};
  std::array<Uint32, 16> mapped_{};  // colour number -> surface pixel value
};

}  // namespace

std::unique_ptr<Host> make_window_host() {
  return std::make_unique<WindowHost>();
}

bool window_available() {
  if (g_video_kept) return true;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return false;
  set_video_hints(window_requests_from_environment().screensaver_window.has_value());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool real = driver != nullptr && std::strcmp(driver, "dummy") != 0 &&
                    std::strcmp(driver, "offscreen") != 0 && SDL_GetNumVideoDisplays() > 0;
  // A display that can be used stays connected for the window that follows.
  if (real)
    g_video_kept = true;
  else
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return real;
}

}  // namespace pc
