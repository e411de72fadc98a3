// The video mode module's tables, globals, detection, start and shutdown.
#include "shared/vmode.h"

namespace sweeps {

const std::int16_t vm_mode_table[7] = {0, 4, 0, 0, 1, 5, 2};
const char vm_hotkeys[7] = {' ', 'C', 'H', 'O', 'E', 'M', 'V'};
const char vm_mode_names[7][32] = {
    "NONE",
    "CGA mono    640x200   2-color",
    "Hercules    720x348   2-color",
    "EGA lo-res  320x200   16-color",
    "EGA hi-res  640x350   16-color",
    "VGA mono    640x480   2-color",
    "VGA hi-res  640x480   16-color",
};

std::int16_t vm_result = 0;
std::int16_t vm_width = 0;
std::int16_t vm_height = 0;
std::int16_t vm_colors = 0;
std::int16_t vm_mode = 0;
std::uint8_t vm_palette[768] = {};
std::int16_t vm_driver = DETECT;
Registers vm_mouse_in;
Registers vm_mouse_out;
Registers vm_regs;

namespace {

constexpr std::int16_t first_entry = 1;
constexpr std::int16_t last_entry = 6;
constexpr std::int16_t restart_entry = 0;

constexpr std::uint16_t set_palette_register = 0x1000;
constexpr std::uint16_t read_palette_register = 0x1007;
constexpr std::uint16_t set_dac_register = 0x1010;
constexpr std::uint16_t read_dac_register = 0x1015;
constexpr std::uint16_t hide_mouse_pointer = 0x0002;
constexpr std::uint8_t dac_register_bits = 0x3F;

void video_bios() {
  int86(0x10, &vm_regs, &vm_regs);
}

// The DAC register that palette register i selects, read through the video BIOS.
std::uint16_t dac_register_of(std::int16_t i) {
  vm_regs.ax = read_palette_register;
  vm_regs.set_bl(static_cast<std::uint8_t>(i));
  video_bios();
  return vm_regs.bh() & dac_register_bits;
}

// Mode 0 loads the palette registers from the table; the other modes capture into it the colours
// the display shows for colour numbers 0 .. vm_colors - 1.
void palette_step() {
  for (std::int16_t i = 0; i < vm_colors; ++i) {
    if (vm_mode == 0) {
      vmode_show_colour(i);
      continue;
    }
    // With more than 16 colours colour i is DAC register i; with 16 a palette register selects it.
    const std::uint16_t d = vm_colors == 16 ? dac_register_of(i) : static_cast<std::uint16_t>(i);
    vm_regs.ax = read_dac_register;
    vm_regs.bx = d;
    video_bios();
    std::uint8_t* entry = &vm_palette[3 * i];
    entry[0] = vm_regs.dh();
    entry[1] = vm_regs.ch();
    entry[2] = vm_regs.cl();
  }
}

}  // namespace

std::int16_t vmode_entry_of(std::int16_t mode) {
  for (std::int16_t i = first_entry; i <= last_entry; ++i)
    if (vm_mode_table[i] == mode) return i;
  return 0;
}

std::int16_t vmode_suggest() {
  std::int16_t detected_mode = 0;
  detectgraph(&vm_driver, &detected_mode);
  vm_result = graphresult();
  if (vm_result != 0) {
    printf("Graphics error: %s\n", grapherrormsg(vm_result));
    printf("Press any key to continue.");
    getch();
    return 0;
  }
  return vmode_entry_of(detected_mode);
}

std::int16_t vmode_start(std::int16_t entry) {
  if (entry >= first_entry && entry <= last_entry) vm_mode = vm_mode_table[entry];
  // The restart keeps driver and mode; closing first is harmless when graphics are closed.
  if (entry == restart_entry) closegraph();
  initgraph(&vm_driver, &vm_mode, "");
  vm_result = graphresult();
  if (vm_result != 0) {
    printf(" Graphics System Error: %s\n", grapherrormsg(vm_result));
    return 0;
  }
  vm_colors = static_cast<std::int16_t>(getmaxcolor() + 1);
  vm_width = static_cast<std::int16_t>(getmaxx() + 1);
  vm_height = static_cast<std::int16_t>(getmaxy() + 1);
  setwritemode(COPY_PUT);
  setviewport(0, 0, static_cast<std::int16_t>(vm_width - 1),
              static_cast<std::int16_t>(vm_height - 1), 1);
  const auto colour = static_cast<std::int16_t>(15 % vm_colors);
  setcolor(colour);
  setfillstyle(1, colour);
  if (vm_colors < 16) return 1;
  palette_step();
  return 1;
}

void vmode_shutdown() {
  vm_mouse_in.ax = hide_mouse_pointer;
  int86(0x33, &vm_mouse_in, &vm_mouse_out);
  closegraph();
}

void vmode_show_colour(std::int16_t i) {
  if (vm_mode == 0) {
    vm_regs.ax = set_palette_register;
    vm_regs.set_bl(static_cast<std::uint8_t>(i));
    vm_regs.set_bh(vm_palette[i]);
    video_bios();
    return;
  }
  // The DAC register written is the one palette register i selects, not necessarily register i.
  vm_regs.bx = dac_register_of(i);
  vm_regs.ax = set_dac_register;
  const std::uint8_t* entry = &vm_palette[3 * i];
  vm_regs.set_dh(entry[0]);
  vm_regs.set_ch(entry[1]);
  vm_regs.set_cl(entry[2]);
  video_bios();
}

}  // namespace sweeps
