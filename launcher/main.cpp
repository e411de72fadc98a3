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
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/manual.h"
#include "launcher/screensaver.h"
#include "pc/quoted.h"

namespace launcher {
namespace {

const std::vector<std::string> adapter_names{"vga", "ega", "cga", "hercules", "none"};
const std::vector<std::string> display_names{"window", "terminal", "headless"};

// Rounds of emulated work a second, as the machine accepts them, or "max".
const CLI::Validator speed_value(
    [](std::string& text) -> std::string {
      if (text == "max") return {};
      const bool digits = !text.empty() && text.size() <= 13 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
      if (digits) {
        const long long rounds = std::stoll(text);
        if (rounds >= 1 && rounds <= 1'000'000'000'000) return {};
      }
      return pc::quoted(text) + " is not a speed: use rounds per second from 1 to 10^12, or max";
    },
    "N|max");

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

// Whole seconds of a recording, said in those terms rather than as a range of numbers.
const CLI::Validator seconds_value(
    [](std::string& text) -> std::string {
      const bool digits = !text.empty() && text.size() <= 4 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
      if (digits && std::stoi(text) >= 1 && std::stoi(text) <= 3600) return {};
      return pc::quoted(text) + " is not a length: use whole seconds from 1 to 3600";
    },
    "1..3600");

// Why `file` cannot name a GIF recording, or "" when it can. The extension's case does not
// matter (a.GIF is a GIF file); a name that is only the extension names no file.
std::string gif_name_problem(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  std::string extension = name.size() >= 4 ? name.substr(name.size() - 4) : "";
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".gif") return pc::quoted(file) + " does not end in .gif";
  if (name.size() == 4) return pc::quoted(file) + " has no name before .gif";
  return {};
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
  run->add_option("--adapter", machine.adapter, "Display adapter")
      ->check(CLI::IsMember(adapter_names));
  run->add_option("--speed", machine.speed, "Emulated rounds of work per second, or max")
      ->check(speed_value);
  run->add_option("--display", machine.display, "How the screen is shown")
      ->check(CLI::IsMember(display_names));
  run->add_option("--seed", machine.seed, "Fix the clock at N seconds, so the run repeats exactly")
      ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()));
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
  record_command->add_option("--seconds", recording.seconds, "Seconds of emulated time recorded")
      ->check(seconds_value)
      ->capture_default_str();
  record_command->add_option("--seed", recording.seed, "Fix the clock at N seconds")
      ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()))
      ->capture_default_str();
  record_command->add_option("--adapter", recording.adapter, "Display adapter")
      ->check(CLI::IsMember(adapter_names));
  record_command->footer(
      "The program runs headless at full speed with its clock fixed (SWEEPS_DISPLAY, SWEEPS_SPEED, "
      "SWEEPS_CLOCK, SWEEPS_RECORD and SWEEPS_RECORD_SECONDS are set by this command, and "
      "SWEEPS_KEYS is removed, so no key ends the recording early). Passed on from the "
      "environment: SWEEPS_ADAPTER (unless --adapter is given), SWEEPS_TRACE and "
      "SWEEPS_SNAPSHOT.\nThe exit status is 0 only when FILE was written.");
  record_command->callback([&] {
    command = [&] {
      const CatalogueEntry* entry = checked_entry(record_name);
      if (entry == nullptr) return status_usage;
      if (const std::string problem = gif_name_problem(recording.file); !problem.empty())
        return report_error(status_usage, problem + " (see sweeps record --help)");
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
