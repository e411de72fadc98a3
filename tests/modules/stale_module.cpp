// A module of another version: every factory refuses the interface version it is asked for,
// as a module left over from an older build would.
#include "modules/modules.h"

#define SWEEPS_STALE_FACTORY(table, name)                                                  \
  extern "C" __attribute__((visibility("default"))) const modules::table* name(unsigned) { \
    return nullptr;                                                                        \
  }
SWEEPS_STALE_FACTORY(WindowModule, sweeps_window_module)
SWEEPS_STALE_FACTORY(TerminalModule, sweeps_terminal_module)
SWEEPS_STALE_FACTORY(GifModule, sweeps_gif_module)
SWEEPS_STALE_FACTORY(PngModule, sweeps_png_module)
