#include "launcher/screensaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "launcher/commands.h"
#include "launcher/install_paths.h"
#include "launcher/setting_options.h"
#include "launcher/terminal_saver_file.h"
#include "launcher/xscreensaver_file.h"
#include "outputs/output_file.h"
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

// The settings file as found: its text, the file a link leads to, and its status.
struct SettingsFile {
  bool exists = false;
  std::string target;  // the file itself, with links followed
  struct stat info {};
  std::string text;
  bool read_only = false;
  std::string refusal;  // why it is not edited at all
};

std::string kind_refusal(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "it is a directory";
  if (S_ISFIFO(info.st_mode)) return "it is a FIFO, not a file";
  if (S_ISSOCK(info.st_mode)) return "it is a socket, not a file";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "it is a device, not a file";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  return {};
}

// Reads `path` without ever blocking on it: its kind is looked at before it is opened, and it
// is opened non-blocking, so a FIFO put there meanwhile is refused rather than waited on.
SettingsFile read_settings_file(const std::string& path) {
  SettingsFile file;
  file.target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) != 0) {
    if (errno != ENOENT) file.refusal = std::strerror(errno);
    return file;
  }
  file.exists = true;
  if (S_ISLNK(link_info.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) {
      file.refusal = std::string("cannot follow the link: ") + std::strerror(errno);
      return file;
    }
    file.target = real;
  }
  if (::stat(file.target.c_str(), &file.info) != 0) {
    file.refusal = std::strerror(errno);
    return file;
  }
  file.refusal = kind_refusal(file.info);
  if (!file.refusal.empty()) return file;
  const int fd = ::open(file.target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.refusal = std::string("cannot read it: ") + std::strerror(errno);
    return file;
  }
  // What was opened may have been put there after the check.
  if (::fstat(fd, &file.info) != 0) file.refusal = std::strerror(errno);
  if (file.refusal.empty()) file.refusal = kind_refusal(file.info);
  if (!file.refusal.empty()) {
    ::close(fd);
    return file;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) file.refusal = std::string("cannot read it: ") + std::strerror(errno);
    if (got <= 0) break;
    file.text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // Root may write any file: a file without a write bit was made read-only on purpose.
  file.read_only = ::faccessat(AT_FDCWD, file.target.c_str(), W_OK, AT_EACCESS) != 0 ||
                   (file.info.st_mode & 0222) == 0;
  return file;
}

// Replaces the file with `text` through an OutputFile (a temporary beside it, renamed over it
// when complete), with the old file's mode and owner. Every signal waits meanwhile, so none can
// end the command with the temporary still there.
std::string write_settings_file(const SettingsFile& file, const std::string& text) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  pc::OutputFile output;
  std::string failure;
  if (!output.open(file.target)) {
    failure = output.failure();
  } else if (output.temporary().empty()) {
    output.discard();
    failure = "it is not a regular file";
  } else {
    const int fd = output.descriptor();
    if (file.exists) {
      if (::fchmod(fd, file.info.st_mode & 07777) != 0) output.fail(errno);
      if ((file.info.st_uid != ::geteuid() || file.info.st_gid != ::getegid()) &&
          ::fchown(fd, file.info.st_uid, file.info.st_gid) != 0)
        output.fail(errno);
    }
    const char* bytes = text.data();
    std::size_t left = text.size();
    while (output.failure().empty() && left > 0) {
      const ssize_t written = ::write(fd, bytes, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        output.fail(errno);
      } else {
        bytes += written;
        left -= static_cast<std::size_t>(written);
      }
    }
    if (output.failure().empty() && ::fsync(fd) != 0) output.fail(errno);
    if (!output.failure().empty() || !output.commit()) failure = output.failure();
    output.discard();
  }
  // A write past the file-size limit raised SIGXFSZ, whose default action would end the process
  // once it is let through: the write's error says it instead.
  sigset_t file_size;
  sigemptyset(&file_size);
  sigaddset(&file_size, SIGXFSZ);
  const timespec no_wait{};
  while (sigtimedwait(&file_size, nullptr, &no_wait) > 0) {
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return failure.empty() ? std::string()
                         : "cannot write " + pc::quoted(file.target) + ": " + failure;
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
  const SettingsFile file = read_settings_file(path);
  const auto refuse = [&](const std::string& reason) {
    return report_error(status_failed, "cannot edit " + pc::quoted(path) + ": " + reason +
                                           "; it is left as it was");
  };
  if (!file.refusal.empty()) return refuse(file.refusal);
  if (!file.exists && !install) {
    std::printf("%s does not list the twelve sweeps hacks already\n", path.c_str());
    return 0;
  }
  const ProgramsEdit edit =
      install ? with_sweeps_entries(file.text, hacks.string()) : without_sweeps_entries(file.text);
  if (!edit.refusal.empty()) return refuse(edit.refusal);
  if (file.exists && edit.text == file.text) {
    std::printf("%s %s the twelve sweeps hacks already\n", path.c_str(),
                install ? "lists" : "does not list");
    return 0;
  }
  if (file.read_only) return refuse("it is read-only");
  const std::string failure = write_settings_file(file, edit.text);
  if (!failure.empty()) return report_error(status_failed, failure + "; nothing was changed");
  if (install)
    std::printf("added the twelve sweeps hacks to %s: pick them in xscreensaver-settings\n",
                path.c_str());
  else
    std::printf("removed the twelve sweeps hacks from %s\n", path.c_str());
  return 0;
}

