// The programs in a real window under Xvfb: the gliding line shows, a key or closing the window
// ends the program with status 0, and as an xscreensaver hack a program draws into the window it
// is given and ends on SIGTERM with the signal's status, as on every display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/tmux.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using test_support::RgbPixels;

// A program started in the background with extra environment settings.
class Program {
 public:
  // It runs in `directory` and its standard error goes to `errors_path`, when they are given.
  Program(const std::string& name, const std::vector<std::string>& environment,
          const std::vector<std::string>& arguments = {}, const std::string& directory = "",
          const std::string& errors_path = {}) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
      if (!errors_path.empty()) {
        const int errors = ::open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, STDERR_FILENO);
      }
      for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
      const std::string path = std::string(SWEEPS_BIN_DIR) + "/" + name;
      std::vector<char*> argv{strdup(name.c_str())};
      for (const std::string& a : arguments) argv.push_back(strdup(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // The exit status once the program ends within `limit`; -1 when it did not exit normally.
  // The status as a shell reports it: 128 + the signal's number when a signal ended it.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

int lit_pixels(const RgbPixels& pixels) {
  int lit = 0;
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) lit += pixels.at(x, y) != pc::Rgb{0, 0, 0};
  return lit;
}

// Screenshots of `window` until one shows a drawing on black, within a few seconds.
std::optional<RgbPixels> drawing_in(unsigned long window) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto shot = test_support::screenshot(window);
    if (shot && shot->at(0, 0) == pc::Rgb{0, 0, 0} && lit_pixels(*shot) > 20) return shot;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::optional<unsigned long> wait_for_window(const std::string& title) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (auto id = test_support::find_window(title)) return id;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

class WindowPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::Xvfb::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); window tests need it";
    xvfb_ = std::make_unique<test_support::Xvfb>();
  }
  std::unique_ptr<test_support::Xvfb> xvfb_;
};

TEST_F(WindowPrograms, TheGlidingLineShowsAndAKeyEndsItAfterTheMovement) {
  Program glide("glide_edge", {"SWEEPS_DISPLAY=window", "SWEEPS_CLOCK=1"});
  const auto window = wait_for_window("glide_edge");
  ASSERT_TRUE(window.has_value()) << "no window titled glide_edge";
  const auto shot = drawing_in(*window);
  ASSERT_TRUE(shot.has_value()) << "the line never showed";
  // One line in one of the movement colours 1..14: every lit pixel has the same colour.
  std::set<std::tuple<int, int, int>> colours;
  for (int y = 0; y < shot->height; ++y)
    for (int x = 0; x < shot->width; ++x) {
      const pc::Rgb c = shot->at(x, y);
      if (c != pc::Rgb{0, 0, 0}) colours.insert({c.r, c.g, c.b});
    }
  EXPECT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours.count({255, 255, 255}), 0u) << "colour 15 never comes up";

  test_support::run_command(
      {"xdotool", "key", "--window", test_support::window_id_text(*window), "space"});
  EXPECT_EQ(glide.wait_for_exit(5s), std::optional<int>(0));
}

// A screenshot that cannot be saved (here the working directory is gone; root writes any
// read-only one) is one line that starts with the program's name, as its every message does;
// the program runs on.
TEST_F(WindowPrograms, AScreenshotThatCannotBeSavedIsSaidInTheProgramsName) {
  const test_support::TemporaryDirectory scratch;
  const std::filesystem::path gone = scratch / "gone";
  std::filesystem::create_directory(gone);
  const std::filesystem::path errors = scratch / "errors.txt";
  Program glide("glide_edge", {"SWEEPS_DISPLAY=window", "SWEEPS_CLOCK=1"}, {}, gone.string(),
                errors.string());
  const auto window = wait_for_window("glide_edge");
  ASSERT_TRUE(window.has_value()) << "no window titled glide_edge";
  std::filesystem::remove(gone);
  test_support::run_command(
      {"xdotool", "key", "--window", test_support::window_id_text(*window), "ctrl+F5"});
  const std::string prefix = "glide_edge: cannot save a screenshot in the current directory: ";
  EXPECT_TRUE(test_support::wait_until(
      [&] { return test_support::read_text_file(errors).starts_with(prefix); }, 5s))
      << test_support::read_text_file(errors);
  const std::string said = test_support::read_text_file(errors);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_FALSE(glide.wait_for_exit(100ms).has_value()) << "the program ended";
}

