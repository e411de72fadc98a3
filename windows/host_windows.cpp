/*
 * Shows an indexed-colour screen in a Win32 window, a screen saver's preview pane or a full-screen
 * saver, and turns window or console input into a queue of PC key bytes. open() copies the
 * screen's view and makes the window; present() then draws the changed parts, stretched by GDI or,
 * when the picture is smaller than the screen, from a buffer scaled here. Messages are handled
 * only when a method pumps them, so the host must be called regularly from the thread that opened
 * it. Input sets flags and fills the queue, which sleep_until() watches and poll_keys() hands
 * over. close() destroys the windows and forgets the screen.
 */
#include "windows/host_windows.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "pc/monitor_shape.h"
#include "pc/pc_keys.h"
#include "windows/windows_platform.h"

namespace windows_host {
namespace {

// The PC keys a Windows virtual key stands for, by the names of the one key table.
struct VirtualKeyName {
  WPARAM virtual_key;
  std::string_view name;
};
// Enter, Backspace, Tab and Escape are listed although Windows also sends characters for them; the
// WM_CHAR case leaves those codes out, so each press is queued once.
constexpr VirtualKeyName kVirtualKeys[] = {
    {VK_RETURN, "Enter"},  {VK_ESCAPE, "Escape"},  {VK_BACK, "Backspace"},
    {VK_TAB, "Tab"},       {VK_F1, "F1"},          {VK_F2, "F2"},
    {VK_F3, "F3"},         {VK_F4, "F4"},          {VK_F5, "F5"},
    {VK_F6, "F6"},         {VK_F7, "F7"},          {VK_F8, "F8"},
    {VK_F9, "F9"},         {VK_F10, "F10"},        {VK_F11, "F11"},
    {VK_F12, "F12"},       {VK_HOME, "Home"},      {VK_UP, "ArrowUp"},
    {VK_PRIOR, "PageUp"},  {VK_LEFT, "ArrowLeft"}, {VK_RIGHT, "ArrowRight"},
    {VK_END, "End"},       {VK_DOWN, "ArrowDown"}, {VK_NEXT, "PageDown"},
    {VK_INSERT, "Insert"}, {VK_DELETE, "Delete"},
};

// A key outside the table gives nullopt, which tells the callers to look for a character instead.
std::optional<pc::PcKey> pc_key_of(WPARAM virtual_key) {
  for (const VirtualKeyName& entry : kVirtualKeys)
    if (entry.virtual_key == virtual_key) return pc::pc_key_named(entry.name);
  return std::nullopt;
}

// A mouse that moves less than this from where it was first seen is the jitter of a desk, not
// a user come back.
constexpr int kMouseSlack = 4;

// Newer than MinGW's headers: a timer whose waits end within a millisecond (Windows 10 1803 on);
// older systems refuse it and get an ordinary one.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The client area asked for in window mode, itself 4:3 (720 * 4 / 3 = 960).
constexpr int kPreferredWidth = 960;
constexpr int kPreferredHeight = 720;
// The longest single wait, so a deadline far ahead never overflows a wait's milliseconds.
constexpr std::chrono::milliseconds kLongestWait{1000};

// Widens byte by byte without decoding UTF-8, so only ASCII comes through as written. The step
// through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes 0x00E9, not
// 0xFFE9.
std::wstring widened(std::string_view text) {
  std::wstring wide;
  for (char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

// The monitor's 4:3 picture in `area` (pc/monitor_shape.h).
RECT picture_in(const RECT& area) {
  const pc::PictureFit fit = pc::four_by_three_fit(static_cast<int>(area.right - area.left),
                                                   static_cast<int>(area.bottom - area.top));
  // The fit is relative to the area's corner, so the corner is added to get window coordinates.
  const LONG x = area.left + fit.x, y = area.top + fit.y;
  return {x, y, x + fit.width, y + fit.height};
}

// Ties a window to its host: the pointer given to CreateWindowExW arrives with WM_NCCREATE and is
// kept in the window's user data. Messages sent before that find no host and get the default
// treatment, as does whatever handle() declines.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<WindowsHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  if (host != nullptr && host->handle(window, message, wparam, lparam, result)) return result;
  return DefWindowProcW(window, message, wparam, lparam);
}

// The windows covering the other monitors have no host behind them; they only keep the cursor
// hidden and let the class's black brush fill them.
LRESULT CALLBACK black_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETCURSOR) {
    SetCursor(nullptr);
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

WindowsHost::WindowsHost(HostSettings settings) : settings_(std::move(settings)) {
  // A high-resolution timer where the system has one; its sleeps end within a millisecond.
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_ALL_ACCESS);
  // If this fails too, timer_ stays null and sleep_until() uses the timeout of the message wait
  // instead.
  if (timer_ == nullptr) timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so redirected or absent input leaves this
  // false and poll_keys() never tries to read key events from it.
  console_keys_ = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = settings_.class_name.c_str();
  RegisterClassExW(&window_class);
  // Same class but for the procedure, icon and name; create_windows() repeats the name literally,
  // so the two must agree.
  WNDCLASSEXW black_class = window_class;
  black_class.lpfnWndProc = black_procedure;
  black_class.hIcon = nullptr;
  black_class.lpszClassName = L"sweeps black";
  RegisterClassExW(&black_class);
}

// The windows go first, because their user data points at this object.
WindowsHost::~WindowsHost() {
  destroy_windows();
  if (timer_ != nullptr) CloseHandle(timer_);
}

// May be called again with a window already open: the window is kept and only the screen, colours
// and layout change. The view is copied but not the pixels and colours it points to, so those must
// outlive its use here, until close() or the next open().
std::chrono::nanoseconds WindowsHost::open(const pc::ScreenView& screen, std::string_view title) {
  screen_ = screen;
  bitmap_.header = {};
  bitmap_.header.biSize = sizeof(BITMAPINFOHEADER);
  bitmap_.header.biWidth = screen.width;
  bitmap_.header.biHeight = -screen.height;  // top-down, as the screen's rows are
  bitmap_.header.biPlanes = 1;
  bitmap_.header.biBitCount = 8;
  bitmap_.header.biCompression = BI_RGB;
  // Pixels are a byte each but the table has 16 entries, so pixel values are expected to lie in
  // 0..15.
  bitmap_.header.biClrUsed = 16;
  // Must come before create_windows(), whose UpdateWindow() paints at once with this table.
  update_colour_table();
  if (window_ == nullptr) create_windows(title);
  lay_out();
  if (window_ != nullptr) InvalidateRect(window_, nullptr, FALSE);
  pump_messages();
  return settings_.frame_period;
}

// While CreateWindowExW runs, window_ is still null, so handle() declines the messages sent during
// creation; they reach it once the handle is stored. Each place passes `this` along for
// window_procedure to pick up.
void WindowsHost::create_windows(std::string_view title) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring name = widened(title);
  switch (settings_.place) {
    case Place::preview: {
      RECT area{};
      GetClientRect(settings_.preview_parent, &area);
      window_ = CreateWindowExW(0, settings_.class_name.c_str(), name.c_str(),
                                WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, area.right,
                                area.bottom, settings_.preview_parent, nullptr, instance, this);
      break;
    }
    case Place::full_screen: {
      // The primary monitor shows the picture; every other one is covered in black.
      const POINT origin{0, 0};
      MONITORINFO primary{};
      primary.cbSize = sizeof primary;
      GetMonitorInfoW(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), &primary);
      // The callback captures nothing, as a C function pointer requires, so the host travels in
      // the LPARAM. Returning TRUE carries the enumeration on to the next monitor.
      EnumDisplayMonitors(
          nullptr, nullptr,
          [](HMONITOR monitor, HDC, LPRECT area, LPARAM data) -> BOOL {
            auto* host = reinterpret_cast<WindowsHost*>(data);
            MONITORINFO info{};
            info.cbSize = sizeof info;
            GetMonitorInfoW(monitor, &info);
            if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0) return TRUE;
            HWND black = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"sweeps black", L"",
                                         WS_POPUP | WS_VISIBLE, area->left, area->top,
                                         area->right - area->left, area->bottom - area->top,
                                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            if (black != nullptr) host->black_windows_.push_back(black);
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      // rcMonitor is the whole monitor, including the part a taskbar takes.
      const RECT& area = primary.rcMonitor;
      window_ = CreateWindowExW(WS_EX_TOPMOST, settings_.class_name.c_str(), name.c_str(),
                                WS_POPUP | WS_VISIBLE, area.left, area.top, area.right - area.left,
                                area.bottom - area.top, nullptr, nullptr, instance, this);
      // ShowCursor changes a counter rather than a state, so the flag makes sure destroy_windows()
      // undoes this exactly once.
      ShowCursor(FALSE);
      cursor_hidden_ = true;
      break;
    }
    case Place::window: {
      RECT frame{0, 0, kPreferredWidth, kPreferredHeight};
      // Grows the rectangle by borders and title bar so that the client area comes out at the
      // preferred size. Left and top turn negative, hence the differences below.
      AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
      window_ = CreateWindowExW(0, settings_.class_name.c_str(), name.c_str(),
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                nullptr, instance, this);
      break;
    }
  }
  if (window_ == nullptr)
    throw std::runtime_error("no window could be opened (error " + std::to_string(GetLastError()) +
                             ")");
  // A preview sits inside another program's dialog and must not take the focus from it.
  if (settings_.place != Place::preview) SetForegroundWindow(window_);
  UpdateWindow(window_);
}

void WindowsHost::destroy_windows() {
  for (HWND black : black_windows_) DestroyWindow(black);
  black_windows_.clear();
  if (window_ != nullptr) {
    // window_ is cleared before the call because DestroyWindow sends WM_DESTROY at once; handle()
    // then no longer knows the window and does not mistake this for a destruction from outside.
    HWND window = window_;
    window_ = nullptr;
    if (IsWindow(window)) DestroyWindow(window);
  }
  if (cursor_hidden_) ShowCursor(TRUE);
  cursor_hidden_ = false;
}

// Fills both users of the colours: GDI's table, whose entries are stored blue first, and the
// scaler for shrunken pictures. After open() it runs only for a whole update, so a colour change
// needs `update.whole` to show.
void WindowsHost::update_colour_table() {
  if (screen_.colours == nullptr) return;
  for (std::size_t i = 0; i < 16; ++i) {
    const pc::Rgb& c = (*screen_.colours)[i];
    bitmap_.colours[i] = RGBQUAD{c.b, c.g, c.r, 0};
  }
  scaled_.set_colours(*screen_.colours);
}

// Must run after each change of the window's size or of the screen, since painting relies on
// client_, picture_ and scaled_ agreeing.
void WindowsHost::lay_out() {
  if (window_ == nullptr) return;
  GetClientRect(window_, &client_);
  picture_ = picture_in(client_);
  scaled_.lay_out(screen_.width, screen_.height, picture_.right - picture_.left,
                  picture_.bottom - picture_.top);
}

void WindowsHost::present(const pc::Update& update) {
  // Pumping may destroy the window or change its size, so it comes before the check and the
  // drawing.
  pump_messages();
  if (window_ == nullptr || screen_.pixels == nullptr) return;
  HDC dc = GetDC(window_);
  if (update.whole) {
    update_colour_table();
    paint_all(dc);
  } else if (update.parts.size() > 16) {
    // Many small pieces cost more in calls than their bounding box does in pixels.
    pc::Rect box = update.parts.front();
    // Sides are inclusive. Parts (0,0)-(7,7) and (312,0)-(319,7) would merge into (0,0)-(319,7).
    // Sixteen parts are still drawn singly; the seventeenth brings the box.
    for (const pc::Rect& part : update.parts)
      box = {std::min(box.left, part.left), std::min(box.top, part.top),
             std::max(box.right, part.right), std::max(box.bottom, part.bottom)};
    paint_rect(dc, box);
  } else {
    for (const pc::Rect& part : update.parts) paint_rect(dc, part);
  }
  ReleaseDC(window_, dc);
  // GDI may batch drawing calls; flushing gets the frame out now rather than after the coming
  // sleep.
  GdiFlush();
}

void WindowsHost::paint_all(HDC dc) {
  // The borders, then the whole picture.
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  // The strips above and below span the full width, those at the sides only the picture's height,
  // so none overlap. With a 1000x720 client and the picture at x 20 to 980, only the two side
  // strips have any area; the loop skips the others.
  const RECT borders[] = {
      {client_.left, client_.top, client_.right, picture_.top},
      {client_.left, picture_.bottom, client_.right, client_.bottom},
      {client_.left, picture_.top, picture_.left, picture_.bottom},
      {picture_.right, picture_.top, client_.right, picture_.bottom},
  };
  for (const RECT& border : borders)
    if (border.right > border.left && border.bottom > border.top) FillRect(dc, &border, black);
  if (screen_.pixels == nullptr) return;
  paint_rect(dc, {0, 0, screen_.width - 1, screen_.height - 1});
}

// Takes inclusive screen pixels, and shown_area() turns them into inclusive picture pixels. A
// picture of no size, as in a minimised window, ends here before anything is divided or stretched.
void WindowsHost::paint_rect(HDC dc, const pc::Rect& rect) {
  const LONG width = picture_.right - picture_.left, height = picture_.bottom - picture_.top;
  if (width <= 0 || height <= 0 || rect.empty()) return;
  const pc::Rect area = scaled_.shown_area(rect);
  if (area.empty()) return;
  if (scaled_.shrinks()) {
    paint_shrunk(dc, area);
    return;
  }
  // The window pixels showing the rectangle's screen pixels, widened by one screen pixel's
  // size on each side: GDI's stretching may round a pixel's place differently from ours, and
  // the margin only redraws pixels that are already right. The whole picture is stretched
  // through that clip, so every redraw maps screen pixels onto the window the same way and no
  // seam shows between pieces drawn at different times.
  const LONG margin_x = width / screen_.width + 1, margin_y = height / screen_.height + 1;
  // A RECT excludes its right and bottom edge, hence the + 1 on the inclusive area. For a 320
  // pixel wide screen shown 960 wide, the margin is 960 / 320 + 1 = 4, so an area from x 30 to 32
  // is clipped to 26 up to, not including, 37 (plus picture_.left).
  const RECT shown{picture_.left + area.left - margin_x, picture_.top + area.top - margin_y,
                   picture_.left + area.right + 1 + margin_x,
                   picture_.top + area.bottom + 1 + margin_y};
  // IntersectClipRect can only narrow the clip. Without the restore below, the next part drawn on
  // the same DC would be cut to this one's area.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, shown.left, shown.top, shown.right, shown.bottom);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchDIBits(dc, picture_.left, picture_.top, width, height, 0, 0, screen_.width, screen_.height,
                screen_.pixels, reinterpret_cast<const BITMAPINFO*>(&bitmap_), DIB_RGB_COLORS,
                SRCCOPY);
  RestoreDC(dc, saved);
}

