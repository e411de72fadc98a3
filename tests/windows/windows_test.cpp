// The Windows build under wine: its outputs equal the Linux build's byte for byte, and the
// screen savers follow the conventions Windows runs them by (/s, /p HWND, /c), the installer
// puts them where the Screen Saver settings list them and the uninstaller takes everything away.
//
// The Windows tree is built into BUILD/windows and a wine prefix made in BUILD/windows-test by
// the test fixture (tests/windows/setup); the tests share that prefix, one at a time, with
// BUILD/windows-test as their home folder. The Linux programs are those of SWEEPS_BIN_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/xvfb.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::CommandResult;
using test_support::read_text_file;
using test_support::run_command;
using test_support::TemporaryDirectory;

const fs::path kBuild = SWEEPS_BUILD_DIR;
const fs::path kTree = kBuild / "windows/tree";
const fs::path kTestFolder = kBuild / "windows-test";
const fs::path kPrefix = kTestFolder / "prefix";

fs::path saver(const std::string& name) {
  return kTree / "bin" / (name + ".scr");
}

std::string read_bytes(const fs::path& path) {
  return read_text_file(path);
}

// `env VARIABLE=VALUE... command...`: a command with its own settings, the rest inherited.
std::vector<std::string> with_settings(const std::vector<std::string>& settings,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> argv{"env"};
  argv.insert(argv.end(), settings.begin(), settings.end());
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// A command running beside the test (a screen saver waiting for its user); killed at the end
// when still running.
class Background {
 public:
  explicit Background(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
      pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    if (posix_spawnp(&pid_, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
      pid_ = -1;
  }
  ~Background() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool started() const { return pid_ > 0; }

  // The exit status once the command ends within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

// Waits up to `limit` for `found` to give a value.
template <typename Find>
auto poll_for(std::chrono::milliseconds limit, Find found) -> decltype(found()) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (auto value = found()) return value;
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(100ms);
  }
}

class WindowsBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(saver("glide_edge"))) << "the Windows tree is not built";
    ASSERT_TRUE(fs::exists(kPrefix / "system.reg")) << "the wine prefix is not made";
    // Wine and what it runs write nowhere but in the test's folder.
    setenv("WINEPREFIX", kPrefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("HOME", kTestFolder.c_str(), 1);
    setenv("TMPDIR", (kTestFolder / "tmp").c_str(), 1);
  }
  // Whatever runs in the shared prefix ends with the test.
  void TearDown() override { run_command({"wineserver", "-k"}); }

  TemporaryDirectory scratch_;
};

// ---- outputs equal Linux's ------------------------------------------------------------------

struct OutputCase {
  const char* program;
  const char* adapter;
  const char* seed;
  const char* keys;
  bool broken_driver_file = false;  // a CGA.BGI that is no driver file in the current folder
};

// Each family, every adapter a screen saver offers, an extended key (one movement later), and a
// ramp program on CGA, which prints on the console that the driver file in the current folder
// is invalid (the Linux programs read one beside them when the current folder has none).
constexpr OutputCase kOutputCases[] = {
    {"glide_edge", "vga", "11", "5:97"},
    {"xortrail_free", "ega", "3", "4:97"},
    {"rampwipe_edge", "vga", "20", "3:97"},
    {"quadmorph", "cga", "7", "6:97"},
    {"trimorph", "vga", "1", "3:0+59"},
    {"ramptrail_free", "ega", "5", "2:97"},
    {"ramptrail_free", "cga", "5", "2:97", true},
    {"xorwipe_edge", "cga", "42", "2:13"},
    // The tool: its menu on the console, VGA chosen by its letter, the palette rotating.
    {"vmode_tool", "vga", "5", "1:86 3:97"},
};

// The Windows command that runs `program` as the Linux program runs: a screen saver's full-screen
// run, or the tool.
std::vector<std::string> windows_command(const std::string& program) {
  if (program == "vmode_tool") return {"wine", (kTree / "bin/vmode_tool.exe").string()};
  return {"wine", saver(program).string(), "/s"};
}

