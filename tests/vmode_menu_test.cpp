// The mode menu and the palette rotation. The menu runs on the headless machine with scripted
// keys and its console text is compared character for character; the rotation is checked in the
// palette table, in the video BIOS calls and in the colour hardware after each pass.
#include <gtest/gtest.h>

#include <array>

#include "pc/driver_file.h"
#include "services/driver_files.h"
#include "shared/vmode.h"
#include "tests/support/headless_run.h"
#include "tests/support/vmode_fixture.h"

namespace {

using sweeps_test::calls_named;
using sweeps_test::console;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::since;
using sweeps_test::VmodeModuleTestWithParam;
using sweeps_test::WorkingDirectory;

// ---- the menu ------------------------------------------------------------------------------

const std::string heading = "\nPlease choose a video mode, or press Q to quit.\n";
const std::string detection_failed =
    "Graphics error: Graphics hardware not detected\nPress any key to continue.";

// The six listed entries after their margin or marker.
const std::array<std::string, 6> entry_lines = {
    " C    CGA mono    640x200   2-color",  " H    Hercules    720x348   2-color",
    " O    EGA lo-res  320x200   16-color", " E    EGA hi-res  640x350   16-color",
    " M    VGA mono    640x480   2-color",  " V    VGA hi-res  640x480   16-color"};

// The list with the marker on `entry` (0: on no line).
std::string list_suggesting(int entry) {
  std::string list;
  for (int i = 1; i <= 6; ++i)
    list += (i == entry ? "\nTRY THIS ONE -->" : "\n                ") + entry_lines[i - 1];
  return list;
}

const std::string prompt = "\nYour choice: ";

std::int16_t menu_result = 0;
// The menu is called in text mode, after the drivers have been registered.
void run_menu() {
  sweeps::registerbgidriver(sweeps::EGAVGA);
  menu_result = sweeps::vmode_menu();
}

struct MenuCase {
  const char* name;
  pc::Adapter adapter;
  const char* keys;
  int marked;          // the suggested entry
  std::string answer;  // what follows the prompt on the console
  bool returns;        // graphics run and the menu returns 1; otherwise the program ends
  std::int16_t mode;   // vm_mode when the menu returns
};

class Menu : public VmodeModuleTestWithParam<MenuCase> {};

TEST_P(Menu, ConsoleTextAndOutcome) {
  const MenuCase& c = GetParam();
  WorkingDirectory directory;
  HeadlessRun run(headless_settings(c.keys, c.adapter));
  menu_result = 0;
  EXPECT_EQ(run.run(run_menu), 0);
  const std::string before_list = c.adapter == pc::Adapter::none ? detection_failed : "";
  EXPECT_EQ(console(run.trace()),
            heading + before_list + list_suggesting(c.marked) + prompt + c.answer);
  if (c.returns) {
    EXPECT_EQ(menu_result, 1);
    EXPECT_EQ(sweeps::vm_mode, c.mode);
    EXPECT_NE(run.trace().back(), "exit 0");
  } else {
    EXPECT_EQ(run.trace().back(), "exit 0");
  }
}

const std::string quit = "Quit\n\n";

INSTANTIATE_TEST_SUITE_P(
    Keys, Menu,
    ::testing::Values(
        MenuCase{"upper_case_letter", pc::Adapter::vga, "1:69", 6, "E", true, 1},
        MenuCase{"lower_case_letter_echoed_upper", pc::Adapter::vga, "1:101", 6, "E", true, 1},
        // Space is entry 0's letter, and entry 0 is never offered.
        MenuCase{"other_keys_ignored", pc::Adapter::vga, "1:120+49+32+13+118", 6, "V", true, 2},
        MenuCase{"q", pc::Adapter::vga, "1:113", 6, quit, false, 0},
        MenuCase{"Q", pc::Adapter::vga, "1:81", 6, quit, false, 0},
        MenuCase{"escape", pc::Adapter::vga, "1:27", 6, quit, false, 0},
        // No key can come on a headless machine: getch answers Escape.
        MenuCase{"no_key_at_all", pc::Adapter::vga, "", 6, quit, false, 0},
        // Cursor up is 0, 72: the 0 is ignored and 72 is "H".
        MenuCase{"extended_key_scan_code_as_letter", pc::Adapter::vga, "1:0+72", 6, "H", true, 0},
        // Page down is 0, 81: 81 is "Q".
        MenuCase{"extended_key_scan_code_as_quit", pc::Adapter::vga, "1:0+81", 6, quit, false, 0},
        MenuCase{"cga_suggests_entry1", pc::Adapter::cga, "1:27", 1, quit, false, 0},
        MenuCase{"failed_start", pc::Adapter::hercules, "1:104", 2,
                 "H Graphics System Error: Device driver file not found (HERC.BGI)\n"
                 "\nUnable to set graphics mode: Hercules    720x348   2-color\n",
                 false, 0},
        // The failed detection's key wait takes the first key; every choice then fails.
        MenuCase{"failed_detection", pc::Adapter::none, "1:32 2:118", 0,
                 "V Graphics System Error: Graphics hardware not detected\n"
                 "\nUnable to set graphics mode: VGA hi-res  640x480   16-color\n",
                 false, 0}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- the rotation --------------------------------------------------------------------------

// Starts the VGA in mode 0 (entry 3, palette registers) or in its 16-colour DAC mode.
void start_vga(bool mode0) {
  sweeps::registerbgidriver(sweeps::EGAVGA);
  sweeps::vmode_suggest();
  ASSERT_EQ(sweeps::vmode_start(mode0 ? 3 : 6), 1);
}

struct RotateCase {
  const char* name;
  bool mode0;
  std::int16_t step;
  int passes;
};

class Rotate : public VmodeModuleTestWithParam<RotateCase> {};

TEST_P(Rotate, EachPassMovesTheRegionDownByStepAndReloadsColours0To15) {
  const RotateCase& c = GetParam();
  // The key arrives at the key test after the last pass.
  HeadlessRun run(headless_settings(std::to_string(c.passes + 1) + ":32"));
  start_vga(c.mode0);
  for (int b = 0; b < 768; ++b) sweeps::vm_palette[b] = static_cast<std::uint8_t>(b % 61);
  const std::vector<std::uint8_t> before(std::begin(sweeps::vm_palette),
                                         std::end(sweeps::vm_palette));
  const std::size_t first = run.trace().size();

  sweeps::vmode_rotate(c.step);
  const std::vector<std::string> trace = since(run.trace(), first);

  // The region: bytes 0..15 in mode 0; entries 1..15 of three bytes in the DAC mode.
  const int entries = c.mode0 ? 16 : 15, entry_size = c.mode0 ? 1 : 3, base = c.mode0 ? 0 : 3;
  std::vector<std::uint8_t> expected = before;
  for (int k = 0; k < entries; ++k)
    for (int b = 0; b < entry_size; ++b)
      expected[static_cast<std::size_t>(base + k * entry_size + b)] =
          before[static_cast<std::size_t>(base + ((k + c.step * c.passes) % entries) * entry_size +
                                          b)];
  EXPECT_EQ(std::vector<std::uint8_t>(std::begin(sweeps::vm_palette), std::end(sweeps::vm_palette)),
            expected);

  EXPECT_EQ(calls_named(trace, "kbhit").size(), static_cast<std::size_t>(c.passes + 1));
  EXPECT_EQ(calls_named(trace, "malloc"),
            std::vector<std::string>{"malloc " + std::to_string(c.step * entry_size) + " = 1"});
  EXPECT_EQ(calls_named(trace, "free"), std::vector<std::string>{"free 1"});
  EXPECT_EQ(sweeps_test::bios_calls(trace).size(),
            static_cast<std::size_t>(c.passes * (c.mode0 ? 16 : 32)));

  // The display shows the table's colours 0..15 after the last pass.
  const pc::ColourHardware& hardware = run.machine.colours();
  for (std::size_t i = 0; i < 16; ++i) {
    if (c.mode0) {
      EXPECT_EQ(hardware.palette_registers[i], sweeps::vm_palette[i]) << i;
    } else {
      const pc::DacColour expected_colour{sweeps::vm_palette[3 * i], sweeps::vm_palette[3 * i + 1],
                                          sweeps::vm_palette[3 * i + 2]};
      EXPECT_EQ(hardware.dac[hardware.palette_registers[i] & 0x3F], expected_colour) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Rotate,
                         ::testing::Values(RotateCase{"mode0_step1", true, 1, 1},
                                           RotateCase{"mode0_step2", true, 2, 1},
                                           RotateCase{"mode0_step1_three_passes", true, 1, 3},
                                           RotateCase{"mode0_step16_unchanged", true, 16, 1},
                                           RotateCase{"dac_step1", false, 1, 1},
                                           RotateCase{"dac_step2", false, 2, 2},
                                           RotateCase{"dac_step15_unchanged", false, 15, 1}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(RotateModeZero, BytesZeroToFifteenByOneAndByTwo) {
  for (std::int16_t step : {std::int16_t{1}, std::int16_t{2}}) {
    sweeps_test::reset_vmode_module();
    HeadlessRun run(headless_settings("2:32"));
    start_vga(true);
    for (std::uint8_t b = 0; b < 16; ++b) sweeps::vm_palette[b] = b;
    sweeps::vmode_rotate(step);
    const std::vector<std::uint8_t> bytes(sweeps::vm_palette, sweeps::vm_palette + 16);
    const std::vector<std::uint8_t> expected =
        step == 1 ? std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}
                  : std::vector<std::uint8_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1};
    EXPECT_EQ(bytes, expected) << "step " << step;
  }
}

class RotateNothing : public sweeps_test::VmodeModuleTest {
 protected:
  static std::vector<std::uint8_t> palette() {
    return {std::begin(sweeps::vm_palette), std::end(sweeps::vm_palette)};
  }
};

TEST_F(RotateNothing, AKeyAlreadyWaitingStopsBeforeTheFirstPassAndStaysWaiting) {
  HeadlessRun run(headless_settings("1:32"));
  start_vga(false);
  const auto before = palette();
  const std::size_t first = run.trace().size();
  sweeps::vmode_rotate(1);
  const std::vector<std::string> trace = since(run.trace(), first);
  EXPECT_EQ(trace, (std::vector<std::string>{"malloc 3 = 1", "kbhit = 1", "free 1"}));
  EXPECT_EQ(palette(), before);
  EXPECT_EQ(sweeps::getch(), 32);
}

TEST_F(RotateNothing, WithoutTheTemporaryNothingIsRotatedOrReloaded) {
  HeadlessRun run(headless_settings("3:32"));
  start_vga(true);
  for (std::uint8_t b = 0; b < 16; ++b) sweeps::vm_palette[b] = b;
  const auto before = palette();
  run.machine.use_allocator([](std::size_t) -> void* { return nullptr; });
  const std::size_t first = run.trace().size();
  sweeps::vmode_rotate(1);
  const std::vector<std::string> trace = since(run.trace(), first);
  EXPECT_EQ(trace, std::vector<std::string>{"malloc 1 = 0"});
  EXPECT_EQ(palette(), before);
}

TEST_F(RotateNothing, TwoColourModeOtherThanModeZeroAllocatesNothing) {
  WorkingDirectory directory;
  ASSERT_EQ(services::write_driver_file(".", "CGA"), "");
  HeadlessRun run(headless_settings("1:32", pc::Adapter::cga));
  sweeps::registerbgidriver(sweeps::EGAVGA);
  ASSERT_EQ(sweeps::vmode_start(sweeps::VM_AUTO), 1);
  const std::size_t first = run.trace().size();
  sweeps::vmode_rotate(1);
  EXPECT_EQ(run.trace().size(), first);
}

}  // namespace
