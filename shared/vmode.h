// The video mode module: starts and stops graphics for the ramp-palette programs and keeps what
// they need to know about the screen in module globals (size, colour count, driver and mode, and
// a palette table of the colours the display shows).
//
// Graphics start either with automatic detection (VM_AUTO) or by an entry of the seven-entry mode
// table; vmode_suggest names the entry that matches the detected hardware. vmode_menu lets the
// user choose an entry in text mode, and vmode_rotate cycles the palette table on the display.
//
// The palette table's layout follows vm_mode: in mode 0 byte i (0..15) is EGA palette register
// i; in every other mode entry i lies at bytes 3i, 3i + 1, 3i + 2 as red, green and blue DAC
// levels (0..63).
#pragma once

#include <cstdint>

#include "shared/graphics.h"

namespace sweeps {

// The entry value for a start with the driver and mode as they stand: at program start,
// automatic detection. It lies outside the mode table and never indexes it.
constexpr std::int16_t VM_AUTO = 12;

// The mode table: three parallel tables indexed by entry 0..6. Entry 0 ("NONE") is the restart
// slot and is never offered by the menu. The table holds mode numbers only; the driver is
// whatever vm_driver holds when the entry is started.
extern const std::int16_t vm_mode_table[7];
extern const char vm_hotkeys[7];  // entry i's choice letter; no terminator
extern const char vm_mode_names[7][32];

// Module globals, all zero at program start.
extern std::int16_t vm_result;  // result of the last detection or start: 0 or an error code
extern std::int16_t vm_width;   // getmaxx() + 1
extern std::int16_t vm_height;  // getmaxy() + 1
extern std::int16_t vm_colors;  // getmaxcolor() + 1
extern std::int16_t vm_mode;    // the mode to start; the graphics layer writes the mode in force
extern std::uint8_t vm_palette[768];
extern std::int16_t vm_driver;  // DETECT until a detection or start writes the driver in force
extern Registers vm_mouse_in;   // the mouse call of vmode_shutdown
extern Registers vm_mouse_out;
extern Registers vm_regs;  // every video BIOS palette call, request and reply in place

// The entry whose mode number is `mode`, counting from 1; 0 when no entry holds it. Only mode
// numbers are compared, so mode 0 always gives entry 2, never entry 3.
std::int16_t vmode_entry_of(std::int16_t mode);

// Detects the hardware and returns the matching entry, or 0. A failed detection is reported on
// the console and waits for a key.
std::int16_t vmode_suggest();

// Starts graphics by entry 1..6, restarts them by entry 0, or starts them as the driver and mode
// stand (VM_AUTO). Returns 1 when graphics run; 0 after reporting the failure on the console.
std::int16_t vmode_start(std::int16_t entry);

// Hides the mouse pointer and closes graphics.
void vmode_shutdown();

// Shows colour i (0..15) of the palette table on the display: in mode 0 through palette register
// i, in the other modes through the DAC register that palette register i selects.
void vmode_show_colour(std::int16_t i);

// The mode menu in text mode: returns 1 once the chosen mode runs; every other outcome ends the
// program with status 0.
std::int16_t vmode_menu();

// Rotates the palette table down by `step` entries and reloads colours 0..15, pass after pass,
// until a key waits. The key is left waiting.
void vmode_rotate(std::int16_t step);

}  // namespace sweeps
