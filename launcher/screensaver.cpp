/*
 * Adds the twelve programs to one of three settings files in HOME, or takes them out, and reports
 * the result in one line. add_screensaver_commands registers the options, and parsing merely
 * stores a closure in `command`; the edit happens when that closure is run, by which time the
 * shared flags are filled in. The closure goes to change_screensavers or change_terminal_saver.
 * Both check HOME and the paths first, then hand edit_user_file a function from old text to new,
 * and told turns the outcome into a message and exit status.
 */
#include "launcher/screensaver.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/commands.h"
#include "launcher/install_paths.h"
#include "launcher/setting_options.h"
#include "launcher/terminal_saver_file.h"
#include "launcher/user_file_edit.h"
#include "launcher/xscreensaver_file.h"
#include "pc/quoted.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

// Characters a hack's path may hold: the entry is a shell command that xscreensaver also splits
// at white space, so anything else could not be listed safely.
bool listable(const fs::path& path) {
  // The empty test is needed because find_first_not_of finds nothing in an empty string, which
  // would then pass. "/opt/my games/hacks" is refused for its space.
  const std::string text = path.string();
  return !text.empty() && text.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "0123456789/._+-") == std::string::npos;
}

// Says how the edit of `path` ended, in one line: `already` after the path when nothing needed
// changing, `done` when the file was changed; a refusal with the reason.
int told(const UserFileEdit& edit, const std::string& path, const std::string& already,
         const std::string& done) {
  switch (edit.outcome) {
    case EditOutcome::refused:
      // A failed write has a reason that stands by itself; for other refusals the path is put in
      // front.
      if (edit.write_failed)
        return report_error(status_failed, edit.reason + "; nothing was changed");
      return report_error(status_failed, "cannot edit " + pc::quoted(path) + ": " + edit.reason +
                                             "; it is left as it was");
    // Finding nothing to do is a success, so a repeated install or remove exits with 0.
    case EditOutcome::unchanged:
      std::printf("%s %s\n", path.c_str(), already.c_str());
      return 0;
    case EditOutcome::changed:
      break;
  }
  std::printf("%s\n", done.c_str());
  return 0;
}

int change_screensavers(bool install) {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset: joined with the file name it would give a relative path, and so
  // a file in the current directory.
  if (home == nullptr || *home == '\0')
    return report_error(status_failed, "HOME is not set: cannot find ~/.xscreensaver");
  const fs::path programs = programs_directory();
  if (programs.empty())
    return report_error(status_not_started, "cannot find the programs' directory");
  const fs::path hacks = hacks_directory(programs);
  // Remove skips this test because it writes no path into the file, so it still works from a
  // folder that install refuses.
  if (install && !listable(hacks))
    return report_error(status_failed, "cannot list hacks in " + pc::quoted(hacks.string()) +
                                           ": the path holds characters a command line splits at");
  const std::string path = (fs::path(home) / ".xscreensaver").string();
  // The folders whose entries are this build's or the package's own: any other tree's entry is
  // the user's, unless it carries the label install gives.
  const std::vector<std::string> our_folders{hacks.string(), SWEEPS_PACKAGE_HACKS_DIR};
  const UserFileEdit edit = edit_user_file(path, home, [&](std::string_view text) -> TextChange {
    // Install also passes the folder its new entries point to; remove needs just the folders that
    // mark an entry as ours.
    ProgramsEdit edited = install ? with_sweeps_entries(text, hacks.string(), our_folders)
                                  : without_sweeps_entries(text, our_folders);
    return {std::move(edited.text), std::move(edited.refusal)};
  });
  return told(
      edit, path,
      std::string(install ? "lists" : "does not list") + " the twelve sweeps hacks already",
      install ? "added the twelve sweeps hacks to " + path + ": pick them in xscreensaver-settings"
              : "removed the twelve sweeps hacks from " + path);
}

// What install --tmux or --screen puts in the block.
struct TerminalSaverOptions {
  int idle_seconds = 300;
  // Empty means --cycle was not given, which is kept apart from any number.
  std::optional<int> cycle_seconds;
};

