// A program's start: the endings installed, the settings read, the output paths checked, the
// display chosen, the machine connected to its driver files and outputs, and run.
#pragma once

#include <memory>
#include <string>

#include "pc/connections.h"
#include "pc/host.h"
#include "pc/settings.h"

namespace pc {

// Makes the host that the display setting asks for. Throws SettingsError when a window or the
// terminal was asked for and cannot be had, and ModuleError when its module cannot be loaded.
// Without a setting it is a window, else the terminal when standard output is one, else
// headless on the real clock; a fall to another display (also for want of its module) is noted
// on standard error under `program_name`.
std::unique_ptr<Host> make_host(const Settings& settings, const std::string& program_name);

// What a machine with `settings` is connected to: the driver files of the computer's folders,
// the trace file, the recording (the GIF module) and the snapshot writer (the PNG module) its
// settings ask for, and messages on standard error. Throws SettingsError when the trace cannot be
// written and ModuleError when a module it needs cannot be loaded.
Connections machine_connections(const Settings& settings);

// A program's whole life: settings from the environment, a host, the run. Returns the exit
// status; a bad setting (also a trace, snapshot or recording path that cannot be written) is
// reported on standard error with status 2 before anything is drawn, and a module that the run
// needs and cannot load with status 1.
int run_program(const char* argv0, void (*main_routine)());

}  // namespace pc
