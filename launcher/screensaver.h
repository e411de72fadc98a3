// The twelve programs as xscreensaver hacks in the user's ~/.xscreensaver. xscreensaver merges
// the hacks of its own list into the user's `programs:` resource but reads third-party hacks
// only from there, so `sweeps screensaver install` adds one entry per program and
// `sweeps screensaver remove` takes them out again. Every other line of the file is kept as it
// was, the file is replaced atomically, and running either command twice changes nothing more.
//
// An entry runs the program's hack (hacks_directory()/NAME, see hack.cpp) with `--root`, as
// xscreensaver's own hacks are listed:
//
//   programs:                                                (backslash)
//     "Sweeps Glide Edge"  /usr/libexec/sweeps/hacks/glide_edge --root  \n(backslash)
//   ...
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace CLI {
class App;
}

namespace launcher {

// The file's text with an entry for each of the twelve programs whose hack is in `hacks`: an
// entry for a program that already runs that hack is kept as it is (with the user's settings
// and a disabling "-"), one that runs another tree's hack is replaced, missing ones are added
// at the top of the list. A file without a `programs:` resource gets one.
std::string with_hack_entries(const std::string& text, const std::filesystem::path& hacks);

// The file's text without the entries of the twelve: those running `hacks`' hacks, or the hacks
// of any installed sweeps tree (a path ending in /sweeps/hacks/NAME).
std::string without_hack_entries(const std::string& text, const std::filesystem::path& hacks);

// Registers `screensaver install` and `screensaver remove`; the chosen one is put in `command`.
void add_screensaver_commands(CLI::App& app, std::function<int()>& command);

}  // namespace launcher