// Ctrl+F5 in a program's window writes the screen, through the PNG module, to a picture in the
// working directory.
TEST_F(WindowPrograms, CtrlF5WritesAScreenshotOfTheWindow) {
  const test_support::TemporaryDirectory directory;
  Program glide("glide_edge", {"SWEEPS_DISPLAY=window", "SWEEPS_CLOCK=1"}, {},
                directory.path().string());
  const auto window = wait_for_window("glide_edge");
  ASSERT_TRUE(window.has_value()) << "no window titled glide_edge";
  ASSERT_TRUE(drawing_in(*window).has_value()) << "the line never showed";
  test_support::run_command(
      {"xdotool", "key", "--window", test_support::window_id_text(*window), "ctrl+F5"});
  std::optional<test_support::PngImage> image;
  for (int attempt = 0; attempt < 50 && !image; ++attempt) {
    std::this_thread::sleep_for(100ms);
    for (const auto& entry : std::filesystem::directory_iterator(directory.path()))
      if (entry.path().extension() == ".png") image = test_support::read_png(entry.path());
  }
  ASSERT_TRUE(image.has_value()) << "no screenshot was written";
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  EXPECT_FALSE(image->indices.empty()) << "the screenshot holds colour numbers";
  test_support::run_command(
      {"xdotool", "key", "--window", test_support::window_id_text(*window), "space"});
  EXPECT_EQ(glide.wait_for_exit(5s), std::optional<int>(0));
}

TEST_F(WindowPrograms, ClosingTheWindowEndsTheProgramAtOnce) {
  // A slow processor: one movement would take a minute, so only the close can end it soon.
  Program glide("glide_free", {"SWEEPS_DISPLAY=window", "SWEEPS_SPEED=5000"});
  const auto window = wait_for_window("glide_free");
  ASSERT_TRUE(window.has_value());
  test_support::XClient client;
  client.request_close(*window);
  EXPECT_EQ(glide.wait_for_exit(3s), std::optional<int>(0));
}

