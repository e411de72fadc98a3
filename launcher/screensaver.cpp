#include "launcher/screensaver.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/commands.h"
#include "launcher/install_paths.h"
#include "launcher/user_file_edit.h"
#include "launcher/xscreensaver_file.h"
#include "pc/quoted.h"

namespace launcher {
namespace fs = std::filesystem;
namespace {

// Characters a hack's path may hold: the entry is a shell command that xscreensaver also splits
// at white space, so anything else could not be listed safely.
bool listable(const fs::path& path) {
  const std::string text = path.string();
  return !text.empty() && text.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                              "0123456789/._+-") == std::string::npos;
}

int change_screensavers(bool install) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return report_error(status_failed, "HOME is not set: cannot find ~/.xscreensaver");
  const fs::path programs = programs_directory();
  if (programs.empty())
    return report_error(status_not_started, "cannot find the programs' directory");
  const fs::path hacks = hacks_directory(programs);
  if (install && !listable(hacks))
    return report_error(status_failed, "cannot list hacks in " + pc::quoted(hacks.string()) +
                                           ": the path holds characters a command line splits at");
  const std::string path = (fs::path(home) / ".xscreensaver").string();
  // The folders whose entries are this build's or the package's own: any other tree's entry is
  // the user's, unless it carries the label install gives.
  const std::vector<std::string> our_folders{hacks.string(), SWEEPS_PACKAGE_HACKS_DIR};
  const UserFileEdit edit = edit_user_file(path, home, [&](std::string_view text) -> TextChange {
    ProgramsEdit edited = install ? with_sweeps_entries(text, hacks.string(), our_folders)
                                  : without_sweeps_entries(text, our_folders);
    return {std::move(edited.text), std::move(edited.refusal)};
  });
  switch (edit.outcome) {
    case EditOutcome::refused:
      if (edit.write_failed)
        return report_error(status_failed, edit.reason + "; nothing was changed");
      return report_error(status_failed, "cannot edit " + pc::quoted(path) + ": " + edit.reason +
                                             "; it is left as it was");
    case EditOutcome::unchanged:
      std::printf("%s %s the twelve sweeps hacks already\n", path.c_str(),
                  install ? "lists" : "does not list");
      return 0;
    case EditOutcome::changed:
      break;
  }
  if (install)
    std::printf("added the twelve sweeps hacks to %s: pick them in xscreensaver-settings\n",
                path.c_str());
  else
    std::printf("removed the twelve sweeps hacks from %s\n", path.c_str());
  return 0;
}

}  // namespace

void add_screensaver_commands(CLI::App& app, std::function<int()>& command) {
  CLI::App* screensaver = app.add_subcommand(
      "screensaver",
      "Add the twelve programs to xscreensaver's list in ~/.xscreensaver, or remove them");
  screensaver->require_subcommand(1);
  CLI::App* install = screensaver->add_subcommand(
      "install", "Add the twelve hacks to the programs: list of ~/.xscreensaver");
  install->callback([&command] { command = [] { return change_screensavers(true); }; });
  CLI::App* remove = screensaver->add_subcommand(
      "remove", "Take the twelve hacks out of ~/.xscreensaver, keeping every other entry");
  remove->callback([&command] { command = [] { return change_screensavers(false); }; });
  screensaver->footer(
      "Every other entry and line of ~/.xscreensaver is kept as it was; the file is replaced "
      "atomically, and running a command twice changes nothing more.");
}

}  // namespace launcher