// A picture smaller than the screen: the window pixels of `area` (picture pixels) are worked
// out by the shared rule (pc/scaled_picture.h), so thin lines stay unbroken, and copied one to
// one from a bitmap of the picture's size through a clip, as the stretched picture is.
void WindowsHost::paint_shrunk(HDC dc, const pc::Rect& area) {
  const int width = scaled_.shown_width(), height = scaled_.shown_height();
  // Rounds up to a multiple of four: 637 becomes 640, and 640 stays.
  const auto stride = static_cast<std::size_t>((width + 3) & ~3);  // rows end on a DWORD
  // The buffer is kept between calls and only the rows and columns of `area` are computed anew.
  // The rest may be stale, which the clip below keeps off the window.
  shrunk_.resize(stride * static_cast<std::size_t>(height));
  for (int y = area.top; y <= area.bottom; ++y)
    scaled_.row(screen_.pixels, y, area.left, area.right,
                shrunk_.data() + static_cast<std::size_t>(y) * stride +
                    static_cast<std::size_t>(area.left));
  // The copy brings the colour table along; only the dimensions differ.
  BitmapHeader shrunk_bitmap = bitmap_;
  shrunk_bitmap.header.biWidth = width;
  shrunk_bitmap.header.biHeight = -height;  // top-down
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, picture_.left + area.left, picture_.top + area.top,
                    picture_.left + area.right + 1, picture_.top + area.bottom + 1);
  StretchDIBits(dc, picture_.left, picture_.top, width, height, 0, 0, width, height, shrunk_.data(),
                reinterpret_cast<const BITMAPINFO*>(&shrunk_bitmap), DIB_RGB_COLORS, SRCCOPY);
  RestoreDC(dc, saved);
}

