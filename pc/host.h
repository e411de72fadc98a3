// The host: the whole contract between the emulated PC and whatever shows its screen (a window,
// a terminal, a web page, nothing at all). A host needs nothing but this header.
//
// The machine owns the indexed screen and works out the 16 colours it shows; a host only turns
// them into pixels, keeps time, sleeps, and brings keys and console text in and out. The machine
// calls a host from its one thread, in this order: text mode (write_text, poll_keys, now,
// sleep_until: a menu waits for its key, a program reads the clock) until open(), then
// present/now/sleep_until/poll_keys until close(), then text mode again.
//
//   open(screen, title)   graphics started: `screen` shows the picture from now on. Returns the
//                         shortest time between two presents worth making (one refresh).
//   present(update)       show what changed since the last present; update.whole means every
//                         pixel may look different (a new mode, new colours).
//   now()                 the host's clock (a virtual one when nothing watches in real time)
//   sleep_until(t)        sleep until t; returns early when a key or a close request arrives
//                         (a wait of a frame or so may notice them only when it ends)
//   poll_keys(keys)       append the key codes that arrived, PC-style (extended keys as 0 then
//                         the scan code), in graphics and in text mode alike
//   write_text(text)      console output of the text mode (printf, error texts, the menu)
//   close()               graphics closed: back to the text mode
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace pc {

// An inclusive rectangle of pixels; empty when right < left or bottom < top.
struct Rect {
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;

  bool empty() const { return right < left || bottom < top; }
  bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  int width() const { return empty() ? 0 : right - left + 1; }
  int height() const { return empty() ? 0 : bottom - top + 1; }
  bool operator==(const Rect&) const = default;
};

// The pixels in both; empty when they do not meet.
inline Rect intersect(const Rect& a, const Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// The smallest rectangle holding both (an empty one adds nothing).
inline Rect unite(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The colours that colour numbers 0..15 show on the display right now.
using ShownColours = std::array<Rgb, 16>;

// The picture a host shows: one colour number per pixel, row by row, and the colours they show.
// Both are updated in place by the machine and stay valid from open() to close(), so a host may
// read them again at any time (to redraw after a resize or an expose).
struct ScreenView {
  int width = 0;
  int height = 0;
  const std::uint8_t* pixels = nullptr;  // width * height colour numbers
  const ShownColours* colours = nullptr;
};

// What changed since the last present. The rectangles lie on the screen and are valid only
// during the call.
struct Update {
  bool whole = false;           // show every pixel anew; `parts` is then empty
  std::span<const Rect> parts;  // otherwise only these pixels differ
};

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// What poll_keys says about the keys still to come.
enum class KeyState {
  open,    // the user can press keys here
  silent,  // no key can ever come from this host (nothing watches it)
  closed,  // the user closed the display: the program ends at once
  lost     // the display is gone (its server ended, another program destroyed the window): the
           // host has said so on standard error, and the program ends at once with status 1
};

class Host {
 public:
  virtual ~Host() = default;
  virtual std::chrono::nanoseconds open(const ScreenView& screen, std::string_view title) = 0;
  virtual void present(const Update& update) = 0;
  virtual TimePoint now() = 0;
  virtual void sleep_until(TimePoint deadline) = 0;
  virtual KeyState poll_keys(std::vector<std::uint8_t>& keys) = 0;
  virtual void write_text(std::string_view text) = 0;
  virtual void close() = 0;
};

}  // namespace pc
