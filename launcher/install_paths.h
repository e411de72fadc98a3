// Where the launcher finds what it starts. Installed, the programs, the tool, the hack entries and
// the display modules live in a folder of the project's own under libexec, at a fixed path
// relative to the launcher (SWEEPS_PROGRAMS_FROM_LAUNCHER, from the install directories); in a
// build tree they sit beside the launcher. Either way the path follows from the launcher's own
// location, so a tree installed under any prefix runs from any working directory.
#pragma once

#include <filesystem>

namespace launcher {

// The programs' folder for a launcher in `launcher_directory`: the installed folder when it is
// there, else the launcher's own folder.
std::filesystem::path programs_directory_beside(const std::filesystem::path& launcher_directory);

// The folder of the running executable, or empty when it cannot be found.
std::filesystem::path own_directory();

// The folder of the screensaver hack entries, one per program, inside the programs' folder.
std::filesystem::path hacks_directory(const std::filesystem::path& programs_directory);

}  // namespace launcher
