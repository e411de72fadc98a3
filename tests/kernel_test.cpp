// The graphics kernel as the programs use it: detection and starts on every adapter, driver
// files, error codes and texts, graphresult's reset, colour bits, viewports and write modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/driver_file.h"
#include "pc/services.h"
#include "services/driver_files.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"

namespace {

using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;

// A fresh, empty working directory for a test that reads driver files; restored afterwards.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  // As a fixture member it is made before the test body and outlives the body's locals, so every
  // HeadlessRun in a test is gone before the directory is. Relative names such as HERC.BGI resolve
  // here, and a stray driver file elsewhere cannot change a result.
  test_support::TemporaryDirectory directory_{test_support::Current::yes};
};

// The three limits are the highest valid values, not sizes: a 640x480 screen with 16 colours reads
// 639, 479 and 15. A start that fails leaves all three at 0.
struct StartCase {
  pc::Adapter adapter;
  std::int16_t driver, mode;  // what detection writes back
  std::int16_t result;
  std::int16_t maxx, maxy, maxcolor;
};

// The empty directory matters to the Hercules row, which expects result -3 because no HERC.BGI can
// be found.
class DetectedStart : public InTemporaryDirectory,
                      public ::testing::WithParamInterface<StartCase> {};

TEST_P(DetectedStart, DetectionPicksTheAdaptersDriverAndMode) {
  const StartCase& c = GetParam();
  HeadlessRun run(headless_settings("", c.adapter));
  pc::registerbgidriver(pc::EGAVGA);
  pc::registerbgidriver(pc::CGA);
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  // The driver and mode are written back even when the start fails: the Hercules row gets driver 7
  // together with result -3, and the row without an adapter gets -2 in both driver and result.
  EXPECT_EQ(driver, c.driver);
  EXPECT_EQ(mode, c.mode);
  EXPECT_EQ(pc::graphresult(), c.result);
  EXPECT_EQ(pc::getmaxx(), c.maxx);
  EXPECT_EQ(pc::getmaxy(), c.maxy);
  EXPECT_EQ(pc::getmaxcolor(), c.maxcolor);
  std::int16_t detected_driver = 0, detected_mode = 0;
  // Asked after the start, detection must still name the same driver, also where that start
  // failed.
  pc::detectgraph(&detected_driver, &detected_mode);
  EXPECT_EQ(detected_driver, c.driver);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAdapter, DetectedStart,
    ::testing::Values(StartCase{pc::Adapter::vga, 9, 2, 0, 639, 479, 15},
                      StartCase{pc::Adapter::ega, 3, 1, 0, 639, 349, 15},
                      StartCase{pc::Adapter::cga, 1, 4, 0, 639, 199, 1},
                      // The Hercules driver is not linked and HERC.BGI is absent here.
                      StartCase{pc::Adapter::hercules, 7, 0, -3, 0, 0, 0},
                      StartCase{pc::Adapter::none, -2, 0, -2, 0, 0, 0}));

// Here driver and mode are what the test passes in, unlike StartCase, where they are what it
// expects back.
struct ModeCase {
  pc::Adapter adapter;
  std::int16_t driver, mode;
  std::int16_t result;
  std::int16_t maxx, maxy;
};

// No row needs a driver file, since drivers 1, 3 and 9 come from the two registered ones, so this
// fixture does without a directory of its own.
class ModeStart : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeStart, LinkedDriversStartTheirModesOnly) {
  const ModeCase& c = GetParam();
  HeadlessRun run(headless_settings("", c.adapter));
  pc::registerbgidriver(pc::EGAVGA);
  pc::registerbgidriver(pc::CGA);
  // initgraph takes pointers and may write through them, so it gets copies of the constant
  // parameters.
  std::int16_t driver = c.driver, mode = c.mode;
  pc::initgraph(&driver, &mode, "");
  EXPECT_EQ(pc::graphresult(), c.result);
  EXPECT_EQ(pc::getmaxx(), c.maxx);
  EXPECT_EQ(pc::getmaxy(), c.maxy);
}

