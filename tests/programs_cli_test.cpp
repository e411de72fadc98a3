// The real executables, started as a user starts them: the machine's settings in the
// environment, the trace in a file, the exit status as the shell sees it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pc/png_image.h"
#include "tests/support/files.h"

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error together
  std::vector<std::string> trace;
};

// Runs a program from the build with `environment` added, in a fresh directory.
Outcome run_program(const std::string& name, const std::vector<std::string>& environment) {
  const test_support::TemporaryDirectory directory;
  const std::string trace_path = (directory / "t.txt").string();
  const std::string output_path = (directory / "output.txt").string();
  std::string command = "cd " + directory.path().string() + " && env SWEEPS_TRACE=" + trace_path;
  for (const std::string& setting : environment) command += " '" + setting + "'";
  command += " " SWEEPS_BIN_DIR "/" + name + " </dev/null >" + output_path + " 2>&1";
  Outcome outcome;
  const int raw = std::system(command.c_str());
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream output(output_path);
  outcome.output.assign(std::istreambuf_iterator<char>(output), {});
  std::ifstream trace(trace_path);
  for (std::string line; std::getline(trace, line);) outcome.trace.push_back(line);
  return outcome;
}

long count_calls(const std::vector<std::string>& trace, const std::string& name) {
  return std::count_if(trace.begin(), trace.end(),
                       [&](const std::string& line) { return line.rfind(name, 0) == 0; });
}

const std::vector<std::string> headless_max = {"SWEEPS_DISPLAY=headless", "SWEEPS_SPEED=max",
                                               "SWEEPS_CLOCK=1000"};

std::vector<std::string> with(std::vector<std::string> settings, const std::string& extra) {
  settings.push_back(extra);
  return settings;
}

struct ProgramCase {
  const char* name;
  int movements;  // the key arrives at this movement's key test
  int paces_per_movement;
};

class EveryProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(EveryProgram, EndsWithStatusZeroAfterTheScriptedKey) {
  const ProgramCase& c = GetParam();
  const Outcome outcome =
      run_program(c.name, with(headless_max, "SWEEPS_KEYS=" + std::to_string(c.movements) + ":32"));
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(count_calls(outcome.trace, "kbhit"), c.movements);
  EXPECT_EQ(count_calls(outcome.trace, "work 5000"), c.movements * c.paces_per_movement);
  ASSERT_FALSE(outcome.trace.empty());
  EXPECT_EQ(outcome.trace.front(), "time = 1000");
  EXPECT_EQ(outcome.trace.back(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EveryProgram,
    ::testing::Values(ProgramCase{"glide_edge", 4, 50}, ProgramCase{"glide_free", 4, 50},
                      ProgramCase{"trimorph", 6, 50}, ProgramCase{"quadmorph", 6, 50},
                      ProgramCase{"xortrail_edge", 6, 50}, ProgramCase{"xortrail_free", 6, 50},
                      ProgramCase{"xorwipe_edge", 6, 100}, ProgramCase{"xorwipe_free", 6, 100},
                      ProgramCase{"ramptrail_edge", 5, 45}, ProgramCase{"ramptrail_free", 5, 45},
                      ProgramCase{"rampwipe_edge", 5, 90}, ProgramCase{"rampwipe_free", 5, 90}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(Settings, ABadValueIsOneLineNamingTheVariableAndStatusTwo) {
  const std::vector<std::string> bad = {
      "SWEEPS_ADAPTER=mda", "SWEEPS_DISPLAY=tv", "SWEEPS_SPEED=fast", "SWEEPS_SPEED=0",
      "SWEEPS_MOUSE=yes", "SWEEPS_CLOCK=-5", "SWEEPS_KEYS=3", "SWEEPS_KEYS=1:256",
      "SWEEPS_KEYS=0:32", "SWEEPS_RECORD=out.png",
      // xscreensaver's window id: decimal or 0x hex, in the range of X ids, nothing after it.
      "XSCREENSAVER_WINDOW=garbage", "XSCREENSAVER_WINDOW=0x40001bzz",
      "XSCREENSAVER_WINDOW=99999999999999999999", "XSCREENSAVER_WINDOW=0x20000000",
      "XSCREENSAVER_WINDOW=-5", "XSCREENSAVER_WINDOW=0"};
  // A key at the first test ends a run whose bad value went unnoticed.
  const std::vector<std::string> ending = with(headless_max, "SWEEPS_KEYS=1:32");
  for (const std::string& setting : bad) {
    const Outcome outcome = run_program("glide_edge", with(ending, setting));
    EXPECT_EQ(outcome.status, 2) << setting;
    const std::string variable = setting.substr(0, setting.find('='));
    EXPECT_NE(outcome.output.find(variable), std::string::npos) << outcome.output;
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    EXPECT_TRUE(outcome.trace.empty()) << setting << ": nothing may run";
  }
}

TEST(Snapshot, TheScreenAsShownJustBeforeGraphicsClose) {
  const test_support::TemporaryDirectory directory;
  const std::string png = (directory / "screen.png").string();
  const Outcome outcome = run_program(
      "glide_edge", with(with(headless_max, "SWEEPS_KEYS=2:32"), "SWEEPS_SNAPSHOT=" + png));
  EXPECT_EQ(outcome.status, 0);
  const auto image = pc::read_png(png);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  // The gliding line erases itself before the key test: the screen is blank when graphics close.
  EXPECT_EQ(std::count(image->indices.begin(), image->indices.end(), 0), 640 * 480);
}

TEST(NoAdapter, TheReasonOnTheConsoleAndStatusZero) {
  const Outcome outcome = run_program("glide_free", with(headless_max, "SWEEPS_ADAPTER=none"));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "Graphics hardware not detected\n");
  EXPECT_EQ(count_calls(outcome.trace, "line"), 0);
}

}  // namespace
