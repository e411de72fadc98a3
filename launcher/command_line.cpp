/*
 * Builds the subcommands on the CLI11 app in two stages. Parsing writes the option values into
 * `arguments`, and the chosen subcommand's callback only stores a closure in `command`; the work
 * and its exit status come when the caller runs that closure. Checks that need the catalogue or
 * several arguments together therefore happen then, not while parsing.
 */
#include "launcher/command_line.h"

#include <string>

#include "launcher/catalogue.h"
#include "launcher/setting_options.h"
#include "pc/quoted.h"

namespace launcher {
namespace {

// Reports an unknown name itself, so a caller that gets nullptr returns status_usage without a
// second message.
const CatalogueEntry* checked_entry(const std::string& name) {
  const CatalogueEntry* entry = find_entry(name);
  if (entry == nullptr)
    report_error(status_usage, "unknown program " + pc::quoted_value(name) + ": see sweeps list");
  return entry;
}

// The machine's settings that `sweeps run` sets, in the order its help lists them.
constexpr SettingOptionRow run_setting_options[] = {
    {"--adapter", "SWEEPS_ADAPTER"},       {"--speed", "SWEEPS_SPEED"},
    {"--display", "SWEEPS_DISPLAY"},       {"--seed", "SWEEPS_CLOCK", {}, "INT"},
    {"--frame-rate", "SWEEPS_FRAME_RATE"}, {"--key-ends", "SWEEPS_KEY_ENDS"},
};

}  // namespace

void define_commands(CLI::App& app, LauncherArguments& arguments, std::function<int()>& command,
                     std::span<const pc::Setting> table) {
  // These are references into the caller's `arguments`, so the closures below may capture them by
  // reference and still use them after this function has returned. A plain local captured that way
  // would dangle.
  std::string& run_name = arguments.run_name;
  bool& run_random = arguments.run_random;
  RunChoice& run_choice = arguments.run_choice;
  MachineOptions& machine = arguments.machine;
  std::string& record_name = arguments.record_name;
  RecordOptions& recording = arguments.recording;
  std::string& driver_name = arguments.driver_name;

  CLI::App* list = app.add_subcommand("list", "List the programs by family, and the module's tool");
  list->callback([&] { command = [] { return list_catalogue(); }; });

  CLI::App* run = app.add_subcommand(
      "run", "Run a program on a machine set up by the options, in place of this launcher");
  run->add_option("NAME", run_name, "The program to run (see sweeps list)");
  run->add_flag("--random", run_random,
                "Run one of the twelve programs chosen at random instead of NAME");
  run->add_option("--cycle", run_choice.cycle_seconds,
                  "Move on to another program chosen at random every N seconds, as a screen "
                  "saver's cycle does")
      ->check(whole_number_validator(1, 86400, "seconds"))
      ->type_name("N");
  add_setting_options(*run, run_setting_options, table, machine.settings);
  // The sample line comes from the function that builds the saver's arguments, so the two agree:
  // 60 gives "run --random --cycle 60 --key-ends at-once --display terminal".
  run->footer(
      "Give NAME or --random. Options not given leave the machine's settings in the environment "
      "as they are. As a terminal's screen saver (sweeps screensaver install --tmux or --screen): "
      "sweeps " +
      terminal_saver_arguments(60) + ".");
  run->callback([&] {
    command = [&] {
      // The two sides are equal when both NAME and --random were given (true == true) or neither
      // was (false == false); `run_random` then tells which message fits.
      if (run_random == !run_name.empty())
        return report_error(status_usage,
                            run_random ? "give NAME or --random, not both (see sweeps run --help)"
                                       : "give NAME or --random (see sweeps run --help)");
      if (!run_random) {
        run_choice.entry = checked_entry(run_name);
        if (run_choice.entry == nullptr) return status_usage;
      }
      return run_programs(run_choice, machine);
    };
  });

  CLI::App* record_command = app.add_subcommand(
      "record", "Record a program's screen as an animated GIF, headless and as fast as possible");
  record_command->add_option("NAME", record_name, "The program to record (see sweeps list)")
      ->required();
  record_command->add_option("FILE", recording.file, "The GIF file to write, ending in .gif")
      ->required();
  const pc::Setting& record_seconds = pc::setting_named(table, "SWEEPS_RECORD_SECONDS");
  const pc::Setting& adapter = pc::setting_named(table, "SWEEPS_ADAPTER");
  const pc::Setting& clock = pc::setting_named(table, "SWEEPS_CLOCK");
  // Set before the option is defined, because capture_default_str copies the variable's current
  // value into the help. std::stoi throws if the table's default does not start with a number, and
  // that would stop the other commands too, since this runs while they are being defined.
  recording.seconds = std::stoi(std::string(record_seconds.default_value));
  add_setting_option(*record_command, "--seconds", recording.seconds, record_seconds)
      ->capture_default_str();
  add_setting_option(*record_command, "--seed", recording.seed, clock, "Fix the clock at N seconds")
      ->capture_default_str();
  // An adapter or shape that is not given stays empty, and `record` then leaves its environment
  // variable alone.
  add_setting_option(*record_command, "--adapter", recording.adapter, adapter);
  add_setting_option(*record_command, "--shape", recording.shape,
                     pc::setting_named(table, "SWEEPS_RECORD_SHAPE"));
  record_command->footer(
      "The program runs headless at full speed with its clock fixed (SWEEPS_DISPLAY, SWEEPS_SPEED, "
      "SWEEPS_CLOCK, SWEEPS_RECORD and SWEEPS_RECORD_SECONDS are set by this command, and "
      "SWEEPS_KEYS is removed, so no key ends the recording early). Passed on from the "
      "environment: SWEEPS_ADAPTER (unless --adapter is given), SWEEPS_RECORD_SHAPE (unless "
      "--shape "
      "is given), SWEEPS_TRACE and SWEEPS_SNAPSHOT.\nThe exit status is 0 only when FILE was "
      "written.");
  // `table` is a parameter that ends with this function, so the callback keeps its own copy of the
  // span. The stored command refers to that copy, so `app` must still exist when the command runs.
  record_command->callback([&, table] {
    command = [&] {
      const CatalogueEntry* entry = checked_entry(record_name);
      // NAME and then FILE are checked before `record` is called, because `record` changes the
      // environment.
      if (entry == nullptr) return status_usage;
      // The recording's file follows the machine's own rule for SWEEPS_RECORD.
      if (const auto problem =
              pc::value_problem(pc::setting_named(table, "SWEEPS_RECORD"), recording.file))
        return report_error(status_usage, "FILE " + *problem + " (see sweeps record --help)");
      return record(*entry, recording);
    };
  });

  CLI::App* driver = app.add_subcommand(
      "driver", "Write the graphics driver file NAME.BGI into the current directory");
  // The name is not checked while parsing: write_driver first turns it to upper case, so "herc" is
  // accepted as HERC, and reports unknown names itself.
  driver->add_option("NAME", driver_name, "The driver: " + driver_names())->required();
  driver->callback([&] { command = [&] { return write_driver(driver_name); }; });
}

}  // namespace launcher
