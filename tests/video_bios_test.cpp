// The colour hardware and the video BIOS palette services: power-on colours of every monitor,
// the services each adapter has, and what the display shows after a change.
#include <gtest/gtest.h>

#include "pc/services.h"
#include "pc/video.h"
#include "tests/support/headless_run.h"
#include "tests/support/pc_colours.h"

namespace {

using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;

// Each test builds a headless machine for one adapter, starts graphics on it, issues palette calls
// through interrupt 10h, and compares the register block or the displayed colours with values
// worked out by hand. The machine must exist before graphics start, and graphics must start before
// the palette calls. A colour number passes through a palette register, and on the VGA then
// through a DAC register, before it becomes the RGB value that the checks read.
void start_detected() {
  pc::registerbgidriver(pc::EGAVGA);
  pc::registerbgidriver(pc::CGA);
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
}

// Takes the driver and mode by value, so whatever initgraph writes back through the pointers stays
// in these local copies.
void start(std::int16_t driver, std::int16_t mode) {
  pc::registerbgidriver(pc::EGAVGA);
  pc::initgraph(&driver, &mode, "");
}

// One block serves as input and output, so a register the service leaves alone comes back as it
// was passed. The EGA test relies on this.
pc::Registers call10(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx = 0,
                     std::uint16_t dx = 0) {
  pc::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::int86(0x10, &r, &r);
  return r;
}

pc::ShownColours shown(HeadlessRun& run) {
  return run.machine.colours().shown_colours();
}

using sweeps_test::pc_colours;

TEST(Levels, EverySixBitLevelSpreadsOverEightBits) {
  for (int level = 0; level < 64; ++level) {
    // Adding 31, half of 63 rounded down, turns the integer division into rounding: level 32 gives
    // (8160 + 31) / 63 = 130, where the exact value is 129.5.
    const int expected = (level * 255 + 31) / 63;  // nearest 8-bit level
    EXPECT_NEAR(pc::level_8bit(static_cast<std::uint8_t>(level)), expected, 1) << level;
  }
  EXPECT_EQ(pc::level_8bit(0), 0);
  EXPECT_EQ(pc::level_8bit(63), 255);
}

TEST(Levels, RgbrgbBitsGiveTwoThirdsAndOneThird) {
  for (int value = 0; value < 64; ++value) {
    const pc::DacColour c = pc::rgbrgb_colour(static_cast<std::uint8_t>(value));
    // The primary bit adds 42 and the secondary bit 21, out of 63. Value 0x14 has bits 2 and 4
    // set, so red is 42, green 21 and blue 0, which is brown.
    auto level = [&](int primary, int secondary) {
      return ((value >> primary) & 1) * 42 + ((value >> secondary) & 1) * 21;
    };
    EXPECT_EQ(c.red, level(2, 5)) << value;
    EXPECT_EQ(c.green, level(1, 4)) << value;
    EXPECT_EQ(c.blue, level(0, 3)) << value;
  }
}

struct MonitorCase {
  const char* name;
  pc::Adapter adapter;
  std::int16_t driver, mode;  // 0, 0: by detection
};

class PowerOnColours : public ::testing::TestWithParam<MonitorCase> {};

// Whatever the monitor, a freshly started 16-colour mode shows the PC's 16 colours.
TEST_P(PowerOnColours, SixteenColourModesShowThePcColours) {
  const MonitorCase& c = GetParam();
  HeadlessRun run(headless_settings("", c.adapter));
  if (c.driver == 0)
    start_detected();
  else
    start(c.driver, c.mode);
  // A mode that failed to start stops the test here, before its colours are compared.
  ASSERT_EQ(pc::graphresult(), 0);
  EXPECT_EQ(shown(run), pc_colours);
}

// Detection gives one mode per adapter, so the other line counts are reached by explicit driver
// and mode numbers.
INSTANTIATE_TEST_SUITE_P(Monitors, PowerOnColours,
                         ::testing::Values(MonitorCase{"vga480", pc::Adapter::vga, 0, 0},
                                           MonitorCase{"vga350", pc::Adapter::vga, 9, 1},
                                           MonitorCase{"vga200", pc::Adapter::vga, 9, 0},
                                           MonitorCase{"ega350", pc::Adapter::ega, 0, 0},
                                           MonitorCase{"ega200", pc::Adapter::ega, 3, 0}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(PowerOnColours, TwoColourModesShowBlackAndWhite) {
  HeadlessRun run(headless_settings("", pc::Adapter::cga));
  start_detected();
  const pc::ShownColours colours = shown(run);
  EXPECT_EQ(colours[0], (pc::Rgb{0, 0, 0}));
  EXPECT_EQ(colours[1], (pc::Rgb{255, 255, 255}));
}

// DAC register d gets red d, green d / 2 and blue 63 - d, so the displayed colour reveals which
// register was selected.
TEST(VgaServices, EveryPaletteRegisterSelectsTheDacRegisterItHolds) {
  HeadlessRun run;
  start_detected();
  // Give DAC register d a colour that tells its number, then point each register somewhere.
  for (std::uint16_t d = 0; d < 64; ++d)
    call10(0x1010, d, static_cast<std::uint16_t>((d / 2) << 8 | (63 - d)),
           static_cast<std::uint16_t>(d << 8));
  for (std::uint8_t v = 0; v < 16; ++v) {
    // The factor 7 is odd, so the 16 targets stay distinct after the wrap to six bits: v = 1 gives
    // 10, and v = 9 gives 66, which wraps to 2.
    const std::uint8_t target = static_cast<std::uint8_t>((v * 7 + 3) & 0x3F);
    call10(0x1000, static_cast<std::uint16_t>(target << 8 | v));
    EXPECT_EQ(call10(0x1007, v).bh(), target) << int(v);
    const pc::Rgb expected{pc::level_8bit(target),
                           pc::level_8bit(static_cast<std::uint8_t>(target / 2)),
                           pc::level_8bit(static_cast<std::uint8_t>(63 - target))};
    EXPECT_EQ(shown(run)[v], expected) << int(v);
  }
}

TEST(VgaServices, DacReadsBackWhatWasWrittenInSixBits) {
  HeadlessRun run;
  start_detected();
  // DH carries red, CH green and CL blue. Register 200 lies beyond the 64 that a six-bit palette
  // value can select.
  call10(0x1010, 200, 0x2A15, 0x3F00);
  const pc::Registers r = call10(0x1015, 200);
  EXPECT_EQ(r.dh(), 63);
  EXPECT_EQ(r.ch(), 0x2A);
  EXPECT_EQ(r.cl(), 0x15);
  call10(0x1010, 201, 0xFFFF, 0xFF00);  // levels keep their low six bits
  const pc::Registers high = call10(0x1015, 201);
  EXPECT_EQ(high.dh(), 63);
  EXPECT_EQ(high.ch(), 63);
}

TEST(VgaServices, PaletteRegisterBitsSixAndSevenDoNotSelectADacRegister) {
  HeadlessRun run;
  start_detected();
  call10(0x1010, 0x14, 0x0000, 0x3F00);
  // 0xD4 without its top two bits is 0x14, the DAC register just made red. The read-back must
  // still return all eight bits.
  call10(0x1000, static_cast<std::uint16_t>(0xD4 << 8 | 6));
  EXPECT_EQ(call10(0x1007, 6).bh(), 0xD4);
  EXPECT_EQ(shown(run)[6], (pc::Rgb{255, 0, 0}));
}

TEST(VgaServices, AChangeRecoloursPixelsAlreadyOnTheScreen) {
  HeadlessRun run;
  start_detected();
  pc::setcolor(4);
  pc::line(0, 0, 100, 0);
  EXPECT_EQ(shown(run)[run.machine.screen().at(50, 0)], (pc::Rgb{170, 0, 0}));
  // Nothing is redrawn: the pixel still holds 4, and only the colour looked up for it changes.
  call10(0x1010, 4, 0x3F00, 0x0000);  // DAC 4 (colour 4's register) to green
  EXPECT_EQ(shown(run)[run.machine.screen().at(50, 0)], (pc::Rgb{0, 255, 0}));
}

TEST(EgaServices, PaletteRegistersAreWriteOnlyAndVgaServicesLeaveTheBlock) {
  HeadlessRun run(headless_settings("", pc::Adapter::ega));
  start_detected();
  call10(0x1000, 0x2001);  // colour 1 to one-third red
  EXPECT_EQ(shown(run)[1], (pc::Rgb{85, 0, 0}));
  for (std::uint16_t service :
       {std::uint16_t{0x1007}, std::uint16_t{0x1010}, std::uint16_t{0x1015}}) {
    // Recognisable values fill the block so that a service answering in BX, CX or DX would show.
    // The 0x1010 call also names register 1, whose colour is checked again at the end.
    const pc::Registers r = call10(service, 0x0001, 0x1234, 0x5678);
    EXPECT_EQ(r.ax, service);
    EXPECT_EQ(r.bx, 0x0001);
    EXPECT_EQ(r.cx, 0x1234);
    EXPECT_EQ(r.dx, 0x5678);
  }
  EXPECT_EQ(shown(run)[1], (pc::Rgb{85, 0, 0}));
}

TEST(EgaServices, TwoHundredLineMonitorReadsOnlyPrimaryBitsAndIntensity) {
  HeadlessRun run(headless_settings("", pc::Adapter::ega));
  start(3, 0);
  call10(0x1000, 0x2001);  // secondary red only: a CGA monitor does not see it
  EXPECT_EQ(shown(run)[1], (pc::Rgb{0, 0, 0}));
  // 0x14 sets primary red (170) and intensity, which adds 85 to all three: 255, 85, 85. Read as
  // six separate colour bits, the same value would be brown.
  call10(0x1000, 0x1401);  // red with bit 4 as intensity: light red
  EXPECT_EQ(shown(run)[1], (pc::Rgb{255, 85, 85}));
}

TEST(CgaServices, NoPaletteServices) {
  HeadlessRun run(headless_settings("", pc::Adapter::cga));
  start_detected();
  const pc::ShownColours before = shown(run);
  // Both calls try to turn colour 1 from white to black, so a service that took effect would alter
  // the snapshot.
  call10(0x1000, 0x0001);
  call10(0x1010, 1, 0, 0);
  EXPECT_EQ(shown(run), before);
}

TEST(Interrupts, TraceShowsTheBlockBeforeAndAfter) {
  HeadlessRun run;
  start_detected();
  call10(0x1007, 0x0006);
  pc::Registers mouse_in, mouse_out;
  mouse_in.ax = 2;
  pc::int86(0x33, &mouse_in, &mouse_out);
  const auto calls = sweeps_test::calls_named(run.trace(), "int10");
  // Exactly one line also means that starting graphics adds no int10 entries of its own to the
  // trace.
  ASSERT_EQ(calls.size(), 1u);
  // Palette register 6 holds 0x14 at power-on, so BX goes in as 0006 and comes back as 1406, with
  // the register number still in BL.
  EXPECT_EQ(calls[0], "int10 1007 0006 0000 0000 = 1007 1406 0000 0000");
  EXPECT_EQ(sweeps_test::calls_named(run.trace(), "int33").at(0),
            "int33 0002 0000 0000 0000 = 0002 0000 0000 0000");
  EXPECT_EQ(mouse_out.ax, 2);
}

}  // namespace
