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
#include <limits>
#include <string>

#include "launcher/catalogue.h"
#include "launcher/commands.h"
#include "launcher/manual.h"
#include "launcher/screensaver.h"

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
      return "\"" + text + "\" is not a speed: use rounds per second from 1 to 10^12, or max";
    },
    "N|max");

// Keeps CLI11's messages to the one line the launcher promises.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

const CatalogueEntry* checked_entry(const std::string& name) {
  const CatalogueEntry* entry = find_entry(name);
  if (entry == nullptr)
    report_error(status_usage, "unknown program \"" + name + "\": see sweeps list");
  return entry;
}

bool ends_with_gif(const std::string& file) {
  return file.size() > 4 && file.compare(file.size() - 4, 4, ".gif") == 0;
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
  bool mouse = false, no_mouse = false;
  run->add_option("NAME", run_name, "The program to run (see sweeps list)")->required();
  run->add_option("--adapter", machine.adapter, "Display adapter")
      ->check(CLI::IsMember(adapter_names));
  run->add_option("--speed", machine.speed, "Emulated rounds of work per second, or max")
      ->check(speed_value);
  run->add_option("--display", machine.display, "How the screen is shown")
      ->check(CLI::IsMember(display_names));
  auto* mouse_flag = run->add_flag("--mouse", mouse, "A mouse driver is installed");
  auto* no_mouse_flag = run->add_flag("--no-mouse", no_mouse, "No mouse driver is installed");
  mouse_flag->excludes(no_mouse_flag);
  run->add_option("--seed", machine.seed, "Fix the clock at N seconds, so the run repeats exactly")
      ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()));
  run->footer("Options not given leave the machine's settings in the environment as they are.");
  run->callback([&] {
    if (mouse || no_mouse) machine.mouse = mouse;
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
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  record_command->add_option("--seed", recording.seed, "Fix the clock at N seconds")
      ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()))
      ->capture_default_str();
  record_command->add_option("--adapter", recording.adapter, "Display adapter")
      ->check(CLI::IsMember(adapter_names));
  record_command->footer("The exit status is 0 only when FILE was written.");
  record_command->callback([&] {
    command = [&] {
      const CatalogueEntry* entry = checked_entry(record_name);
      if (entry == nullptr) return status_usage;
      if (!ends_with_gif(recording.file))
        return report_error(status_usage, "\"" + recording.file + "\" does not end in .gif");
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
    return report_error(status_usage, "unknown command \"" + std::string(argv[1]) +
                                          "\": use list, run, record, driver or screensaver");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Help and version are "errors" with status 0: CLI11 prints them.
    if (error.get_exit_code() == 0) return app.exit(error);
    return report_error(status_usage, one_line(error.what()) + " (see sweeps --help)");
  }
  return command();
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
  return launcher::run_launcher(argc, argv);
}
