// The video mode module's tool: the only caller of the mode menu and the palette rotation. It
// lets the user choose a mode, fills the screen with 15 bands of vertical lines in the ramp
// colours 1 to 15, rotates the palette until a key is pressed, and shuts graphics down.
#include "shared/ramp_palette.h"
#include "shared/sweep.h"
#include "shared/vmode.h"
#include "tools/tools.h"

namespace sweeps {
namespace {

constexpr std::int16_t ramp_colours = 15;

void draw_bands() {
  for (std::int16_t x = 0; x < vm_width; ++x) {
    setcolor(static_cast<std::int16_t>(1 + x * ramp_colours / vm_width));
    line(x, 0, x, static_cast<std::int16_t>(vm_height - 1));
  }
}

}  // namespace

void vmode_tool() {
  seed_from_clock();
  registerbgidriver(EGAVGA);
  vmode_menu();
  clearviewport();
  load_ramp();
  draw_bands();
  vmode_rotate(1);
  getch();  // the key that ended the rotation
  vmode_shutdown();
  exit(0);
}

}  // namespace sweeps
