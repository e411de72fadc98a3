#include "terminal/settings.h"

#include <unistd.h>

#include <cstdlib>

namespace terminal {
namespace {

std::string value_of(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

TerminalSettings read_terminal_settings(const pc::Settings& settings) {
  TerminalSettings terminal;
  terminal.frame_period = pc::frame_period(settings, pc::Display::terminal);
  terminal.term = value_of("TERM");
  terminal.colour_term = value_of("COLORTERM");
  terminal.inside_tmux = !value_of("TMUX").empty();
  terminal.inside_gnu_screen = !value_of("STY").empty();
  for (char** entry = environ; *entry != nullptr; ++entry)
    terminal.environment.emplace_back(*entry);
  return terminal;
}

}  // namespace terminal
