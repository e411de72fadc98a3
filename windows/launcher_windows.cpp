// The launcher's commands on Windows (launcher/commands.h), for sweeps.exe: the same commands and
// options as on Linux, parsed by the same launcher/main.cpp; `record` is the one of
// launcher/commands.cpp, the rest are here. Windows starts no program in place of another, so
// `run` (one program, no cycle) starts the program as a child and waits for it
// (program_runs_windows.cpp), with the machine's settings in the environment it inherits. The
// xscreensaver commands have no place here: Windows' Screen Saver settings list the screen savers
// themselves.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "launcher/commands.h"
#include "launcher/program_runs.h"
#include "launcher/screensaver.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"
#include "services/driver_files.h"

namespace launcher {

namespace fs = std::filesystem;

int run_programs(const RunChoice& choice, const MachineOptions& options) {
  // A terminal's screen saver is a Linux one; Windows has its own (the .scr files).
  if (choice.cycle_seconds)
    return report_error(status_usage, "--cycle is not offered on Windows (see sweeps run --help)");
  if (options.display() == "terminal")
    return report_error(status_usage,
                        "--display terminal is not offered on Windows (use --display window or "
                        "--display headless; see sweeps run --help)");
  apply_machine_options(options);
  const CatalogueEntry& entry =
      choice.entry ? *choice.entry : program_by_draw(std::random_device{}(), nullptr);
  const ProgramEnd end = run_program(entry, program_path(entry));
  if (end.start_failure)
    return report_error(status_not_started,
                        "cannot start " + std::string(entry.name) + ": " + *end.start_failure);
  return end.exit_status.value_or(status_failed);
}

void add_screensaver_commands(CLI::App&, std::function<int()>&) {}

}  // namespace launcher
