// sweeps: the entry point to the twelve programs. It lists them, runs one in place of itself on
// a machine described by options, records one as an animated GIF, and writes graphics driver
// files.
//
//   sweeps list
//   sweeps run glide_edge --adapter ega --speed max
//   sweeps record rampwipe_free out.gif --seconds 6
//   sweeps driver HERC
//   sweeps screensaver install
#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/manual.h"
#include "launcher/screensaver.h"
#include "launcher/setting_options.h"
#include "launcher/usage_errors.h"
#include "pc/quoted.h"
#include "pc/settings.h"

namespace launcher {
namespace {

const CatalogueEntry* checked_entry(const std::string& name) {
  const CatalogueEntry* entry = find_entry(name);
  if (entry == nullptr)
    report_error(status_usage, "unknown program " + pc::quoted_value(name) + ": see sweeps list");
  return entry;
}

int run_launcher(int argc, char** argv) {
  CLI::App app{"Lists, runs and records the sweeps line-art animations on the emulated PC.",
               "sweeps"};
  app.set_version_flag("--version", std::string("sweeps ") + SWEEPS_VERSION);
  app.require_subcommand(1);
  std::function<int()> command;

  CLI::App* list = app.add_subcommand("list", "List the programs by family, and the module's tool");
  list->callback([&] { command = [] { return list_catalogue(); }; });

  CLI::App* run = app.add_subcommand(
      "run", "Run a program on a machine set up by the options, in place of this launcher");
  std::string run_name;
  bool run_random = false;
  RunChoice run_choice;
  MachineOptions machine;
  run->add_option("NAME", run_name, "The program to run (see sweeps list)");
  run->add_flag("--random", run_random,
                "Run one of the twelve programs chosen at random instead of NAME");
  run->add_option("--cycle", run_choice.cycle_seconds,
                  "Move on to another program chosen at random every N seconds, as a screen "
                  "saver's cycle does")
      ->check(whole_number_validator(1, 86400, "seconds"))
      ->type_name("N");
  const pc::Setting& adapter = pc::setting_named("SWEEPS_ADAPTER");
  const pc::Setting& clock = pc::setting_named("SWEEPS_CLOCK");
  add_setting_option(*run, "--adapter", machine.adapter, adapter);
  add_setting_option(*run, "--speed", machine.speed, pc::setting_named("SWEEPS_SPEED"));
  add_setting_option(*run, "--display", machine.display, pc::setting_named("SWEEPS_DISPLAY"));
  add_setting_option(*run, "--seed", machine.seed, clock);
  add_setting_option(*run, "--frame-rate", machine.frame_rate,
                     pc::setting_named("SWEEPS_FRAME_RATE"));
  add_setting_option(*run, "--key-ends", machine.key_ends, pc::setting_named("SWEEPS_KEY_ENDS"));
  run->footer(
      "Give NAME or --random. Options not given leave the machine's settings in the environment "
      "as they are. As a terminal's screen saver (sweeps screensaver install --tmux or --screen): "
      "sweeps run --random --cycle 60 --key-ends at-once --display terminal.");
  run->callback([&] {
    command = [&] {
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
  std::string record_name;
  RecordOptions recording;
  record_command->add_option("NAME", record_name, "The program to record (see sweeps list)")
      ->required();
  record_command->add_option("FILE", recording.file, "The GIF file to write, ending in .gif")
      ->required();
  const pc::Setting& record_seconds = pc::setting_named("SWEEPS_RECORD_SECONDS");
  recording.seconds = std::stoi(std::string(record_seconds.default_value));
  add_setting_option(*record_command, "--seconds", recording.seconds, record_seconds)
      ->capture_default_str();
  add_setting_option(*record_command, "--seed", recording.seed, clock, "Fix the clock at N seconds")
      ->capture_default_str();
  add_setting_option(*record_command, "--adapter", recording.adapter, adapter);
  add_setting_option(*record_command, "--shape", recording.shape,
                     pc::setting_named("SWEEPS_RECORD_SHAPE"));
  record_command->footer(
      "The program runs headless at full speed with its clock fixed (SWEEPS_DISPLAY, SWEEPS_SPEED, "
      "SWEEPS_CLOCK, SWEEPS_RECORD and SWEEPS_RECORD_SECONDS are set by this command, and "
      "SWEEPS_KEYS is removed, so no key ends the recording early). Passed on from the "
      "environment: SWEEPS_ADAPTER (unless --adapter is given), SWEEPS_RECORD_SHAPE (unless "
      "--shape "
      "is given), SWEEPS_TRACE and SWEEPS_SNAPSHOT.\nThe exit status is 0 only when FILE was "
      "written.");
  record_command->callback([&] {
    command = [&] {
      const CatalogueEntry* entry = checked_entry(record_name);
      if (entry == nullptr) return status_usage;
      // The recording's file follows the machine's own rule for SWEEPS_RECORD.
      if (const auto problem =
              pc::value_problem(pc::setting_named("SWEEPS_RECORD"), recording.file))
        return report_error(status_usage, "FILE " + *problem + " (see sweeps record --help)");
      return record(*entry, recording);
    };
  });

  CLI::App* driver = app.add_subcommand(
      "driver", "Write the graphics driver file NAME.BGI into the current directory");
  std::string driver_name;
  driver->add_option("NAME", driver_name, "The driver: EGAVGA, CGA or HERC")->required();
  driver->callback([&] { command = [&] { return write_driver(driver_name); }; });

  add_screensaver_commands(app, command);
  add_generate_command(app, command);

  speak_like_the_launcher(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version are "errors" with status 0: CLI11 prints them.
    if (error.get_exit_code() == 0) return app.exit(error);
    return report_error(status_usage, usage_refusal(app, error));
  }
  return command();
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
  try {
    return launcher::run_launcher(argc, argv);
  } catch (const std::bad_alloc&) {
    return launcher::report_error(launcher::status_failed, launcher::out_of_memory);
  }
}
