// The launcher `sweeps`, run as a separate process the way a user runs it: what each command
// prints, the exit statuses it gives and passes through, the settings it hands the programs, and
// that nothing outside its catalogue is ever started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "pc/driver_file.h"
#include "tests/support/files.h"
#include "tests/support/program_process.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::entries_of;
using test_support::read_text_file;
using test_support::TemporaryDirectory;
using test_support::write_file;

const fs::path bin_dir = SWEEPS_BIN_DIR;

using Environment = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

struct Outcome {
  int status = -1;  // the exit status, or 128 + signal
  std::string out, err;
};

// One run of the launcher. The child's environment has none of the caller's SWEEPS_ settings,
// only a headless display at full speed (so a run never opens a window or waits) and `env`; its
// standard input is /dev/null and its output goes to files in a directory of its own.
class Launch {
 public:
  Launch(std::vector<std::string> args, Environment env = {}, fs::path directory = {},
         fs::path launcher = bin_dir / "sweeps")
      : args_(std::move(args)) {
    Environment variables{{"SWEEPS_DISPLAY", "headless"}, {"SWEEPS_SPEED", "max"}};
    for (auto& [name, value] : env) variables[name] = value;
    std::vector<std::string> environment;
    // The caller's own value of a variable given is left out: the first of two would win.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("SWEEPS_") &&
          !variables.contains(std::string(text.substr(0, text.find('=')))))
        environment.emplace_back(*entry);
    }
    for (auto& [name, value] : variables) environment.push_back(name + "=" + value);

    const std::string program = launcher.string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args_.begin(), args_.end());
    std::vector<char*> argv, envp;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    const std::string out_path = (output_.path() / "stdout").string();
    const std::string err_path = (output_.path() / "stderr").string();

    pid_ = ::fork();
    if (pid_ == 0) {
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(120);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) ::_exit(121);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(122);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
  }
  ~Launch() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for the end; a run that outlasts `limit` is killed and fails the test.
  Outcome finish(std::chrono::seconds limit = 60s) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    while (::waitpid(pid_, &wait_status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "sweeps " << describe() << " did not end within " << limit.count() << " s";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &wait_status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    outcome.status =
        WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    outcome.out = read_text_file(output_.path() / "stdout");
    outcome.err = read_text_file(output_.path() / "stderr");
    return outcome;
  }

  std::string describe() const { return joined(args_); }

 private:
  std::vector<std::string> args_;
  TemporaryDirectory output_;
  pid_t pid_ = -1;
};

Outcome sweeps(std::vector<std::string> args, Environment env = {}, fs::path directory = {}) {
  return Launch(std::move(args), std::move(env), std::move(directory)).finish();
}

// ---- list -----------------------------------------------------------------------------------

