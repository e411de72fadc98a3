// The hosts this machine comes with, each an implementation of pc/host.h and nothing more:
// headless (nothing shown), the terminal (libchafa) and an X11 window (XCB, window/window.h).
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

// The terminal host: the screen drawn in the terminal on standard output, keys from the
// terminal. Throws std::runtime_error when standard output is not a terminal.
std::unique_ptr<Host> make_terminal_host();

// The terminal display keeps the looks libchafa gave cells and draws a cell of pixels it has
// seen from them. For the tests that prove this exact: when checking, each run of cells drawn
// with looks from the cache is drawn by libchafa afresh too and the two printed forms compared.
struct TerminalCacheCounts {
  long long runs_from_cache = 0;   // runs drawn with at least one look from the cache
  long long cells_from_cache = 0;  // cells whose look came from the cache
  long long runs_checked = 0;
  long long mismatches = 0;  // checked runs whose two printed forms differ
};
void check_terminal_cell_cache(bool on);
// For the tests that prove the cells written from their looks show what libchafa's own printing
// shows: on, changed runs of cells are printed by libchafa.
void print_terminal_runs_with_chafa(bool on);
TerminalCacheCounts terminal_cache_counts();

}  // namespace pc
