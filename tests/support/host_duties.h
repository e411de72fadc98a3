// What every host owes the machine (pc/host.h), as checks that run against any host and note
// what they find as lines of text (so a check runs the same in a test, in a child process that
// reports back, or in a program built for another platform):
//
//   Findings found;
//   check_clock(host, kind, user, found);   // empty when the host did its duty
//
// OrderCheckingHost forwards every call to a host and notes each call that breaks the order or
// the contract; check_program_runs drives it with the real machine running short programs. The
// other checks call a host directly, each for one duty; `User` is what the test does from
// outside the host (types, asks to close), `HostKind` what the host can be asked.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/connections.h"
#include "pc/host.h"
#include "pc/settings.h"

namespace sweeps_test {

using Findings = std::vector<std::string>;

// The findings, one a line.
std::string joined(const Findings& findings);

// Forwards every call to the host under test and notes each one that breaks the contract.
class OrderCheckingHost : public pc::Host {
 public:
  OrderCheckingHost(pc::Host& host, Findings& findings) : host_(host), findings_(findings) {}

  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override {
    if (open_) note("open while graphics are open");
    if (screen.width <= 0 || screen.height <= 0 || !screen.pixels || !screen.colours)
      note("open with an empty screen view");
    const std::chrono::nanoseconds refresh = host_.open(screen, title);
    if (refresh <= std::chrono::nanoseconds::zero()) note("open returned no time between presents");
    open_ = true;
    ++opens;
    view_ = screen;
    shown_once_ = false;
    return refresh;
  }

  void present(const pc::Update& update) override {
    if (!open_) {
      note("present outside graphics");
      return;
    }
    if (!shown_once_ && !update.whole) note("the first present after open is not whole");
    if (shown_once_ && *view_.colours != last_colours_ && !update.whole)
      note("new colours presented without whole");
    if (update.whole && !update.parts.empty()) note("a whole update with parts");
    const pc::Rect screen{0, 0, view_.width - 1, view_.height - 1};
    for (const pc::Rect& part : update.parts)
      if (part.empty() || pc::intersect(part, screen) != part) note("a part off the screen");
    // Reading every pixel sent shows a view that went stale (under the sanitizer build).
    const std::vector<pc::Rect> parts =
        update.whole ? std::vector<pc::Rect>{screen}
                     : std::vector<pc::Rect>(update.parts.begin(), update.parts.end());
    for (const pc::Rect& part : parts)
      for (int y = part.top; y <= part.bottom; ++y)
        for (int x = part.left; x <= part.right; ++x)
          if (view_.pixels[y * view_.width + x] > 15) note("a colour number beyond 15");
    last_colours_ = *view_.colours;
    shown_once_ = true;
    ++presents;
    host_.present(update);
  }

  // The clock and sleeps are used in text mode too: the machine's timeline starts before
  // graphics, and a key wait in text mode (a menu) sleeps until a key comes.
  pc::TimePoint now() override { return host_.now(); }
  void sleep_until(pc::TimePoint deadline) override { host_.sleep_until(deadline); }

  pc::KeyState poll_keys(std::vector<std::uint8_t>& keys) override {
    const std::vector<std::uint8_t> before = keys;
    const pc::KeyState state = host_.poll_keys(keys);
    if (keys.size() < before.size() || !std::equal(before.begin(), before.end(), keys.begin()))
      note("poll_keys changed the keys it was given instead of appending");
    return state;
  }

  void write_text(std::string_view text) override { host_.write_text(text); }

  void close() override {
    if (!open_) note("close outside graphics");
    open_ = false;
    host_.close();
  }

  bool open_now() const { return open_; }
  int opens = 0;
  long presents = 0;

 private:
  void note(const std::string& what) {
    // Each kind of fault once: a run repeats the same fault at every frame.
    if (std::find(findings_.begin(), findings_.end(), what) == findings_.end())
      findings_.push_back(what);
  }

  pc::Host& host_;
  Findings& findings_;
  bool open_ = false;
  bool shown_once_ = false;
  pc::ScreenView view_;
  pc::ShownColours last_colours_{};
};

// The user's side of a host: what the test does from outside it.
class User {
 public:
  virtual ~User() = default;
  // Presses the Up arrow key in the display titled `title`, about `delay` from now.
  virtual void press_up(const std::string& title, std::chrono::milliseconds delay) = 0;
  // Asks the display titled `title` to close (as a window manager does), `delay` from now.
  virtual void ask_to_close(const std::string& title, std::chrono::milliseconds delay) = 0;
  // Destroys the display titled `title` under the host (another program destroys the window).
  virtual void destroy(const std::string& title, std::chrono::milliseconds delay) = 0;
  virtual void wait() {}  // until what it was asked to do is done
};

struct HostKind {
  const char* name;
  pc::KeyState in_graphics;  // what poll_keys reports while nothing has happened
  bool types_keys;           // a user can type to it in graphics
  bool types_keys_in_text;   // and in text mode
  bool asks_to_close;        // a user can ask it to close
  bool can_be_lost;          // its display can be destroyed under it
  // What a machine on this host is connected to besides it (its platform's driver files).
  pc::Connections (*connections)(const pc::Settings& settings);
};

// The machine runs short programs of each kind of picture through an OrderCheckingHost: they end
// with status 0, present something and leave graphics closed.
void check_program_runs(pc::Host& host, const HostKind& kind, User& user, Findings& findings);
// Text mode before open and after close, one refresh from each open, presents of every kind,
// and graphics opened a second time.
void check_text_and_graphics(pc::Host& host, const HostKind& kind, User& user, Findings& findings);
// The clock runs forward and a sleep lasts until its deadline, a past one not at all: in text
// mode, in graphics and in text mode again.
void check_clock(pc::Host& host, const HostKind& kind, User& user, Findings& findings);
// A long wait ends early when the user acts, and poll_keys then reports it: Up typed in
// graphics or in text mode arrives PC-style (0, then its scan code 72) after the keys already
// there; a close request closes the display; a display destroyed under the host is lost.
void check_key_in_graphics(pc::Host& host, const HostKind& kind, User& user, Findings& findings);
void check_key_in_text_mode(pc::Host& host, const HostKind& kind, User& user, Findings& findings);
void check_close_request(pc::Host& host, const HostKind& kind, User& user, Findings& findings);
void check_display_lost(pc::Host& host, const HostKind& kind, User& user, Findings& findings);

}  // namespace sweeps_test
