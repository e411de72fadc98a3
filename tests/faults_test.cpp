// Faults from outside the program, each met by the real executables as a user meets them: a
// display server that is not there, the window closed mid-movement, ending signals, output
// paths that cannot be written, a disk that fills while recording, and hostile driver files.
//
// Every signal that ends a process by default ends a program on every display the same way: the
// terminal (and its mode) put back and an unfinished recording removed, then the signal's own
// default action, so the parent sees the signal (a shell reports 128 + its number).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "erase/erase.h"
#include "pc/driver_file.h"
#include "pc/machine.h"
#include "services/driver_files.h"
#include "tests/support/headless_run.h"
#include "tests/support/program_process.h"
#include "tests/support/sanitizer.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::describe;
using test_support::entries_of;
using test_support::eventually;
using test_support::one_line;
using test_support::ProgramEnd;
using test_support::ProgramProcess;
using test_support::ProgramStart;
using test_support::read_text_file;
using test_support::TemporaryDirectory;

using test_support::sanitizer_build;

// Generous limits for a loaded machine; the one tight bound (closing a window) is the test's.
constexpr auto start_up_timeout = 20s;
constexpr auto run_timeout = 60s;

using Environment = test_support::EnvironmentChanges;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// The first `count` calls glide_edge makes with the clock at `clock`, from a run in this
// process: the calls a traced run of the executable must have written, in order.
std::vector<std::string> reference_calls(std::size_t count, std::int32_t clock) {
  sweeps_test::HeadlessRun run(sweeps_test::headless_settings("", pc::Adapter::vga, clock));
  run.watch([&](const std::string&) {
    if (run.trace().size() >= count) throw pc::ProgramExit{0};
  });
  run.run(sweeps::glide_edge);
  return run.trace();
}

// A display number no X server serves: no socket and no lock file.
std::string dead_display() {
  for (int number = 171;; ++number) {
    const std::string n = std::to_string(number);
    if (!fs::exists("/tmp/.X11-unix/X" + n) && !fs::exists("/tmp/.X" + n + "-lock")) return ":" + n;
  }
}

// Starts a private X server for a test that opens windows, when Xvfb and xdotool (which finds
// the windows) are installed.
std::unique_ptr<test_support::Xvfb> start_window_server() {
  if (!test_support::Xvfb::installed()) return nullptr;
  auto server = std::make_unique<test_support::Xvfb>();
  if (test_support::run_command({"xdotool", "getdisplaygeometry"}).status != 0) return nullptr;
  return server;
}

std::optional<unsigned long> wait_for_window(const std::string& title) {
  std::optional<unsigned long> id;
  eventually([&] { return (id = test_support::find_window(title)).has_value(); }, start_up_timeout);
  return id;
}

// ---- a display that cannot be opened --------------------------------------------------------

struct DeadDisplayCase {
  const char* name;
  bool eight_bit;  // a live X server whose screen has only an 8-bit (PseudoColor) visual
  std::optional<std::string> display_setting;  // SWEEPS_DISPLAY
  bool on_terminal;                            // standard output a terminal
  int status;
  const char* shown_on;  // what the one line of standard error names as used instead
};

void PrintTo(const DeadDisplayCase& c, std::ostream* out) {
  *out << c.name;
}

class DeadDisplay : public ::testing::TestWithParam<DeadDisplayCase> {};