// A mode the driver does not have gives -10 and limits of 0. For example EGA starts with mode 0 at
// 640x200, but mode 2 is refused there, though driver 9 accepts mode 2 on VGA. Driver -2 passed in
// by the caller gives -2 even on a VGA machine.
INSTANTIATE_TEST_SUITE_P(DriverModes, ModeStart,
                         ::testing::Values(ModeCase{pc::Adapter::vga, 9, 0, 0, 639, 199},
                                           ModeCase{pc::Adapter::vga, 9, 1, 0, 639, 349},
                                           ModeCase{pc::Adapter::vga, 9, 5, -10, 0, 0},
                                           ModeCase{pc::Adapter::ega, 3, 0, 0, 639, 199},
                                           ModeCase{pc::Adapter::ega, 3, 2, -10, 0, 0},
                                           ModeCase{pc::Adapter::cga, 1, 0, 0, 319, 199},
                                           ModeCase{pc::Adapter::cga, 1, 3, 0, 319, 199},
                                           ModeCase{pc::Adapter::cga, 1, 5, -10, 0, 0},
                                           ModeCase{pc::Adapter::vga, -2, 0, -2, 0, 0},
                                           // The VGA driver needs VGA hardware.
                                           ModeCase{pc::Adapter::ega, 9, 2, -2, 0, 0}));

TEST(ErrorTexts, EveryCodeHasItsTextAndUnknownCodesWrapToSixteenBits) {
  struct Case {
    std::int16_t code;
    const char* text;
  };
  // A code without a text of its own is printed as an unsigned 16-bit number: -15 becomes 65536 -
  // 15 = 65521, while 1 stays 1. Codes -3 and -4 are checked in the DriverFiles tests, because
  // their texts also carry a file name.
  const Case cases[] = {
      {0, "No error"},
      {-1, "(BGI) graphics not installed"},
      {-2, "Graphics hardware not detected"},
      {-5, "Not enough memory to load driver"},
      {-6, "Out of memory in scan fill"},
      {-7, "Out of memory in flood fill"},
      {-9, "Not enough memory to load font"},
      {-10, "Invalid graphics mode for selected driver"},
      {-11, "Graphics error"},
      {-12, "Graphics I/O error"},
      {-14, "Invalid font number"},
      {-15, "Graphics error (65521)"},
      {-16, "Invalid Printer Initialize"},
      {-17, "Printer Module Not Linked"},
      {-18, "Invalid File Version Number"},
      {-19, "Graphics error (65517)"},
      {-32768, "Graphics error (32768)"},
      {1, "Graphics error (1)"},
      {32767, "Graphics error (32767)"},
  };
  HeadlessRun run;
  // Each text is compared before the next call, which would overwrite it.
  for (const Case& c : cases) EXPECT_STREQ(pc::grapherrormsg(c.code), c.text) << c.code;
}

TEST(ErrorTexts, OneStaticBufferThatTheNextCallOverwrites) {
  HeadlessRun run;
  const char* first = pc::grapherrormsg(-2);
  const char* second = pc::grapherrormsg(0);
  // Both calls return the same address, so the text for -2 is already lost when first is read. A
  // caller that needs a text later must copy it.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "No error");
}

// The failed start leaves -2, the first read returns it and the second finds 0. Code that needs
// the result twice, for a check and for its text, has to keep it in a variable, as the driver file
// tests do.
TEST(GraphResult, ReadingResetsIt) {
  HeadlessRun run(headless_settings("", pc::Adapter::none));
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  EXPECT_EQ(pc::graphresult(), -2);
  EXPECT_EQ(pc::graphresult(), 0);
}

using DriverFiles = InTemporaryDirectory;

TEST_F(DriverFiles, MissingHerculesDriverIsNamedInTheText) {
  HeadlessRun run(headless_settings("", pc::Adapter::hercules));
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  const std::int16_t result = pc::graphresult();
  EXPECT_EQ(result, -3);
  // The code alone does not hold the file name; it comes from the start that failed. Without such
  // a start the same text ends in empty parentheses, as the Trace test shows.
  EXPECT_STREQ(pc::grapherrormsg(result), "Device driver file not found (HERC.BGI)");
}

TEST_F(DriverFiles, AWrittenDriverFileStartsTheHerculesMode) {
  // An empty return means the file was written. The test stops here otherwise, as the start below
  // depends on that file.
  ASSERT_EQ(services::write_driver_file("", "HERC"), "");
  HeadlessRun run(headless_settings("", pc::Adapter::hercules));
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  EXPECT_EQ(pc::graphresult(), 0);
  EXPECT_EQ(pc::getmaxx(), 719);
  EXPECT_EQ(pc::getmaxy(), 347);
  EXPECT_EQ(pc::getmaxcolor(), 1);
}

