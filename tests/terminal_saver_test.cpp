// The twelve as a terminal's screen saver: the block that `sweeps screensaver install --tmux`
// and `--screen` put in ~/.tmux.conf and ~/.screenrc and that remove takes out byte for byte;
// the program picked at random and the cycle of `sweeps run`; a key that ends a program at
// once; and the saver at work in a real tmux and a real GNU screen, each attached in a pane of
// a private tmux server, HOME in a scratch folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "launcher/catalogue.h"
#include "launcher/terminal_saver_file.h"
#include "tests/support/files.h"
#include "tests/support/tmux.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::Multiplexer;
using test_support::read_text_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

const std::string bin_dir = SWEEPS_BIN_DIR;

const launcher::TerminalSaver saver{120, "/usr/bin/sweeps run --random --display terminal"};

const std::string tmux_block =
    "# sweeps screen saver: `sweeps screensaver remove --tmux` takes this block out\n"
    "set -g lock-after-time 120\n"
    "set -g lock-command \"/usr/bin/sweeps run --random --display terminal\"\n"
    "# end of the sweeps screen saver\n";
const std::string screen_block =
    "# sweeps screen saver: `sweeps screensaver remove --screen` takes this block out\n"
    "idle 120 blanker\n"
    "blankerprg /usr/bin/sweeps run --random --display terminal\n"
    "# end of the sweeps screen saver\n";

// ---- the block ------------------------------------------------------------------------------

struct BlockCase {
  const char* name;
  Multiplexer multiplexer;
  std::string before;     // the user's file
  std::string installed;  // what install makes of it
};

TEST(TerminalSaverFile, InstallAddsOneBlockAndRemoveGivesTheFileBackByteForByte) {
  const BlockCase cases[] = {
      {"no file yet", Multiplexer::tmux, "", tmux_block},
      {"lines kept, block last", Multiplexer::tmux, "set -g mouse on\nbind r source-file x\n",
       "set -g mouse on\nbind r source-file x\n" + tmux_block},
      {"CR LF lines kept", Multiplexer::screen, "startup_message off\r\nvbell on\r\n",
       "startup_message off\r\nvbell on\r\n" + screen_block},
      // The line end the block needs is said in its first line, and taken away with it.
      {"last line without its line end", Multiplexer::tmux, "set -g mouse on",
       "set -g mouse on\n# sweeps screen saver, after the line end it gave the line above: "
       "`sweeps screensaver remove --tmux` takes this block out and that line end\n" +
           tmux_block.substr(tmux_block.find('\n') + 1)},
      {"the other multiplexer's block is not ours", Multiplexer::screen, tmux_block,
       tmux_block + screen_block},
  };
  for (const BlockCase& c : cases) {
    const launcher::TerminalSaverEdit installed =
        launcher::with_terminal_saver(c.multiplexer, c.before, saver);
    ASSERT_EQ(installed.refusal, "") << c.name;
    EXPECT_EQ(installed.text, c.installed) << c.name;
    EXPECT_EQ(launcher::with_terminal_saver(c.multiplexer, installed.text, saver).text,
              installed.text)
        << c.name << ": installing again changes nothing";
    const launcher::TerminalSaverEdit removed =
        launcher::without_terminal_saver(c.multiplexer, installed.text);
    ASSERT_EQ(removed.refusal, "") << c.name;
    EXPECT_EQ(removed.text, c.before) << c.name;
  }
}

TEST(TerminalSaverFile, AnOldBlockIsRewrittenWhereItStandsAndAnUnclosedOneIsRefused) {
  const std::string old_block =
      "# sweeps screen saver: `sweeps screensaver remove --tmux` takes "
      "this block out\nset -g lock-after-time 5\n# end of the sweeps "
      "screen saver\n";
  const std::string file = "set -g mouse on\n" + old_block + "set -g status off\n" + old_block;
  const launcher::TerminalSaverEdit edit =
      launcher::with_terminal_saver(Multiplexer::tmux, file, saver);
  EXPECT_EQ(edit.text, "set -g mouse on\n" + tmux_block + "set -g status off\n");
  EXPECT_EQ(launcher::without_terminal_saver(Multiplexer::tmux, file).text,
            "set -g mouse on\nset -g status off\n");

  const std::string unclosed = "set -g mouse on\n" + old_block.substr(0, old_block.rfind('#'));
  for (const launcher::TerminalSaverEdit& refused :
       {launcher::with_terminal_saver(Multiplexer::tmux, unclosed, saver),
        launcher::without_terminal_saver(Multiplexer::tmux, unclosed)}) {
    EXPECT_EQ(refused.text, "");
    EXPECT_NE(refused.refusal.find("block of line 2 has no end line"), std::string::npos)
        << refused.refusal;
  }
}