// True means the message is dealt with and `result` is the answer; false passes it to
// DefWindowProcW. Messages for a window other than window_ come while one is being created or
// destroyed, and are declined.
bool WindowsHost::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result) {
  if (window != window_) {
    return false;
  }
  const bool saver = settings_.place == Place::full_screen;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint also marks the window as painted; without it Windows would go on sending
      // WM_PAINT.
      HDC dc = BeginPaint(window, &paint);
      lay_out();
      paint_all(dc);
      EndPaint(window, &paint);
      return true;
    }
    case WM_ERASEBKGND:
      result = 1;  // the paint covers every pixel
      return true;
    case WM_SIZE:
      lay_out();
      InvalidateRect(window, nullptr, FALSE);
      return true;
    case WM_SETCURSOR:
      if (!saver) return false;
      SetCursor(nullptr);
      result = TRUE;
      return true;
    case WM_CLOSE:
      // Not passed on, as the default would destroy the window here; it stays until close() or the
      // destructor.
      end_by_user();
      return true;
    case WM_DESTROY:
      // Destroyed from outside (a preview's parent went away): the run ends.
      window_ = nullptr;
      closed_ = true;
      woken_ = true;
      return true;
    case WM_ACTIVATEAPP:
      if (saver && wparam == FALSE) end_by_user();
      return false;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    // A turn of the wheel is the mouse used too: it ends a screen saver as a click does.
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      if (saver) end_by_user();
      return saver;
    case WM_MOUSEMOVE: {
      if (!saver) return false;
      // The cast to short keeps the sign: 0xFFFF is -1, a position left of or above the client
      // area.
      const POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
      // The first move only sets the reference, as Windows may send one merely because a window
      // appeared under the pointer. Later moves are measured from that point, not from the last
      // one, so slow drift adds up: from x 100, 104 is tolerated and 105 ends the run.
      if (!mouse_seen_) {
        mouse_seen_ = true;
        first_mouse_ = at;
      } else if (std::abs(at.x - first_mouse_.x) > kMouseSlack ||
                 std::abs(at.y - first_mouse_.y) > kMouseSlack) {
        end_by_user();
      }
      return true;
    }
    case WM_SYSKEYDOWN:
      if (saver) {
        end_by_user();
        return true;
      }
      // Bit 29 of lparam is set while Alt is down, bit 30 when the key was down already. Repeats
      // are swallowed, so holding the keys does not flip the window back and forth.
      if (wparam == VK_RETURN && (lparam & (1 << 29)) != 0) {
        if ((lparam & (1 << 30)) == 0) toggle_full_screen();  // not a held key repeating
        return true;
      }
      return false;
    case WM_KEYDOWN: {
      if (saver) {
        end_by_user();
        return true;
      }
      if (settings_.place == Place::preview) return false;
      const bool control = GetKeyState(VK_CONTROL) < 0;
      // Tested before the key table, which would otherwise queue a plain F5.
      if (control && wparam == VK_F5) {
        if ((lparam & (1 << 30)) == 0) save_screenshot();
        return true;
      }
      if (const auto key = pc_key_of(wparam)) {
        const pc::PcKeyCode& code = pc::pc_key_code(*key);
        queue_key(code.extended, code.code);
        return true;
      }
      return false;  // characters arrive as WM_CHAR
    }
    case WM_CHAR: {
      if (saver || settings_.place == Place::preview) return true;
      // Ctrl+C arrives as 3 and is queued. Tab arrives as 9 after WM_KEYDOWN has queued it, so it
      // is dropped here; Escape, 27, lies outside both ranges.
      const auto code = static_cast<unsigned>(wparam);
      // Printable ASCII, and Ctrl with a letter (1..26) except the codes the key table gives
      // already (Backspace, Tab, Enter, and Ctrl+Enter's line feed).
      const bool control_letter = code >= 1 && code <= 26 && code != 8 && code != 9 && code != 10 &&
                                  code != 13 && GetKeyState(VK_CONTROL) < 0;
      if ((code >= 32 && code <= 126) || control_letter)
        queue_key(false, static_cast<std::uint8_t>(code));
      return true;
    }
    default:
      return false;
  }
}

