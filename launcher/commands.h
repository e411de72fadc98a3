// What the launcher's commands do once their arguments are parsed and checked. Each returns the
// launcher's exit status; run_programs returns only when no program could be started, or when
// the last one of a cycle ended.
//
// The programs take no options: the launcher describes the machine they run on through the
// machine's settings in the environment (SWEEPS_ADAPTER, SWEEPS_SPEED, ...), which the emulated
// PC reads when a program starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "launcher/catalogue.h"

namespace launcher {

// Exit statuses of the launcher itself.
constexpr int status_failed = 1;         // a recording or a driver file was not written
constexpr int status_usage = 2;          // a bad argument or an unknown name
constexpr int status_not_started = 127;  // the program's executable could not be started

// Machine settings given on a command line, each under its variable (SWEEPS_ADAPTER -> "ega");
// a setting not given leaves the environment's value as it is.
using GivenSettings = std::map<std::string, std::string, std::less<>>;

// The machine settings given to `sweeps run`.
struct MachineOptions {
  GivenSettings settings;
  // SWEEPS_DISPLAY's value given, which the launcher checks before it starts a program.
  std::optional<std::string> display() const {
    const auto found = settings.find("SWEEPS_DISPLAY");
    return found == settings.end() ? std::nullopt : std::optional(found->second);
  }
};

// What `sweeps run` runs: one program, or a program chosen at random, moving on to another one
// chosen at random after every `cycle_seconds` when that is given.
struct RunChoice {
  const CatalogueEntry* entry = nullptr;  // nullptr: one of the twelve at random
  std::optional<int> cycle_seconds;
};

struct RecordOptions {
  std::string file;
  int seconds = 10;
  std::optional<std::string> shape;  // SWEEPS_RECORD_SHAPE's value; unset, its default
  std::int32_t seed = 1;             // a fixed clock by default, so a recording repeats
  std::optional<std::string> adapter;
};

// Prints "sweeps: MESSAGE" as one line on standard error and returns `status`.
int report_error(int status, const std::string& message);

// What is said when memory runs out (std::bad_alloc, whose own text says nothing to a user).
inline constexpr const char* out_of_memory =
    "out of memory: the system gave less memory than the command needs (a memory limit such as "
    "ulimit -v?)";

// Puts the options' settings in the environment that the programs started from now on inherit.
void apply_machine_options(const MachineOptions& options);

// The programs' folder: the installed one under libexec, or the launcher's own in a build tree.
std::filesystem::path programs_directory();

int list_catalogue();
// Runs the program in place of the launcher, or with a cycle one program after another as the
// launcher's children until one ends by itself (a key) or the launcher is ended.
int run_programs(const RunChoice& choice, const MachineOptions& options);
int record(const CatalogueEntry& entry, const RecordOptions& options);
int write_driver(const std::string& name);
// The launcher's arguments of the terminal's screen saver: "run --random [--cycle N] --key-ends
// at-once --display terminal", the block's command after the launcher's path and the help's
// example alike.
std::string terminal_saver_arguments(std::optional<int> cycle_seconds);

// The driver files' names as a refusal or a help line lists them: "EGAVGA, CGA or HERC".
std::string driver_names();

}  // namespace launcher
