// What the machine names from the native-only units the module leaves out, for the page.
//
// A page is not ended by signals: pc/endings.cpp installs handlers (on an alternate stack, through
// sigaltstack, which the browser's runtime lacks) and is left out. The presenter still registers
// one restore action, the end of a recording's progress line on a terminal, and only while
// recording, which a page never does: its address reaches no SWEEPS_RECORD.
#include "native/endings.h"

namespace pc {

void endings::add_restore_action(RestoreAction, When) {}

}  // namespace pc