// Only raises flags: woken_ cuts a sleep short, and poll_keys() reports closed_ to the caller, who
// does the closing. Neither open() nor close() clears closed_.
void WindowsHost::end_by_user() {
  closed_ = true;
  woken_ = true;
}

// An extended key takes two bytes, a 0 and then its code; other keys take one. The 0 must come
// first for the reader to tell them apart.
void WindowsHost::queue_key(bool extended, std::uint8_t code) {
  if (extended) keys_.push_back(0);
  keys_.push_back(code);
  woken_ = true;
}

// Separate from Place::full_screen: the window keeps taking keys and does not end on input.
// Position and style are saved before either changes, to be put back by the next toggle.
void WindowsHost::toggle_full_screen() {
  if (!full_screen_) {
    GetWindowRect(window_, &windowed_rect_);
    windowed_style_ = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info);
    SetWindowLongPtrW(window_, GWL_STYLE, (windowed_style_ & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
    const RECT& area = info.rcMonitor;
    // SWP_FRAMECHANGED makes Windows work out the frame again; a style set through
    // SetWindowLongPtrW does not fully take effect without it.
    SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    SetWindowLongPtrW(window_, GWL_STYLE, windowed_style_);
    SetWindowPos(window_, nullptr, windowed_rect_.left, windowed_rect_.top,
                 windowed_rect_.right - windowed_rect_.left,
                 windowed_rect_.bottom - windowed_rect_.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER | SWP_NOZORDER);
  }
  full_screen_ = !full_screen_;
  lay_out();
  InvalidateRect(window_, nullptr, FALSE);
}

// The result shows in the window's title, a failure on standard error; neither ends the run.
void WindowsHost::save_screenshot() {
  if (screen_.pixels == nullptr || screen_.colours == nullptr) return;
  std::string name;
  std::string failure;
  if (windows_platform::save_screenshot_file(screen_, name, failure))
    SetWindowTextW(window_, widened("screenshot " + name).c_str());
  else
    std::fprintf(stderr, "sweeps: %s\n", failure.c_str());
}

void WindowsHost::pump_messages() {
  MSG message;
  // A null window takes the messages of all this thread's windows, so the black ones are served
  // too.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      end_by_user();
      continue;
    }
    // Turns key presses into the WM_CHAR messages that handle() takes characters from; they join
    // the queue and are read later in this loop.
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A preview whose parent is gone ends even if no message said so.
  if (settings_.place == Place::preview && settings_.preview_parent != nullptr &&
      !IsWindow(settings_.preview_parent))
    end_by_user();
}

