// Every adapter a hack's description offers in xscreensaver's settings draws: each hack of the
// build (bin/hacks/NAME) is run with each adapter option of its description file, in a window of
// its own on a private Xvfb display and in an empty working directory, so a driver the program
// does not link in comes from the driver files beside the programs. What it drew is read from
// its trace and its snapshot. A driver file of the user's own in the working directory still
// wins.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text_file;
using test_support::TemporaryDirectory;

#define SWEEPS_NAME(name, ...) #name,
const std::vector<std::string> program_names{SWEEPS_PROGRAMS(SWEEPS_NAME)};
#undef SWEEPS_NAME

const fs::path descriptions = fs::path(SWEEPS_BIN_DIR).parent_path() / "docs" / "xscreensaver";

// The command-line words of each option of the description's adapter menu ("" for the default).
std::vector<std::string> adapter_options(const std::string& description) {
  std::vector<std::string> options;
  const std::size_t begin = description.find("<select id=\"adapter\">");
  const std::size_t end = description.find("</select>", begin);
  if (begin == std::string::npos || end == std::string::npos) return options;
  for (std::size_t at = description.find("<option", begin); at < end;
       at = description.find("<option", at + 1)) {
    const std::size_t close = description.find('>', at);
    const std::string option = description.substr(at, close - at);
    const std::size_t arg = option.find("arg-set=\"");
    options.push_back(arg == std::string::npos
                          ? std::string()
                          : option.substr(arg + 9, option.find('"', arg + 9) - arg - 9));
  }
  return options;
}

struct HackRun {
  int status = -1;
  std::string output;
  std::string trace;
  std::optional<test_support::PngImage> snapshot;
};

HackRun run_hack(const std::string& name, const std::string& arguments, const fs::path& directory) {
  const std::string command = "cd '" + directory.string() +
                              "' && env SWEEPS_SPEED=max "
                              "SWEEPS_CLOCK=1000 SWEEPS_KEYS=5:32 SWEEPS_TRACE=trace "
                              "SWEEPS_SNAPSHOT=screen.png " SWEEPS_BIN_DIR "/hacks/" +
                              name + " --window " + arguments + " </dev/null >output 2>&1";
  const int raw = std::system(command.c_str());
  HackRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.output = read_text_file(directory / "output");
  run.trace = read_text_file(directory / "trace");
  run.snapshot = test_support::read_png((directory / "screen.png").string());
  return run;
}

std::size_t lines_drawn(const std::string& trace) {
  std::size_t count = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) count += line.rfind("line ", 0) == 0;
  return count;
}

class HackAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::Xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<test_support::Xvfb>(800, 600);
  }
  std::unique_ptr<test_support::Xvfb> xvfb_;
};

TEST_F(HackAdapters, EachHackDrawsWithEachAdapterItsDescriptionOffers) {
  struct Shape {
    std::string option;
    int width;
    int height;
  };
  // The screen each adapter's start by detection gives.
  const std::vector<Shape> shapes{{"", 640, 480},
                                  {"--adapter ega", 640, 350},
                                  {"--adapter cga", 640, 200},
                                  {"--adapter hercules", 720, 348}};
  for (const std::string& name : program_names) {
    const std::vector<std::string> offered =
        adapter_options(read_text_file(descriptions / (name + ".xml")));
    ASSERT_FALSE(offered.empty()) << name << ": no adapter menu in its description";
    for (const std::string& option : offered) {
      SCOPED_TRACE(name + " " + option);
      const auto shape = std::find_if(shapes.begin(), shapes.end(),
                                      [&](const Shape& s) { return s.option == option; });
      ASSERT_NE(shape, shapes.end()) << "an adapter this test does not know";
      const TemporaryDirectory directory;
      const HackRun run = run_hack(name, option, directory.path());
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_EQ(run.output.find("Graphics System Error"), std::string::npos) << run.output;
      EXPECT_NE(run.trace.find("\ngraphresult = 0\n"), std::string::npos);
      EXPECT_GT(lines_drawn(run.trace), 100u);
      ASSERT_TRUE(run.snapshot.has_value());
      EXPECT_EQ(run.snapshot->width, shape->width);
      EXPECT_EQ(run.snapshot->height, shape->height);
    }
  }
}

TEST_F(HackAdapters, ADriverFileInTheWorkingDirectoryWinsOverTheOneBesideThePrograms) {
  const TemporaryDirectory directory;
  std::ofstream(directory / "herc.bgi", std::ios::binary) << "not a driver";
  const HackRun run = run_hack("rampwipe_edge", "--adapter hercules", directory.path());
  EXPECT_NE(run.output.find("Invalid device driver file (HERC.BGI)"), std::string::npos)
      << run.output;
  EXPECT_EQ(lines_drawn(run.trace), 0u);
}

}  // namespace
