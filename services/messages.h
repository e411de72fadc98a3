// The machine's messages (pc/connections.h) on standard error: each message a line, the progress
// line drawn only on a terminal and redrawn in place. A progress line still shown when the process
// ends (by a signal too) is first moved past, so the shell's prompt starts on a line of its own.
#pragma once

#include "pc/connections.h"

namespace services {

pc::Messages& standard_error_messages();

}  // namespace services
