// What the terminal host is told of the run and of the terminal it draws in: the time between
// two frames, and the terminal's names from the environment (TERM, COLORTERM, the multiplexers'
// marks, and every variable libchafa's terminal database looks at). Program start reads them
// once, with the run's settings, and makes the host from them; the host reads no environment.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "pc/settings.h"

namespace terminal {

struct TerminalSettings {
  std::chrono::nanoseconds frame_period{};
  std::string term;                      // TERM, empty when unset
  std::string colour_term;               // COLORTERM, empty when unset
  bool inside_tmux = false;              // TMUX is set and not empty
  bool inside_gnu_screen = false;        // STY is set and not empty
  std::vector<std::string> environment;  // NAME=VALUE, what libchafa detects the terminal from

  // A terminal multiplexer (tmux, screen) sits between the program and the terminal.
  bool inside_multiplexer() const { return inside_tmux || inside_gnu_screen; }
};

// The terminal's settings: the frame period the run's `settings` give a terminal, and the names
// in `environment` (NAME=VALUE entries, ending in a null); read_terminal_settings takes the
// process's environment.
TerminalSettings terminal_settings_from(const pc::Settings& settings,
                                        const char* const* environment);
TerminalSettings read_terminal_settings(const pc::Settings& settings);

}  // namespace terminal
