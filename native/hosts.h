// The hosts this machine comes with, each an implementation of pc/host.h and nothing more:
// the terminal (libchafa, terminal/host.h) and an X11 window (XCB); the headless host is
// services/headless_host.h. Linux's start (linux/linux_platform.cpp) chooses one from the display
// setting. The terminal and window hosts live in their modules (modules/modules.h), so the
// factories below are linked only into those modules and into tests that use a host in process.
#pragma once

#include <memory>

#include "pc/host.h"

namespace pc {

// The window host. Throws std::runtime_error when no window can be opened.
std::unique_ptr<Host> make_window_host();

// True when a window can be opened here (DISPLAY names a server that is reachable and has the
// screen it names). The connection it makes is
// kept for the window host that follows, so the server sees one client, not two in a row.
bool window_available();

}  // namespace pc
