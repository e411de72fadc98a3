// Display modules: the parts of the machine that need a display or file-format library, each a
// shared library of its own that a program loads only when it uses that part.
//
//   libsweeps_window.so    the window host (XCB); its screenshots go through libsweeps_png.so
//   libsweeps_terminal.so  the terminal host (libchafa)
//   libsweeps_gif.so       the recorder (giflib)
//   libsweeps_png.so       the snapshot writer (libpng)
//
// A module is looked for only in the directory of the running executable (found through
// /proc/self/exe), never in one that the environment or the working directory names. Each
// exports one extern "C" factory that takes module_interface_version and answers its table of
// entry points, or null when it was built for another version. A module resolves the machine's
// own functions (the endings, the text console, this loader) from the executable that loads it,
// so programs export their symbols. Modules are never unloaded.
//
// Every call here loads its module on first use and throws ModuleError, whose text is one line
// naming the module, when it is missing, broken or of another version.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "pc/connections.h"
#include "pc/host.h"

namespace modules {

// Raised with every change to the tables below, to host.h, to the Recording of connections.h or
// to the machine functions that modules call.
inline constexpr unsigned module_interface_version = 1;

class ModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What each module's factory answers.
struct WindowModule {
  bool (*window_available)();
  std::unique_ptr<pc::Host> (*make_host)();  // throws std::runtime_error when no window opens
};
struct TerminalModule {
  std::unique_ptr<pc::Host> (*make_host)();  // throws std::runtime_error without a terminal
};
struct GifModule {
  std::unique_ptr<pc::Recording> (*start_recording)(std::string path);
};
struct PngModule {
  bool (*write_indexed_png)(const std::string& path, int width, int height,
                            const std::uint8_t* colour_numbers, const pc::ShownColours& colours,
                            std::string* failure);
};

// The factories' names and signatures, one per module.
extern "C" {
using WindowModuleFactory = const WindowModule* (*)(unsigned version);
using TerminalModuleFactory = const TerminalModule* (*)(unsigned version);
using GifModuleFactory = const GifModule* (*)(unsigned version);
using PngModuleFactory = const PngModule* (*)(unsigned version);
}

// The modules' tables, each loaded on first use.
const WindowModule& window();
const TerminalModule& terminal();
const GifModule& gif();
const PngModule& png();

// The directory that holds the running executable, with a trailing '/'.
std::string executable_directory();

}  // namespace modules
