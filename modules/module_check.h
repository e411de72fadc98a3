// The checks a display module passes before it is mapped. As ssh refuses a key that others could
// have changed, a program loads a module only when nobody but root or the program's own owner
// can have written it, and only when it is the very file this build made:
//
//   - a regular file (not a link, device or FIFO), owned by root or by the executable's owner,
//     writable by neither its group nor others;
//   - in a folder, and below folders up to `/`, that nobody but root or the executable's owner
//     can change: each owned by one of them and writable by neither its group nor others (a
//     folder above the program's own may be sticky, as /tmp is: there nobody can rename or
//     remove another's entries);
//   - an ELF shared library for the executable's own architecture (read from both ELF headers);
//   - of the size and checksum the build recorded (module_figures.h), so a module cut short
//     (which would fault when mapped) or from another build is refused before mapping.
//
// The folders are opened one below the other from `/` without following links and the module
// inside the last one, so every check is of the very files that are used; everything is read
// with read() from one open descriptor, and the module is then mapped from that descriptor
// (/proc/self/fd/N), never from its name again, so a file swapped in after the checks is never
// the one mapped. Nothing is mapped before all passed.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "modules/module_figures.h"

namespace modules {

// The module at `path` (a full path), opened and checked: its descriptor, to be mapped through
// /proc/self/fd/N and closed by the caller, or -1 with `fault` saying what is wrong (a clause
// such as "it is writable by others (mode 0666)"). `recorded` are the figures accepted for it,
// found by its file name.
struct CheckedModule {
  int descriptor = -1;
  std::string fault;
};
CheckedModule open_checked_module(const std::string& path, std::span<const ModuleFigures> recorded);

}  // namespace modules
