// A program's start, the same on every platform: the endings installed, the settings read once,
// misspelt settings warned of, the output paths checked, the host made, the machine connected to
// its driver files and outputs, and run, ending in its exit status. What differs from platform
// to platform is given in a Platform record: Linux's (linux/linux_platform.h), Windows'
// (windows/windows_platform.h) and the web page's (web/page_main.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pc/connections.h"
#include "pc/host.h"
#include "pc/settings.h"

namespace start {

// A host made for one run. It may be owned by the run or only lent to it (the web page has one
// host for every run), so it is shared.
using HostHandle = std::shared_ptr<pc::Host>;

// What a platform gives the start. Every member but `read_settings` and `make_host` may be left
// empty: that platform has no such part.
struct Platform {
  // Installs the one set of endings (signal handlers or an exit hook) before any host starts.
  void (*install_endings)() = nullptr;
  // The run's settings, read once. Throws pc::SettingsError.
  std::function<pc::Settings()> read_settings;
  // The environment the settings came from, whose unknown SWEEPS_ variables are warned of.
  char** (*environment)() = nullptr;
  // Removes what an earlier run left of the snapshot's and the recording's temporaries.
  void (*remove_leftovers)(const pc::Settings& settings) = nullptr;
  // Refuses a trace path that cannot be written before anything is drawn, where opening the
  // trace later could not say why (throws pc::SettingsError).
  void (*check_trace_path)(const std::string& path) = nullptr;
  // The host the settings ask for; `program` names the program in notes on standard error.
  // Throws pc::SettingsError when the display asked for cannot be had.
  std::function<HostHandle(const pc::Settings& settings, const std::string& program)> make_host;
  // The folder of the running executable, with a trailing separator, whose driver files are read
  // when the folder asked for has none; "" or none: only the folder asked for.
  std::string (*own_folder)() = nullptr;
  // The recording and the snapshot writer for `path`.
  std::function<std::unique_ptr<pc::Recording>(const std::string& path)> start_recording;
  std::function<std::unique_ptr<pc::SnapshotWriter>(const std::string& path)> snapshot_writer;
  // The name under which the system opens the trace file at `path` (none: `path` itself).
  std::string (*trace_file_name)(const std::string& path) = nullptr;
  // The messages to the run's user (pc/connections.h); none: the run has no messages.
  pc::Messages& (*messages)() = nullptr;
  // Reports one line of the start's own (a bad setting, a failure) under the program's name.
  void (*report)(const std::string& program, const std::string& line) = nullptr;
};

// What a machine with `settings` is connected to on `platform`: its driver files, the trace file,
// the recording and the snapshot writer its settings ask for, and its messages. Throws
// pc::SettingsError when the trace cannot be written, and what a maker throws (a module that
// cannot be loaded).
pc::Connections machine_connections(const Platform& platform, const pc::Settings& settings);

// Throws pc::SettingsError naming the setting when the trace, the snapshot or the recording of
// `settings` cannot be written, or two of them name one file.
void check_output_paths(const Platform& platform, const pc::Settings& settings);

// A program's whole life on `platform`: returns the exit status. A bad setting (also an output
// path that cannot be written) is reported with status 2 before anything is drawn; anything else
// that ends the run early (a module the run needs and cannot load, too little memory) with
// status 1.
int start_program(const Platform& platform, const std::string& program, void (*main_routine)());

// Throws pc::SettingsError when the trace at `path` cannot be written for a reason known without
// opening it: a name that cannot be a file, or a read-only file. For a platform's
// check_trace_path.
void refuse_unwritable_trace(const std::string& path);

// The program's name in messages: the last part of the path it was started by, escaped.
std::string program_name(const char* path);

}  // namespace start
