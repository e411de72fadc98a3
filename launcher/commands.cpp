// The launcher's commands that every system shares (see commands.h); what starting a program and
// watching it end takes on each system is done through program_runs.h.
#include "launcher/commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/program_runs.h"
#include "outputs/distinct_outputs.h"
#include "outputs/output_file.h"
#include "pc/adapters.h"
#include "pc/driver_file.h"
#include "pc/quoted.h"
#include "services/driver_files.h"

namespace launcher {

namespace {

// Whether the program is there to start: on Linux an executable file, on Windows any file.
bool is_built(const CatalogueEntry& entry) {
  const std::filesystem::path path = program_path(entry);
  std::error_code error;
  return !path.empty() && std::filesystem::exists(path, error) && !start_refusal(path);
}

}  // namespace

int list_catalogue() {
  std::size_t width = 0;
  for (const CatalogueEntry& entry : catalogue()) width = std::max(width, entry.name.size());
  const auto print_entry = [&](const CatalogueEntry& entry) {
    std::printf("  %-*.*s  %.*s%s\n", static_cast<int>(width), static_cast<int>(entry.name.size()),
                entry.name.data(), static_cast<int>(entry.description.size()),
                entry.description.data(), is_built(entry) ? "" : " (not built)");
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

int report_error(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "sweeps: %s\n", message.c_str());
  return status;
}

void apply_machine_options(const MachineOptions& options) {
  for (const auto& [variable, value] : options.settings) set_variable(variable.c_str(), value);
}

std::string terminal_saver_arguments(std::optional<int> cycle_seconds) {
  return "run --random" + (cycle_seconds ? " --cycle " + std::to_string(*cycle_seconds) : "") +
         " --key-ends at-once --display terminal";
}

std::string driver_names() {
  const std::vector<std::string_view> names = pc::driver_file_names();
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
  return text;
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
  if (!known) {
    return report_error(status_usage,
                        "unknown driver " + pc::quoted_value(name) + ": use " + driver_names());
  }
  const std::string failure = services::write_driver_file(".", driver);
  if (!failure.empty()) return report_error(status_failed, failure);
  std::printf("wrote %s\n", pc::driver_file_name(driver).c_str());
  return 0;
}

int record(const CatalogueEntry& entry, const RecordOptions& options) {
  const std::filesystem::path path = program_path(entry);
  const std::string name(entry.name);
  if (path.empty()) return report_error(status_not_started, "cannot find the programs' directory");
  if (const auto reason = pc::output_unwritable_reason(options.file))
    return report_error(status_failed, "cannot write " + pc::quoted(options.file) + ": " + *reason);
  // Another output of the environment on the FILE typed is told in the words of this command
  // (the program would name SWEEPS_RECORD, which the user never set).
  for (const auto& [setting, field] :
       {std::pair{"SWEEPS_TRACE", &pc::Settings::trace_path},
        std::pair{"SWEEPS_SNAPSHOT", &pc::Settings::snapshot_path}}) {
    const char* value = std::getenv(setting);
    if (value == nullptr || *value == '\0') continue;
    pc::Settings outputs;
    outputs.record_path = options.file;
    outputs.*field = value;
    try {
      pc::refuse_shared_output_files(outputs);
    } catch (const pc::SettingsError&) {
      return report_error(status_usage, "cannot record to FILE " + pc::quoted(options.file) + ": " +
                                            setting + "=" + pc::quoted(value) +
                                            " is the same file: give each output a file of its "
                                            "own");
    }
  }
  MachineOptions machine;
  if (options.adapter) machine.settings["SWEEPS_ADAPTER"] = *options.adapter;
  machine.settings["SWEEPS_SPEED"] = "max";
  machine.settings["SWEEPS_DISPLAY"] = "headless";
  machine.settings["SWEEPS_CLOCK"] = std::to_string(options.seed);
  apply_machine_options(machine);
  set_variable("SWEEPS_RECORD", options.file);
  set_variable("SWEEPS_RECORD_SECONDS", std::to_string(options.seconds));
  if (options.shape) set_variable("SWEEPS_RECORD_SHAPE", *options.shape);
  // A scripted key would end the recording early: the recording runs the program untouched.
  unset_variable("SWEEPS_KEYS");

  if (const auto refusal = start_refusal(path))
    return report_error(status_not_started, "cannot start " + name + ": " +
                                                pc::quoted(path.string()) + ": " + *refusal);
  const FileState before = file_state(options.file);

  std::fflush(stdout);
  const ProgramEnd end = run_program(entry, path);
  if (end.start_failure)
    return report_error(status_failed, "cannot start " + name + ": " + *end.start_failure);

  const FileState after = file_state(options.file);
  // A file that was there before and is untouched is not this recording; a device or FIFO is
  // written in place, so only the program's status tells.
  const bool written = after.stamp ? after.stamp != before.stamp : !before.stamp && after.exists;
  const bool exited = end.exit_status.has_value();
  const int status = exited ? *end.exit_status : -1;
  if (end.passed_on_signal != 0) {
    // The program was asked to end with the signal that ends the launcher: it removed its
    // unfinished file, and the launcher ends the way it was asked to.
    // The signal may come just after the program finished its file: that is said as it is.
    const bool complete = exited && status == 0 && written;
    end_by(end.passed_on_signal,
           "stopped by " + end.passed_on_signal_name +
               (complete ? ": the recording in " + pc::quoted(options.file) +
                               " was complete before it came"
                         : ": no recording written to " + pc::quoted(options.file)));
  }
  if (exited && status == 0 && written) return 0;
  // The program says itself why it failed; the launcher speaks only for what the program could
  // not tell.
  if (exited && status != 0 && status != status_not_started) return status_failed;
  if (exited && status == status_not_started) return status_not_started;
  return report_error(status_failed, "no recording written to " + pc::quoted(options.file) + ": " +
                                         name + " " + end.description);
}

}  // namespace launcher