TEST_F(DriverFiles, AnythingButADriverFileIsInvalid) {
  const std::string good = pc::driver_file_contents("HERC");
  struct Case {
    const char* what;
    std::string contents;
  };
  // Both a missing last byte and an extra one are refused, so the length has to match exactly. The
  // CGA contents are a real driver file, but not the one this name calls for.
  const Case cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"another driver's file", pc::driver_file_contents("CGA")},
      {"text", "This is not a driver.\n"},
      {"one byte too many", good + "X"},
      {"huge", std::string(10'000'000, 'x')},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // initgraph reads them. Opening it also empties the file, so nothing of the previous case
    // remains.
    std::ofstream("HERC.BGI", std::ios::binary) << c.contents;
    HeadlessRun run(headless_settings("", pc::Adapter::hercules));
    std::int16_t driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
    const std::int16_t result = pc::graphresult();
    EXPECT_EQ(result, -4) << c.what;
    EXPECT_STREQ(pc::grapherrormsg(result), "Invalid device driver file (HERC.BGI)") << c.what;
  }
  // The file has to go first, as a directory cannot be created under a name that a file holds. The
  // name then exists but cannot be read as a driver, which counts as invalid (-4) and not as
  // missing (-3).
  std::filesystem::remove("HERC.BGI");
  std::filesystem::create_directory("HERC.BGI");
  HeadlessRun run(headless_settings("", pc::Adapter::hercules));
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  EXPECT_EQ(pc::graphresult(), -4) << "a directory";
}

TEST_F(DriverFiles, OnlyKnownDriversCanBeWritten) {
  // A non-empty return is the refusal. The checks below make sure that neither the parent
  // directory nor this one received a file.
  EXPECT_NE(services::write_driver_file("", "../EVIL"), "");
  EXPECT_NE(services::write_driver_file("", "NOSUCH"), "");
  EXPECT_FALSE(std::filesystem::exists("../EVIL.BGI"));
  EXPECT_TRUE(std::filesystem::is_empty("."));
}

// A started 640x480 machine for the drawing tests.
class Drawing : public ::testing::Test {
 protected:
  // The member run is built before SetUp, so the machine is already there when the driver is
  // registered and started.
  void SetUp() override {
    pc::registerbgidriver(pc::EGAVGA);
    std::int16_t driver = pc::DETECT, mode = 0;
    pc::initgraph(&driver, &mode, "");
  }
  const pc::Screen& screen() { return run.machine.screen(); }
  HeadlessRun run;
};

TEST_F(Drawing, ColourKeepsOnlyTheLowFourBits) {
  // 21 is 10101 in binary, and its low four bits, 0101, give 5.
  pc::setcolor(16 + 5);
  pc::line(0, 0, 3, 0);
  EXPECT_EQ(screen().at(2, 0), 5);
  pc::setwritemode(pc::XOR_PUT);
  pc::setcolor(16);
  pc::line(0, 0, 3, 0);  // colour 16 draws as 0: in XOR mode nothing changes
  EXPECT_EQ(screen().at(2, 0), 5);
}

TEST_F(Drawing, XorTwiceRestoresCopyReplaces) {
  pc::setcolor(9);
  pc::line(0, 10, 100, 10);
  pc::setwritemode(pc::XOR_PUT);
  pc::setcolor(3);
  pc::line(50, 0, 50, 20);
  // 9 ^ 3 is 1001 ^ 0011 = 1010, or 10. The second pass gives 10 ^ 3 = 9 again, and on the empty
  // background 0 goes to 3 and back to 0.
  EXPECT_EQ(screen().at(50, 10), 9 ^ 3);
  pc::line(50, 0, 50, 20);
  EXPECT_EQ(screen().at(50, 10), 9);
  EXPECT_EQ(screen().at(50, 5), 0);
  pc::setwritemode(pc::COPY_PUT);
  pc::line(50, 0, 50, 20);
  EXPECT_EQ(screen().at(50, 10), 3);
}

