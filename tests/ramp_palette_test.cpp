// Ramp palettes: the scheme levels, the rgbRGB rule, and load_ramp on each of its paths (DAC
// registers selected by the palette registers, the palette registers themselves in mode 0, and
// nothing in the other modes of fewer than 16 colours), checked against the video BIOS calls in
// the trace, the palette table and the colours the machine shows.
#include "shared/ramp_palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "pc/video.h"
#include "shared/vmode.h"
#include "tests/support/headless_run.h"
#include "tests/support/random_draws.h"
#include "tests/support/vmode_fixture.h"

namespace {

using sweeps_test::bios_calls;
using sweeps_test::BiosCall;
using sweeps_test::calls_named;
using sweeps_test::first_seed_whose_draw;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::reset_vmode_module;

// A seed whose first draw is `draw`.
std::uint16_t seed_drawing(int draw) {
  // The condition tests whether the search found a seed, not the seed's value, so a found seed of
  // 0 counts as a success.
  if (const auto seed = first_seed_whose_draw(1, [draw](int first) { return first == draw; }))
    return *seed;
  // ADD_FAILURE marks the test failed without returning, which a function with a result needs; the
  // caller carries on with seed 0, but the test can no longer pass.
  ADD_FAILURE() << "no seed draws " << draw << " first";
  return 0;
}

// A seed whose first draw selects `scheme`.
std::uint16_t seed_for_scheme(int scheme) {
  // The scheme is the remainder of the draw, so draws 0, 11 and 22 all match scheme 0. No draw
  // matches a scheme above 10, which ends in the failure below.
  if (const auto seed =
          first_seed_whose_draw(1, [scheme](int first) { return first % 11 == scheme; }))
    return *seed;
  ADD_FAILURE() << "no seed selects scheme " << scheme;
  return 0;
}

// A6h-sized marker for table bytes: at 165 it lies above 63, the largest DAC level and the largest
// six-bit register value, so a byte that load_ramp wrote cannot pass for one it left alone.
constexpr std::uint8_t untouched = 0xA5;

// Levels of scheme 0, the red ramp: red 3i + 18, nothing else.
std::array<std::uint8_t, 3> red_ramp(int i) {
  // Colour 1 gives 21 and colour 15 gives 63, the top of the six-bit range, so i must not go past
  // 15.
  return {static_cast<std::uint8_t>(3 * i + 18), 0, 0};
}

// Scheme 0 in rgbRGB form, colours 1 to 15.
const std::vector<int> red_ramp_registers = {0x20, 0x20, 0x20, 0x20, 0x04, 0x04, 0x04, 0x04,
                                             0x04, 0x24, 0x24, 0x24, 0x24, 0x24, 0x24};

// ---- levels and the rgbRGB rule -------------------------------------------------------------

TEST(RampSchemes, LevelsOfTheNamedColours) {
  auto levels = [](int scheme, std::int16_t i) {
    const sweeps::RampScheme& s = sweeps::ramp_schemes[scheme];
    return std::array<int, 3>{sweeps::ramp_level(s.red, i), sweeps::ramp_level(s.green, i),
                              sweeps::ramp_level(s.blue, i)};
  };
  // A level is three times the colour number plus the channel's offset: 3 + 18 = 21 for red, 3 + 9
  // = 12 for blue, and a switched-off green stays 0.
  EXPECT_EQ(levels(3, 1), (std::array<int, 3>{21, 0, 12}));
  EXPECT_EQ(levels(10, 15), (std::array<int, 3>{46, 46, 63}));
  EXPECT_EQ(levels(0, 1), (std::array<int, 3>{21, 0, 0}));
  EXPECT_EQ(levels(0, 15), (std::array<int, 3>{63, 0, 0}));
  EXPECT_EQ(levels(5, 15), (std::array<int, 3>{63, 63, 63}));
  // A DAC level has six bits. At colour 15 the multiple alone is 45, so an offset above 18 in any
  // scheme would fail here.
  for (int scheme = 0; scheme < sweeps::RAMP_SCHEME_COUNT; ++scheme)
    for (std::int16_t i = 1; i <= 15; ++i)
      for (int level : levels(scheme, i)) EXPECT_LE(level, 63) << scheme << " " << i;
}

TEST(PaletteRegisterValue, EveryCombinationOfSixBitLevels) {
  // By quarter of the level range: none, one third, two thirds, full.
  auto bits = [](int level, int primary, int secondary) {
    // Levels 16 to 31 set only the secondary bit, 32 to 47 only the primary, and 48 to 63 both.
    // For red, level 21 gives 20h, 36 gives 04h and 48 gives 24h.
    const int quarter = level / 16;
    return (quarter == 1 || quarter == 3 ? secondary : 0) | (quarter >= 2 ? primary : 0);
  };
  int mismatches = 0;
  for (int r = 0; r < 64; ++r)
    for (int g = 0; g < 64; ++g)
      for (int b = 0; b < 64; ++b) {
        // The three channels use separate bits, so they combine by OR: levels 48, 21, 0 give 24h |
        // 10h = 34h.
        const int expected = bits(r, 0x04, 0x20) | bits(g, 0x02, 0x10) | bits(b, 0x01, 0x08);
        const int value = sweeps::palette_register_value(static_cast<std::uint8_t>(r),
                                                         static_cast<std::uint8_t>(g),
                                                         static_cast<std::uint8_t>(b));
        // The count goes up only on a mismatch, because && stops before it otherwise. The first
        // five are reported and the rest only counted, which keeps a broken rule from printing up
        // to 262144 messages.
        if (value != expected && mismatches++ < 5)
          ADD_FAILURE() << r << " " << g << " " << b << ": " << value << " != " << expected;
      }
  EXPECT_EQ(mismatches, 0);
}

// ---- the paths of load_ramp ---------------------------------------------------------------

enum class Path { dac, registers, nothing };

struct PathCase {
  const char* name;
  pc::Adapter adapter;
  const char* driver_file;  // in the working directory
  // Whether vmode_suggest runs before vmode_start. In the cases below, the numbered entries use it
  // and AUTO does not.
  bool detect_first;
  std::int16_t entry;
  Path path;
};

class LoadRamp : public sweeps_test::VmodeModuleTestWithParam<PathCase> {};

TEST_P(LoadRamp, OneDrawThenTheCallsAndTableOfItsPath) {
  const PathCase& c = GetParam();
  // Declared before the run, so the directory with the driver file exists when the mode is set and
  // outlives the machine.
  sweeps_test::WorkingDirectory directory(c.driver_file);
  HeadlessRun run(headless_settings("", c.adapter));
  sweeps::registerbgidriver(sweeps::EGAVGA);
  if (c.detect_first) sweeps::vmode_suggest();
  ASSERT_EQ(sweeps::vmode_start(c.entry), 1);
  // The marker goes in after the mode set and just before the load, so the table comparison at the
  // end shows the work of load_ramp alone.
  sweeps_test::fill_vm_palette(untouched);
  sweeps::srand(seed_drawing(0));
  // Trace length before the load; the checks below look only at calls from this index on, leaving
  // out those of the start.
  const std::size_t first = run.trace().size();

  sweeps::load_ramp();
  EXPECT_EQ(calls_named(sweeps_test::since(run.trace(), first), "rand"),
            std::vector<std::string>{"rand = 0"});
  EXPECT_EQ(run.trace().at(first), "rand = 0") << "the draw comes first";
  const std::vector<BiosCall> calls = bios_calls(run.trace(), first);
  std::array<std::uint8_t, 768> expected_table;
  expected_table.fill(untouched);

  switch (c.path) {
    case Path::dac:
      // Two calls for each of 15 colours. This must be an ASSERT, since the loop indexes the calls
      // and a short list would be read past its end.
      ASSERT_EQ(calls.size(), 30u);
      for (int i = 1; i <= 15; ++i) {
        // Colour i owns the pair at 2i - 2 and 2i - 1, so colour 6 is calls 10 and 11. The read
        // has to come first because its answer names the DAC register to set.
        const BiosCall& read = calls[static_cast<std::size_t>(2 * i - 2)];
        const BiosCall& set = calls[static_cast<std::size_t>(2 * i - 1)];
        EXPECT_EQ(read.ax(), 0x1007) << i;
        EXPECT_EQ(read.bl(), i);
        EXPECT_EQ(set.ax(), 0x1010) << i;
        // The whole of BX is compared, so the register number must be masked to six bits and the
        // high byte must be zero.
        EXPECT_EQ(set.in[1], read.returned_bh() & 0x3F) << i;
        const auto levels = red_ramp(i);
        // Service 1010h takes red in DH, green in CH and blue in CL.
        EXPECT_EQ((std::array<std::uint8_t, 3>{set.dh(), set.ch(), set.cl()}), levels) << i;
        // The table is indexed by colour number, not by DAC register: colour 6 fills bytes 18 to
        // 20 whichever register it went to. Bytes 0 to 2 and those from 48 on keep the marker.
        std::copy(levels.begin(), levels.end(), expected_table.begin() + 3 * i);
      }
      break;
    case Path::registers:
      ASSERT_EQ(calls.size(), 15u);
      for (int i = 1; i <= 15; ++i) {
        const BiosCall& set = calls[static_cast<std::size_t>(i - 1)];
        // Service 1000h sets palette register BL to the value in BH, with no read needed
        // beforehand.
        EXPECT_EQ(set.ax(), 0x1000) << i;
        EXPECT_EQ(set.bl(), i);
        EXPECT_EQ(set.bh(), red_ramp_registers[static_cast<std::size_t>(i - 1)]) << i;
        // On this path the table holds one byte per colour at index i, not three levels, so bytes
        // 1 to 15 change.
        expected_table[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(red_ramp_registers[static_cast<std::size_t>(i - 1)]);
      }
      break;
    case Path::nothing:
      EXPECT_TRUE(calls.empty());
      break;
  }
  // All 768 bytes are compared, so a write outside the expected entries fails too; on the path
  // that does nothing, every byte must still be the marker.
  EXPECT_TRUE(std::equal(expected_table.begin(), expected_table.end(), sweeps::vm_palette));
}

using pc::Adapter;
constexpr std::int16_t AUTO = sweeps::VM_AUTO;

// The case name becomes part of the test name, so each must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, LoadRamp,
    ::testing::Values(PathCase{"vga_dac", Adapter::vga, nullptr, false, AUTO, Path::dac},
                      PathCase{"vga_dac_350_lines", Adapter::vga, nullptr, true, 4, Path::dac},
                      // The services do nothing on ega, but the calls and the table are the same.
                      PathCase{"ega_dac", Adapter::ega, nullptr, false, AUTO, Path::dac},
                      PathCase{"vga_mode0", Adapter::vga, nullptr, true, 3, Path::registers},
                      PathCase{"hercules_mode0_two_colours", Adapter::hercules, "HERC", false, AUTO,
                               Path::registers},
                      PathCase{"cga_mode0_four_colours", Adapter::cga, "CGA", true, 2,
                               Path::registers},
                      PathCase{"cga_two_colours", Adapter::cga, "CGA", false, AUTO, Path::nothing}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- what the display shows ---------------------------------------------------------------

class RampOnScreen : public sweeps_test::VmodeModuleTest {
 protected:
  // Widens six-bit DAC levels to the eight-bit levels in which the shown colours are given.
  static pc::Rgb shown_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {pc::level_8bit(r), pc::level_8bit(g), pc::level_8bit(b)};
  }
};

TEST_F(RampOnScreen, VgaShowsTheRedRampThroughTheDacRegistersThePaletteSelects) {
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  // A copy, not a reference, so that it keeps the state from before the load for the comparisons
  // below.
  const pc::ColourHardware before = run.machine.colours();
  sweeps::srand(seed_for_scheme(0));
  sweeps::load_ramp();
  const pc::ColourHardware& after = run.machine.colours();
  const pc::ShownColours shown = after.shown_colours();
  EXPECT_EQ(shown[0], before.shown_colours()[0]);
  for (std::uint8_t i = 1; i <= 15; ++i) {
    const auto levels = red_ramp(i);
    EXPECT_EQ(shown[i], shown_rgb(levels[0], levels[1], levels[2])) << int(i);
  }
  // Palette register 6 holds 14h after the mode set: colour 6 lands in DAC register 20, and
  // DAC register 6 keeps its colour.
  ASSERT_EQ(after.palette_registers[6], 0x14);
  // Colour 6 of the red ramp has level 3 * 6 + 18 = 36.
  EXPECT_EQ(after.dac[0x14], (pc::DacColour{36, 0, 0}));
  EXPECT_EQ(after.dac[6], before.dac[6]);
}

// D4h is 1101 0100 in binary; without its top two bits it is 14h, so colour 6 must still land in
// DAC register 20.
TEST_F(RampOnScreen, BitsSixAndSevenOfThePaletteRegisterAreDropped) {
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  sweeps::Registers r;
  r.ax = 0x1000;
  r.bx = 0xD406;  // palette register 6 := D4h
  sweeps::int86(0x10, &r, &r);
  sweeps::srand(seed_for_scheme(0));
  const std::size_t first = run.trace().size();
  sweeps::load_ramp();
  const std::vector<BiosCall> calls = bios_calls(run.trace(), first);
  ASSERT_EQ(calls.size(), 30u);
  // Calls 10 and 11 are colour 6's read and set. The read hands back the full D4h, which shows
  // that the masking is done by load_ramp and not by the BIOS.
  EXPECT_EQ(calls[10].returned_bh(), 0xD4);
  EXPECT_EQ(calls[11].in[1], 0x0014);
  EXPECT_EQ(run.machine.colours().dac[0x14], (pc::DacColour{36, 0, 0}));
  EXPECT_EQ(run.machine.colours().shown_colours()[6], shown_rgb(36, 0, 0));
}

TEST_F(RampOnScreen, EgaKeepsItsPowerOnColours) {
  HeadlessRun run(headless_settings("", pc::Adapter::ega));
  sweeps::registerbgidriver(sweeps::EGAVGA);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  // Taken after the mode set, so any change found below could come only from the load.
  const pc::ShownColours before = run.machine.colours().shown_colours();
  sweeps::srand(seed_for_scheme(0));
  sweeps::load_ramp();
  EXPECT_EQ(run.machine.colours().shown_colours(), before);
}

struct RegisterCase {
  int scheme;
  std::vector<int> values;  // palette register values of colours 1 to 15
};

TEST_F(RampOnScreen, ModeZeroLoadsTheRgbrgbValuesIntoThePaletteRegisters) {
  // Scheme 8 has offsets 18, 1 and 1. Colour 10 has levels 48, 31, 31 and gives 24h | 10h | 08h =
  // 3Ch; at colour 11 green and blue reach 34, the next quarter, giving 24h | 02h | 01h = 27h.
  const std::vector<RegisterCase> cases = {
      {0, red_ramp_registers},
      {8,
       {0x20, 0x20, 0x20, 0x20, 0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0x3C, 0x27, 0x27, 0x27, 0x27, 0x27}}};
  for (const RegisterCase& c : cases) {
    SCOPED_TRACE("scheme " + std::to_string(c.scheme));
    // The module's state outlasts a machine, so each case resets it before starting its own run.
    reset_vmode_module();
    HeadlessRun run;
    sweeps::registerbgidriver(sweeps::EGAVGA);
    sweeps::vmode_suggest();
    ASSERT_EQ(sweeps::vmode_start(3), 1);
    sweeps::srand(seed_for_scheme(c.scheme));
    sweeps::load_ramp();
    const auto& registers = run.machine.colours().palette_registers;
    // The load begins at colour 1, so the background register must stay 0.
    EXPECT_EQ(registers[0], 0);
    for (std::size_t i = 1; i <= 15; ++i) {
      // The table and the hardware are checked separately, since load_ramp has to update both with
      // the same value.
      EXPECT_EQ(sweeps::vm_palette[i], c.values[i - 1]) << i;
      EXPECT_EQ(registers[i], c.values[i - 1]) << i;
    }
  }
}

// ---- the scheme drawn ---------------------------------------------------------------------

struct DrawCase {
  int draw;
  std::array<int, 3> k;  // the scheme's offsets, -1 for a channel that stays off
};

TEST_F(RampOnScreen, TheDrawModuloElevenSelectsTheScheme) {
  // The cases take both ends of the remainder's range and a draw far above 11: 32767 = 11 * 2978 +
  // 9, hence scheme 9.
  const std::vector<DrawCase> cases = {{0, {18, -1, -1}},     // scheme 0, red
                                       {10, {1, 1, 18}},      // scheme 10, pale blue
                                       {32767, {1, 18, 1}}};  // scheme 9, pale green
  for (const DrawCase& c : cases) {
    SCOPED_TRACE("draw " + std::to_string(c.draw));
    reset_vmode_module();
    HeadlessRun run;
    sweeps::registerbgidriver(sweeps::EGAVGA);
    ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
    sweeps::srand(seed_drawing(c.draw));
    sweeps::load_ramp();
    // Confirms that the last draw was the one the seed was chosen for, so a wrong scheme below
    // cannot be blamed on the seed.
    EXPECT_EQ(calls_named(run.trace(), "rand").back(), "rand = " + std::to_string(c.draw));
    // With draw 10, colour 1 must hold 4, 4, 21 in bytes 3 to 5. A channel with offset -1 is 0 for
    // every colour, not 3i - 1.
    for (int i = 1; i <= 15; ++i)
      for (std::size_t channel = 0; channel < 3; ++channel)
        EXPECT_EQ(sweeps::vm_palette[3 * i + static_cast<int>(channel)],
                  c.k[channel] < 0 ? 0 : 3 * i + c.k[channel])
            << "colour " << i << " channel " << channel;
  }
}

}  // namespace
