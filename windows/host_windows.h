// The Windows host: the machine's screen in a plain Win32 window drawn with GDI, the PC's keys
// from that window, and the machine's sleeps spent in message waits on a waitable timer, so a
// program that waits for its next step costs next to nothing.
//
// A host shows the screen in one of three places:
//   window       a window of its own (a program started by hand); Alt+Enter toggles full
//                screen and Ctrl+F5 saves a screenshot in the current folder
//   full_screen  a screen saver's run (/s): a topmost window over the primary monitor with the
//                cursor hidden, the other monitors black; a key, a click, a turn of the wheel
//                or a real movement of the mouse ends the run at once
//   preview      a screen saver's preview (/p HWND): a child window over the whole client area
//                of the given window; the run ends when that window is destroyed
//
// Every place fills the 4:3 shape of a monitor of the time, centred with black borders, each
// window pixel showing the screen pixel under it (in a picture smaller than the screen, the
// brightest lit one of those it covers, pc/scaled_picture.h). The screen reaches the window as an
// 8-bit device-independent bitmap whose colour table holds the 16 shown colours; a present redraws
// only the changed rectangles (a colour change redraws everything). Console text goes to
// standard output, keys of the text mode come from the console when there is one.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/host.h"
#include "pc/scaled_picture.h"
#include "pc/settings.h"

namespace windows_host {

enum class Place { window, full_screen, preview };

// What a run asks of the host, made by the start from the machine's settings and the command line.
struct HostSettings {
  Place place = Place::window;
  HWND preview_parent = nullptr;  // the window a preview draws in
  std::wstring class_name = L"sweeps";
  // The time between two frames, from the machine's frame rate setting.
  std::chrono::nanoseconds frame_period = pc::frame_period(pc::Settings{}, pc::Display::window);
};

class WindowsHost final : public pc::Host {
 public:
  explicit WindowsHost(HostSettings settings);
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override;
  void present(const pc::Update& update) override;
  pc::TimePoint now() override { return pc::Clock::now(); }
  void sleep_until(pc::TimePoint deadline) override;
  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override;
  void write_text(std::string_view text) override;
  void close() override;

  // The window procedure's share: answers true when it handled `message`.
  bool handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam, LRESULT& result);

 private:
  void create_windows(std::string_view title);
  void destroy_windows();
  void pump_messages();
  void paint_all(HDC dc);
  void paint_rect(HDC dc, const pc::Rect& rect);
  void paint_shrunk(HDC dc, const pc::Rect& area);
  void lay_out();
  void update_colour_table();
  void toggle_full_screen();
  void save_screenshot();
  void end_by_user();
  void queue_key(bool extended, std::uint8_t code);

  HostSettings settings_;
  pc::ScreenView screen_{};
  HWND window_ = nullptr;
  std::vector<HWND> black_windows_;  // the other monitors, during a full-screen run
  HANDLE timer_ = nullptr;
  // The bitmap's header and colour table; the bits are the screen's own pixels.
  struct BitmapHeader {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
  } bitmap_{};
  RECT client_{};                     // the window's client area
  RECT picture_{};                    // where the 4:3 picture lies in it
  pc::ScaledPicture scaled_;          // the screen at the picture's size
  std::vector<std::uint8_t> shrunk_;  // the picture's colour numbers, when smaller than the screen
  std::vector<std::uint8_t> keys_;
  bool closed_ = false;
  bool woken_ = false;  // a key or a close arrived during the current sleep
  bool cursor_hidden_ = false;
  bool mouse_seen_ = false;
  POINT first_mouse_{};
  bool full_screen_ = false;  // the window place's Alt+Enter state
  RECT windowed_rect_{};
  DWORD windowed_style_ = 0;
  bool console_keys_ = false;
};

}  // namespace windows_host