// Adds the screen saver block to the multiplexer's file in HOME, or takes it out, through the
// same editing unit as ~/.xscreensaver (user_file_edit.h): its rights, lock and refusals.
int change_terminal_saver(Multiplexer multiplexer, bool install,
                          const TerminalSaverOptions& options) {
  // Copied into a std::string so that it can be joined to the messages with +.
  const std::string file_name(settings_file_name(multiplexer));
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return report_error(status_failed, "HOME is not set: cannot find ~/" + file_name);
  const fs::path launcher_path = own_directory() / "sweeps";
  // The command is written unquoted for screen and between double quotes for tmux, so a space in
  // the path would split it and a quote would end it early.
  if (install && !listable(launcher_path))
    return report_error(status_failed, "cannot name the launcher " +
                                           pc::quoted(launcher_path.string()) +
                                           " in a command: its path holds characters a command "
                                           "line splits at");
  const std::string path = (fs::path(home) / file_name).string();
  // With the default of 300 seconds the block holds "set -g lock-after-time 300" for tmux or "idle
  // 300 blanker" for screen.
  TerminalSaver saver{options.idle_seconds, launcher_path.string() + " " +
                                                terminal_saver_arguments(options.cycle_seconds)};
  const UserFileEdit edit = edit_user_file(path, home, [&](std::string_view text) -> TextChange {
    // An existing block is rewritten where it stands, so installing with --idle 600 over 300
    // leaves one block. A block without its end line is refused both ways.
    TerminalSaverEdit edited = install ? with_terminal_saver(multiplexer, text, saver)
                                       : without_terminal_saver(multiplexer, text);
    return {std::move(edited.text), std::move(edited.refusal)};
  });
  const std::string name(multiplexer_name(multiplexer));
  return told(edit, path,
              std::string(install ? "holds" : "does not hold") + " the sweeps screen saver already",
              install ? "added the sweeps screen saver to " + path + ": " + name +
                            " starts it after " + std::to_string(options.idle_seconds) +
                            " seconds without input (in sessions started from now on)"
                      : "removed the sweeps screen saver from " + path);
}

}  // namespace

void add_screensaver_commands(CLI::App& app, std::function<int()>& command) {
  CLI::App* screensaver = app.add_subcommand(
      "screensaver",
      "Add the twelve programs to xscreensaver's list in ~/.xscreensaver, or as the screen saver "
      "of tmux or GNU screen, or remove them");
  // Exactly one subcommand is required, so a bare `sweeps screensaver` is a usage error.
  screensaver->require_subcommand(1);
  // Shared by both subcommands; only one of them is ever parsed.
  static bool tmux = false, screen = false;
  // Static like the flags, because the options keep references to these fields and the stored
  // command reads them after this function has returned.
  static TerminalSaverOptions terminal;
  const auto chosen = [](bool install) {
    return [install] {
      // Tested when the command runs, before any file is opened, and so in one place for both
      // subcommands.
      if (tmux && screen)
        return report_error(status_usage,
                            "give --tmux or --screen, not both (see sweeps screensaver --help)");
      if (tmux || screen)
        return change_terminal_saver(tmux ? Multiplexer::tmux : Multiplexer::screen, install,
                                     terminal);
      return change_screensavers(install);
    };
  };
  CLI::App* install = screensaver->add_subcommand(
      "install",
      "Add the twelve hacks to the programs: list of ~/.xscreensaver; with --tmux or --screen, "
      "a screen saver block to ~/.tmux.conf or ~/.screenrc instead");
  install->add_flag("--tmux", tmux, "Make the twelve tmux's screen saver, in ~/.tmux.conf");
  install->add_flag("--screen", screen,
                    "Make the twelve GNU screen's screen saver, in ~/.screenrc");
  // The validator refuses "0", "+5" and "90s", the last because the number ends before the text
  // does. Its range also joins the type name as "N:1..86400", from which a usage error for a
  // missing value takes "use 1..86400".
  install
      ->add_option("--idle", terminal.idle_seconds,
                   "Seconds without input before the terminal's screen saver starts")
      ->check(whole_number_validator(1, 86400, "seconds"))
      ->type_name("N")
      ->capture_default_str();
  install
      ->add_option("--cycle", terminal.cycle_seconds,
                   "Move on to another program every N seconds while it runs")
      ->check(whole_number_validator(1, 86400, "seconds"))
      ->type_name("N");
  // `command` is held by reference and must outlive parsing; `chosen` is copied because it is
  // local to this function.
  install->callback([&command, chosen] { command = chosen(true); });
  // Remove has no --idle or --cycle: the block is found by its marker lines, whatever times it
  // holds.
  CLI::App* remove = screensaver->add_subcommand(
      "remove",
      "Take the twelve hacks out of ~/.xscreensaver, keeping every other entry; with --tmux or "
      "--screen, the screen saver block out of ~/.tmux.conf or ~/.screenrc");
  remove->add_flag("--tmux", tmux, "Take the block out of ~/.tmux.conf");
  remove->add_flag("--screen", screen, "Take the block out of ~/.screenrc");
  remove->callback([&command, chosen] { command = chosen(false); });
  // The arguments come from the function that install uses too, so the help and the written block
  // agree.
  screensaver->footer(
      "Every other entry and line of the file is kept as it was; the file is replaced "
      "atomically, and running a command twice changes nothing more. The terminal's screen "
      "saver runs sweeps " +
      terminal_saver_arguments(std::nullopt) +
      " (with --cycle N when given): a program chosen at random, which any key ends at once.");
}

}  // namespace launcher
