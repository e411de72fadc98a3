// `sweeps screensaver install` and `remove`: the twelve programs as xscreensaver hacks in the
// user's ~/.xscreensaver. xscreensaver merges the hacks of its own list into the user's
// `programs:` resource but reads third-party hacks only from there, so install adds one entry
// per program and remove takes them out again; the list is read and edited as xscreensaver
// reads it (xscreensaver_file.h), every other entry and resource kept byte for byte.
//
// The file is edited through user_file_edit.h: with the rights of HOME's owner, under a lock,
// only when nothing else changed it meanwhile, and replaced atomically and durably; what cannot
// be edited safely is refused in one line and left as it is.
//
// An entry runs the program's hack (hacks_directory()/NAME, see hack.cpp) with `--root`, as
// xscreensaver's own hacks are listed:
//
//   programs:                                                (backslash)
//     "Sweeps Glide Edge"  /usr/libexec/sweeps/hacks/glide_edge --root  \n(backslash)
//   ...
//
// With --tmux or --screen the same commands make the twelve a terminal's screen saver instead:
// one marked block in ~/.tmux.conf or ~/.screenrc (terminal_saver_file.h), edited by the same
// unit, that runs `sweeps run --random --key-ends at-once --display terminal`.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace launcher {

// Registers `screensaver install` and `screensaver remove` (with --tmux, --screen, --idle and
// --cycle); the chosen one is put in `command`.
void add_screensaver_commands(CLI::App& app, std::function<int()>& command);

}  // namespace launcher