// What install --tmux or --screen puts in the block.
struct TerminalSaverOptions {
  int idle_seconds = 300;
  std::optional<int> cycle_seconds;
};

// Adds the screen saver block to the multiplexer's file in HOME, or takes it out, with the same
// care as ~/.xscreensaver: the same refusals, the same replacement of the file.
int change_terminal_saver(Multiplexer multiplexer, bool install,
                          const TerminalSaverOptions& options) {
  const std::string file_name(settings_file_name(multiplexer));
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return report_error(status_failed, "HOME is not set: cannot find ~/" + file_name);
  const fs::path launcher_path = own_directory() / "sweeps";
  if (install && !listable(launcher_path))
    return report_error(status_failed, "cannot name the launcher " +
                                           pc::quoted(launcher_path.string()) +
                                           " in a command: its path holds characters a command "
                                           "line splits at");
  const std::string path = (fs::path(home) / file_name).string();
  const SettingsFile file = read_settings_file(path);
  const auto refuse = [&](const std::string& reason) {
    return report_error(status_failed, "cannot edit " + pc::quoted(path) + ": " + reason +
                                           "; it is left as it was");
  };
  if (!file.refusal.empty()) return refuse(file.refusal);
  if (!file.exists && !install) {
    std::printf("%s does not hold the sweeps screen saver already\n", path.c_str());
    return 0;
  }
  TerminalSaver saver{options.idle_seconds, launcher_path.string() + " run --random"};
  if (options.cycle_seconds) saver.command += " --cycle " + std::to_string(*options.cycle_seconds);
  saver.command += " --key-ends at-once --display terminal";
  const TerminalSaverEdit edit = install ? with_terminal_saver(multiplexer, file.text, saver)
                                         : without_terminal_saver(multiplexer, file.text);
  if (!edit.refusal.empty()) return refuse(edit.refusal);
  if (file.exists && edit.text == file.text) {
    std::printf("%s %s the sweeps screen saver already\n", path.c_str(),
                install ? "holds" : "does not hold");
    return 0;
  }
  if (file.read_only) return refuse("it is read-only");
  const std::string failure = write_settings_file(file, edit.text);
  if (!failure.empty()) return report_error(status_failed, failure + "; nothing was changed");
  const std::string name(multiplexer_name(multiplexer));
  if (install)
    std::printf(
        "added the sweeps screen saver to %s: %s starts it after %d seconds without input (in "
        "sessions started from now on)\n",
        path.c_str(), name.c_str(), options.idle_seconds);
  else
    std::printf("removed the sweeps screen saver from %s\n", path.c_str());
  return 0;
}

}  // namespace

void add_screensaver_commands(CLI::App& app, std::function<int()>& command) {
  CLI::App* screensaver = app.add_subcommand(
      "screensaver",
      "Add the twelve programs to xscreensaver's list in ~/.xscreensaver, or as the screen saver "
      "of tmux or GNU screen, or remove them");
  screensaver->require_subcommand(1);
  // Shared by both subcommands; only one of them is ever parsed.
  static bool tmux = false, screen = false;
  static TerminalSaverOptions terminal;
  const auto chosen = [](bool install) {
    return [install] {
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
  install->callback([&command, chosen] { command = chosen(true); });
  CLI::App* remove = screensaver->add_subcommand(
      "remove",
      "Take the twelve hacks out of ~/.xscreensaver, keeping every other entry; with --tmux or "
      "--screen, the screen saver block out of ~/.tmux.conf or ~/.screenrc");
  remove->add_flag("--tmux", tmux, "Take the block out of ~/.tmux.conf");
  remove->add_flag("--screen", screen, "Take the block out of ~/.screenrc");
  remove->callback([&command, chosen] { command = chosen(false); });
  screensaver->footer(
      "Every other entry and line of the file is kept as it was; the file is replaced "
      "atomically, and running a command twice changes nothing more. The terminal's screen "
      "saver runs sweeps run --random --key-ends at-once --display terminal (with --cycle N "
      "when given): a program chosen at random, which any key ends at once.");
}

}  // namespace launcher