// A size and place asked for (SWEEPS_GEOMETRY) are the window's, the place as the user's choice;
// an offset after '-' counts from the screen's right or bottom edge (the screen is 1280x1024).
TEST_F(WindowPrograms, AGeometryAskedForGivesTheWindowItsSizeAndPlace) {
  struct Case {
    const char* geometry;
    int width, height, x, y;
  };
  const Case cases[] = {
      {"500x375+30+40", 500, 375, 30, 40},
      {"400x300-10-10", 400, 300, 1280 - 400 - 10, 1024 - 300 - 10},
      {"400x300+20-0", 400, 300, 20, 1024 - 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    Program glide("glide_edge",
                  {"SWEEPS_DISPLAY=window", std::string("SWEEPS_GEOMETRY=") + c.geometry});
    const auto window = wait_for_window("glide_edge");
    ASSERT_TRUE(window.has_value());
    const std::string id = test_support::window_id_text(*window);
    const test_support::CommandResult hints =
        test_support::run_command({"xprop", "-id", id, "WM_NORMAL_HINTS"});
    EXPECT_NE(hints.output.find("user specified location: " + std::to_string(c.x) + ", " +
                                std::to_string(c.y)),
              std::string::npos)
        << hints.output;
    const test_support::CommandResult info = test_support::run_command({"xwininfo", "-id", id});
    for (const std::string& expected :
         {"Absolute upper-left X:  " + std::to_string(c.x),
          "Absolute upper-left Y:  " + std::to_string(c.y), "Width: " + std::to_string(c.width),
          "Height: " + std::to_string(c.height)})
      EXPECT_NE(info.output.find(expected + "\n"), std::string::npos) << info.output;
  }
}

// SIGTERM ends a program in its own window as on every display: by the signal.
TEST_F(WindowPrograms, SigtermEndsTheProgramByTheSignal) {
  Program glide("glide_free", {"SWEEPS_DISPLAY=window", "SWEEPS_SPEED=5000"});
  ASSERT_TRUE(wait_for_window("glide_free").has_value());
  kill(glide.pid(), SIGTERM);
  EXPECT_EQ(glide.wait_for_exit(2s), std::optional<int>(128 + SIGTERM));
}

// The window opens on the screen DISPLAY names; a screen the server does not have is no display.
TEST_F(WindowPrograms, TheWindowOpensOnTheScreenDisplayNames) {
  xvfb_.reset();
  const test_support::Xvfb two_screens(640, 480, test_support::Xvfb::Reset::never,
                                       {"-screen", "1", "800x600x24"});
  const auto children = [&](int screen) {
    return test_support::run_command({"xwininfo", "-display",
                                      two_screens.display() + "." + std::to_string(screen), "-root",
                                      "-children"})
        .output;
  };
  for (const int screen : {1, 0}) {
    SCOPED_TRACE("screen " + std::to_string(screen));
    Program glide("glide_edge",
                  {"SWEEPS_DISPLAY=window", "SWEEPS_CLOCK=1",
                   "DISPLAY=" + two_screens.display() + "." + std::to_string(screen)});
    std::string shown;
    for (int attempt = 0; attempt < 100 && shown.find("\"glide_edge\"") == std::string::npos;
         ++attempt) {
      std::this_thread::sleep_for(50ms);
      shown = children(screen);
    }
    EXPECT_NE(shown.find("\"glide_edge\""), std::string::npos) << shown;
    EXPECT_EQ(children(1 - screen).find("\"glide_edge\""), std::string::npos);
  }
  const test_support::CommandResult missing = test_support::run_command(
      {"env", "SWEEPS_DISPLAY=window", "DISPLAY=" + two_screens.display() + ".2",
       std::string(SWEEPS_BIN_DIR) + "/glide_edge"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(
      missing.errors.find("no window can be opened on display \"" + two_screens.display() + ".2\""),
      std::string::npos)
      << missing.errors;
}

// Windows opened together are placed by the window manager: none claims a position of its own
// (which managers obey, so every window would open at the same spot).
TEST_F(WindowPrograms, WindowsOpenedTogetherLeaveTheirPlacesToTheWindowManager) {
  Program glide("glide_edge", {"SWEEPS_DISPLAY=window"});
  Program trimorph("trimorph", {"SWEEPS_DISPLAY=window"});
  for (const char* title : {"glide_edge", "trimorph"}) {
    const auto window = wait_for_window(title);
    ASSERT_TRUE(window.has_value()) << "no window titled " << title;
    const test_support::CommandResult hints = test_support::run_command(
        {"xprop", "-id", test_support::window_id_text(*window), "WM_NORMAL_HINTS"});
    ASSERT_EQ(hints.status, 0) << hints.errors;
    EXPECT_NE(hints.output.find("minimum size: 4 by 3"), std::string::npos) << hints.output;
    EXPECT_EQ(hints.output.find("specified location"), std::string::npos) << title << hints.output;
  }
}

// The display going away under a recording run ends it as a failure of the machine: one line
// saying what happened, status 1, the trace ending with that exit, and no file left behind
// (neither the unfinished recording's temporary file nor a recording that was cut short).
enum class Loss { server_ends, window_destroyed };
struct LossCase {
  const char* name;
  Loss loss;
  const char* message;
};

class DisplayLoss : public WindowPrograms, public ::testing::WithParamInterface<LossCase> {};

TEST_P(DisplayLoss, EndsTheRunWithOneLineAndStatusOneLeavingNoFiles) {
  const LossCase& c = GetParam();
  const test_support::TemporaryDirectory scratch;
  const std::filesystem::path errors = scratch / "errors.txt";
  const std::filesystem::path trace = scratch / "trace.txt";
  Program glide("glide_edge",
                {"SWEEPS_DISPLAY=window", "SWEEPS_TRACE=" + trace.string(),
                 "SWEEPS_RECORD=" + (scratch / "run.gif").string(), "SWEEPS_RECORD_SECONDS=600"},
                {}, "", errors.string());
  const auto window = wait_for_window("glide_edge");
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(drawing_in(*window).has_value()) << "the line never showed";
  if (c.loss == Loss::server_ends) {
    xvfb_.reset();
  } else {
    test_support::XClient other;
    other.destroy_window(*window);
  }
  EXPECT_EQ(glide.wait_for_exit(5s), std::optional<int>(1));

  std::ifstream error_stream(errors);
  const std::string said = std::string({std::istreambuf_iterator<char>(error_stream), {}});
  EXPECT_EQ(said, std::string("glide_edge: ") + c.message + "\n");
  std::ifstream trace_stream(trace);
  std::string line, last;
  while (std::getline(trace_stream, line)) last = line;
  EXPECT_EQ(last, "exit 1");
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"errors.txt", "trace.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Losses, DisplayLoss,
    ::testing::Values(LossCase{"ServerEnds", Loss::server_ends,
                               "the X server closed the connection; the window is gone"},
                      LossCase{"WindowDestroyed", Loss::window_destroyed,
                               "another program destroyed the window it was shown in"}),
    [](const auto& loss_info) { return std::string(loss_info.param.name); });

// The window given is destroyed under the hack. A pane its owner made inside a window of its
// own, as xscreensaver-settings makes one for each preview and destroys when it shows the next,
// ends the preview silently with status 0; the screen saver's top-level window, or a pane made
// inside another program's window, is reported as a lost display.
TEST_F(WindowPrograms, AGivenWindowDestroyedIsAPreviewsEndOnlyWhenItsOwnerTookItsPaneAway) {
  enum class Given { top_level, pane_of_its_owner, pane_in_another_programs_window };
  struct Case {
    const char* name;
    Given given;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"top-level", Given::top_level, 1,
       "glide_free: another program destroyed the window it was shown in\n"},
      {"pane of its owner", Given::pane_of_its_owner, 0, ""},
      {"pane in another program's window", Given::pane_in_another_programs_window, 1,
       "glide_free: another program destroyed the window it was shown in\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TemporaryDirectory scratch;
    const std::filesystem::path errors = scratch / "errors.txt";
    test_support::XClient owner, other;
    const unsigned long area = owner.create_window(640, 480, 0x202020);
    const unsigned long window = c.given == Given::top_level ? area
                                 : c.given == Given::pane_of_its_owner
                                     ? owner.create_window(320, 240, 0xFFFFFF, area)
                                     : other.create_window(320, 240, 0xFFFFFF, area);
    Program hack("glide_free", {"XSCREENSAVER_WINDOW=" + test_support::window_id_text(window)},
                 {"-root"}, "", errors.string());
    ASSERT_TRUE(drawing_in(window).has_value()) << "nothing was drawn";
    (c.given == Given::pane_in_another_programs_window ? other : owner).destroy_window(window);
    EXPECT_EQ(hack.wait_for_exit(5s), std::optional<int>(c.status));
    EXPECT_EQ(test_support::read_text_file(errors), c.said);
  }
}

TEST_F(WindowPrograms, AsAScreensaverItDrawsIntoTheGivenWindowAndEndsOnSigterm) {
  test_support::XClient client;
  const unsigned long window = client.create_window(1000, 600, 0xFFFFFF);
  Program hack("xortrail_edge",
               {"XSCREENSAVER_WINDOW=" + test_support::window_id_text(window), "SWEEPS_CLOCK=3"},
               {"-root", "-window-id", std::to_string(window)});
  const auto shot = drawing_in(window);
  ASSERT_TRUE(shot.has_value()) << "nothing was drawn into the screensaver window";
  ASSERT_EQ(shot->width, 1000);
  // 600 rows at 4:3 are 800 columns: black borders of 100 on either side, where the window was
  // white before.
  for (int y = 0; y < 600; y += 50) {
    EXPECT_EQ(shot->at(10, y), (pc::Rgb{0, 0, 0})) << y;
    EXPECT_EQ(shot->at(990, y), (pc::Rgb{0, 0, 0})) << y;
  }
  int lit_inside = 0;
  for (int y = 0; y < 600; ++y)
    for (int x = 100; x < 900; ++x) lit_inside += shot->at(x, y) != pc::Rgb{0, 0, 0};
  EXPECT_GT(lit_inside, 20);
  // xscreensaver's SIGTERM ends the hack as it ends a program on every other display.
  kill(hack.pid(), SIGTERM);
  EXPECT_EQ(hack.wait_for_exit(2s), std::optional<int>(128 + SIGTERM));
}

}  // namespace

namespace {

// On a server that resets when its last client leaves, a program that is the only client opens
// its window every time: checking for a display must not be a connection of its own, whose
// closing resets the server under the window's connection.
TEST(OnlyClientOfTheServer, OpensItsWindowEveryTime) {
  if (!test_support::Xvfb::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); window tests need it";
  const test_support::Xvfb xvfb(640, 480, test_support::Xvfb::Reset::when_last_client_leaves);
  for (int run = 1; run <= 40; ++run) {
    const test_support::CommandResult result = test_support::run_command(
        {"env", "SWEEPS_DISPLAY=window", "SWEEPS_SPEED=max", "SWEEPS_KEYS=1:32",
         std::string(SWEEPS_BIN_DIR) + "/glide_edge"});
    ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.errors;
    ASSERT_EQ(result.errors, "") << "run " << run;
  }
}

// The same, seen whatever the timing: a run connects to the server once, for its window, not
// again after a check.
TEST(OnlyClientOfTheServer, ConnectsOnlyForTheWindow) {
  if (!test_support::Xvfb::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); window tests need it";
  if (test_support::run_command({"strace", "-V"}).status != 0)
    GTEST_SKIP() << "strace is not installed (Debian package strace)";
  const test_support::Xvfb xvfb(640, 480, test_support::Xvfb::Reset::when_last_client_leaves);
  const test_support::TemporaryDirectory scratch;
  const std::string calls = (scratch / "connect.txt").string();
  const test_support::CommandResult result = test_support::run_command(
      // The leak checker of a sanitizer build cannot run under strace.
      {"strace", "-f", "-e", "trace=connect", "-o", calls, "env", "ASAN_OPTIONS=detect_leaks=0",
       "SWEEPS_DISPLAY=window", "SWEEPS_SPEED=max", "SWEEPS_KEYS=1:32",
       std::string(SWEEPS_BIN_DIR) + "/glide_edge"});
  ASSERT_EQ(result.status, 0) << result.errors;
  std::ifstream trace(calls);
  int connections = 0;
  for (std::string line; std::getline(trace, line);)
    connections += line.find(".X11-unix/X") != std::string::npos ? 1 : 0;
  EXPECT_EQ(connections, 1);
}

}  // namespace
