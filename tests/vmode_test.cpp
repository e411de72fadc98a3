// The video mode module on every adapter of the machine: the screen globals and drawing colour a
// start leaves, the palette step (capture of the shown colours, or loading the palette registers
// in mode 0), the restart by entry 0, failed starts and detections with their console text,
// the entry suggested for each detected mode, and the shutdown.
#include "shared/vmode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/headless_run.h"
#include "tests/support/vmode_fixture.h"

namespace {

using sweeps_test::calls_named;
using sweeps_test::console;
using sweeps_test::fill_vm_palette;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::reset_vmode_module;
using sweeps_test::since;
using sweeps_test::VmodeModuleTestWithParam;
using sweeps_test::WorkingDirectory;

static_assert(sizeof(sweeps::vm_hotkeys) == 7, "seven choice letters, no terminator");
static_assert(sizeof(sweeps::vm_mode_names) == 7 * 32, "seven 32-character name slots");
// The table is 256 entries of 3 bytes, but the tests below see two uses of its start: 16 red,
// green, blue triples in bytes 0 to 47, or 16 plain register values in bytes 0 to 15 for mode 0.
static_assert(sizeof(sweeps::vm_palette) == 768);

// ---- vmode_start ---------------------------------------------------------------------------

struct StartCase {
  // Becomes the suffix of the generated test's name, so it must be unique within the suite and
  // hold only letters, digits and underscores.
  const char* name;
  pc::Adapter adapter;
  // The name without its extension: "CGA" stands for CGA.BGI. Null leaves the directory without a
  // driver file.
  const char* driver_file;
  bool detect_first;  // vmode_suggest() before, so vm_driver holds the detected driver
  std::int16_t entry;
  // Here result is what vmode_start returns, 1 or 0, while code is what it leaves in vm_result: 0,
  // or a negative graphics error.
  std::int16_t result, code, driver, mode, width, height, colours;
  // The highest colour number of the mode, colours - 1: 15 of 16, 3 of 4, 1 of 2. It is not
  // compared when the start fails.
  long long colour;        // drawing and fill colour after the start
  // In the rows below this is 32 for sixteen-colour modes other than mode 0, 16 for mode 0, and 0
  // for two or four colours and for failed starts.
  std::size_t bios_calls;  // video BIOS calls of the palette step
  // Compared whole, so the leading space and the final newline of an error message count too.
  const char* console;
};

class Start : public VmodeModuleTestWithParam<StartCase> {};

TEST_P(Start, GlobalsColourPaletteStepAndMessage) {
  const StartCase& c = GetParam();
  // Made before the start, because a driver that is not linked in is looked for in the working
  // directory at that moment.
  WorkingDirectory directory(c.driver_file);
  HeadlessRun run(headless_settings("", c.adapter));
  // Links the EGA and VGA driver into the program, so those adapters start with no driver file;
  // CGA and Hercules still need theirs.
  sweeps::registerbgidriver(sweeps::EGAVGA);
  // Decides whether the entry's mode is honoured: on a VGA, entry 4 gives mode 1 (640x350) after a
  // detection, but mode 2 (640x480) without one.
  if (c.detect_first) sweeps::vmode_suggest();
  // Taken after the detection, so that only the calls and messages of the start itself are
  // compared.
  const std::size_t first = run.trace().size();

  EXPECT_EQ(sweeps::vmode_start(c.entry), c.result);
  const auto trace = since(run.trace(), first);
  EXPECT_EQ(sweeps::vm_result, c.code);
  EXPECT_EQ(sweeps::vm_driver, c.driver);
  EXPECT_EQ(sweeps::vm_mode, c.mode);
  EXPECT_EQ(sweeps::vm_width, c.width);
  EXPECT_EQ(sweeps::vm_height, c.height);
  EXPECT_EQ(sweeps::vm_colors, c.colours);
  EXPECT_EQ(console(trace), c.console);
  EXPECT_EQ(calls_named(trace, "int10").size(), c.bios_calls);
  EXPECT_EQ(run.machine.graphics().open, c.result == 1);
  if (c.result == 1) {
    const std::string colour = std::to_string(c.colour);
    // Comparing the whole list proves both the argument and that the call was made exactly once;
    // the three checks after it work the same way.
    EXPECT_EQ(calls_named(trace, "setcolor"), std::vector<std::string>{"setcolor " + colour});
    // Fill style 1 is the solid fill, in the same colour as the lines.
    EXPECT_EQ(calls_named(trace, "setfillstyle"),
              std::vector<std::string>{"setfillstyle 1 " + colour});
    EXPECT_EQ(calls_named(trace, "setwritemode"), std::vector<std::string>{"setwritemode 0"});
    // The corners are inclusive, so 640x480 gives "setviewport 0 0 639 479 1"; the last 1 turns
    // clipping on.
    EXPECT_EQ(calls_named(trace, "setviewport"),
              std::vector<std::string>{"setviewport 0 0 " + std::to_string(c.width - 1) + " " +
                                       std::to_string(c.height - 1) + " 1"});
  } else {
    // A failed start must not go on to ask for the screen's size, as there is no open mode to
    // measure.
    EXPECT_TRUE(calls_named(trace, "getmaxx").empty());
  }
}

// In the rows below this entry ends in mode 2 on VGA, 1 on EGA, 4 on CGA and 0 on Hercules.
constexpr std::int16_t AUTO = sweeps::VM_AUTO;
constexpr const char* none = nullptr;  // no driver file in the working directory
using pc::Adapter;

// Entries are menu positions, not mode numbers: entries 2 and 3 both lead to mode 0, entry 4 to
// mode 1 and entry 5 to mode 5. A refused mode still stays in vm_mode, as the vga_entry5 row
// shows, while width, height and colours remain 0.
INSTANTIATE_TEST_SUITE_P(
    Adapters, Start,
    ::testing::Values(
        StartCase{"vga_auto", Adapter::vga, none, false, AUTO, 1, 0, 9, 2, 640, 480, 16, 15, 32,
                  ""},
        // Before any detection vm_driver is DETECT: the layer detects and overrides the mode.
        StartCase{"vga_entry4_undetected", Adapter::vga, none, false, 4, 1, 0, 9, 2, 640, 480, 16,
                  15, 32, ""},
        StartCase{"vga_entry4", Adapter::vga, none, true, 4, 1, 0, 9, 1, 640, 350, 16, 15, 32, ""},
        StartCase{"vga_entry3_mode0", Adapter::vga, none, true, 3, 1, 0, 9, 0, 640, 200, 16, 15, 16,
                  ""},
        StartCase{"vga_entry5", Adapter::vga, none, true, 5, 0, -10, 9, 5, 0, 0, 0, 0, 0,
                  " Graphics System Error: Invalid graphics mode for selected driver\n"},
        StartCase{"ega_auto", Adapter::ega, none, false, AUTO, 1, 0, 3, 1, 640, 350, 16, 15, 32,
                  ""},
        StartCase{"ega_entry2_mode0", Adapter::ega, none, true, 2, 1, 0, 3, 0, 640, 200, 16, 15, 16,
                  ""},
        StartCase{"cga_auto", Adapter::cga, "CGA", false, AUTO, 1, 0, 1, 4, 640, 200, 2, 1, 0, ""},
        StartCase{"cga_entry3_four_colours", Adapter::cga, "CGA", true, 3, 1, 0, 1, 0, 320, 200, 4,
                  3, 0, ""},
        StartCase{"cga_without_driver_file", Adapter::cga, none, false, AUTO, 0, -3, 1, 4, 0, 0, 0,
                  0, 0, " Graphics System Error: Device driver file not found (CGA.BGI)\n"},
        StartCase{"hercules_with_driver_file", Adapter::hercules, "HERC", false, AUTO, 1, 0, 7, 0,
                  720, 348, 2, 1, 0, ""},
        StartCase{"hercules_without_driver_file", Adapter::hercules, none, false, AUTO, 0, -3, 7, 0,
                  0, 0, 0, 0, 0,
                  " Graphics System Error: Device driver file not found (HERC.BGI)\n"},
        StartCase{"none", Adapter::none, none, false, AUTO, 0, -2, -2, 0, 0, 0, 0, 0, 0,
                  " Graphics System Error: Graphics hardware not detected\n"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

class StartPalette : public sweeps_test::VmodeModuleTest {};

TEST_F(StartPalette, SixteenColourDacModeCapturesTheShownColoursIntoTheFirst48Bytes) {
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  // DAC components run from 0 to 63, so 0xA5 (165) can never be a captured value, and each byte
  // the capture skips stays recognisable.
  fill_vm_palette(0xA5);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  // After the mode set, colours 6 and 8..15 show DAC registers other than their own numbers.
  const pc::ColourHardware& hardware = run.machine.colours();
  for (std::size_t i = 0; i < 16; ++i) {
    // A palette register selects one of 64 DAC registers, hence the mask to six bits, which also
    // keeps the index in that range.
    const pc::DacColour& shown = hardware.dac[hardware.palette_registers[i] & 0x3F];
    EXPECT_EQ(sweeps::vm_palette[3 * i], shown.red) << i;
    EXPECT_EQ(sweeps::vm_palette[3 * i + 1], shown.green) << i;
    EXPECT_EQ(sweeps::vm_palette[3 * i + 2], shown.blue) << i;
  }
  // Colour 6 shows DAC register 14h, the brown, not DAC register 6.
  EXPECT_EQ(sweeps::vm_palette[18], 42);
  // The triple of colour 6 starts at byte 3 * 6 = 18, so this is its green. Half the red gives
  // brown; a green of 42 would give dark yellow.
  EXPECT_EQ(sweeps::vm_palette[19], 21);
  EXPECT_EQ(sweeps::vm_palette[20], 0);
  EXPECT_TRUE(std::all_of(sweeps::vm_palette + 48, std::end(sweeps::vm_palette),
                          [](std::uint8_t b) { return b == 0xA5; }));
}

TEST_F(StartPalette, TwoColourModeLeavesTheTableAlone) {
  WorkingDirectory directory("CGA");
  HeadlessRun run(headless_settings("", pc::Adapter::cga));
  sweeps::registerbgidriver(sweeps::EGAVGA);
  // A filler other than zero, so that a table cleared by the start would show as well as one
  // filled with colours.
  fill_vm_palette(0x5A);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  EXPECT_TRUE(std::all_of(std::begin(sweeps::vm_palette), std::end(sweeps::vm_palette),
                          [](std::uint8_t b) { return b == 0x5A; }));
}

TEST_F(StartPalette, ModeZeroLoadsThePaletteRegistersFromTheTable) {
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  sweeps::vmode_suggest();
  // Nothing stored yet: every register gets 0 and every colour shows black.
  ASSERT_EQ(sweeps::vmode_start(3), 1);
  const pc::ShownColours black{};
  EXPECT_EQ(run.machine.colours().shown_colours(), black);
  // Sixteen different values, 63 down to 48, so a register loaded from the wrong byte shows. Each
  // byte is a whole register value here, not part of a triple.
  for (std::uint8_t i = 0; i < 16; ++i) sweeps::vm_palette[i] = static_cast<std::uint8_t>(63 - i);
  // Entry 0 keeps the driver and mode 0 of the start before, so the palette step loads the
  // registers again, now from the filled table.
  ASSERT_EQ(sweeps::vmode_start(0), 1);
  for (std::size_t i = 0; i < 16; ++i)
    EXPECT_EQ(run.machine.colours().palette_registers[i], 63 - i) << i;
  // Mode 0 only reads the table: a capture would have written on through byte 47.
  EXPECT_EQ(sweeps::vm_palette[16], 0);
}

TEST_F(StartPalette, RestartByEntryZeroClosesAndReopensTheSameDriverAndMode) {
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  sweeps::vmode_suggest();
  ASSERT_EQ(sweeps::vmode_start(4), 1);
  // Wipes what the first start captured, so the white found at the end can only come from the
  // second.
  fill_vm_palette(0);
  const std::size_t first = run.trace().size();
  ASSERT_EQ(sweeps::vmode_start(0), 1);
  const auto trace = since(run.trace(), first);
  // Stops the test here if the trace is too short for the three indexed reads that follow.
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace[0], "closegraph");
  // The trace shows the driver and mode asked for, the path, and after the equals sign the driver
  // and mode that came back.
  EXPECT_EQ(trace[1], "initgraph 9 1 \"\" = 9 1");
  EXPECT_EQ(trace[2], "graphresult = 0");
  EXPECT_EQ(calls_named(trace, "int10").size(), 32u);
  EXPECT_EQ(sweeps::vm_height, 350);
  // The capture ran again: colour 15 is white.
  EXPECT_EQ(sweeps::vm_palette[45], 63);
  EXPECT_TRUE(run.machine.graphics().open);
}

TEST_F(StartPalette, RestartWithGraphicsClosedStartsTheDetectedDriverInModeVmMode) {
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  // Detection stores the driver but leaves vm_mode at 0, so the restart opens mode 0 with 200
  // rows, not the mode whose entry was suggested.
  sweeps::vmode_suggest();
  const std::size_t first = run.trace().size();
  ASSERT_EQ(sweeps::vmode_start(0), 1);
  const auto trace = since(run.trace(), first);
  // The restart closes graphics first even when none are open.
  EXPECT_EQ(trace.at(0), "closegraph");
  EXPECT_EQ(trace.at(1), "initgraph 9 0 \"\" = 9 0");
  EXPECT_EQ(sweeps::vm_height, 200);
}

// A start that fails while graphics are open: a mode the driver lacks, or a driver whose file
// has gone from the working directory since the first start.
struct FailedStartCase {
  const char* name;
  pc::Adapter adapter;
  // The entry of the second start and the error it must leave in vm_result; the first start always
  // uses AUTO.
  std::int16_t entry, code;
  std::int16_t width, height, colours;  // from the first start, kept
};

class FailedStartWhileOpen : public VmodeModuleTestWithParam<FailedStartCase> {};

TEST_P(FailedStartWhileOpen, LeavesGraphicsClosedAndKeepsTheEarlierScreenGlobals) {
  const FailedStartCase& c = GetParam();
  WorkingDirectory directory(c.adapter == Adapter::cga ? "CGA" : none);
  HeadlessRun run(headless_settings("", c.adapter));
  sweeps::registerbgidriver(sweeps::EGAVGA);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  // Relative to the directory set up above. On the VGA row there is no such file, and remove then
  // just returns false.
  std::filesystem::remove("CGA.BGI");
  const std::size_t first = run.trace().size();

  EXPECT_EQ(sweeps::vmode_start(c.entry), 0);
  EXPECT_EQ(sweeps::vm_result, c.code);
  EXPECT_FALSE(run.machine.graphics().open);
  // Closed, not half open: the limits read 0 and a line draws nothing.
  EXPECT_EQ(pc::getmaxx(), 0);
  pc::line(0, 0, 10, 10);
  // Code -1 is the library's report that graphics are not initialised, raised by the drawing call
  // above.
  EXPECT_EQ(pc::graphresult(), -1);
  // The module makes no call of its own to close them: the failed start did.
  EXPECT_TRUE(calls_named(since(run.trace(), first), "closegraph").empty());
  // Unlike a failed first start, which leaves these at 0, the values here outlive the mode they
  // describe, so they do not tell whether graphics are open.
  EXPECT_EQ(sweeps::vm_width, c.width);
  EXPECT_EQ(sweeps::vm_height, c.height);
  EXPECT_EQ(sweeps::vm_colors, c.colours);
}

// Entry 5 asks the VGA driver for mode 5, which it refuses with -10. Entry 1 is CGA mode 4, the
// same mode that the first start opened, so only the removed file can cause the -3.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedStartWhileOpen,
    ::testing::Values(FailedStartCase{"mode_the_driver_lacks", Adapter::vga, 5, -10, 640, 480, 16},
                      FailedStartCase{"driver_file_gone", Adapter::cga, 1, -3, 640, 200, 2}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- vmode_suggest -------------------------------------------------------------------------

TEST(EntryOfMode, OnlyTheModeNumberCountsAndTheFirstEntryWins) {
  // The reverse of the entry table, searched from the front: mode 0 belongs to entries 2 and 3 and
  // yields 2. A mode that no entry has, such as 3, 6 or -1, yields 0.
  const std::vector<std::pair<std::int16_t, std::int16_t>> mode_to_entry = {
      {0, 2}, {1, 4}, {2, 6}, {3, 0}, {4, 1}, {5, 5}, {6, 0}, {7, 0}, {100, 0}, {-1, 0}, {12, 0}};
  for (const auto& [mode, entry] : mode_to_entry)
    EXPECT_EQ(sweeps::vmode_entry_of(mode), entry) << "mode " << mode;
}

struct SuggestCase {
  const char* name;
  pc::Adapter adapter;
  std::int16_t entry, driver, code;
  const char* console;
};

class Suggest : public VmodeModuleTestWithParam<SuggestCase> {};

TEST_P(Suggest, TheEntryOfTheDetectedMode) {
  const SuggestCase& c = GetParam();
  // Supplies key 32, the space, for the wait after a failed detection.
  HeadlessRun run(headless_settings("1:32", c.adapter));
  EXPECT_EQ(sweeps::vmode_suggest(), c.entry);
  EXPECT_EQ(sweeps::vm_driver, c.driver);
  EXPECT_EQ(sweeps::vm_result, c.code);
  // The detected mode is reported only through the returned entry: a VGA returns 6, the entry of
  // mode 2, yet vm_mode stays 0.
  EXPECT_EQ(sweeps::vm_mode, 0);
  EXPECT_EQ(console(run.trace()), c.console);
  // Only a failed detection waits for a key.
  const auto keys = calls_named(run.trace(), "getch");
  EXPECT_EQ(keys,
            c.code == 0 ? std::vector<std::string>{} : std::vector<std::string>{"getch = 32"});
}

// Each entry is that of the mode AUTO starts on the adapter: VGA mode 2 gives 6, EGA mode 1 gives
// 4, CGA mode 4 gives 1 and Hercules mode 0 gives 2.
INSTANTIATE_TEST_SUITE_P(Adapters, Suggest,
                         ::testing::Values(SuggestCase{"vga", Adapter::vga, 6, 9, 0, ""},
                                           SuggestCase{"ega", Adapter::ega, 4, 3, 0, ""},
                                           SuggestCase{"cga", Adapter::cga, 1, 1, 0, ""},
                                           SuggestCase{"hercules", Adapter::hercules, 2, 7, 0, ""},
                                           SuggestCase{
                                               "none", Adapter::none, 0, -2, -2,
                                               "Graphics error: Graphics hardware not detected\n"
                                               "Press any key to continue."}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(FailedDetection, EveryLaterStartFailsWithTheSameCode) {
  // The module keeps its state in globals that outlive a test, and a plain TEST has no fixture to
  // reset them.
  reset_vmode_module();
  HeadlessRun run(headless_settings("", pc::Adapter::none));
  ASSERT_EQ(sweeps::vmode_suggest(), 0);
  const std::size_t first = run.trace().size();
  // Covers a restart, a menu entry and AUTO: none of them detects afresh after the failure. The
  // casts give the list one element type, without which it could not be deduced.
  for (std::int16_t entry : {std::int16_t{0}, std::int16_t{6}, AUTO}) {
    EXPECT_EQ(sweeps::vmode_start(entry), 0) << entry;
    EXPECT_EQ(sweeps::vm_result, -2);
  }
  const std::string message = " Graphics System Error: Graphics hardware not detected\n";
  // One message for each of the three starts, in the wording of vmode_start, which differs from
  // that of vmode_suggest.
  EXPECT_EQ(console(since(run.trace(), first)), message + message + message);
}

// ---- vmode_shutdown ------------------------------------------------------------------------

// The mouse driver's hide-pointer service changes nothing, so the machine has no setting for
// whether a mouse driver is installed: the shutdown is the same either way.
TEST(Shutdown, HidesThePointerThenClosesGraphics) {
  reset_vmode_module();
  HeadlessRun run;
  sweeps::registerbgidriver(sweeps::EGAVGA);
  ASSERT_EQ(sweeps::vmode_start(AUTO), 1);
  sweeps::vmode_shutdown();
  const auto& trace = run.trace();
  // Without this, size() - 2 would wrap round to a huge index on a shorter trace.
  ASSERT_GE(trace.size(), 2u);
  // Service 2 of interrupt 33h hides the pointer. The 25 characters cover the interrupt number and
  // the first four register values; what follows is not compared.
  EXPECT_EQ(trace[trace.size() - 2].substr(0, 25), "int33 0002 0000 0000 0000");
  EXPECT_EQ(trace.back(), "closegraph");
  EXPECT_FALSE(run.machine.graphics().open);
}

}  // namespace