TEST_F(WindowsBuild, TraceSnapshotAndConsoleEqualTheLinuxBuildsByteForByte) {
  const fs::path folder = fs::current_path();
  for (const OutputCase& c : kOutputCases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.adapter + " seed " + c.seed);
    if (c.broken_driver_file) {
      std::ofstream(scratch_ / "CGA.BGI", std::ios::binary) << "not a driver";
      fs::current_path(scratch_.path());
    }
    const auto settings_for = [&](const std::string& side) {
      return std::vector<std::string>{std::string("SWEEPS_ADAPTER=") + c.adapter,
                                      "SWEEPS_DISPLAY=headless",
                                      std::string("SWEEPS_CLOCK=") + c.seed,
                                      std::string("SWEEPS_KEYS=") + c.keys,
                                      "SWEEPS_TRACE=" + (scratch_ / (side + ".trace")).string(),
                                      "SWEEPS_SNAPSHOT=" + (scratch_ / (side + ".png")).string()};
    };
    const CommandResult on_linux = run_command(
        with_settings(settings_for("linux"), {std::string(SWEEPS_BIN_DIR) + "/" + c.program}));
    const CommandResult on_windows =
        run_command(with_settings(settings_for("windows"), windows_command(c.program)));
    // Where graphics never start (no driver file) the snapshot asked for is not taken, which
    // is told, status 1, on both.
    const bool snapshot = fs::exists(scratch_ / "linux.png");
    ASSERT_EQ(on_linux.status, snapshot ? 0 : 1) << on_linux.errors;
    ASSERT_EQ(on_windows.status, on_linux.status) << on_windows.errors;
    // The same messages, each naming its own side's files.
    std::string windows_errors = on_windows.errors;
    for (std::size_t at; (at = windows_errors.find("windows.")) != std::string::npos;)
      windows_errors.replace(at, 8, "linux.");
    EXPECT_EQ(windows_errors, on_linux.errors);
    const std::string trace = read_bytes(scratch_ / "linux.trace");
    ASSERT_GT(trace.size(), 100u);
    EXPECT_TRUE(trace == read_bytes(scratch_ / "windows.trace"));
    EXPECT_EQ(on_windows.output, on_linux.output);
    EXPECT_EQ(fs::exists(scratch_ / "windows.png"), snapshot);
    if (snapshot) {
      EXPECT_TRUE(read_bytes(scratch_ / "linux.png") == read_bytes(scratch_ / "windows.png"));
    }
    for (const char* file : {"linux.trace", "windows.trace", "linux.png", "windows.png", "CGA.BGI"})
      fs::remove(scratch_ / file);
    fs::current_path(folder);
  }
}

TEST_F(WindowsBuild, RecordingsEqualTheLinuxBuildsByteForByte) {
  for (const char* program : {"xorwipe_free", "rampwipe_edge"}) {
    SCOPED_TRACE(program);
    const auto settings_for = [&](const std::string& side) {
      return std::vector<std::string>{"SWEEPS_DISPLAY=headless", "SWEEPS_CLOCK=31",
                                      "SWEEPS_RECORD_SECONDS=2",
                                      "SWEEPS_RECORD=" + (scratch_ / (side + ".gif")).string()};
    };
    const CommandResult on_linux = run_command(
        with_settings(settings_for("linux"), {std::string(SWEEPS_BIN_DIR) + "/" + program}));
    const CommandResult on_windows =
        run_command(with_settings(settings_for("windows"), {"wine", saver(program), "/s"}));
    ASSERT_EQ(on_linux.status, 0) << on_linux.errors;
    ASSERT_EQ(on_windows.status, 0) << on_windows.errors;
    const std::string recording = read_bytes(scratch_ / "linux.gif");
    ASSERT_GT(recording.size(), 1000u);
    EXPECT_TRUE(recording == read_bytes(scratch_ / "windows.gif"));
    // Nothing but the recordings: no temporary file is left beside them.
    EXPECT_EQ(test_support::entries_of(scratch_.path()),
              (std::vector<std::string>{"linux.gif", "windows.gif"}));
    fs::remove(scratch_ / "linux.gif");
    fs::remove(scratch_ / "windows.gif");
  }
}

