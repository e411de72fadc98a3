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
#include "tests/support/png_read.h"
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

// Presses `keys` one after another in window `id`, giving a dialog time to take each.
void press(const std::string& id, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    run_command({"xdotool", "key", "--window", id, key});
    std::this_thread::sleep_for(300ms);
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

// What a process ended at the last moment may leave of a recording's temporary (hidden, as
// every temporary is made; wine shows every name that begins with a dot hidden) goes at the next
// start of a run with the same target; another target's, and a name of another shape, stay.
TEST_F(WindowsBuild, ALeftoverTemporaryGoesAtTheNextStart) {
  const std::vector<std::string> left{".x.gif.99999-0.part", ".x.gif.notes.part",
                                      ".other.gif.99997-0.part"};
  for (const std::string& name : left) {
    std::ofstream(scratch_ / name) << "half a recording";
    ASSERT_EQ(run_command({"wine", "attrib", "+h", "Z:" + (scratch_ / name).string()}).status, 0);
  }
  const CommandResult run =
      run_command(with_settings({"SWEEPS_DISPLAY=headless", "SWEEPS_RECORD_SECONDS=1",
                                 "SWEEPS_RECORD=" + (scratch_ / "x.gif").string()},
                                {"wine", saver("glide_edge"), "/s"}));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(test_support::entries_of(scratch_.path()),
            (std::vector<std::string>{".other.gif.99997-0.part", ".x.gif.notes.part", "x.gif"}));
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

// Paths beyond the classic limit of 260 characters, in UTF-8 far longer: a folder of 80 CJK
// characters (240 bytes), a path of 259 characters and one of more than 300. The launcher's
// recording is written, reported as written, and is Linux's.
TEST_F(WindowsBuild, RecordingsReachPathsOfAnyLengthWindowsAllows) {
  setenv("LC_ALL", "C.UTF-8", 1);
  std::string cjk;
  for (int i = 0; i < 16; ++i) cjk += "\u65e5\u672c\u8a9e\u6587\u5b57";
  const fs::path cjk_folder = scratch_ / cjk;
  const fs::path deep_folder = scratch_ / std::string(150, 'd');
  const std::string deep_prefix = "Z:" + deep_folder.string() + "/";
  ASSERT_LT(deep_prefix.size(), 255u);
  const fs::path deeper_folder = deep_folder / std::string(120, 'e');
  fs::create_directories(cjk_folder);
  fs::create_directories(deeper_folder);
  const std::string exactly_259 =
      deep_prefix + std::string(259 - deep_prefix.size() - 4, 'z') + ".gif";
  ASSERT_EQ(exactly_259.size(), 259u);
  const std::vector<std::string> targets{"Z:" + (cjk_folder / "a.gif").string(), exactly_259,
                                         "Z:" + (deeper_folder / "x.gif").string()};
  const auto record = [](std::vector<std::string> command, const std::string& file) {
    command.insert(command.end(), {"record", "glide_edge", file, "--seconds", "2", "--seed", "1"});
    return run_command(command);
  };
  const CommandResult on_linux =
      record({std::string(SWEEPS_BIN_DIR) + "/sweeps"}, (scratch_ / "linux.gif").string());
  ASSERT_EQ(on_linux.status, 0) << on_linux.errors;
  const std::string recording = read_bytes(scratch_ / "linux.gif");
  ASSERT_GT(recording.size(), 1000u);
  for (const std::string& target : targets) {
    SCOPED_TRACE(target.size());
    const CommandResult on_windows = record({"wine", (kTree / "bin/sweeps.exe").string()}, target);
    EXPECT_EQ(on_windows.status, 0) << on_windows.errors;
    EXPECT_EQ(on_windows.errors.find("no recording"), std::string::npos) << on_windows.errors;
    const fs::path written = target.substr(2);
    EXPECT_TRUE(fs::exists(written) && read_bytes(written) == recording);
    // Nothing but the recording in its folder.
    EXPECT_EQ(test_support::entries_of(written.parent_path()).size(),
              written.parent_path() == deep_folder ? 2u : 1u);  // beside the deeper folder
  }
}

// Names that cannot be files are refused in one line before the program runs: the names Windows
// keeps for devices, with any extension; a name longer than a folder takes; a read-only trace.
TEST_F(WindowsBuild, NamesThatCannotBeFilesAreRefusedBeforeTheRun) {
  std::ofstream(scratch_ / "read-only.trace") << "kept";
  ASSERT_EQ(
      run_command({"wine", "attrib", "+r", "Z:" + (scratch_ / "read-only.trace").string()}).status,
      0);
  struct Case {
    const char* variable;
    std::string name;
    const char* reason;
  };
  const Case cases[] = {
      {"SWEEPS_RECORD", "COM1.gif", "(the name is one Windows keeps for a device)"},
      {"SWEEPS_RECORD", "con.gif", "(the name is one Windows keeps for a device)"},
      {"SWEEPS_SNAPSHOT", "Nul.picture.png", "(the name is one Windows keeps for a device)"},
      {"SWEEPS_TRACE", "lpt3", "(the name is one Windows keeps for a device)"},
      {"SWEEPS_SNAPSHOT", std::string(252, 'n') + ".png", "(File name too long)"},
      {"SWEEPS_TRACE", "read-only.trace", "(Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " " + c.name.substr(0, 20));
    const std::vector<std::string> before = test_support::entries_of(scratch_.path());
    const CommandResult run = run_command(
        with_settings({"SWEEPS_DISPLAY=headless", "SWEEPS_KEYS=1:97", "SWEEPS_RECORD_SECONDS=1",
                       std::string(c.variable) + "=" + (scratch_ / c.name).string()},
                      {"wine", saver("glide_edge"), "/s"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_NE(run.errors.find(std::string(c.variable) + "="), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.reason), std::string::npos) << run.errors;
    EXPECT_EQ(test_support::entries_of(scratch_.path()), before);
  }
  EXPECT_EQ(read_bytes(scratch_ / "read-only.trace"), "kept");
  run_command({"wine", "attrib", "-r", "Z:" + (scratch_ / "read-only.trace").string()});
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
                      "' && SWEEPS_CLOCK=3 SWEEPS_ADAPTER=cga SWEEPS_TRACE=trace exec wine '" +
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
  // The shape a recording has, as on Linux: CGA's 640x200 with its rows repeated into 480.
  std::optional<test_support::PngImage> image;
  for (int attempt = 0; attempt < 50 && !image; ++attempt) {
    image = test_support::read_png((scratch_ / *screenshot).string());
    if (!image) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(image.has_value()) << "the screenshot is no PNG";
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  int rows_unlike_their_source = 0;
  for (int y = 1; y < image->height; ++y) {
    if (y * 200 / 480 != (y - 1) * 200 / 480) continue;  // a row of its own
    for (int x = 0; x < image->width; ++x)
      if (image->index_at(x, y) != image->index_at(x, y - 1)) {
        ++rows_unlike_their_source;
        break;
      }
  }
  EXPECT_EQ(rows_unlike_their_source, 0) << "rows not repeated as the monitor showed them";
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

// The duties every host owes the machine, checked against the Windows host by a program of the
// tests built for Windows: it prints each duty broken and exits 0 when there is none.
TEST_F(WindowsBuild, TheWindowsHostDoesTheDutiesOfEveryHost) {
  test_support::Xvfb display(800, 600);
  const CommandResult checked =
      run_command({"wine", (kTree / "tests/host_conformance.exe").string()});
  EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
  EXPECT_EQ(checked.output.find("finding: "), std::string::npos) << checked.output;
  EXPECT_NE(checked.output.find("checked 5\n"), std::string::npos) << checked.output;
}

TEST_F(WindowsBuild, PreviewOfAWindowThatDoesNotExistIsRefused) {
  const CommandResult preview = run_command({"wine", saver("trimorph"), "/p", "123456789"});
  EXPECT_EQ(preview.status, 2);
  EXPECT_NE(preview.errors.find("the preview's window does not exist"), std::string::npos)
      << preview.errors;
}

TEST_F(WindowsBuild, PreviewOfAWindowThatIsNoPreviewsIsRefused) {
  test_support::Xvfb display(800, 600);
  // The helper's top-level window, as the desktop's would be: not the child a preview draws in.
  const CommandResult preview = run_command({"wine", (kTree / "tests/preview_parent.exe").string(),
                                             "Z:" + saver("trimorph").string(), "1", "top-level"});
  EXPECT_EQ(preview.status, 0) << preview.output << preview.errors;
  EXPECT_EQ(preview.output, "ended 2\n");
}

TEST_F(WindowsBuild, TheWheelEndsTheScreenSaver) {
  test_support::Xvfb display(800, 600);
  // The pointer rests over the screen before the saver starts; only the wheel is used.
  run_command({"xdotool", "mousemove", "400", "300"});
  Background run({"wine", saver("glide_free").string(), "/s"});
  const auto window = poll_for(30s, [] { return test_support::find_window("glide_free"); });
  ASSERT_TRUE(window) << "no window of the screen saver";
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(run.wait(500ms)) << "ended before the wheel turned";
  run_command({"xdotool", "click", "5"});
  EXPECT_EQ(run.wait(10s), 0) << "the wheel did not end the screen saver";
}

// However the launcher ends (End task here), the program it started ends with it, and the
// recording's temporary goes with the program.
TEST_F(WindowsBuild, KillingTheLauncherEndsTheProgramAndLeavesNoTemporary) {
  Background launcher({"wine", (kTree / "bin/sweeps.exe").string(), "record", "glide_edge",
                       "Z:" + (scratch_ / "long.gif").string(), "--seconds", "3600"});
  const auto recording = poll_for(30s, [&]() -> std::optional<std::string> {
    for (const std::string& name : test_support::entries_of(scratch_.path()))
      if (name.ends_with(".part") && fs::file_size(scratch_ / name) > 0) return name;
    return std::nullopt;
  });
  ASSERT_TRUE(recording) << "the recording did not start";
  ASSERT_EQ(run_command({"wine", "taskkill", "/F", "/IM", "sweeps.exe"}).status, 0);
  const auto running = [] {
    return run_command({"wine", "tasklist"}).output.find("glide_edge.scr") != std::string::npos;
  };
  EXPECT_TRUE(poll_for(10s, [&] { return !running(); })) << "the program runs on";
  EXPECT_TRUE(poll_for(10s, [&] { return test_support::entries_of(scratch_.path()).empty(); }))
      << "left: " << test_support::entries_of(scratch_.path()).front();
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
  press(id, {"Down", "Return"});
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

// A saved value a run cannot draw with, as a user or another program may leave in the registry.
struct SavedValue {
  const char* program;
  const char* label;  // its name for people, which titles its dialog
  const char* value;  // of the program's key: Speed, Adapter or FrameRate
  std::string stored;
  const char* row;  // its name in the dialog
};

std::vector<SavedValue> values_a_run_cannot_use() {
  return {
      {"glide_edge", "Sweeps Glide Edge", "Speed", "abc", "Speed"},
      {"glide_edge", "Sweeps Glide Edge", "Speed", "0", "Speed"},
      {"glide_edge", "Sweeps Glide Edge", "Speed", "-5", "Speed"},
      {"glide_edge", "Sweeps Glide Edge", "Speed", "", "Speed"},
      {"glide_edge", "Sweeps Glide Edge", "Speed", std::string(23, '9'), "Speed"},
      {"glide_edge", "Sweeps Glide Edge", "Speed", std::string(70, '5'),
       "Speed"},  // cut short in the note
      {"glide_edge", "Sweeps Glide Edge", "Adapter", "foo", "Graphics card"},
      {"glide_edge", "Sweeps Glide Edge", "Adapter", "VGA", "Graphics card"},
      {"xortrail_edge", "Sweeps XOR Trail Edge", "Adapter", "hercules", "Graphics card"},
      {"xortrail_edge", "Sweeps XOR Trail Edge", "Adapter", "none", "Graphics card"},
      // The ramp programs carry no CGA driver: a saver could only stop at once.
      {"ramptrail_edge", "Sweeps Ramp Trail Edge", "Adapter", "cga", "Graphics card"},
      {"glide_edge", "Sweeps Glide Edge", "FrameRate", "0", "Frame rate"},
      {"glide_edge", "Sweeps Glide Edge", "FrameRate", "101", "Frame rate"},
  };
}

std::string key_of(const std::string& program) {
  return "HKCU\\Software\\sweeps\\" + program;
}

void save_value(const std::string& program, const std::string& value, const std::string& text) {
  run_command({"wine", "reg", "delete", key_of(program), "/f"});
  ASSERT_EQ(
      run_command({"wine", "reg", "add", key_of(program), "/v", value, "/d", text, "/f"}).status,
      0);
}

TEST_F(WindowsBuild, ASavedValueARunCannotUseGivesTheDefaultInItsPlace) {
  for (const SavedValue& c : values_a_run_cannot_use()) {
    SCOPED_TRACE(std::string(c.program) + " " + c.value + "=" + c.stored);
    save_value(c.program, c.value, c.stored);
    // The run draws and paces as with no setting at all: the trace shows the adapter, a
    // second's recording the speed.
    const auto run_of = [&](const std::string& side, const std::vector<std::string>& command) {
      const std::vector<std::string> settings{
          "SWEEPS_DISPLAY=headless", "SWEEPS_CLOCK=9",
          "SWEEPS_KEYS=2:97",        "SWEEPS_TRACE=" + (scratch_ / (side + ".trace")).string(),
          "SWEEPS_RECORD_SECONDS=1", "SWEEPS_RECORD=" + (scratch_ / (side + ".gif")).string()};
      const CommandResult run = run_command(with_settings(settings, command));
      EXPECT_EQ(run.status, 0) << run.errors;
      EXPECT_EQ(run.errors, "");  // a saver's run has nobody to tell: the dialog tells
      return read_bytes(scratch_ / (side + ".trace")) + read_bytes(scratch_ / (side + ".gif"));
    };
    const std::string on_windows = run_of("windows", {"wine", saver(c.program), "/s"});
    EXPECT_GT(on_windows.size(), 1000u);
    EXPECT_TRUE(on_windows == run_of("linux", {std::string(SWEEPS_BIN_DIR) + "/" + c.program}));
  }
  run_command({"wine", "reg", "delete", "HKCU\\Software\\sweeps", "/f"});
}

TEST_F(WindowsBuild, TheDialogNamesASavedValueItCannotUseAndSavesTheDefault) {
  test_support::Xvfb display(800, 600);
  const fs::path reader = kTree / "tests/dialog_text.exe";
  for (const SavedValue& c : values_a_run_cannot_use()) {
    SCOPED_TRACE(std::string(c.program) + " " + c.value + "=" + c.stored);
    save_value(c.program, c.value, c.stored);
    const std::string label = c.label;
    // No argument at all, as a double click on the file gives.
    Background dialog({"wine", saver(c.program).string()});
    // The dialog is up (and the prefix's wineserver with it) before its texts are read.
    const auto window =
        poll_for(30s, [&] { return test_support::find_window(label + " settings"); });
    ASSERT_TRUE(window) << "no settings dialog";
    const CommandResult texts = run_command({"wine", reader.string(), label + " settings"});
    ASSERT_EQ(texts.status, 0);
    // Named in the dialog's words, with what was stored (a long value cut short).
    EXPECT_NE(
        texts.output.find("The saved " + std::string(c.row) + ", \u201C" + c.stored.substr(0, 24)),
        std::string::npos)
        << texts.output;
    EXPECT_EQ(texts.output.find("SWEEPS_"), std::string::npos) << texts.output;
    EXPECT_NE(texts.output.find("&Graphics card:"), std::string::npos) << texts.output;
    run_command({"xdotool", "key", "--window", test_support::window_id_text(*window), "Return"});
    ASSERT_EQ(dialog.wait(10s), 0);
    // OK saved the usual choices in place of the stored one.
    const CommandResult values = run_command({"wine", "reg", "query", key_of(c.program)});
    EXPECT_NE(values.output.find("Speed    REG_SZ    500000"), std::string::npos) << values.output;
    EXPECT_NE(values.output.find("Adapter    REG_SZ    vga"), std::string::npos) << values.output;
    EXPECT_NE(values.output.find("FrameRate    REG_SZ    50"), std::string::npos) << values.output;
  }
  run_command({"wine", "reg", "delete", "HKCU\\Software\\sweeps", "/f"});
}

TEST_F(WindowsBuild, TheDialogOffersOnlyTheAdaptersTheProgramDrawsOn) {
  test_support::Xvfb display(800, 600);
  struct Case {
    const char* program;
    const char* label;
    int adapters;
  };
  for (const Case& c : {Case{"rampwipe_free", "Sweeps Ramp Wipe Free", 2},
                        Case{"quadmorph", "Sweeps Quadmorph", 3}}) {
    SCOPED_TRACE(c.program);
    run_command({"wine", "reg", "delete", key_of(c.program), "/f"});
    Background dialog({"wine", saver(c.program).string(), "/c"});
    const auto window = poll_for(
        30s, [&] { return test_support::find_window(std::string(c.label) + " settings"); });
    ASSERT_TRUE(window) << "no settings dialog";
    std::this_thread::sleep_for(500ms);
    const std::string id = test_support::window_id_text(*window);
    // Tab to the graphics card's list; End picks its last entry, OK saves it.
    press(id, {"Tab", "End", "Return"});
    ASSERT_EQ(dialog.wait(10s), 0);
    const CommandResult values = run_command({"wine", "reg", "query", key_of(c.program)});
    EXPECT_NE(values.output.find(std::string("Adapter    REG_SZ    ") +
                                 (c.adapters == 2 ? "ega" : "cga")),
              std::string::npos)
        << values.output;
  }
  run_command({"wine", "reg", "delete", "HKCU\\Software\\sweeps", "/f"});
}

// The launcher runs and records with its options and the environment alone: a screen saver's
// saved settings never change what the same command makes.
TEST_F(WindowsBuild, TheLauncherRecordsAsOnLinuxWhateverASaverHasSaved) {
  save_value("glide_edge", "Adapter", "cga");
  run_command({"wine", "reg", "add", key_of("glide_edge"), "/v", "Speed", "/d", "2000000", "/f"});
  const std::vector<std::string> options{"--seconds", "2", "--seed", "1"};
  const auto record = [&](std::vector<std::string> command, const std::string& file) {
    command.insert(command.end(), {"record", "glide_edge", file});
    command.insert(command.end(), options.begin(), options.end());
    return run_command(command);
  };
  const CommandResult on_windows = record({"wine", (kTree / "bin/sweeps.exe").string()},
                                          "Z:" + (scratch_ / "windows.gif").string());
  const CommandResult on_linux =
      record({std::string(SWEEPS_BIN_DIR) + "/sweeps"}, (scratch_ / "linux.gif").string());
  ASSERT_EQ(on_windows.status, 0) << on_windows.errors;
  ASSERT_EQ(on_linux.status, 0) << on_linux.errors;
  const std::string recording = read_bytes(scratch_ / "linux.gif");
  ASSERT_GT(recording.size(), 1000u);
  EXPECT_TRUE(recording == read_bytes(scratch_ / "windows.gif"));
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
                                          "ADVAPI32.dll", "SHELL32.dll", "msvcrt.dll",
                                          "COMCTL32.dll"};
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

// The UTF-16 text of `text`, as a version resource holds its keys and values.
std::string utf16(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// The value a version resource in `bytes` gives `key`: after the key's terminating zero and the
// zeros that align the value come its UTF-16 characters; "" when the key is not there.
std::string version_value(const std::string& bytes, const std::string& key) {
  std::size_t at = bytes.find(utf16(key) + std::string(2, '\0'));
  if (at == std::string::npos) return {};
  at += utf16(key).size() + 2;
  while (at + 1 < bytes.size() && bytes[at] == '\0' && bytes[at + 1] == '\0') at += 2;
  std::string value;
  for (; at + 1 < bytes.size() && !(bytes[at] == '\0' && bytes[at + 1] == '\0'); at += 2)
    value += bytes[at];
  return value;
}

// Windows knows each file as a program of its own: the manifest's entries and the version
// resource are in every executable, and the version in the installer.
TEST_F(WindowsBuild, EveryExecutableCarriesTheManifestAndTheVersion) {
  const std::vector<std::string> manifest{
      "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8<",
      ">PerMonitorV2</dpiAwareness>", ">true</longPathAware>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""};
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kTree / "bin")) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 14u);
  files.push_back(kTree / "package" / ("sweeps-" SWEEPS_VERSION "-windows-setup.exe"));
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = read_bytes(file);
    const bool installer = file.filename().string().ends_with("-setup.exe");
    if (!installer) {
      for (const std::string& entry : manifest)
        EXPECT_NE(bytes.find(entry), std::string::npos) << entry;
    }
    EXPECT_EQ(version_value(bytes, "ProductName"), "sweeps");
    EXPECT_EQ(version_value(bytes, "ProductVersion"), SWEEPS_VERSION);
    EXPECT_EQ(version_value(bytes, "LegalCopyright"), "Copyright 2026 the sweeps authors");
  }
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
  // The README is the one for Windows users: plain text in CR LF lines; the Windows notes lie
  // beside it.
  const fs::path folder = kPrefix / "drive_c/Program Files/sweeps";
  const std::string readme = read_bytes(folder / "README.txt");
  EXPECT_NE(readme.find("Screen Saver settings"), std::string::npos);
  EXPECT_NE(readme.find("Sweeps Glide Edge\r\n"), std::string::npos);
  EXPECT_EQ(readme.find("Linux"), std::string::npos);
  EXPECT_EQ(readme.find("]("), std::string::npos);  // no Markdown link
  EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'),
            std::count(readme.begin(), readme.end(), '\r'));
  EXPECT_NE(read_bytes(folder / "WINDOWS.txt").find("SWEEPS_TRACE"), std::string::npos);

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