TEST_F(Drawing, ViewportMovesTheOriginAndClipsOnlyWhenAsked) {
  pc::setviewport(100, 100, 199, 199, 1);
  pc::setcolor(7);
  pc::line(-10, 0, 150, 0);  // row 100 from x 90 to 250, clipped to 100..199
  EXPECT_EQ(screen().at(100, 100), 7);
  EXPECT_EQ(screen().at(199, 100), 7);
  EXPECT_EQ(screen().at(99, 100), 0);
  EXPECT_EQ(screen().at(200, 100), 0);
  pc::setviewport(100, 100, 199, 199, 0);
  // Row 1 of the viewport is screen row 101, still untouched by the clipped line. Its ends fall at
  // 100 - 10 = 90 and 100 + 150 = 250.
  pc::line(-10, 1, 150, 1);  // clip off: only the screen limits the line
  EXPECT_EQ(screen().at(90, 101), 7);
  EXPECT_EQ(screen().at(250, 101), 7);
  pc::setviewport(0, 0, 638, 478, 0);
  pc::clearviewport();
  EXPECT_EQ(sweeps_test::lit_pixels(screen()), 0);
}

TEST_F(Drawing, ClearViewportClearsOnlyTheViewport) {
  pc::setcolor(1);
  for (std::int16_t y = 0; y < 480; ++y) pc::line(0, y, 639, y);
  pc::setviewport(0, 0, 638, 478, 0);
  pc::clearviewport();
  // The column holds 480 pixels and the row 640, and they share the corner at (639, 479), so 1119
  // stay lit.
  EXPECT_EQ(sweeps_test::lit_pixels(screen()), 640 + 479);  // the last column and row remain
  EXPECT_EQ(screen().at(639, 0), 1);
  EXPECT_EQ(screen().at(0, 479), 1);
}

TEST_F(Drawing, AViewportBeyondTheScreenIsRefused) {
  // The right edge is inclusive and 639 is the last column, so 640 is one too many. The refused
  // call leaves the earlier viewport in force, which the line reaching x 639 shows.
  pc::setviewport(0, 0, 640, 479, 1);
  EXPECT_EQ(pc::graphresult(), -11);
  pc::setcolor(2);
  pc::line(0, 0, 639, 0);
  EXPECT_EQ(screen().at(639, 0), 2);
}

TEST(ClosedGraphics, DrawingDoesNothingAndLimitsReadZero) {
  HeadlessRun run;
  pc::line(0, 0, 10, 10);
  EXPECT_EQ(pc::graphresult(), -1);
  EXPECT_EQ(pc::getmaxx(), 0);
  EXPECT_EQ(pc::getmaxcolor(), 0);
  pc::closegraph();  // no effect when graphics are not on
  // The read above cleared the -1, so this 0 also shows that asking for the limits and closing set
  // no error of their own.
  EXPECT_EQ(pc::graphresult(), 0);
}

TEST(TwoColourModes, ColourKeepsOneBit) {
  HeadlessRun run(headless_settings("", pc::Adapter::cga));
  pc::registerbgidriver(pc::CGA);
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  // Only the lowest bit counts: 3 (binary 11) draws as 1, while 2 (binary 10) draws as 0, the
  // background.
  pc::setcolor(3);
  pc::line(0, 0, 0, 0);
  EXPECT_EQ(run.machine.screen().at(0, 0), 1);
  pc::setcolor(2);
  pc::line(1, 0, 1, 0);
  EXPECT_EQ(run.machine.screen().at(1, 0), 0);
}

TEST(Trace, CallsAreWrittenAsTheProgramsMakeThem) {
  HeadlessRun run;
  pc::registerbgidriver(pc::EGAVGA);
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  pc::graphresult();
  pc::setcolor(5);
  pc::line(10, 20, 30, 40);
  pc::grapherrormsg(-3);
  // The whole trace is compared, so an extra or missing line fails too. Results follow the equals
  // sign: initgraph shows the driver and mode passed in, 0 0, and then the values written back, 9
  // 2. Calls that return nothing have no such part.
  const std::vector<std::string> expected = {
      "registerbgidriver EGAVGA = 0",
      "initgraph 0 0 \"\" = 9 2",
      "graphresult = 0",
      "setcolor 5",
      "line 10 20 30 40",
      "grapherrormsg -3 = \"Device driver file not found ()\""};
  EXPECT_EQ(run.trace(), expected);
}

}  // namespace