// A name as long as a file's may be (255 bytes on drive Z:, the Linux folders under wine) is an
// output as on Linux: the temporary beside it repeats only the start of the name.
TEST_F(WindowsBuild, NamesUpToTheLongestAFileMayHaveAreWritten) {
  struct Case {
    const char* variable;
    const char* ending;  // what ends the run
  };
  const std::string name = std::string(251, 'n') + ".gif";
  for (const Case& c : {Case{"SWEEPS_TRACE", "SWEEPS_KEYS=1:97"},
                        Case{"SWEEPS_RECORD", "SWEEPS_RECORD_SECONDS=1"}}) {
    SCOPED_TRACE(c.variable);
    const CommandResult run =
        run_command(with_settings({"SWEEPS_DISPLAY=headless", c.ending,
                                   std::string(c.variable) + "=" + (scratch_ / name).string()},
                                  {"wine", saver("glide_edge"), "/s"}));
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(test_support::entries_of(scratch_.path()), std::vector<std::string>{name});
    EXPECT_TRUE(fs::exists(scratch_ / name) && fs::file_size(scratch_ / name) > 0);
    fs::remove(scratch_ / name);
  }
}

// A name beyond ASCII reaches the file system as it was given, on the command line and in the
// environment alike: the executables run in the UTF-8 code page, so the narrow strings they take
// in and the wide names they open agree.
TEST_F(WindowsBuild, NamesBeyondAsciiAreWrittenAsGiven) {
  // Wine turns the command line and the environment into Windows' wide strings by the locale.
  setenv("LC_ALL", "C.UTF-8", 1);
  const std::string name = "caf\u00e9 \u00fcber \u65e5\u672c.gif";
  struct Case {
    const char* how;
    std::vector<std::string> command;
  };
  const std::string file = (scratch_ / name).string();
  const Case cases[] = {
      {"SWEEPS_RECORD", with_settings({"SWEEPS_DISPLAY=headless", "SWEEPS_RECORD_SECONDS=1",
                                       "SWEEPS_RECORD=" + file},
                                      {"wine", saver("glide_edge").string(), "/s"})},
      {"SWEEPS_TRACE",
       with_settings({"SWEEPS_DISPLAY=headless", "SWEEPS_KEYS=1:97", "SWEEPS_TRACE=" + file},
                     {"wine", saver("glide_edge").string(), "/s"})},
      {"sweeps record",
       {"wine", (kTree / "bin/sweeps.exe").string(), "record", "glide_edge", "Z:" + file,
        "--seconds", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const CommandResult run = run_command(c.command);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(test_support::entries_of(scratch_.path()), std::vector<std::string>{name});
    EXPECT_TRUE(fs::exists(scratch_ / name) && fs::file_size(scratch_ / name) > 0);
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch_.path()))
      fs::remove(entry.path());
  }
}

