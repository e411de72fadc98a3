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
#include <string>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/manual.h"
#include "launcher/screensaver.h"
#include "launcher/setting_options.h"
#include "pc/quoted.h"
#include "pc/settings.h"

namespace launcher {
namespace {

// Keeps CLI11's messages to the one line the launcher promises: its own line breaks become
// spaces, and what it repeats of the command line has its control characters escaped.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return pc::escaped(text);
}

const CatalogueEntry* checked_entry(const std::string& name) {
  const CatalogueEntry* entry = find_entry(name);
  if (entry == nullptr)
    report_error(status_usage, "unknown program " + pc::quoted(name) + ": see sweeps list");
  return entry;
}

// The help page for what was typed: the command's own when one was named.
std::string help_page(CLI::App& app) {
  for (CLI::App* sub : app.get_subcommands()) return "sweeps " + sub->get_name() + " --help";
  return "sweeps --help";
}

// CLI11 lists unexpected arguments last first; they are named in the order they were typed.
std::string unexpected_arguments(CLI::App& app) {
  std::vector<std::string> extras = app.remaining();
  for (CLI::App* sub : app.get_subcommands())
    for (const std::string& word : sub->remaining()) extras.push_back(word);
  std::string words;
  for (const std::string& word : extras) words += (words.empty() ? "" : " ") + pc::escaped(word);
  return std::string(extras.size() == 1 ? "this argument was" : "these arguments were") +
         " not expected: " + words;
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
  MachineOptions machine;
  run->add_option("NAME", run_name, "The program to run (see sweeps list)")->required();
  const pc::Setting& adapter = pc::setting_named("SWEEPS_ADAPTER");
  const pc::Setting& clock = pc::setting_named("SWEEPS_CLOCK");
  add_setting_option(*run, "--adapter", machine.adapter, adapter);
  add_setting_option(*run, "--speed", machine.speed, pc::setting_named("SWEEPS_SPEED"));
  add_setting_option(*run, "--display", machine.display, pc::setting_named("SWEEPS_DISPLAY"));
  add_setting_option(*run, "--seed", machine.seed, clock);
  add_setting_option(*run, "--frame-rate", machine.frame_rate,
                     pc::setting_named("SWEEPS_FRAME_RATE"));
  run->footer("Options not given leave the machine's settings in the environment as they are.");
  run->callback([&] {
    command = [&] {
      const CatalogueEntry* entry = checked_entry(run_name);
      return entry ? run_in_place(*entry, machine) : status_usage;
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

  // CLI11 would call an unknown command a missing one; name it instead.
  const auto named_command = [&](const std::string& word) {
    return !app.get_subcommands([&](CLI::App* sub) { return sub->check_name(word); }).empty();
  };
  if (argc > 1 && argv[1][0] != '-' && !named_command(argv[1]))
    return report_error(status_usage, "unknown command " + pc::quoted(argv[1]) +
                                          ": use list, run, record, driver or screensaver");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError&) {
    return report_error(status_usage, unexpected_arguments(app) + " (see " + help_page(app) + ")");
  } catch (const CLI::ParseError& error) {
    // Help and version are "errors" with status 0: CLI11 prints them.
    if (error.get_exit_code() == 0) return app.exit(error);
    return report_error(status_usage, one_line(error.what()) + " (see " + help_page(app) + ")");
  }
  return command();
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
  return launcher::run_launcher(argc, argv);
}