// The command edits the file through the same unit as ~/.xscreensaver: what cannot be edited
// safely is refused in one line and left as it was, and remove gives the file back.
TEST(TerminalSaverCommand, EditsThroughTheSafeEditorAndRefusesWhatItCannotEdit) {
  const TemporaryDirectory home;
  const std::string sweeps = "env HOME=" + home.path().string() + " " + bin_dir + "/sweeps";
  fs::create_directory(home / ".screenrc");
  const test_support::CommandResult refused =
      test_support::run_command({"sh", "-c", sweeps + " screensaver install --screen"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("cannot edit \"" + (home / ".screenrc").string() +
                                "\": it is a directory; it is left as it was\n"),
            std::string::npos)
      << refused.errors;
  EXPECT_TRUE(fs::is_directory(home / ".screenrc"));

  const test_support::CommandResult no_file =
      test_support::run_command({"sh", "-c", sweeps + " screensaver remove --tmux"});
  EXPECT_EQ(no_file.status, 0) << no_file.errors;
  EXPECT_FALSE(fs::exists(home / ".tmux.conf")) << "remove made a file";
  write_file(home / ".tmux.conf", "set -g mouse on\n");
  ::chmod((home / ".tmux.conf").c_str(), 0600);
  for (const char* verb :
       {"install --tmux --idle 5 --cycle 30", "install --tmux --idle 5 --cycle 30"})
    EXPECT_EQ(test_support::run_command({"sh", "-c", sweeps + " screensaver " + verb}).status, 0);
  const std::string installed = read_text_file(home / ".tmux.conf");
  EXPECT_NE(installed.find("set -g lock-after-time 5\nset -g lock-command \"" + bin_dir +
                           "/sweeps run --random --cycle 30 --key-ends at-once --display "
                           "terminal\"\n"),
            std::string::npos)
      << installed;
  EXPECT_EQ(fs::status(home / ".tmux.conf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(test_support::run_command({"sh", "-c", sweeps + " screensaver remove --tmux"}).status,
            0);
  EXPECT_EQ(read_text_file(home / ".tmux.conf"), "set -g mouse on\n");
}

// ---- the programs it runs -------------------------------------------------------------------

TEST(RandomProgram, EveryDrawGivesOneOfTheTwelveAndACycleAlwaysMovesOn) {
  std::set<std::string_view> drawn;
  for (std::uint32_t draw = 0; draw < 48; ++draw) {
    const launcher::CatalogueEntry& first = launcher::program_by_draw(draw, nullptr);
    EXPECT_EQ(first.kind, launcher::Kind::program) << first.name;
    drawn.insert(first.name);
    const launcher::CatalogueEntry& next = launcher::program_by_draw(draw, &first);
    EXPECT_NE(&next, &first) << draw;
    EXPECT_EQ(next.kind, launcher::Kind::program) << next.name;
  }
  EXPECT_EQ(drawn.size(), 12u);
  EXPECT_FALSE(drawn.contains("vmode_tool"));
}

// The programs the launcher `pid` has run as its children, by the names /proc gives them.
std::string child_name(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  pid_t child = 0;
  if (!(children >> child)) return {};
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
  return name;
}

TEST(RandomProgram, TheCycleMovesOnToAnotherProgramAndEndsWithTheLaunchersSignal) {
  const pid_t launcher = ::fork();
  if (launcher == 0) {
    ::setenv("SWEEPS_DISPLAY", "headless", 1);
    ::setenv("SWEEPS_SPEED", "max", 1);
    ::unsetenv("SWEEPS_KEYS");
    const std::string path = bin_dir + "/sweeps";
    ::execl(path.c_str(), path.c_str(), "run", "--random", "--cycle", "1", nullptr);
    ::_exit(122);
  }
  ASSERT_GT(launcher, 0);
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  while (seen.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    // A child just forked is still the launcher ("sweeps") until it has started its program.
    const std::string name = child_name(launcher);
    if (!name.empty() && name != "sweeps" && (seen.empty() || seen.back() != name))
      seen.push_back(name);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(launcher, SIGTERM);
  int status = 0;
  ::waitpid(launcher, &status, 0);
  ASSERT_GE(seen.size(), 3u) << "the cycle did not move on twice in 8 s";
  for (const std::string& name : seen) {
    const launcher::CatalogueEntry* entry = launcher::find_entry(name);
    ASSERT_NE(entry, nullptr) << name << " is none of the catalogue's names";
    EXPECT_EQ(entry->kind, launcher::Kind::program) << name;
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// ---- in a terminal --------------------------------------------------------------------------

bool has_picture(const test_support::TmuxSession& terminal) {
  for (const auto& row : test_support::parse_capture(terminal.capture()))
    for (const test_support::TerminalCell& cell : row)
      if (const auto colour = cell.shown(); colour && *colour != pc::Rgb{0, 0, 0}) return true;
  return false;
}

bool shows(const test_support::TmuxSession& terminal, const std::string& text) {
  return terminal.capture().find(text) != std::string::npos;
}

// The shell answers: what it prints, `word`-42, is not what was typed.
bool shell_answers(const test_support::TmuxSession& terminal, const std::string& word) {
  terminal.send_keys(" echo " + word + "-$((40+2))");
  terminal.send_keys("Enter");
  return test_support::wait_until([&] { return shows(terminal, word + "-42"); }, 10s);
}

// A key ends a program in the terminal at once only where SWEEPS_KEY_ENDS says so: at a speed
// where one movement takes minutes, the PC's own rule waits for its end.
TEST(KeyEnds, AtOnceEndsTheProgramMidMovementAndAfterMovementWaits) {
  if (!test_support::TmuxSession::installed()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    const char* setting;
    bool ends;
  };
  for (const Case c : {Case{"at-once", true}, Case{"after-movement", false}}) {
    const TemporaryDirectory scratch;
    const test_support::TmuxSession terminal(
        "SWEEPS_DISPLAY=terminal SWEEPS_SPEED=1000 SWEEPS_KEY_ENDS=" + std::string(c.setting) +
            " " + bin_dir + "/glide_edge; echo ended-$?; sleep 60",
        80, 24, scratch.path().string());
    ASSERT_TRUE(test_support::wait_until([&] { return has_picture(terminal); }, 10s)) << c.setting;
    terminal.send_keys("x");
    EXPECT_EQ(test_support::wait_until([&] { return shows(terminal, "ended-0"); }, 3s), c.ends)
        << c.setting;
  }
}

struct MultiplexerCase {
  const char* name;
  Multiplexer multiplexer;
  std::string user_lines;  // the user's file before install, without a last line end
  // The command, run in a pane of the outer terminal, that attaches to a new session reading
  // `conf`, with its server's files in `scratch`.
  std::string (*attach)(const fs::path& conf, const fs::path& scratch);
  // Ends that session's server.
  std::string (*end)(const fs::path& scratch);
};

const MultiplexerCase multiplexers[] = {
    {"tmux", Multiplexer::tmux, "set -g status off\nset -g history-limit 500",
     [](const fs::path& conf, const fs::path& scratch) {
       return "tmux -S " + (scratch / "inner.socket").string() + " -f " + conf.string() +
              " new-session sh";
     },
     [](const fs::path& scratch) {
       return "tmux -S " + (scratch / "inner.socket").string() + " kill-server";
     }},
    {"screen", Multiplexer::screen, "startup_message off\nvbell off",
     [](const fs::path& conf, const fs::path& scratch) {
       return "SCREENDIR=" + (scratch / "screens").string() + " screen -S inner -c " +
              conf.string() + " sh";
     },
     [](const fs::path& scratch) {
       return "SCREENDIR=" + (scratch / "screens").string() + " screen -S inner -X quit";
     }},
};

class TerminalSaver : public ::testing::TestWithParam<MultiplexerCase> {};

// After the idle time set by install the terminal shows a program; a key gives the shell back;
// remove leaves the file as it was.
TEST_P(TerminalSaver, StartsAfterTheIdleTimeEndsOnAKeyAndRemoveRestoresTheFile) {
  const MultiplexerCase& c = GetParam();
  const std::string command(launcher::multiplexer_name(c.multiplexer));
  if (std::system(("command -v " + command + " >/dev/null").c_str()) != 0 ||
      !test_support::TmuxSession::installed())
    GTEST_SKIP() << command << " or tmux is not installed";
  const TemporaryDirectory scratch;
  const fs::path home = scratch / "home";
  fs::create_directory(home);
  ::chmod(scratch.path().c_str(), 0700);
  const fs::path conf = home / std::string(launcher::settings_file_name(c.multiplexer));
  write_file(conf, c.user_lines);

  const std::string sweeps = "env HOME=" + home.string() + " " + bin_dir + "/sweeps";
  const std::string flag = " --" + command;
  const test_support::CommandResult install =
      test_support::run_command({"sh", "-c", sweeps + " screensaver install" + flag + " --idle 2"});
  ASSERT_EQ(install.status, 0) << install.errors;
  EXPECT_NE(read_text_file(conf).find("2"), std::string::npos);

  {
    const test_support::TmuxSession terminal(
        "env -u TMUX -u STY -u DISPLAY -u WAYLAND_DISPLAY HOME=" + home.string() + " " +
            c.attach(conf, scratch.path()),
        80, 24, scratch.path().string());
    struct EndServer {
      std::string command;
      ~EndServer() { test_support::run_command({"sh", "-c", command + " 2>/dev/null"}); }
    } end_server{c.end(scratch.path())};
    ASSERT_TRUE(shell_answers(terminal, "ready")) << terminal.capture();
    EXPECT_FALSE(has_picture(terminal));
    EXPECT_TRUE(test_support::wait_until([&] { return has_picture(terminal); }, 15s))
        << "no program after the idle time";
    terminal.send_keys("q");
    EXPECT_TRUE(test_support::wait_until([&] { return !has_picture(terminal); }, 5s))
        << "the key did not end the screen saver";
    EXPECT_TRUE(shell_answers(terminal, "back")) << terminal.capture();
  }

  const test_support::CommandResult remove =
      test_support::run_command({"sh", "-c", sweeps + " screensaver remove" + flag});
  EXPECT_EQ(remove.status, 0) << remove.errors;
  EXPECT_EQ(read_text_file(conf), c.user_lines);
}

INSTANTIATE_TEST_SUITE_P(Multiplexers, TerminalSaver, ::testing::ValuesIn(multiplexers),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