void WindowsHost::sleep_until(pc::TimePoint deadline) {
  // Input pumped before this call does not shorten the sleep, though its keys stay queued; an
  // ended run does, through closed_.
  woken_ = false;
  while (true) {
    pump_messages();
    if (woken_ || closed_) return;
    const auto left = deadline - now();
    if (left <= std::chrono::nanoseconds::zero()) return;
    const auto wait = std::min<std::chrono::nanoseconds>(left, kLongestWait);
    // The timer counts in 100 ns units; a negative due time is relative to now.
    LARGE_INTEGER due;
    // 16,666,667 ns become -166,666. The minimum of 1 matters for a remainder under 100 ns: it
    // would round to 0, which is not a relative time.
    due.QuadPart = -std::max<LONGLONG>(1, wait.count() / 100);
    if (timer_ != nullptr && SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
      // Ends on the timer or on input, including input already waiting. Which one it was need not
      // be checked, as the loop pumps and measures the time again.
      MsgWaitForMultipleObjectsEx(1, &timer_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      CancelWaitableTimer(timer_);
    } else {
      // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(ms), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    }
  }
}

// Appends to `keys` without clearing it, and hands over what is queued even when the run has
// ended. The console is read only while there is no window.
pc::KeyState WindowsHost::poll_keys(std::vector<std::uint8_t>& keys) {
  pump_messages();
  if (window_ == nullptr && !closed_ && console_keys_) {
    // The text mode: key presses from the console.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD count = 0;
    // ReadConsoleInputW blocks on an empty queue, so the count is asked before each read.
    while (GetNumberOfConsoleInputEvents(input, &count) && count > 0) {
      INPUT_RECORD record;
      DWORD read = 0;
      if (!ReadConsoleInputW(input, &record, 1, &read) || read == 0) break;
      if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
      if (const auto key = pc_key_of(event.wVirtualKeyCode)) {
        const pc::PcKeyCode& code = pc::pc_key_code(*key);
        queue_key(code.extended, code.code);
      } else if (event.uChar.UnicodeChar >= 1 && event.uChar.UnicodeChar <= 126) {
        // Control codes need no exceptions here, unlike in WM_CHAR: one event carries both key and
        // character, and a key in the table has taken the branch above.
        queue_key(false, static_cast<std::uint8_t>(event.uChar.UnicodeChar));
      }
    }
  }
  keys.insert(keys.end(), keys_.begin(), keys_.end());
  keys_.clear();
  if (closed_) return pc::KeyState::closed;
  if (settings_.place == Place::preview) return pc::KeyState::silent;
  if (window_ == nullptr && !console_keys_) return pc::KeyState::silent;
  return pc::KeyState::open;
}

void WindowsHost::write_text(std::string_view text) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  // WriteFile may take only part of the text, so the rest is offered again; a failure or a write
  // of nothing drops it instead of looping for ever.
  while (!text.empty()) {
    if (!WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

void WindowsHost::close() {
  pump_messages();
  destroy_windows();
  // Drops the pointers to the caller's pixels and colours, so a later present() draws nothing
  // until open() is called again.
  screen_ = {};
}

}  // namespace windows_host
