// The machine's display backends: the only code that knows whether a window, a terminal or
// nothing at all shows the screen.
//
// The machine owns the indexed screen and works out the colours it shows; a backend turns a
// Frame into pixels, tells the time, sleeps and delivers key codes. Backends are made by
// make_backend() from the machine's display setting and used through this interface only.
//
//   open(w, h, t)    graphics started: the screen is now w x h pixels; t names the program.
//                    Every mode fills the 4:3 shape of a monitor of the time, whatever w x h is.
//   present(frame)   show the frame; only frame.changed (frame.parts, when given) differs from
//                    the last one shown. The screen and colours a frame refers to stay valid
//                    until close(), so a backend may keep them to redraw after a resize or an
//                    expose; the parts are valid only during the call.
//   frame_interval() the shortest time between two presents worth making (one display refresh)
//   now()            the backend's clock (a virtual one when headless)
//   wait_until(t)    sleep until t, staying responsive; may return early when a key or a close
//                    request arrives
//   poll(keys)       append the key codes that arrived; false once the user closed the display
//   close()          graphics closed: back to the text mode
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pc/screen.h"

namespace pc {

struct Frame {
  const Screen& screen;
  const ShownColours& colours;
  Rect changed;          // pixels that differ from the last frame presented
  bool colours_changed;  // a palette change recoloured every pixel: show the whole screen anew
  // The changed pixels as a few rectangles inside `changed`; none given means all of `changed`.
  std::span<const Rect> parts = {};
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual void open(int width, int height, const std::string& title) = 0;
  virtual void present(const Frame& frame) = 0;
  virtual std::chrono::nanoseconds frame_interval() const = 0;
  virtual TimePoint now() = 0;
  virtual void wait_until(TimePoint t) = 0;
  virtual bool poll(std::vector<std::uint8_t>& keys) = 0;
  virtual void close() = 0;
  // True when the user can press keys on this display while graphics run.
  virtual bool delivers_keys() const = 0;
};

// The headless backend: a virtual clock that sleeping advances at no cost, and no keys. Frames go
// nowhere; the machine's recorder and the tests look at the screen itself.
class HeadlessBackend : public Backend {
 public:
  void open(int width, int height, const std::string& title) override;
  void present(const Frame& frame) override;
  std::chrono::nanoseconds frame_interval() const override { return std::chrono::milliseconds(20); }
  TimePoint now() override { return virtual_now_; }
  void wait_until(TimePoint t) override;
  bool poll(std::vector<std::uint8_t>& keys) override;
  void close() override;
  bool delivers_keys() const override { return false; }

 private:
  TimePoint virtual_now_{};
};

// The terminal backend (libchafa): the screen drawn in the terminal on standard output, keys from
// the terminal. Throws std::runtime_error when standard output is not a terminal.
std::unique_ptr<Backend> make_terminal_backend();

// The window backend (SDL2). Throws std::runtime_error when no window can be opened.
std::unique_ptr<Backend> make_window_backend();

// True when a window can be opened here (a display is reachable).
bool window_available();

}  // namespace pc
