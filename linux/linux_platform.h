// Linux's part of a program's start (start/program_start.h): its platform record - the display
// chosen among the window, the terminal and headless, the driver files beside the executable,
// the recorder and the snapshot writer of their modules, the messages on standard error and the
// signal endings - and the entry that the programs' main calls.
#pragma once

#include <memory>
#include <string>

#include "pc/connections.h"
#include "pc/host.h"
#include "pc/settings.h"
#include "services/headless_host.h"
#include "start/program_start.h"

namespace linux_platform {

// The folder of the running executable (found through /proc/self/exe) with a trailing '/', or ""
// when the system does not tell it.
std::string own_folder();

// The text mode's console on Linux: the terminal on standard input and output
// (linux/text_keyboard.h).
const services::TextConsole& text_console();

// The headless host on Linux's text console.
class HeadlessHost : public services::HeadlessHost {
 public:
  explicit HeadlessHost(Clocking clocking = Clocking::virtual_time)
      : services::HeadlessHost(text_console(), clocking) {}
};

// Makes the host that the display setting asks for. Throws SettingsError when a window or the
// terminal was asked for and cannot be had, and ModuleError when its module cannot be loaded.
// Without a setting it is a window, else the terminal when standard output is one, else
// headless on the real clock; a fall to another display (also for want of its module) is noted
// on standard error under `program_name`.
std::unique_ptr<pc::Host> make_host(const pc::Settings& settings, const std::string& program_name);

// Linux's platform record.
const start::Platform& platform();

// What a machine with `settings` is connected to on Linux (start::machine_connections).
pc::Connections machine_connections(const pc::Settings& settings);

// A program's whole life on Linux: settings from the environment, a host, the run. Returns the
// exit status (start::start_program).
int start_program(const char* argv0, void (*main_routine)());

}  // namespace linux_platform
