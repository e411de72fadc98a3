// A program's start on Windows: as a screen saver (a .scr file, told what to do by its command
// line) or as a plain program in a window (the tool).
//
// The screen saver's command line, as Windows passes it (upper or lower case, '/' or '-'):
//   /s              run full screen on the primary monitor
//   /p HWND         draw a preview inside window HWND (also /p:HWND)
//   /c, /c:HWND, /c HWND, or nothing at all
//                   the settings dialog: speed and adapter, kept per user in the registry under
//                   HKEY_CURRENT_USER\Software\sweeps\<program>, read by /s and /p
// The machine's SWEEPS_ variables win over the registry's values, also as the dialog's starting
// choice; SWEEPS_DISPLAY=headless runs without any window on a virtual clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace windows_saver {

enum class Action { run_full_screen, preview, configure, run_in_window };

struct Command {
  Action action = Action::configure;
  std::uintptr_t window = 0;  // the preview's parent, or the dialog's owner (0: none)
};

// The command a screen saver's arguments ask for; nullopt for arguments it does not know.
std::optional<Command> parse_saver_arguments(const std::vector<std::wstring>& arguments);

// A screen saver's whole life: returns the exit status. `label` is its name for people, `family`
// its family in the catalogue.
int run_saver(std::string_view name, std::string_view label, std::string_view family,
              void (*main_routine)());

// A plain program's life in a window of its own (or headless): returns the exit status.
int run_in_window(std::string_view name, void (*main_routine)());

}  // namespace windows_saver
