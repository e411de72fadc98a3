// Whether the terminal display can be shown here, decided without the terminal module: standard
// output must be a terminal, and one that can move its cursor and show colours (TERM="dumb",
// as editors' shell buffers and some job runners set it, can do neither). Program start asks it
// before choosing the display, the launcher before starting a program on it.
#pragma once

#include <optional>
#include <string>

namespace linux_platform {

// nullopt when the terminal display can be used; else why not, as a clause for a one-line
// message ("standard output is not a terminal").
std::optional<std::string> terminal_display_refusal();

}  // namespace linux_platform
