// The hosts this machine comes with, each an implementation of pc/host.h and nothing more:
// the terminal (libchafa) and an X11 window (XCB); the headless host is services/headless_host.h.
// Linux's start (linux/linux_platform.cpp) chooses one from the display setting. The terminal and
// window hosts live in their modules (modules/modules.h), so the factories below are linked only
// into those modules and into tests that use a host in process.
#pragma once

#include <memory>

#include "pc/host.h"

namespace pc {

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

// The window host. Throws std::runtime_error when no window can be opened.
std::unique_ptr<Host> make_window_host();

// True when a window can be opened here (DISPLAY names a server that is reachable and has the
// screen it names). The connection it makes is
// kept for the window host that follows, so the server sees one client, not two in a row.
bool window_available();

}  // namespace pc
