// The hosts this machine comes with, each an implementation of pc/host.h and nothing more:
// headless (nothing shown), the terminal (libchafa, terminal/host.h) and an X11 window (XCB).
// Program start (native/program_start.cpp) chooses one from the display setting. The headless host
// is part of every program (sweeps_native); the terminal and window hosts live in their modules
// (native/modules.h), so the factories below are linked only into those modules and into tests
// that use a host in process.
#pragma once

#include <memory>

#include "pc/host.h"

namespace pc {

// The headless host: nothing is shown and no key comes in graphics. Its clock is virtual when
// headless was asked for (sleeping advances it at no cost, so a run takes as long as its work),
// or the host's real one when a run fell back to headless for want of a display (sleeping then
// holds the emulated speed at next to no cost). In text mode it reads the terminal, if any.
class HeadlessHost : public Host {
 public:
  enum class Clocking { virtual_time, real_time };
  explicit HeadlessHost(Clocking clocking = Clocking::virtual_time) : clocking_(clocking) {}

  std::chrono::nanoseconds open(const ScreenView& screen, std::string_view title) override;
  void present(const Update& update) override;
  TimePoint now() override;
  void sleep_until(TimePoint deadline) override;
  KeyState poll_keys(std::vector<std::uint8_t>& keys) override;
  void write_text(std::string_view text) override;
  void close() override;

 private:
  Clocking clocking_;
  bool open_ = false;
  TimePoint virtual_now_{};
};

// The window host. Throws std::runtime_error when no window can be opened.
std::unique_ptr<Host> make_window_host();

// True when a window can be opened here (DISPLAY names a server that is reachable and has the
// screen it names). The connection it makes is
// kept for the window host that follows, so the server sees one client, not two in a row.
bool window_available();

}  // namespace pc
