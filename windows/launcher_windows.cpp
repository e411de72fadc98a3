// The launcher's commands on Windows (launcher/commands.h), for sweeps.exe: the same commands and
// options as on Linux, parsed by the same launcher/main.cpp; `record` is the one of
// launcher/commands.cpp, the rest are here. Windows starts no program in place of another, so
// `run` starts the program as a child and waits for it (program_runs_windows.cpp), with the
// machine's settings in the environment it inherits. The xscreensaver commands have no place
// here: Windows' Screen Saver settings list the screen savers themselves.
#include <algorithm>
#include <cstdio>
#include <string>

#include "launcher/commands.h"
#include "launcher/program_runs.h"
#include "launcher/screensaver.h"
#include "native/driver_files.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"

namespace launcher {

namespace fs = std::filesystem;

int list_catalogue() {
  std::size_t width = 0;
  for (const CatalogueEntry& entry : catalogue()) width = std::max(width, entry.name.size());
  const auto print_entry = [&](const CatalogueEntry& entry) {
    std::printf("  %-*.*s  %.*s%s\n", static_cast<int>(width), static_cast<int>(entry.name.size()),
                entry.name.data(), static_cast<int>(entry.description.size()),
                entry.description.data(), fs::exists(program_path(entry)) ? "" : " (not built)");
  };
  for (const Family& family : families()) {
    std::printf("%.*s family: %.*s\n", static_cast<int>(family.name.size()), family.name.data(),
                static_cast<int>(family.description.size()), family.description.data());
    for (const CatalogueEntry& entry : catalogue())
      if (entry.kind == Kind::program && entry.family == family.name) print_entry(entry);
    std::printf("\n");
  }
  for (const CatalogueEntry& entry : catalogue()) {
    if (entry.kind != Kind::tool) continue;
    std::printf("Tool of the %.*s\n", static_cast<int>(entry.family.size()), entry.family.data());
    print_entry(entry);
  }
  return 0;
}

int run_in_place(const CatalogueEntry& entry, const MachineOptions& options) {
  if (options.display == "terminal")
    return report_error(status_usage,
                        "--display terminal is not offered on Windows (use --display window or "
                        "--display headless; see sweeps run --help)");
  apply_machine_options(options);
  const ProgramEnd end = run_program(entry, program_path(entry));
  if (end.start_failure)
    return report_error(status_not_started,
                        "cannot start " + std::string(entry.name) + ": " + *end.start_failure);
  return end.exit_status.value_or(status_failed);
}

int write_driver(const std::string& name) {
  // File names of drivers are upper case, as on DOS; "herc" means HERC.
  std::string driver = name;
  std::transform(driver.begin(), driver.end(), driver.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto drivers = pc::driver_table();
  const bool known = std::any_of(drivers.begin(), drivers.end(), [&](const pc::DriverInfo& info) {
    return info.file_name == driver;
  });
  if (!known)
    return report_error(status_usage, "unknown driver \"" + name + "\": use EGAVGA, CGA or HERC");
  const std::string failure = pc::write_driver_file(".", driver);
  if (!failure.empty()) return report_error(status_failed, failure);
  std::printf("wrote %s\n", pc::driver_file_name(driver).c_str());
  return 0;
}

void add_screensaver_commands(CLI::App&, std::function<int()>&) {}

}  // namespace launcher
