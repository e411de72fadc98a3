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
#include <functional>
#include <new>
#include <string>

#include "launcher/command_line.h"
#include "launcher/commands.h"
#include "launcher/manual.h"
#include "launcher/screensaver.h"
#include "launcher/usage_errors.h"
#include "pc/settings.h"

namespace launcher {
namespace {

int run_launcher(int argc, char** argv) {
  CLI::App app{"Lists, runs and records the sweeps line-art animations on the emulated PC.",
               "sweeps"};
  app.set_version_flag("--version", std::string("sweeps ") + SWEEPS_VERSION);
  app.require_subcommand(1);
  std::function<int()> command;
  LauncherArguments arguments;
  define_commands(app, arguments, command, pc::setting_table());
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