TEST_F(WindowsBuild, LauncherRecordsAndRunsAsOnLinux) {
  const std::string launcher = (kTree / "bin/sweeps.exe").string();
  // Each record option reaches the program: on a CGA the native shape is not the monitor's 4:3.
  const std::vector<std::string> options{"--seconds", "2",   "--seed",  "4",
                                         "--adapter", "cga", "--shape", "native"};
  const auto record = [&](std::vector<std::string> command, const std::string& file) {
    command.insert(command.end(), {"record", "trimorph", file});
    command.insert(command.end(), options.begin(), options.end());
    return run_command(command);
  };
  const CommandResult on_windows =
      record({"wine", launcher}, "Z:" + (scratch_ / "windows.gif").string());
  const CommandResult on_linux =
      record({std::string(SWEEPS_BIN_DIR) + "/sweeps"}, (scratch_ / "linux.gif").string());
  ASSERT_EQ(on_windows.status, 0) << on_windows.errors;
  ASSERT_EQ(on_linux.status, 0) << on_linux.errors;
  EXPECT_TRUE(read_bytes(scratch_ / "linux.gif") == read_bytes(scratch_ / "windows.gif"));

  // A file that cannot be written is refused before the program starts, in the same words (the
  // launcher's standard error is text, whose lines end in CR LF on Windows).
  const CommandResult refused_on_windows =
      record({"wine", launcher}, "Z:" + (scratch_ / "no/such/folder.gif").string());
  const CommandResult refused_on_linux =
      record({std::string(SWEEPS_BIN_DIR) + "/sweeps"}, (scratch_ / "no/such/folder.gif").string());
  EXPECT_EQ(refused_on_linux.status, 1);
  EXPECT_EQ(refused_on_windows.status, refused_on_linux.status);
  std::string windows_message = refused_on_windows.errors;
  if (const std::size_t drive = windows_message.find("\"Z:"); drive != std::string::npos)
    windows_message.erase(drive + 1, 2);
  if (windows_message.ends_with("\r\n")) windows_message.erase(windows_message.size() - 2, 1);
  EXPECT_NE(refused_on_linux.errors.find("cannot write \""), std::string::npos)
      << refused_on_linux.errors;
  EXPECT_EQ(windows_message, refused_on_linux.errors);

  const CommandResult run = run_command(with_settings(
      {"SWEEPS_KEYS=2:97", "SWEEPS_TRACE=" + (scratch_ / "run.trace").string()},
      {"wine", launcher, "run", "glide_free", "--display", "headless", "--seed", "12"}));
  EXPECT_EQ(run.status, 0) << run.errors;
  const CommandResult direct =
      run_command(with_settings({"SWEEPS_KEYS=2:97", "SWEEPS_DISPLAY=headless", "SWEEPS_CLOCK=12",
                                 "SWEEPS_TRACE=" + (scratch_ / "direct.trace").string()},
                                {std::string(SWEEPS_BIN_DIR) + "/glide_free"}));
  EXPECT_EQ(direct.status, 0) << direct.errors;
  EXPECT_TRUE(read_bytes(scratch_ / "run.trace") == read_bytes(scratch_ / "direct.trace"));

  const CommandResult unknown = run_command({"wine", launcher, "run", "nothing"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.errors.find("unknown program \"nothing\""), std::string::npos);
}

TEST_F(WindowsBuild, SettingsRefusedOrUnknownAreReportedAsOnLinux) {
  struct Case {
    std::vector<std::string> settings;
    int status;
  };
  const Case cases[] = {
      {{"SWEEPS_DISPLAY=headless", "SWEEPS_ADAPTER=mda"}, 2},
      {{"SWEEPS_DISPLAY=headless", "SWEEPS_SPEDD=9", "SWEEPS_KEYS=1:97"}, 0},
      {{"SWEEPS_DISPLAY=headless", "SWEEPS_SNAPSHOT=" + (scratch_ / "no/such/folder.png").string()},
       2},
      {{"SWEEPS_DISPLAY=headless", "SWEEPS_TRACE=" + (scratch_ / "one").string(),
        "SWEEPS_SNAPSHOT=" + (scratch_ / "one").string()},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings[1]);
    const CommandResult on_linux =
        run_command(with_settings(c.settings, {std::string(SWEEPS_BIN_DIR) + "/glide_edge"}));
    const CommandResult on_windows =
        run_command(with_settings(c.settings, {"wine", saver("glide_edge"), "/s"}));
    EXPECT_EQ(on_linux.status, c.status);
    EXPECT_EQ(on_windows.status, c.status);
    EXPECT_FALSE(on_linux.errors.empty());
    EXPECT_EQ(on_windows.errors, on_linux.errors);
  }
}

// ---- the screen saver conventions -----------------------------------------------------------

// The pixels of the root window that are not black, and their bounding box.
struct Drawn {
  int count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Drawn drawn_on(const test_support::RgbPixels& pixels) {
  Drawn drawn;
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x)
      if (pixels.at(x, y) != pc::Rgb{0, 0, 0}) {
        ++drawn.count;
        drawn.left = std::min(drawn.left, x);
        drawn.top = std::min(drawn.top, y);
        drawn.right = std::max(drawn.right, x);
        drawn.bottom = std::max(drawn.bottom, y);
      }
  return drawn;
}

TEST_F(WindowsBuild, FullScreenRunShowsThePictureOnTheWholeScreenAndAKeyEndsIt) {
  // A 5:4 screen: the 4:3 picture fills its width, with black bands above and below.
  test_support::Xvfb display(1280, 1024);
  Background run(with_settings({"SWEEPS_CLOCK=7"}, {"wine", saver("xortrail_free"), "/s"}));
  ASSERT_TRUE(run.started());
  const auto window = poll_for(30s, [] { return test_support::find_window("xortrail_free"); });
  ASSERT_TRUE(window) << "no window of the screen saver";
  // Lines of a second or two of the animation.
  const auto picture = poll_for(20s, []() -> std::optional<Drawn> {
    const auto pixels = test_support::screenshot(0);
    if (!pixels) return std::nullopt;
    const Drawn drawn = drawn_on(*pixels);
    return drawn.count > 2000 ? std::optional(drawn) : std::nullopt;
  });
  ASSERT_TRUE(picture) << "the screen saver drew nothing on the screen";
  EXPECT_GE(picture->top, 32);
  EXPECT_LT(picture->bottom, 32 + 960);
  const CommandResult geometry =
      run_command({"xdotool", "getwindowgeometry", test_support::window_id_text(*window)});
  EXPECT_NE(geometry.output.find("Geometry: 1280x1024"), std::string::npos) << geometry.output;
  // Windows may start a screen saver again while it runs: the second one ends at once.
  const CommandResult second =
      run_command(with_settings({"SWEEPS_CLOCK=8"}, {"wine", saver("xortrail_free"), "/s"}));
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_FALSE(run.wait(500ms)) << "ended before any key";
  run_command({"xdotool", "key", "--window", test_support::window_id_text(*window), "a"});
  EXPECT_EQ(run.wait(10s), 0) << "a key did not end the screen saver";
}

TEST_F(WindowsBuild, WindowRunTakesKeysAndHasTheLinuxWindowsFullScreenAndScreenshotKeys) {
  test_support::Xvfb display(800, 600);
  // In the scratch folder, where the screenshot goes.
  Background run({"sh", "-c",
                  "cd '" + scratch_.path().string() +
                      "' && SWEEPS_CLOCK=3 SWEEPS_TRACE=trace exec wine '" +
                      saver("glide_edge").string() + "' /w"});
  const auto window = poll_for(30s, [] { return test_support::find_window("glide_edge"); });
  ASSERT_TRUE(window) << "no window";
  const std::string id = test_support::window_id_text(*window);
  run_command({"xdotool", "key", "--window", id, "ctrl+F5"});
  const auto screenshot = poll_for(10s, [&]() -> std::optional<std::string> {
    for (const std::string& name : test_support::entries_of(scratch_.path()))
      if (name.starts_with("sweeps-") && name.ends_with(".png")) return name;
    return std::nullopt;
  });
  ASSERT_TRUE(screenshot) << "Ctrl+F5 saved no screenshot";
  run_command({"xdotool", "key", "--window", id, "alt+Return"});
  const auto full_screen = poll_for(10s, [&]() -> std::optional<bool> {
    const CommandResult geometry = run_command({"xdotool", "getwindowgeometry", id});
    if (geometry.output.find("Geometry: 800x600") == std::string::npos) return std::nullopt;
    return true;
  });
  EXPECT_TRUE(full_screen) << "Alt+Enter did not make the window full screen";
  EXPECT_FALSE(run.wait(200ms)) << "ended before any key";
  // A cursor key arrives as the PC's keyboard gives it, 0 and then its scan code, and ends the
  // program a movement later.
  run_command({"xdotool", "key", "--window", id, "Up"});
  EXPECT_EQ(run.wait(10s), 0) << "a key did not end the program";
  const std::string trace = read_bytes(scratch_ / "trace");
  const std::size_t first = trace.find("getch = 0\n");
  ASSERT_NE(first, std::string::npos) << "no key was read";
  EXPECT_NE(trace.find("getch = 72\n", first), std::string::npos) << "not the Up key's scan code";
}

TEST_F(WindowsBuild, PreviewRunsInTheGivenWindowAndEndsWhenItIsDestroyed) {
  test_support::Xvfb display(800, 600);
  const fs::path helper = kTree / "tests/preview_parent.exe";
  const CommandResult preview =
      run_command({"wine", helper.string(), "Z:" + saver("trimorph").string(), "4"});
  EXPECT_EQ(preview.status, 0) << preview.output << preview.errors;
  // One child, covering the whole client area; the saver ended by itself, with status 0.
  EXPECT_EQ(preview.output, "child 320x240 in 320x240\nended 0\n");
}

TEST_F(WindowsBuild, PreviewOfAWindowThatDoesNotExistIsRefused) {
  const CommandResult preview = run_command({"wine", saver("trimorph"), "/p", "123456789"});
  EXPECT_EQ(preview.status, 2);
  EXPECT_NE(preview.errors.find("the preview's window does not exist"), std::string::npos)
      << preview.errors;
}

TEST_F(WindowsBuild, SettingsDialogWritesTheRegistryValuesThatTheRunReads) {
  test_support::Xvfb display(800, 600);
  run_command({"wine", "reg", "delete", "HKCU\\Software\\sweeps\\glide_free", "/f"});
  // The dialog starts at the settings a run would use, the SWEEPS_ variables' ones here (the
  // 66 MHz 486DX2); Down picks the next machine in the list (the 100 MHz Pentium), OK keeps it.
  Background dialog(with_settings({"SWEEPS_SPEED=2000000", "SWEEPS_ADAPTER=cga"},
                                  {"wine", saver("glide_free"), "/c"}));
  const auto window =
      poll_for(30s, [] { return test_support::find_window("Sweeps Glide Free settings"); });
  ASSERT_TRUE(window) << "no settings dialog";
  std::this_thread::sleep_for(500ms);
  const std::string id = test_support::window_id_text(*window);
  run_command({"xdotool", "key", "--window", id, "Down"});
  std::this_thread::sleep_for(300ms);
  run_command({"xdotool", "key", "--window", id, "Return"});
  ASSERT_EQ(dialog.wait(10s), 0);
  const CommandResult values =
      run_command({"wine", "reg", "query", "HKCU\\Software\\sweeps\\glide_free"});
  EXPECT_NE(values.output.find("Adapter    REG_SZ    cga"), std::string::npos) << values.output;
  EXPECT_NE(values.output.find("Speed    REG_SZ    5000000"), std::string::npos) << values.output;

  // A run reads them; a SWEEPS_ variable still wins. The trace shows the adapter, a second's
  // recording the speed (how far the lines get in that time).
  const auto trace_of = [&](const std::vector<std::string>& settings,
                            const std::vector<std::string>& command) {
    std::vector<std::string> all{
        "SWEEPS_DISPLAY=headless", "SWEEPS_CLOCK=9",
        "SWEEPS_KEYS=3:97",        "SWEEPS_TRACE=" + (scratch_ / "trace").string(),
        "SWEEPS_RECORD_SECONDS=1", "SWEEPS_RECORD=" + (scratch_ / "second.gif").string()};
    all.insert(all.end(), settings.begin(), settings.end());
    const CommandResult run = run_command(with_settings(all, command));
    EXPECT_EQ(run.status, 0) << run.errors;
    return read_bytes(scratch_ / "trace") + read_bytes(scratch_ / "second.gif");
  };
  const std::string linux_program = std::string(SWEEPS_BIN_DIR) + "/glide_free";
  const std::string from_registry = trace_of({}, {"wine", saver("glide_free"), "/s"});
  EXPECT_TRUE(from_registry ==
              trace_of({"SWEEPS_ADAPTER=cga", "SWEEPS_SPEED=5000000"}, {linux_program}));
  EXPECT_NE(from_registry.find("initgraph 0 0 \"\" = 1 4"), std::string::npos);
  EXPECT_FALSE(from_registry ==
               trace_of({"SWEEPS_ADAPTER=cga", "SWEEPS_SPEED=2000000"}, {linux_program}));
  const std::string overridden =
      trace_of({"SWEEPS_ADAPTER=ega"}, {"wine", saver("glide_free"), "/s"});
  EXPECT_TRUE(overridden ==
              trace_of({"SWEEPS_ADAPTER=ega", "SWEEPS_SPEED=5000000"}, {linux_program}));
  run_command({"wine", "reg", "delete", "HKCU\\Software\\sweeps", "/f"});
}

TEST_F(WindowsBuild, ArgumentsThatAreNotASaversAreRefused) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"/x"}, {"/p"}, {"/p", "12x"}, {"/s", "5"}}) {
    std::vector<std::string> command{"wine", saver("glide_edge")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const CommandResult run = run_command(command);
    EXPECT_EQ(run.status, 2) << arguments.front();
    EXPECT_NE(run.errors.find("use /s to run the screen saver"), std::string::npos);
  }
}

