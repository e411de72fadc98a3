/*
 * Decides by two local tests, isatty and then an exact match of TERM against a short list, and
 * sends the terminal no query.
 */
#include "linux/terminal_display.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace linux_platform {
namespace {

// Terminal names that promise no cursor addressing and no colours.
constexpr std::array<std::string_view, 1> terminals_without_cursor{"dumb"};

}  // namespace

std::optional<std::string> terminal_display_refusal() {
  if (isatty(STDOUT_FILENO) == 0) return "standard output is not a terminal";
  const char* term = std::getenv("TERM");
  // An unset TERM must leave here: the comparison below would build a string_view from a null
  // pointer.
  if (term == nullptr) return std::nullopt;
  for (std::string_view name : terminals_without_cursor)
    if (name == term)
      return "TERM=\"" + std::string(name) +
             "\" names a terminal that cannot move its cursor or show colours";
  return std::nullopt;
}

}  // namespace linux_platform
