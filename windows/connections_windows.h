// What a machine on Windows is connected to besides its host (pc/connections.h): the driver files
// of the working folder, the trace file, the recorder and the PNG snapshot writer - the same
// units as on Linux, linked into every executable (one static file each, no DLL beside it) - and
// the messages on standard error.
#pragma once

#include "pc/connections.h"
#include "pc/settings.h"

namespace windows_outputs {

// Throws pc::SettingsError naming the setting when the trace cannot be opened.
pc::Connections machine_connections(const pc::Settings& settings);

}  // namespace windows_outputs