TEST_P(DeadDisplay, OneLineAndTheNextDisplayOrAnError) {
  const DeadDisplayCase& c = GetParam();
  TemporaryDirectory directory;
  // An 8-bit screen cannot show the machine's colours: it is met as a display with no window.
  std::unique_ptr<test_support::Xvfb> server;
  if (c.eight_bit) {
    if (!test_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is needed";
    server =
        std::make_unique<test_support::Xvfb>(640, 480, test_support::Xvfb::Reset::never,
                                             std::vector<std::string>{"-screen", "1", "640x480x8"});
  }
  const std::string display = c.eight_bit ? server->display() + ".1" : dead_display();
  ProgramStart start("glide_edge", {{"DISPLAY", display},
                                    {"WAYLAND_DISPLAY", std::nullopt},
                                    {"SWEEPS_DISPLAY", c.display_setting},
                                    {"TERM", "xterm-256color"},
                                    {"SWEEPS_SPEED", "max"},
                                    {"SWEEPS_CLOCK", "1"},
                                    {"SWEEPS_KEYS", "2:32"},
                                    {"SWEEPS_TRACE", (directory / "trace").string()}});
  start.on_terminal = c.on_terminal;
  ProgramProcess run(start, directory.path());
  const std::optional<ProgramEnd> end = run.wait(run_timeout);
  ASSERT_TRUE(end && end->exit_status) << describe(end);
  EXPECT_EQ(*end->exit_status, c.status) << run.errors();
  const std::string errors = run.errors();
  EXPECT_TRUE(one_line(errors)) << errors;
  EXPECT_NE(errors.find(display), std::string::npos) << "the display is not named: " << errors;
  EXPECT_NE(errors.find(c.shown_on), std::string::npos) << errors;
  const std::vector<std::string> trace = lines_of(read_text_file(directory / "trace"));
  if (c.status == 0) {
    ASSERT_TRUE(has_line_starting(trace, "line ")) << "the program did not run on";
    EXPECT_EQ(trace.back(), "exit 0");
  } else {
    EXPECT_FALSE(has_line_starting(trace, "initgraph")) << "graphics started after the error";
  }
  if (c.on_terminal) {
    EXPECT_NE(run.output().find("\x1b[?1049h"), std::string::npos) << "the terminal was not used";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadDisplay,
    ::testing::Values(
        // Nothing asked for: the next display in the default order, with a note.
        DeadDisplayCase{"ChosenFallsToTheTerminal", false, std::nullopt, true, 0, "terminal"},
        // With nothing to show, the note says how the run could be watched.
        DeadDisplayCase{"ChosenFallsToHeadless", false, std::nullopt, false, 0,
                        "running headless at the emulated speed; to watch, run it on a display "
                        "or in a terminal, or record it with \"sweeps record\""},
        // A window asked for by name is a window or an error, never something else.
        DeadDisplayCase{"AskedForIsAnError", false, "window", false, 2, "SWEEPS_DISPLAY"},
        DeadDisplayCase{"EightBitChosenFallsToTheTerminal", true, std::nullopt, true, 0,
                        "terminal"},
        DeadDisplayCase{"EightBitChosenFallsToHeadless", true, std::nullopt, false, 0,
                        "running headless"},
        DeadDisplayCase{"EightBitAskedForIsAnError", true, "window", false, 2, "SWEEPS_DISPLAY"}),
    [](const auto& test) { return std::string(test.param.name); });

// xscreensaver names a window that the X server does not have (its resource ids stop well below
// this one): one line of the program's own naming the window, and a failure; not Xlib's report.
TEST(MissingScreensaverWindow, OneLineNamingTheWindowAndAFailure) {
  const auto xvfb = start_window_server();
  if (xvfb == nullptr) GTEST_SKIP() << "Xvfb and xdotool are needed";
  TemporaryDirectory directory;
  ProgramStart start("xortrail_edge", {{"XSCREENSAVER_WINDOW", "0x1fffffff"},
                                       {"SWEEPS_DISPLAY", std::nullopt},
                                       {"SWEEPS_CLOCK", "1"}});
  ProgramProcess run(start, directory.path());
  const std::optional<ProgramEnd> end = run.wait(run_timeout);
  ASSERT_TRUE(end && end->exit_status) << describe(end);
  EXPECT_EQ(*end->exit_status, 1) << run.errors();
  const std::string errors = run.errors();
  EXPECT_TRUE(one_line(errors)) << errors;
  EXPECT_NE(errors.find("XSCREENSAVER_WINDOW names the window 0x1fffffff"), std::string::npos)
      << errors;
}

// ---- the window closed in the middle of a movement ------------------------------------------

class WindowClosed : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = start_window_server();
    if (xvfb_ == nullptr) GTEST_SKIP() << "Xvfb and xdotool are needed";
  }
  std::unique_ptr<test_support::Xvfb> xvfb_;
};