// ---- the installer --------------------------------------------------------------------------

TEST_F(WindowsBuild, ExecutablesNeedNoDllButWindowsOwn) {
  const std::set<std::string> system_dlls{"KERNEL32.dll", "USER32.dll",  "GDI32.dll",
                                          "ADVAPI32.dll", "SHELL32.dll", "msvcrt.dll"};
  int executables = 0;
  for (const auto& entry : fs::directory_iterator(kTree / "bin")) {
    SCOPED_TRACE(entry.path().filename().string());
    ++executables;
    const CommandResult imports =
        run_command({"x86_64-w64-mingw32-objdump", "-p", entry.path().string()});
    ASSERT_EQ(imports.status, 0) << imports.errors;
    std::size_t at = 0;
    int dlls = 0;
    while ((at = imports.output.find("DLL Name: ", at)) != std::string::npos) {
      at += 10;
      const std::string dll = imports.output.substr(at, imports.output.find('\n', at) - at);
      EXPECT_TRUE(system_dlls.contains(dll)) << dll;
      ++dlls;
    }
    EXPECT_GT(dlls, 0);
  }
  EXPECT_EQ(executables, 14);  // the twelve screen savers, the tool and the launcher
}

// Every file and folder of the prefix's drive C, but the wine prefix's own registry files.
std::set<std::string> files_of_drive_c() {
  std::set<std::string> files;
  const fs::path drive = kPrefix / "drive_c";
  for (const auto& entry : fs::recursive_directory_iterator(drive))
    files.insert(fs::relative(entry.path(), drive).string());
  return files;
}

