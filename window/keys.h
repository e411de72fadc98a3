// The window's keys in PC terms: the keysym a key press means, by the core protocol's rules,
// and what the PC's keyboard makes of it (pc/pc_keys.h).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <optional>

#include "pc/pc_keys.h"

namespace window {

// The PC's named key of a keysym (Enter, the arrows, F1...), or nullopt.
std::optional<pc::PcKey> named_key(xcb_keysym_t keysym);

// The ASCII character a keysym types, or nullopt. Latin-1 keysyms are their character codes;
// the keypad's characters (with NumLock on) lie 0xFF80 above theirs.
std::optional<std::uint8_t> typed_character(xcb_keysym_t keysym);

xcb_keysym_t upper_case(xcb_keysym_t keysym);

// The keysym a key press means, by the core protocol's rules for the first group: Shift picks
// the second keysym, Lock upper-cases letters, and with NumLock on the keypad's second keysym
// (its digit) is taken unless Shift is held.
xcb_keysym_t keysym_of(xcb_key_symbols_t* symbols, xcb_keycode_t code, std::uint16_t state,
                       std::uint16_t num_lock_mask);

}  // namespace window
