// The real executables, started as a user starts them: the machine's settings in the
// environment, the trace in a file, the exit status as the shell sees it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/catalogue_table.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"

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
  std::string name;
  std::string family;
};

#define SWEEPS_PROGRAM_CASE(name, family, ...) ProgramCase{#name, family},
const std::vector<ProgramCase> program_cases{SWEEPS_PROGRAMS(SWEEPS_PROGRAM_CASE)};
#undef SWEEPS_PROGRAM_CASE

// A movement takes 45 steps in the ramp-palette family and 50 in the others; a wipe program
// draws its fan and then draws it again.
int paces_per_movement(const ProgramCase& c) {
  const int steps = c.family == "ramp-palette" ? 45 : 50;
  return c.name.find("wipe") != std::string::npos ? 2 * steps : steps;
}

constexpr int movements = 5;  // the key arrives at this movement's key test

class EveryProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(EveryProgram, EndsWithStatusZeroAfterTheScriptedKey) {
  const ProgramCase& c = GetParam();
  const Outcome outcome =
      run_program(c.name, with(headless_max, "SWEEPS_KEYS=" + std::to_string(movements) + ":32"));
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(count_calls(outcome.trace, "kbhit"), movements);
  EXPECT_EQ(count_calls(outcome.trace, "work 5000"), movements * paces_per_movement(c));
  ASSERT_FALSE(outcome.trace.empty());
  EXPECT_EQ(outcome.trace.front(), "time = 1000");
  EXPECT_EQ(outcome.trace.back(), "exit 0");
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(program_cases),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(Settings, ABadValueIsOneLineNamingTheVariableAndStatusTwo) {
  const std::vector<std::string> bad = {
      "SWEEPS_ADAPTER=mda", "SWEEPS_DISPLAY=tv", "SWEEPS_SPEED=fast", "SWEEPS_SPEED=0",
      "SWEEPS_CLOCK=-5", "SWEEPS_KEYS=3", "SWEEPS_KEYS=1:256", "SWEEPS_KEYS=0:32",
      "SWEEPS_RECORD=out.png",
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

TEST(Settings, ASpeedOverTheLimitIsToldTheLimit) {
  const Outcome outcome =
      run_program("glide_edge", with(headless_max, "SWEEPS_SPEED=1000000000001"));
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.output.find("from 1 to 1000000000000"), std::string::npos) << outcome.output;
}

TEST(Snapshot, TheScreenAsShownJustBeforeGraphicsClose) {
  const test_support::TemporaryDirectory directory;
  const std::string png = (directory / "screen.png").string();
  const Outcome outcome = run_program(
      "glide_edge", with(with(headless_max, "SWEEPS_KEYS=2:32"), "SWEEPS_SNAPSHOT=" + png));
  EXPECT_EQ(outcome.status, 0);
  const auto image = test_support::read_png(png);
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
