/*
 * Turns the run's settings and a list of NAME=VALUE entries into one self-contained value, in a
 * single pass that copies every entry and picks out four names on the way.
 */
#include "terminal/settings.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace terminal {

TerminalSettings terminal_settings_from(const pc::Settings& settings,
                                        const char* const* environment) {
  TerminalSettings terminal;
  terminal.frame_period = pc::frame_period(settings, pc::Display::terminal);
  // The variables the host's own choices look at; the first entry of a name counts, as for
  // getenv(3).
  std::optional<std::string_view> term, colour_term, tmux, screen;
  const std::array<std::pair<std::string_view, std::optional<std::string_view>*>, 4> names{{
      {"TERM", &term},
      {"COLORTERM", &colour_term},
      {"TMUX", &tmux},
      {"STY", &screen},
  }};
  for (const char* const* entry = environment; *entry != nullptr; ++entry) {
    // The views found below point into the caller's entries, not into the copies, whose short
    // strings would move when the vector grows.
    const std::string_view text(*entry);
    terminal.environment.emplace_back(text);
    // The first '=' ends the name, so "TERM=a=b" gives "a=b"; an entry without one is still copied
    // but matches no name.
    const std::size_t equals = text.find('=');
    for (const auto& [name, value] : names)
      if (equals != std::string_view::npos && text.substr(0, equals) == name && !*value)
        *value = text.substr(equals + 1);
  }
  terminal.term = term.value_or("");
  terminal.colour_term = colour_term.value_or("");
  // Unset and empty count alike here, yet an empty first TMUX entry still hides a later one.
  terminal.inside_tmux = !tmux.value_or("").empty();
  terminal.inside_gnu_screen = !screen.value_or("").empty();
  return terminal;
}

TerminalSettings read_terminal_settings(const pc::Settings& settings) {
  return terminal_settings_from(settings, environ);
}

}  // namespace terminal
