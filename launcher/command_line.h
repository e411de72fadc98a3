// The launcher's command line: its commands and their options, the machine's among them made
// from the rows of the table of settings they are given (the machine's own in the launcher), so
// the help, the manual page and the completion made from the command line follow that table.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <span>
#include <string>

#include "launcher/commands.h"
#include "pc/settings.h"

namespace launcher {

// What the parsed arguments of `run`, `record` and `driver` hold.
struct LauncherArguments {
  std::string run_name;
  bool run_random = false;
  RunChoice run_choice;
  MachineOptions machine;
  std::string record_name;
  RecordOptions recording;
  std::string driver_name;
};

// Defines `list`, `run`, `record` and `driver` on `app`; parsing puts the chosen command's work
// into `command`. `arguments` and `table` must outlive the parse and the command.
void define_commands(CLI::App& app, LauncherArguments& arguments, std::function<int()>& command,
                     std::span<const pc::Setting> table);

}  // namespace launcher
