// Windows' part of a program's start (start/program_start.h): its platform record - the Windows
// host or headless, the recorder and the PNG writer linked in, the trace opened under the name
// Win32 takes for a path of any length, the leftovers of an earlier run removed, the endings at
// exit - and the window's screenshots.
#pragma once

#include <functional>
#include <string>

#include "pc/host.h"
#include "pc/settings.h"
#include "start/program_start.h"
#include "windows/host_windows.h"

namespace windows_platform {

// Windows' platform record for a run whose settings `read_settings` reads and whose window
// `host` describes (its frame period is set from the settings).
start::Platform platform(std::function<pc::Settings()> read_settings,
                         windows_host::HostSettings host);

// What a machine with `settings` is connected to on Windows (start::machine_connections).
pc::Connections machine_connections(const pc::Settings& settings);

// Saves the screen as sweeps-YYYYMMDD-HHMMSS.png (-2, -3 ... when taken) in the current folder;
// `name` is the file written, `failure` why none was.
bool save_screenshot_file(const pc::ScreenView& screen, std::string& name, std::string& failure);

}  // namespace windows_platform
