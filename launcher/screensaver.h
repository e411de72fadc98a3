// `sweeps screensaver install` and `remove`: the twelve programs as xscreensaver hacks in the
// user's ~/.xscreensaver. xscreensaver merges the hacks of its own list into the user's
// `programs:` resource but reads third-party hacks only from there, so install adds one entry
// per program and remove takes them out again; the list is read and edited as xscreensaver
// reads it (xscreensaver_file.h), every other entry and resource kept byte for byte.
//
// The file is edited only when that is safe: a directory, FIFO, device or socket, a file that
// cannot be read, a link that cannot be followed or a read-only file is refused in one line and
// left as it is. Otherwise the new text is written beside the file and renamed over it with the
// old file's mode and owner; a link is followed, so the file it names is the one replaced.
// Ending signals wait while the temporary exists, so it is gone whatever ends the command, and
// a write past the disk's room or the file-size limit is reported and changes nothing.
//
// An entry runs the program's hack (hacks_directory()/NAME, see hack.cpp) with `--root`, as
// xscreensaver's own hacks are listed:
//
//   programs:                                                (backslash)
//     "Sweeps Glide Edge"  /usr/libexec/sweeps/hacks/glide_edge --root  \n(backslash)
//   ...
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace launcher {

// Registers `screensaver install` and `screensaver remove`; the chosen one is put in `command`.
void add_screensaver_commands(CLI::App& app, std::function<int()>& command);

}  // namespace launcher