TEST(LauncherList, ShowsEveryProgramUnderItsFamilyAndTheToolApart) {
  struct Group {
    std::string heading;
    std::vector<std::string> names;
  };
  std::vector<Group> groups;
#define SWEEPS_FAMILY_GROUP(name, ...) groups.push_back({std::string(name) + " family", {}});
  SWEEPS_FAMILIES(SWEEPS_FAMILY_GROUP)
#undef SWEEPS_FAMILY_GROUP
#define SWEEPS_PROGRAM_IN_GROUP(name, family, ...) \
  for (Group & group : groups)                     \
    if (group.heading == std::string(family) + " family") group.names.push_back(#name);
  SWEEPS_PROGRAMS(SWEEPS_PROGRAM_IN_GROUP)
#undef SWEEPS_PROGRAM_IN_GROUP
#define SWEEPS_TOOL_GROUP(name, module, ...) \
  groups.push_back({"Tool of the " + std::string(module), {#name}});
  SWEEPS_TOOLS(SWEEPS_TOOL_GROUP)
#undef SWEEPS_TOOL_GROUP
  ASSERT_EQ(groups.size(), 4u) << "three families and the tool";
  const Outcome list = sweeps({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.err, "");

  std::vector<std::size_t> headings;
  for (const Group& group : groups) {
    headings.push_back(list.out.find(group.heading));
    ASSERT_NE(headings.back(), std::string::npos) << group.heading << " missing:\n" << list.out;
  }
  headings.push_back(list.out.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::string& name : groups[g].names) {
      const std::size_t at = list.out.find("\n  " + name + " ");
      ASSERT_NE(at, std::string::npos) << name << " missing:\n" << list.out;
      EXPECT_GT(at, headings[g]) << name << " is not under " << groups[g].heading;
      EXPECT_LT(at, headings[g + 1]) << name << " is not under " << groups[g].heading;
      const std::string line = list.out.substr(at + 1, list.out.find('\n', at + 1) - at - 1);
      EXPECT_GT(line.size(), name.size() + 20) << "no description: " << line;
    }
  }
}

// ---- help, version and bad arguments ---------------------------------------------------------

TEST(LauncherHelp, HelpOnEveryCommandAndVersionExitZero) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  };
  const std::vector<Case> cases{
      {{"--help"}, {"list", "run", "record", "driver", "screensaver"}},
      {{"screensaver", "--help"}, {"install", "remove"}},
      {{"list", "--help"}, {"list"}},
      {{"run", "--help"}, {"NAME", "--adapter", "--speed", "--display", "--seed"}},
      {{"record", "--help"}, {"NAME", "FILE", "--seconds", "--seed", "--adapter"}},
      {{"driver", "--help"}, {"NAME", "HERC"}},
  };
  for (const Case& c : cases) {
    const Outcome help = sweeps(c.args);
    EXPECT_EQ(help.status, 0) << c.args[0] << help.err;
    EXPECT_EQ(help.err, "");
    for (const std::string& word : c.mentions)
      EXPECT_NE(help.out.find(word), std::string::npos) << word << " not in:\n" << help.out;
  }
  const Outcome version = sweeps({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("sweeps ") + SWEEPS_VERSION + "\n");
}

TEST(LauncherErrors, BadArgumentsGiveOneLineStatusTwoAndStartNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;  // what the message must name
  };
  const std::vector<Case> cases{
      {{}, "a command is needed: use list, run, record, driver or screensaver"},
      {{"frobnicate"}, "frobnicate"},
      {{"run"}, "NAME"},
      {{"run", "nosuch"}, "nosuch"},
      // Names that are executables in the programs' directory but not in the catalogue.
      {{"run", "sweeps"}, "sweeps\""},
      {{"run", "../bin/glide_edge"}, "../bin/glide_edge"},
      {{"run", "glide_edge", "extra"}, "extra"},
      {{"run", "glide_edge", "--frobnicate"}, "--frobnicate"},
      {{"run", "glide_edge", "--adapter", "mda"}, "mda"},
      {{"run", "glide_edge", "--adapter"}, "--adapter"},
      {{"run", "glide_edge", "--speed", "0"}, "\"0\""},
      {{"run", "glide_edge", "--speed", "fast"}, "\"fast\""},
      {{"run", "glide_edge", "--speed", "10000000000000"}, "\"10000000000000\""},
      {{"run", "glide_edge", "--display", "tv"}, "tv"},
      {{"run", "glide_edge", "--seed", "-1"}, "seed"},
      {{"run", "glide_edge", "--seed", "-0"}, "\"-0\" is not accepted"},
      {{"run", std::string(5000, 'x')}, "\"" + std::string(200, 'x') + "\"... (5000 bytes)"},
      {{"run", "glide_edge", "--seed", "99999999999"}, "seed"},
      {{"record", "glide_edge"}, "FILE"},
      {{"record", "glide_edge", "out.png"}, "out.png"},
      {{"record", "glide_edge", ".gif"}, "FILE \".gif\" is not accepted"},
      {{"record", "glide_edge", "movie.png"}, "(see sweeps record --help)"},
      {{"record", "glide_edge", "out.gif", "--seconds", "abc"},
       "\"abc\" is not accepted: use a whole number of seconds"},
      // Named in the order typed, and the help page is the command's own.
      {{"run", "glide_edge", "ega", "--adapter"}, "sweeps run --help"},
      {{"run", "glide_edge", "first", "second"}, "not expected: first second (see sweeps run"},
      {{"record", "nosuch", "out.gif"}, "nosuch"},
      {{"record", "glide_edge", "out.gif", "--seconds", "0"}, "seconds"},
      {{"record", "glide_edge", "out.gif", "--adapter", "mda"}, "mda"},
      {{"driver"}, "NAME"},
      {{"driver", "VESA"}, "VESA"},
      {{"driver", "../HERC"}, "../HERC"},
      // Control characters typed are shown escaped: the message stays one line and never
      // drives the terminal.
      {{"run", "no\nsuch"}, "unknown program \"no\\nsuch\""},
      {{"frob\x1b[2J"}, "unknown command \"frob\\x1b[2J\""},
      {{"record", "glide_edge", "a\x1b]0;x\a.png"}, "\"a\\x1b]0;x\\x07.png\" is not accepted"},
      {{"run", "glide_edge", "--speed", "1\n2"}, "\"1\\n2\" is not accepted"},
      {{"run", "glide_edge", "extra\x1b[31m"}, "not expected: extra\\x1b[31m"},
      {{"driver", "HERC\r"}, "unknown driver \"HERC\\r\""},
      // What was typed is named, and what is accepted, never the library's own phrasing.
      {{"screensaver", "frob"}, "unknown command \"frob\": use install or remove"},
      {{"screensaver"}, "a command is needed: use install or remove"},
      {{"--\x1b[31m"}, "unknown option \"--\\x1b[31m\": use list, run, record, driver or"},
      {{"run", "glide_edge", "--adapter"}, "--adapter needs a value: use vga, ega, cga,"},
      {{"run", "glide_edge", "--frob"}, "unknown option \"--frob\": use --help, --random,"},
      {{"record", "glide_edge"}, "FILE is missing: the GIF file to write"},
      {{"screensaver", "install", "--idle", "0"},
       "--idle \"0\" is not accepted: use a whole number of seconds from 1 to 86400 (see sweeps "
       "screensaver install --help)"},
      {{"screensaver", "install", "--idle"}, "--idle needs a value: use 1..86400"},
      {{"screensaver", "install", "--tmux", "--screen"}, "give --tmux or --screen, not both"},
      {{"run", "--cycle", "1x", "--random"}, "--cycle \"1x\" is not accepted"},
      {{"run", "--random", "glide_edge"}, "give NAME or --random, not both"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory output, directory;
    const fs::path trace = output.path() / "trace";
    const Outcome bad = sweeps(c.args, {{"SWEEPS_TRACE", trace.string()}}, directory.path());
    const std::string label = "sweeps " + joined(c.args);
    EXPECT_EQ(bad.status, 2) << label;
    EXPECT_EQ(bad.out, "") << label;
    EXPECT_EQ(bad.err.rfind("sweeps: ", 0), 0u) << label << ": " << bad.err;
    EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << label << ": " << bad.err;
    EXPECT_EQ(bad.err.back(), '\n') << label;
    EXPECT_NE(bad.err.find(c.mentions), std::string::npos) << label << ": " << bad.err;
    EXPECT_EQ(bad.err.find_first_of("\r\x1b\x07"), std::string::npos) << label << ": " << bad.err;
    for (const char* library_words : {"The following", "A subcommand", "required", "Value "})
      EXPECT_EQ(bad.err.find(library_words), std::string::npos) << label << ": " << bad.err;
    EXPECT_FALSE(fs::exists(trace)) << label << " started a program";
    EXPECT_TRUE(entries_of(directory.path()).empty()) << label << " wrote a file";
  }
}

// The FILE typed that is also the environment's trace or snapshot is named as typed, as the
// command's FILE, not by the setting the launcher passes it on in.
TEST(LauncherErrors, AnOutputOfTheEnvironmentOnTheFileTypedNamesTheFile) {
  for (const char* setting : {"SWEEPS_TRACE", "SWEEPS_SNAPSHOT"}) {
    SCOPED_TRACE(setting);
    TemporaryDirectory directory;
    const Outcome bad =
        sweeps({"record", "glide_edge", "same.gif"}, {{setting, "same.gif"}}, directory.path());
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_EQ(bad.err, "sweeps: cannot record to FILE \"same.gif\": " + std::string(setting) +
                           "=\"same.gif\" is the same file: give each output a file of its own\n");
    EXPECT_TRUE(entries_of(directory.path()).empty());
  }
}

// A path in the launcher's own failures is quoted with its control characters escaped.
TEST(LauncherErrors, AFailureQuotesItsPathOnOneLine) {
  TemporaryDirectory scratch;
  const std::string home = (scratch.path() / "no\nsuch\x1b[2J").string();
  const Outcome installed = sweeps({"screensaver", "install"}, {{"HOME", home}});
  EXPECT_EQ(installed.status, 1) << installed.err;
  EXPECT_EQ(std::count(installed.err.begin(), installed.err.end(), '\n'), 1) << installed.err;
  EXPECT_NE(
      installed.err.find("\"" + scratch.path().string() + "/no\\nsuch\\x1b[2J/.xscreensaver\": "),
      std::string::npos)
      << installed.err;
}

// A hack's usage errors quote what was typed with its control characters escaped.
TEST(HackErrors, QuoteWhatWasTypedOnOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  };
  const Case cases[] = {
      {{"--window-id", "1\n\x1b[2J"}, "--window-id \"1\\n\\x1b[2J\" is not accepted"},
      {{"--frob\x1b]0;t\a"}, "--frob\\x1b]0;t\\x07"},
      {{"-bogus"}, "glide_edge: unknown option \"-bogus\": use --help, --version, --root,"},
      {{"-root", "extra"}, "this argument was not expected: extra (see glide_edge --help)"},
      {{"-window-id"}, "--window-id needs a value: draw in the window with this id"},
      {{"-geometry", "400x"},
       "--geometry \"400x\" is not accepted: use WIDTHxHEIGHT, {+-}X{+-}Y or both"},
      {{"-speed", "fast"}, "--speed \"fast\" is not accepted: use emulated rounds"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{(bin_dir / "hacks" / "glide_edge").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const test_support::CommandResult run = test_support::run_command(argv);
    EXPECT_EQ(run.status, 2) << c.mentions;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find(c.mentions), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find_first_of("\x1b\x07"), std::string::npos) << run.errors;
    for (const char* library_words : {"The following", "required", "missing"})
      EXPECT_EQ(run.errors.find(library_words), std::string::npos) << run.errors;
  }
}

// ---- run ------------------------------------------------------------------------------------

TEST(LauncherRun, PassesTheProgramsOutputAndExitStatusThrough) {
  const std::vector<std::string> headless{"run",     "glide_edge", "--display", "headless",
                                          "--speed", "max",        "--seed",    "1"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = headless;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::string label;
    std::vector<std::string> args;
    Environment env;
    int status;
    std::string out;         // expected in standard output
    std::string err_prefix;  // expected at the start of standard error
  };
  const std::vector<Case> cases{
      {"a key ends it", headless, {{"SWEEPS_KEYS", "2:32"}}, 0, "", ""},
      {"no adapter", with({"--adapter", "none"}), {}, 0, "Graphics hardware not detected", ""},
      // Statuses other than 0 come from the program itself, under its own name.
      {"a setting the program rejects",
       headless,
       {{"SWEEPS_KEYS", "nonsense"}},
       2,
       "",
       "glide_edge: SWEEPS_KEYS"},
      {"a recording that cannot be written",
       headless,
       {{"SWEEPS_KEYS", "2:32"}, {"SWEEPS_RECORD", "/nonexistent-directory/out.gif"}},
       2,
       "",
       "glide_edge: SWEEPS_RECORD"},
  };
  for (const Case& c : cases) {
    const Outcome run = sweeps(c.args, c.env);
    EXPECT_EQ(run.status, c.status) << c.label << ": " << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.label << ": " << run.out;
    EXPECT_EQ(run.err.rfind(c.err_prefix, 0), 0u) << c.label << ": " << run.err;
    if (c.err_prefix.empty()) {
      EXPECT_EQ(run.err, "") << c.label;
    }
  }
}

TEST(LauncherRun, ReplacesItselfWithTheProgram) {
  // At one round a second the program sits in its first movement until it is ended.
  Launch run({"run", "glide_edge", "--speed", "1"});
  const fs::path exe = "/proc/" + std::to_string(run.pid()) + "/exe";
  std::string running;
  for (auto waited = 0ms; waited < 10s && running != "glide_edge"; waited += 10ms) {
    std::error_code error;
    running = fs::read_symlink(exe, error).filename().string();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(running, "glide_edge");
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.finish().status, 128 + SIGTERM);
}

TEST(LauncherRun, OptionsSetTheMachineAndOmittedOnesLeaveTheEnvironment) {
  struct Case {
    std::string label;
    std::vector<std::string> options;
    Environment env;
    std::string shows;  // in the trace, or in standard output
  };
  const std::vector<Case> cases{
      {"adapter from the environment",
       {},
       {{"SWEEPS_ADAPTER", "none"}},
       "Graphics hardware not detected"},
      {"--adapter vga over the environment",
       {"--adapter", "vga"},
       {{"SWEEPS_ADAPTER", "none"}},
       "initgraph 0 0 \"\" = 9 2"},
      {"--adapter ega", {"--adapter", "ega"}, {}, "initgraph 0 0 \"\" = 3 1"},
      {"--adapter cga", {"--adapter", "cga"}, {}, "initgraph 0 0 \"\" = 1 4"},
      {"clock from the environment", {}, {{"SWEEPS_CLOCK", "5"}}, "time = 5\n"},
      {"--seed over the environment", {"--seed", "1234"}, {{"SWEEPS_CLOCK", "5"}}, "time = 1234\n"},
      // At one round a second these would not end within the test's limit.
      {"--speed max over the environment", {"--speed", "max"}, {{"SWEEPS_SPEED", "1"}}, "exit 0"},
      {"--speed N", {"--speed", "1000000000000"}, {{"SWEEPS_SPEED", "1"}}, "exit 0"},
      {"--display headless over the environment",
       {"--display", "headless"},
       {{"SWEEPS_DISPLAY", "terminal"}},
       "exit 0"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory output;
    const fs::path trace = output.path() / "trace";
    Environment env = c.env;
    env["SWEEPS_KEYS"] = "2:32";
    env["SWEEPS_TRACE"] = trace.string();
    std::vector<std::string> args{"run", "glide_edge"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = sweeps(args, env);
    EXPECT_EQ(run.status, 0) << c.label << ": " << run.err;
    const std::string shown = read_text_file(trace) + run.out;
    EXPECT_NE(shown.find(c.shows), std::string::npos) << c.label << ":\n" << shown.substr(0, 400);
  }

  // A display that cannot be used here (the output is a file) is refused in the option's terms.
  const Outcome terminal = sweeps({"run", "glide_edge", "--display", "terminal"});
  EXPECT_EQ(terminal.status, 2);
  EXPECT_EQ(terminal.err.rfind("sweeps: --display terminal cannot be used here", 0), 0u)
      << terminal.err;
  EXPECT_EQ(terminal.err.find("SWEEPS_"), std::string::npos) << terminal.err;
  // No display named, and a local X display no server listens for (display numbers this high
  // are free: nothing here starts a server above 900).
  for (const std::string display : {"", ":987", ":987.0", "unix:987"}) {
    const Outcome window = sweeps({"run", "glide_edge", "--display", "window"},
                                  {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(window.status, 2) << display;
    EXPECT_EQ(window.err.rfind("sweeps: --display window cannot be used here", 0), 0u)
        << window.err;
    EXPECT_EQ(window.err.find("SWEEPS_"), std::string::npos) << window.err;
    if (!display.empty()) {
      EXPECT_NE(window.err.find('"' + display + '"'), std::string::npos) << window.err;
    }
  }
}

TEST(LauncherRun, SeedRepeatsARunExactly) {
  auto traced_run = [](const std::string& seed) {
    TemporaryDirectory output;
    const fs::path trace = output.path() / "trace";
    const Outcome run = sweeps({"run", "glide_edge", "--seed", seed},
                               {{"SWEEPS_KEYS", "4:32"}, {"SWEEPS_TRACE", trace.string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_text_file(trace);
  };
  const std::string first = traced_run("4321");
  const std::string again = traced_run("4321");
  const std::string other = traced_run("4322");
  ASSERT_NE(first.find("time = 4321\n"), std::string::npos) << first.substr(0, 200);
  EXPECT_GT(std::count(first.begin(), first.end(), '\n'), 100);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

// ---- driver ---------------------------------------------------------------------------------

TEST(LauncherDriver, WritesTheDriverFileInTheCurrentDirectory) {
  struct Case {
    std::string name, file, driver;
  };
  const std::vector<Case> cases{
      {"HERC", "HERC.BGI", "HERC"},
      {"herc", "HERC.BGI", "HERC"},  // driver file names are upper case, as on DOS
      {"EGAVGA", "EGAVGA.BGI", "EGAVGA"},
      {"CGA", "CGA.BGI", "CGA"},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    const Outcome driver = sweeps({"driver", c.name}, {}, directory.path());
    EXPECT_EQ(driver.status, 0) << c.name << ": " << driver.err;
    EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{c.file}) << c.name;
    EXPECT_EQ(read_text_file(directory.path() / c.file), pc::driver_file_contents(c.driver))
        << c.name;
  }
}

TEST(LauncherDriver, TheHerculesDriverFileInTheCurrentDirectoryIsTheOneRead) {
  TemporaryDirectory directory;
  const fs::path trace = directory.path() / "trace";
  const std::vector<std::string> hercules{"run", "glide_edge", "--adapter", "hercules"};
  const Environment env{{"SWEEPS_KEYS", "2:32"}, {"SWEEPS_TRACE", trace.string()}};

  // Before the one installed beside the programs: a broken file here is reported.
  std::ofstream(directory.path() / "HERC.BGI") << "broken";
  const Outcome broken = sweeps(hercules, env, directory.path());
  EXPECT_EQ(broken.status, 0);
  EXPECT_NE(broken.out.find("Invalid device driver file (HERC.BGI)"), std::string::npos)
      << broken.out;

  ASSERT_EQ(sweeps({"driver", "HERC"}, {}, directory.path()).status, 0);
  const Outcome with = sweeps(hercules, env, directory.path());
  EXPECT_EQ(with.status, 0) << with.err;
  EXPECT_EQ(with.out.find("HERC.BGI"), std::string::npos) << with.out;
  const std::string calls = read_text_file(trace);
  EXPECT_NE(calls.find("initgraph 0 0 \"\" = 7 0\ngraphresult = 0\n"), std::string::npos)
      << calls.substr(0, 400);
}

// ---- record ---------------------------------------------------------------------------------

class LauncherRecord : public ::testing::Test {
 protected:
  Outcome record(std::vector<std::string> more) {
    std::vector<std::string> args{"record", "glide_edge"};
    args.insert(args.end(), more.begin(), more.end());
    return sweeps(args, {}, directory.path());
  }
  fs::path file(const std::string& name) const { return directory.path() / name; }
  TemporaryDirectory directory;
};

TEST_F(LauncherRecord, WritesAGifThatRepeatsWithTheDefaultSeed) {
  const Outcome first = record({"out.gif", "--seconds", "2"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");  // no progress bar when standard error is not a terminal
  const std::string gif = read_text_file(file("out.gif"));
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  EXPECT_GT(gif.size(), 1000u);

  ASSERT_EQ(record({"again.gif", "--seconds", "2"}).status, 0);
  EXPECT_EQ(read_text_file(file("again.gif")), gif);
  ASSERT_EQ(record({"other.gif", "--seconds", "2", "--seed", "2"}).status, 0);
  EXPECT_NE(read_text_file(file("other.gif")), gif);
  std::vector<std::string> files = entries_of(directory.path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"again.gif", "other.gif", "out.gif"}));
}

// A recording is made at the monitor's 4:3 shape unless --shape native asks for the mode's own
// size; the GIF's logical screen (bytes 6 to 9, little-endian) says which.
TEST_F(LauncherRecord, MakesTheMonitorsShapeUnlessTheModesOwnSizeIsAskedFor) {
  struct Case {
    std::vector<std::string> options;
    int width, height;
  };
  const Case cases[] = {
      {{"--adapter", "ega"}, 640, 480},
      {{"--adapter", "ega", "--shape", "monitor"}, 640, 480},
      {{"--adapter", "ega", "--shape", "native"}, 640, 350},
      {{"--adapter", "cga", "--shape", "native"}, 640, 200},
      {{"--shape", "native"}, 640, 480},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options{"out.gif", "--seconds", "1"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const Outcome recorded = record(options);
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const std::string gif = read_text_file(file("out.gif"));
    ASSERT_GE(gif.size(), 10u);
    const auto word = [&](std::size_t at) {
      return static_cast<unsigned char>(gif[at]) | static_cast<unsigned char>(gif[at + 1]) << 8;
    };
    EXPECT_EQ(word(6), c.width) << c.options.back();
    EXPECT_EQ(word(8), c.height) << c.options.back();
  }
  const Outcome refused = record({"out.gif", "--shape", "square"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("square"), std::string::npos) << refused.err;
}

TEST_F(LauncherRecord, AFailedRecordingExitsNonzeroAndLeavesNoFile) {
  const Outcome failed = record({"out.gif", "--seconds", "2", "--adapter", "none"});
  EXPECT_EQ(failed.status, 1);
  // Told once, by whoever knows why: here the program, which never showed a picture.
  EXPECT_EQ(failed.err,
            "glide_edge: no recording was written to \"out.gif\": no picture was shown\n");
  EXPECT_TRUE(entries_of(directory.path()).empty());
}

TEST_F(LauncherRecord, AFailedRecordingLeavesAnOlderFileAlone) {
  write_file(file("out.gif"), "older");
  const Outcome failed = record({"out.gif", "--seconds", "2", "--adapter", "none"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(read_text_file(file("out.gif")), "older");
}

// A device is written in place and stays a device; its failure is told once with the reason.
TEST_F(LauncherRecord, ADeviceStaysADeviceAndItsFailureIsToldOnce) {
  struct Case {
    unsigned minor;  // of the memory devices: 3 discards, 7 is always full
    int status;
    std::string errors;
  };
  const Case cases[] = {
      {3, 0, ""},
      {7, 1, "glide_edge: no recording was written to \"device.gif\": No space left on device\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minor);
    const fs::path device = file("device.gif");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, c.minor)), 0);
    const Outcome recorded = record({"device.gif", "--seconds", "1"});
    EXPECT_EQ(recorded.status, c.status);
    EXPECT_EQ(recorded.err, c.errors);
    struct stat info {};
    ASSERT_EQ(::lstat(device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, c.minor));
    EXPECT_EQ(entries_of(directory.path()), std::vector<std::string>{"device.gif"});
    fs::remove(device);
  }
}

TEST_F(LauncherRecord, AGifNameInAnyCaseIsAccepted) {
  const Outcome recorded = record({"upper.GIF", "--seconds", "1"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  EXPECT_EQ(read_text_file(file("upper.GIF")).substr(0, 6), "GIF89a");
}

// The recording does not depend on keys scripted in the caller's environment: it runs its full
// length and is the same file as one made without them.
TEST_F(LauncherRecord, ScriptedKeysInTheEnvironmentDoNotShortenIt) {
  const Outcome plain =
      sweeps({"record", "glide_edge", "plain.gif", "--seconds", "3"}, {}, directory.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Outcome keyed = sweeps({"record", "glide_edge", "keyed.gif", "--seconds", "3"},
                               {{"SWEEPS_KEYS", "1:32"}}, directory.path());
  ASSERT_EQ(keyed.status, 0) << keyed.err;
  EXPECT_EQ(read_text_file(file("keyed.gif")), read_text_file(file("plain.gif")));
}

TEST(LauncherRecordHelp, NamesTheSettingsItPassesOnAndSets) {
  const Outcome help = sweeps({"record", "--help"});
  ASSERT_EQ(help.status, 0);
  for (const char* name : {"SWEEPS_KEYS", "SWEEPS_ADAPTER", "SWEEPS_TRACE", "SWEEPS_SNAPSHOT"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name << " in\n" << help.out;
}

// The pids of the launcher's children, from /proc.
std::vector<pid_t> children_of(pid_t parent) {
  std::ifstream file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
  std::vector<pid_t> pids;
  for (pid_t pid; file >> pid;) pids.push_back(pid);
  return pids;
}

// An ending signal sent to the launcher reaches the program it started: the launcher waits for
// it and ends by the same signal, and neither the program nor any recording is left behind. A
// program stopped (SIGSTOP) cannot act on the signal, so the launcher kills it, and removes the
// unfinished recording that the program could not remove itself.
TEST(LauncherOwnsItsChild, AnEndingSignalEndsTheRecordingAndTheLauncherByThatSignal) {
  for (const auto& [signal_number, stopped] :
       {std::pair{SIGTERM, false}, std::pair{SIGHUP, false}, std::pair{SIGINT, false},
        std::pair{SIGTERM, true}}) {
    SCOPED_TRACE(std::string(::strsignal(signal_number)) + (stopped ? ", program stopped" : ""));
    TemporaryDirectory directory;
    Launch launch({"record", "glide_edge", "movie.gif", "--seconds", "3600"}, {}, directory.path());
    std::vector<pid_t> children;
    ASSERT_TRUE(test_support::eventually(
        [&] {
          children = children_of(launch.pid());
          // The recording's unfinished file shows that it has begun.
          return !children.empty() && !entries_of(directory.path()).empty();
        },
        20s))
        << "the recording did not start";
    if (stopped) {
      for (pid_t child : children) ASSERT_EQ(::kill(child, SIGSTOP), 0);
      const std::vector<std::string> during = entries_of(directory.path());
      ASSERT_EQ(during.size(), 1u);
      EXPECT_TRUE(during[0].ends_with(".part")) << during[0];
    }
    ASSERT_EQ(::kill(launch.pid(), signal_number), 0);
    const Outcome ended = launch.finish(20s);
    EXPECT_EQ(ended.status, 128 + signal_number) << ended.err;
    EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    EXPECT_NE(ended.err.find("no recording written to \"movie.gif\""), std::string::npos)
        << ended.err;
    for (pid_t child : children)
      EXPECT_NE(::kill(child, 0), 0) << "program " << child << " outlived the launcher";
    EXPECT_TRUE(entries_of(directory.path()).empty()) << "a recording was left behind";
  }
}

// A program that does not end when the launcher passes an ending signal on is killed a few
// seconds later, and the launcher still ends by that signal. The launcher is copied into a
// folder beside a stand-in for glide_edge that ignores every ending signal.
TEST(LauncherOwnsItsChild, AProgramThatIgnoresTheEndingSignalIsKilled) {
  TemporaryDirectory directory;
  const fs::path launcher = directory.path() / "sweeps";
  fs::copy_file(bin_dir / "sweeps", launcher);
  const fs::path started = directory.path() / "started";
  {
    std::ofstream stand_in(directory.path() / "glide_edge");
    // Ignored signals stay ignored across exec, so the sleep ignores them too.
    stand_in << "#!/bin/sh\ntrap '' INT TERM HUP QUIT\necho $$ > '" << started.string()
             << "'\nexec sleep 3600\n";
  }
  fs::permissions(directory.path() / "glide_edge", fs::perms::owner_all);
  Launch launch({"record", "glide_edge", "movie.gif", "--seconds", "3600"}, {}, directory.path(),
                launcher);
  ASSERT_TRUE(test_support::eventually([&] { return !read_text_file(started).empty(); }, 20s))
      << "the stand-in program did not start";
  const pid_t program = std::stoi(read_text_file(started));
  ASSERT_EQ(::kill(launch.pid(), SIGTERM), 0);
  const Outcome ended = launch.finish(20s);
  EXPECT_EQ(ended.status, 128 + SIGTERM) << ended.err;
  EXPECT_NE(ended.err.find("stopped by SIGTERM"), std::string::npos) << ended.err;
  EXPECT_NE(::kill(program, 0), 0) << "the program outlived the launcher";
}

// `sweeps record glide_edge movie.gif --seconds 3600` on a terminal of its own, in a scratch
// folder and without the caller's SWEEPS_ settings; what the terminal shows is read as it comes.
class RecordingOnATerminal {
 public:
  RecordingOnATerminal() {
    const std::string program = (bin_dir / "sweeps").string();
    winsize size{24, 100, 0, 0};
    pid_ = ::forkpty(&terminal_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(directory_.path().c_str()) != 0) ::_exit(120);
      std::vector<std::string> settings;
      for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "SWEEPS_", 7) == 0)
          settings.emplace_back(*entry, std::strchr(*entry, '=') - *entry);
      for (const std::string& name : settings) ::unsetenv(name.c_str());
      ::execl(program.c_str(), program.c_str(), "record", "glide_edge", "movie.gif", "--seconds",
              "3600", static_cast<char*>(nullptr));
      ::_exit(122);
    }
    if (pid_ > 0) reader_ = std::thread([this] { read_until_closed(); });
  }
  ~RecordingOnATerminal() { close(std::chrono::seconds(0)); }
  RecordingOnATerminal(const RecordingOnATerminal&) = delete;
  RecordingOnATerminal& operator=(const RecordingOnATerminal&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int terminal() const { return terminal_; }
  const fs::path& directory() const { return directory_.path(); }

  std::string shown() const {
    const std::lock_guard lock(shown_mutex_);
    return shown_;
  }
  // Whether the progress bar appears.
  bool progressing() const {
    return test_support::eventually(
        [&] { return shown().find("recording glide_edge [") != std::string::npos; }, 20s);
  }

  // Waits up to `limit` for the launcher to end, kills what is left on its terminal, resumes the
  // terminal's output (in case it was stopped) and reads to the end. True when the launcher
  // ended of itself, with its wait status in wait_status().
  bool close(std::chrono::seconds limit) {
    if (pid_ <= 0 || closed_) return ended_;
    closed_ = true;
    ended_ = test_support::eventually(
        [&] { return ::waitpid(pid_, &wait_status_, WNOHANG) == pid_; }, limit);
    if (!ended_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &wait_status_, 0);
    }
    [[maybe_unused]] const auto resumed = ::write(terminal_, "\x11", 1);  // Ctrl-Q
    reader_.join();
    ::close(terminal_);
    return ended_;
  }
  int wait_status() const { return wait_status_; }

 private:
  void read_until_closed() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal_, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // EIO once the last process on the terminal is gone
      const std::lock_guard lock(shown_mutex_);
      shown_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  TemporaryDirectory directory_;
  pid_t pid_ = -1;
  int terminal_ = -1;
  std::thread reader_;
  mutable std::mutex shown_mutex_;
  std::string shown_;
  bool closed_ = false;
  bool ended_ = false;
  int wait_status_ = 0;
};

// With standard error on a terminal, Ctrl-C during a recording leaves the progress bar's line
// before anything else is said: the launcher's one line starts a line of its own.
TEST(LauncherOwnsItsChild, CtrlCDuringARecordingSpeaksOnALineOfItsOwn) {
  RecordingOnATerminal recording;
  ASSERT_TRUE(recording.started());
  const bool progressing = recording.progressing();
  // Ctrl-C as the terminal sends it: to the foreground process group, launcher and program.
  if (progressing) ::kill(-recording.pid(), SIGINT);
  const bool ended = recording.close(20s);
  ASSERT_TRUE(progressing) << recording.shown();
  ASSERT_TRUE(ended) << recording.shown();
  const int wait_status = recording.wait_status();
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGINT) << wait_status;
  const std::string all = recording.shown();
  const std::size_t message = all.find("sweeps: ");
  ASSERT_NE(message, std::string::npos) << all;
  ASSERT_GT(message, 0u);
  EXPECT_EQ(all[message - 1], '\n') << "the message shares the progress bar's line:\n" << all;
  EXPECT_TRUE(entries_of(recording.directory()).empty());
}

// A recording's terminal whose output is stopped (Ctrl-S) while the progress bar is drawn:
// SIGTERM still ends the program and the launcher by that signal within moments, and the
// unfinished recording is removed.
TEST(LauncherOwnsItsChild, RecordingEndsWhenItsTerminalOutputIsStopped) {
  RecordingOnATerminal recording;
  ASSERT_TRUE(recording.started());
  const bool progressing = recording.progressing();
  // Ctrl-S as typed: the terminal takes no more output; the progress bar's next write waits.
  if (progressing) {
    [[maybe_unused]] const auto typed = ::write(recording.terminal(), "\x13", 1);
    std::this_thread::sleep_for(1s);
    ::kill(recording.pid(), SIGTERM);
  }
  const bool ended = recording.close(10s);
  ASSERT_TRUE(progressing) << recording.shown();
  ASSERT_TRUE(ended) << "the launcher hung on its stopped terminal";
  const int wait_status = recording.wait_status();
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM) << wait_status;
  EXPECT_TRUE(
      test_support::eventually([&] { return entries_of(recording.directory()).empty(); }, 5s))
      << "the unfinished recording was left behind";
}

}  // namespace