TEST_F(WindowClosed, MidMovementTheProgramEndsWithStatusZeroWithin100Milliseconds) {
  // Several closes: a window destroyed right after the close request once raced the window
  // library's own wakeup and now and then ended the program with status 1 on a busy machine.
  constexpr int measured_rounds = 5;
  std::vector<double> milliseconds;
  for (int round = 0; round < measured_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TemporaryDirectory directory;
    // 5000 rounds a second: each of a movement's 50 steps takes a second, so the close lands
    // inside the first movement, while the program waits out a step.
    ProgramStart start("glide_free", {{"SWEEPS_DISPLAY", "window"},
                                      {"SWEEPS_SPEED", "5000"},
                                      {"SWEEPS_CLOCK", "1"},
                                      {"SWEEPS_TRACE", (directory / "trace").string()}});
    // LeakSanitizer's scan of the heap at exit takes over 100 ms by itself here (about 150 ms
    // against 20-30 ms for the sanitized program's own ending), so the timed runs go without
    // it; the window programs' tests close a window with it on and see no leak.
    if (sanitizer_build) {
      const char* options = std::getenv("ASAN_OPTIONS");
      start.environment.emplace_back("ASAN_OPTIONS",
                                     std::string(options ? options : "") + ":detect_leaks=0");
    }
    ProgramProcess run(start, directory.path());
    const auto window = wait_for_window("glide_free");
    ASSERT_TRUE(window.has_value()) << "no window titled glide_free: " << run.errors();
    ASSERT_TRUE(eventually(
        [&] { return read_text_file(directory / "trace").find("\nwork ") != std::string::npos; },
        start_up_timeout))
        << "the first step never came";
    test_support::XClient client;
    const auto requested = std::chrono::steady_clock::now();
    client.request_close(*window);
    const std::optional<ProgramEnd> end = run.wait(run_timeout);
    ASSERT_TRUE(end && end->exit_status) << describe(end);
    EXPECT_EQ(*end->exit_status, 0) << run.errors();
    milliseconds.push_back(std::chrono::duration<double, std::milli>(end->at - requested).count());
    EXPECT_LT(milliseconds.back(), 100.0);
    const std::vector<std::string> trace = lines_of(read_text_file(directory / "trace"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "exit 0");
    EXPECT_FALSE(has_line_starting(trace, "kbhit")) << "a movement ended before the close";
  }
  std::ostringstream report;
  for (double ms : milliseconds) report << " " << ms;
  std::cout << "close request to exit, ms:" << report.str() << "\n";
  RecordProperty("close_to_exit_ms", report.str());
}

// ---- ending signals -------------------------------------------------------------------------

struct SignalCase {
  const char* display;
  int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.display << " " << strsignal(c.signal);
}

std::string signal_case_name(const ::testing::TestParamInfo<SignalCase>& info) {
  std::string name = info.param.display;
  name[0] = static_cast<char>(std::toupper(name[0]));
  std::string signal = sigabbrev_np(info.param.signal);
  for (std::size_t i = 1; i < signal.size(); ++i)
    signal[i] = static_cast<char>(std::tolower(signal[i]));
  return name + "Sig" + static_cast<char>(std::tolower(signal[0])) + signal.substr(1);
}

class EndingSignal : public ::testing::TestWithParam<SignalCase> {
 protected:
  void SetUp() override {
    if (display() == "window") {
      xvfb_ = start_window_server();
      if (xvfb_ == nullptr) GTEST_SKIP() << "Xvfb and xdotool are needed";
    }
  }
  std::string display() const { return GetParam().display; }
  // Window and terminal wait for the emulated processor in real time; headless never waits
  // (its clock is virtual).
  bool real_time() const { return display() != "headless"; }
  // `program` on the case's display; the terminal display on a terminal of its own.
  ProgramStart start(const std::string& program, Environment environment) const {
    environment.emplace_back("SWEEPS_DISPLAY", display());
    environment.emplace_back("TERM", "xterm-256color");
    ProgramStart started(program, std::move(environment));
    started.on_terminal = display() == "terminal";
    return started;
  }
  std::unique_ptr<test_support::Xvfb> xvfb_;
};

TEST_P(EndingSignal, MidDrawingEndsByTheSignalWithEveryCallTraced) {
  const SignalCase& c = GetParam();
  TemporaryDirectory directory;
  const fs::path trace_path = directory / "trace";
  // In real time the program waits out each one-second step; headless the signal lands among
  // the calls.
  ProgramProcess run(start("glide_edge", {{"SWEEPS_SPEED", real_time() ? "5000" : "max"},
                                          {"SWEEPS_CLOCK", "7"},
                                          {"SWEEPS_TRACE", trace_path.string()}}),
                     directory.path());
  ASSERT_TRUE(eventually(
      [&] {
        const std::string text = read_text_file(trace_path);
        return real_time() ? text.find("\nwork ") != std::string::npos : text.size() > 256 * 1024;
      },
      start_up_timeout))
      << "the program never got going: " << run.errors();
  run.signal(c.signal);
  const std::optional<ProgramEnd> end = run.wait(run_timeout);
  ASSERT_TRUE(end.has_value()) << "the signal did not end the program";
  EXPECT_EQ(end->signal, std::optional<int>(c.signal)) << describe(end) << ": " << run.errors();
  EXPECT_EQ(run.errors(), "");

  const std::string text = read_text_file(trace_path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the trace ends inside a line";
  const std::vector<std::string> trace = lines_of(text);
  const std::vector<std::string> expected = reference_calls(trace.size(), 7);
  ASSERT_EQ(trace.size(), expected.size());
  for (std::size_t i = 0; i < trace.size(); ++i)
    ASSERT_EQ(trace[i], expected[i]) << "call " << i + 1 << " of " << trace.size();
}

TEST_P(EndingSignal, AtTheMenuLeavesTheTerminalAsItWas) {
  const SignalCase& c = GetParam();
  TemporaryDirectory directory;
  ProgramStart started = start("vmode_tool", {});
  started.on_terminal = true;
  ProgramProcess run(started, directory.path());
  // Read before the program started: it may have taken the terminal already.
  const auto before = run.initial_terminal_mode();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE((before->c_lflag & ICANON) && (before->c_lflag & ECHO));
  // The menu waits for a key with the terminal in raw mode: the state a signal must undo.
  ASSERT_TRUE(eventually(
      [&] {
        const auto mode = run.terminal_mode();
        return run.output().find("Your choice: ") != std::string::npos && mode &&
               (mode->c_lflag & ICANON) == 0;
      },
      start_up_timeout))
      << "the menu never waited for a key: " << run.output() << run.errors();
  run.signal(c.signal);
  const std::optional<ProgramEnd> end = run.wait(run_timeout);
  ASSERT_TRUE(end.has_value()) << "the signal did not end the program";
  EXPECT_EQ(end->signal, std::optional<int>(c.signal)) << describe(end) << ": " << run.errors();
  const auto after = run.terminal_mode();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->c_lflag, before->c_lflag) << "the terminal was left in the program's mode";
  EXPECT_EQ(after->c_cc[VMIN], before->c_cc[VMIN]);
}

TEST_P(EndingSignal, WhileRecordingLeavesNoFileBehind) {
  const SignalCase& c = GetParam();
  TemporaryDirectory directory;
  fs::create_directory(directory / "recording");
  ProgramProcess run(
      start("glide_edge", {{"SWEEPS_SPEED", real_time() ? "5000" : "max"},
                           {"SWEEPS_RECORD", (directory / "recording/movie.gif").string()},
                           {"SWEEPS_RECORD_SECONDS", "3600"}}),
      directory.path());
  // The recording is under way once its temporary file is there.
  ASSERT_TRUE(eventually([&] { return !fs::is_empty(directory / "recording"); }, start_up_timeout))
      << run.errors();
  run.signal(c.signal);
  const std::optional<ProgramEnd> end = run.wait(run_timeout);
  ASSERT_TRUE(end.has_value()) << "the signal did not end the program";
  EXPECT_EQ(end->signal, std::optional<int>(c.signal)) << describe(end) << ": " << run.errors();
  EXPECT_EQ(entries_of(directory / "recording"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(SignalCase{"headless", SIGINT}, SignalCase{"headless", SIGTERM},
                      SignalCase{"headless", SIGHUP}, SignalCase{"window", SIGINT},
                      SignalCase{"window", SIGTERM}, SignalCase{"window", SIGHUP},
                      SignalCase{"terminal", SIGINT}, SignalCase{"terminal", SIGTERM},
                      SignalCase{"terminal", SIGHUP},
                      // Signals the program has no use for end it just as cleanly.
                      SignalCase{"headless", SIGUSR1}, SignalCase{"window", SIGALRM},
                      SignalCase{"terminal", SIGUSR1}, SignalCase{"terminal", SIGUSR2},
                      SignalCase{"terminal", SIGALRM}, SignalCase{"terminal", SIGPIPE}),
    signal_case_name);

// ---- recordings on every display -----------------------------------------------------------

// The recorder samples the screen on a fixed grid of the program's own time, so a window or a
// terminal that refreshes at its own rate (and waits in real time) records the same file as a
// headless run that races through virtual time.
TEST(RecordingOnEveryDisplay, SameProgramAndSeedGiveTheSameFile) {
  const auto xvfb = start_window_server();
  if (xvfb == nullptr) GTEST_SKIP() << "Xvfb and xdotool are needed";
  TemporaryDirectory directory;
  std::vector<std::string> files;
  for (const char* display : {"headless", "window", "terminal"}) {
    const fs::path movie = directory / (std::string(display) + ".gif");
    ProgramStart start("xortrail_free", {{"SWEEPS_DISPLAY", display},
                                         {"SWEEPS_CLOCK", "11"},
                                         {"SWEEPS_RECORD", movie.string()},
                                         {"SWEEPS_RECORD_SECONDS", "1"},
                                         {"TERM", "xterm-256color"}});
    start.on_terminal = std::string(display) == "terminal";
    ProgramProcess run(start, directory.path());
    const std::optional<ProgramEnd> end = run.wait(run_timeout);
    ASSERT_TRUE(end.has_value()) << display << " did not finish its recording";
    ASSERT_EQ(end->exit_status, std::optional<int>(0)) << display << ": " << run.errors();
    files.push_back(read_text_file(movie));
    ASSERT_FALSE(files.back().empty()) << display;
  }
  EXPECT_TRUE(files[0] == files[1]) << "the window's recording differs from the headless one";
  EXPECT_TRUE(files[0] == files[2]) << "the terminal's recording differs from the headless one";
}

// ---- output paths that cannot be written ----------------------------------------------------

struct Output {
  const char* variable;
  const char* file_name;
};
constexpr Output output_cases[] = {
    {"SWEEPS_TRACE", "trace.txt"},
    {"SWEEPS_SNAPSHOT", "screen.png"},
    {"SWEEPS_RECORD", "movie.gif"},
};

enum class BadPath { missing_directory, a_directory, read_only_directory };

struct BadPathCase {
  const char* name;
  BadPath kind;
};
constexpr BadPathCase bad_paths[] = {
    {"a directory that does not exist", BadPath::missing_directory},
    {"a path that is a directory", BadPath::a_directory},
    {"a read-only directory", BadPath::read_only_directory},
};

// Makes the bad path of `kind` for a file named `file_name` inside `directory`.
fs::path make_bad_path(const fs::path& directory, BadPath kind, const std::string& file_name) {
  switch (kind) {
    case BadPath::missing_directory:
      return directory / "absent" / file_name;
    case BadPath::a_directory:
      fs::create_directory(directory / file_name);
      return directory / file_name;
    case BadPath::read_only_directory:
      fs::create_directory(directory / "read-only");
      fs::permissions(directory / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
      return directory / "read-only" / file_name;
  }
  return {};
}

// True when a process started without the override of modes cannot write into a read-only
// directory (false only where even that cannot be arranged).
bool read_only_directories_hold() {
  TemporaryDirectory directory;
  const fs::path target = make_bad_path(directory.path(), BadPath::read_only_directory, "t");
  ProgramStart start("glide_edge", {{"SWEEPS_DISPLAY", "headless"},
                                    {"SWEEPS_TRACE", target.string()},
                                    {"SWEEPS_ADAPTER", "none"}});
  start.without_override_of_modes = true;
  ProgramProcess probe(start, directory.path());
  probe.wait(run_timeout);
  return !fs::exists(target);
}

TEST(UnwritablePath, OneLineNamingThePathStatusTwoAndNothingDrawn) {
  const bool read_only_holds = read_only_directories_hold();
  for (const Output& bad : output_cases) {
    for (const BadPathCase& kind : bad_paths) {
      SCOPED_TRACE(std::string(bad.variable) + " in " + kind.name);
      if (kind.kind == BadPath::read_only_directory && !read_only_holds) {
        std::cout << "skipped: " << bad.variable << " in " << kind.name
                  << " (this process can write anywhere)\n";
        continue;
      }
      TemporaryDirectory directory;
      fs::create_directory(directory / "good");
      const fs::path bad_path = make_bad_path(directory.path(), kind.kind, bad.file_name);
      Environment environment{{"SWEEPS_DISPLAY", "headless"},
                              {"SWEEPS_SPEED", "max"},
                              {"SWEEPS_CLOCK", "1"},
                              {"SWEEPS_KEYS", "2:32"}};
      // The other outputs go where they can be written, and show whether anything ran.
      for (const Output& other : output_cases)
        environment.emplace_back(
            other.variable,
            (&other == &bad ? bad_path : directory / "good" / other.file_name).string());
      ProgramStart start("glide_edge", environment);
      start.without_override_of_modes = true;
      ProgramProcess run(start, directory.path());
      const std::optional<ProgramEnd> end = run.wait(run_timeout);
      ASSERT_TRUE(end && end->exit_status) << describe(end);
      EXPECT_EQ(*end->exit_status, 2) << run.errors();
      const std::string errors = run.errors();
      EXPECT_TRUE(one_line(errors)) << errors;
      EXPECT_NE(errors.find(bad_path.string()), std::string::npos) << errors;
      EXPECT_NE(errors.find(bad.variable), std::string::npos) << errors;
      EXPECT_EQ(run.output(), "");
      // Nothing was drawn: no call in a trace that could be written, no picture, no recording.
      for (const std::string& name : entries_of(directory / "good")) {
        EXPECT_EQ(name, "trace.txt") << "written although the run failed";
        EXPECT_EQ(fs::file_size(directory / "good" / name), 0u) << name;
      }
      if (kind.kind == BadPath::a_directory) {
        EXPECT_TRUE(fs::is_directory(bad_path)) << "the directory was replaced";
      } else {
        EXPECT_FALSE(fs::exists(bad_path));
      }
    }
  }
}

// ---- a disk that fills while recording ------------------------------------------------------

TEST(DiskFull, WhileRecordingOneLineNoFileAndAFailure) {
  TemporaryDirectory directory;
  const auto record = [&](const fs::path& into, std::optional<rlim_t> limit) {
    fs::create_directory(into);
    ProgramStart start("glide_edge", {{"SWEEPS_DISPLAY", "headless"},
                                      {"SWEEPS_SPEED", "max"},
                                      {"SWEEPS_CLOCK", "1"},
                                      {"SWEEPS_RECORD", (into / "movie.gif").string()},
                                      {"SWEEPS_RECORD_SECONDS", "5"}});
    start.file_size_limit = limit;
    return std::make_unique<ProgramProcess>(start, directory.path());
  };
  // The same recording on a disk with room: how big it is, and that the limit is what fails.
  const fs::path roomy = directory / "roomy";
  auto full_run = record(roomy, std::nullopt);
  const auto full_end = full_run->wait(run_timeout);
  ASSERT_TRUE(full_end && full_end->exit_status == 0) << describe(full_end) << full_run->errors();
  const auto size = fs::file_size(roomy / "movie.gif");
  ASSERT_GT(size, 4096u);

  const fs::path cramped = directory / "cramped";
  auto run = record(cramped, size / 2);
  const auto end = run->wait(run_timeout);
  ASSERT_TRUE(end && end->exit_status) << describe(end);
  EXPECT_NE(*end->exit_status, 0);
  const std::string errors = run->errors();
  EXPECT_TRUE(one_line(errors)) << errors;
  EXPECT_NE(errors.find((cramped / "movie.gif").string()), std::string::npos) << errors;
  EXPECT_EQ(entries_of(cramped), std::vector<std::string>{}) << "a partial file was left";
}

// ---- too few threads, too little memory -----------------------------------------------------

// A recording where the system gives too little: with no thread to spare (ulimit -u counts every
// process of the user, so it is run as a user of its own) the frames are compressed by the
// program itself and the recording is whole. With little address space a run either fits (fewer
// compressing threads could be made) and is whole, or ends in one line saying it ran out of
// memory, status 1, and no file; which one, and which thread runs out first, varies from run to
// run, so each limit is run several times. Never an abort.
TEST(ScarceResources, ARecordingIsWholeOrEndsInOneLine) {
  if (test_support::sanitizer_build)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user of its own";
  struct ScarceCase {
    const char* label;
    std::string limit;
    bool may_run_out_of_memory;
    int runs;
  };
  const std::vector<ScarceCase> cases{
      {"no thread but the program's own", "ulimit -u 3", false, 1},
      {"16,000 KiB of address space", "ulimit -v 16000", true, 10},
      {"24,000 KiB of address space", "ulimit -v 24000", true, 10},
      {"60,000 KiB of address space", "ulimit -v 60000", true, 10},
  };
  // The user of its own runs a copy of the program and its recorder in a folder it can reach:
  // the build may live where only its owner can search (a clone under /root, a folder of mode
  // 0700).
  TemporaryDirectory programs;
  ::chmod(programs.path().c_str(), 0755);
  for (const char* file : {"glide_edge", "libsweeps_gif.so"}) {
    fs::copy_file(fs::path(SWEEPS_BIN_DIR) / file, programs / file);
    ::chmod((programs / file).c_str(), 0755);
  }
  int ran_out = 0;
  for (const ScarceCase& c : cases)
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::string(c.label) + ", run " + std::to_string(run + 1));
      TemporaryDirectory directory;
      ::chmod(directory.path().c_str(), 0777);
      const std::string command =
          "cd '" + directory.path().string() +
          "' && setpriv --reuid=64999 --regid=64999 --clear-groups bash -c '" + c.limit +
          "; env HOME=. SWEEPS_DISPLAY=headless SWEEPS_SPEED=max SWEEPS_KEYS=3:32 "
          "SWEEPS_RECORD=movie.gif " +
          (programs / "glide_edge").string() + " 2>errors; echo $? >status' 2>/dev/null";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const std::string status = read_text_file(directory / "status");
      const std::string errors = read_text_file(directory / "errors");
      if (c.may_run_out_of_memory && status == "1\n") {
        ++ran_out;
        EXPECT_TRUE(one_line(errors)) << errors;
        EXPECT_NE(errors.find("out of memory"), std::string::npos) << errors;
        EXPECT_EQ(entries_of(directory.path()), (std::vector<std::string>{"errors", "status"}));
        continue;
      }
      ASSERT_EQ(status, "0\n") << errors;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(entries_of(directory.path()),
                (std::vector<std::string>{"errors", "movie.gif", "status"}));
      const std::string movie = read_text_file(directory / "movie.gif");
      EXPECT_TRUE(movie.starts_with("GIF89a") && movie.ends_with(";")) << "a whole GIF";
    }
  std::cout << ran_out << " of the runs with little address space ran out of memory\n";
}

// ---- hostile driver files -------------------------------------------------------------------

struct DriverFileCase {
  const char* name;
  void (*make)(const fs::path& file);
};

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

const DriverFileCase hostile_driver_files[] = {
    {"truncated",
     [](const fs::path& file) {
       const std::string whole = pc::driver_file_contents("HERC");
       write_bytes(file, whole.substr(0, whole.size() - 2));
     }},
    {"empty", [](const fs::path& file) { write_bytes(file, ""); }},
    {"a directory", [](const fs::path& file) { fs::create_directory(file); }},
    {"a symbolic link to /dev/zero",
     [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
    {"a named pipe nobody writes to",
     [](const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); }},
    {"another driver's file",
     [](const fs::path& file) { write_bytes(file, pc::driver_file_contents("CGA")); }},
    {"four gigabytes long (sparse) after a good start",
     [](const fs::path& file) {
       write_bytes(file, pc::driver_file_contents("HERC"));
       fs::resize_file(file, 4ull << 30);
     }},
};

struct DriverRun {
  std::optional<ProgramEnd> end;
  std::chrono::milliseconds took;
  std::vector<std::string> trace;
  std::string errors;
};

// glide_edge on the Hercules adapter with `make` building HERC.BGI in its directory.
DriverRun run_on_hercules(void (*make)(const fs::path&)) {
  TemporaryDirectory directory;
  make(directory / "HERC.BGI");
  const auto started = std::chrono::steady_clock::now();
  ProgramStart start("glide_edge", {{"SWEEPS_DISPLAY", "headless"},
                                    {"SWEEPS_ADAPTER", "hercules"},
                                    {"SWEEPS_SPEED", "max"},
                                    {"SWEEPS_CLOCK", "1"},
                                    {"SWEEPS_KEYS", "2:32"},
                                    {"SWEEPS_TRACE", (directory / "trace").string()}});
  start.directory = directory.path();
  ProgramProcess run(start, directory.path());
  DriverRun result;
  result.end = run.wait(run_timeout);
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  result.trace = lines_of(read_text_file(directory / "trace"));
  result.errors = run.errors();
  return result;
}

TEST(HostileDriverFile, IsAnInvalidDriverReadInBoundedTimeAndMemory) {
  // The good file: the program starts graphics; its memory is the bound for every bad one.
  const DriverRun good = run_on_hercules(
      [](const fs::path& file) { services::write_driver_file(file.parent_path(), "HERC"); });
  ASSERT_TRUE(good.end && good.end->exit_status == 0) << describe(good.end) << good.errors;
  ASSERT_TRUE(has_line_starting(good.trace, "graphresult = 0"));
  for (const DriverFileCase& c : hostile_driver_files) {
    SCOPED_TRACE(c.name);
    const DriverRun bad = run_on_hercules(c.make);
    ASSERT_TRUE(bad.end.has_value())
        << "the driver file was still being read after " << run_timeout.count() << " s";
    EXPECT_EQ(bad.end->exit_status, std::optional<int>(0)) << describe(bad.end) << bad.errors;
    EXPECT_TRUE(has_line_starting(bad.trace, "graphresult = -4")) << bad.trace.size() << " calls";
    EXPECT_TRUE(has_line_starting(bad.trace, "printf \"Invalid device driver file (HERC.BGI)"));
    EXPECT_LT(bad.took, 10s);
    // Reading even a part of a large file into memory would show here.
    EXPECT_LT(bad.end->peak_memory_kib, good.end->peak_memory_kib + 16 * 1024);
  }
}

}  // namespace
