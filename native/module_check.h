// The checks a display module passes before it is mapped. As ssh refuses a key that others could
// have changed, a program loads a module only when nobody but root or the program's own owner
// can have written it, and only when it is the very file this build made:
//
//   - a regular file (not a link, device or FIFO), owned by root or by the executable's owner,
//     writable by neither its group nor others, in a folder that others cannot write;
//   - an ELF shared library for the executable's own architecture (read from both ELF headers);
//   - of the size and checksum the build recorded (module_figures.h), so a module cut short
//     (which would fault when mapped) or from another build is refused before mapping.
//
// Everything is read with read() from one open descriptor; nothing is mapped before all passed.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "native/module_figures.h"

namespace pc::modules {

// What is wrong with the module at `path` (a clause such as "it is writable by others (mode
// 0666)"), or nullopt when it may be loaded. `recorded` are the figures accepted for it, found by
// its file name.
std::optional<std::string> module_fault(const std::string& path,
                                        std::span<const ModuleFigures> recorded);

}  // namespace pc::modules