TEST_F(WindowsBuild, InstallerPutsTheSaversWhereTheSettingsListThemAndTheUninstallerLeavesNothing) {
  const std::string installer =
      (kTree / "package" / ("sweeps-" SWEEPS_VERSION "-windows-setup.exe")).string();
  ASSERT_TRUE(fs::exists(installer));
  const std::set<std::string> before = files_of_drive_c();
  const fs::path system = kPrefix / "drive_c/windows/system32";
  const char* uninstall_key =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\sweeps";

  ASSERT_EQ(run_command({"wine", installer, "/S"}).status, 0);
  run_command({"wineserver", "-w"});
  const std::vector<std::string> names = test_support::entries_of(system);
  const auto savers = std::count_if(names.begin(), names.end(),
                                    [](const std::string& name) { return name.ends_with(".scr"); });
  EXPECT_EQ(savers, 12);
  EXPECT_TRUE(read_bytes(system / "quadmorph.scr") == read_bytes(saver("quadmorph")));
  // The installed launcher finds the screen savers in the system folder.
  const CommandResult list = run_command({"wine", "C:\\Program Files\\sweeps\\sweeps.exe", "list"});
  EXPECT_EQ(list.status, 0) << list.errors;
  EXPECT_NE(list.output.find("quadmorph"), std::string::npos);
  EXPECT_EQ(list.output.find("(not built)"), std::string::npos) << list.output;
  const CommandResult entry = run_command({"wine", "reg", "query", uninstall_key});
  EXPECT_NE(entry.output.find("UninstallString"), std::string::npos) << entry.output;

  ASSERT_EQ(run_command({"wine", "C:\\Program Files\\sweeps\\uninstall.exe", "/S"}).status, 0);
  run_command({"wineserver", "-w"});
  const std::set<std::string> after = files_of_drive_c();
  std::vector<std::string> left, removed;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(left));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(removed));
  // NSIS runs an uninstaller from a copy of itself in the user's Temp folder (so it can remove
  // its own file), which Windows removes when it next starts: that folder, holding nothing but
  // the copy, is all that may stay.
  std::erase_if(left, [&](const std::string& path) {
    const fs::path found(path);
    const bool in_copy_folder = found.parent_path().parent_path().filename() == "Temp" &&
                                found.parent_path().filename().string().starts_with("~nsu") &&
                                found.filename().string().starts_with("Un");
    const bool copy_folder =
        found.parent_path().filename() == "Temp" && found.filename().string().starts_with("~nsu");
    return in_copy_folder || copy_folder;
  });
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
  EXPECT_TRUE(removed.empty()) << "removed: " << removed.front();
  EXPECT_NE(run_command({"wine", "reg", "query", uninstall_key}).status, 0);
}

}  // namespace
