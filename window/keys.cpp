/*
 * Turns an X key press into something the PC's keyboard can deliver, in two stages and without
 * keeping any state. keysym_of first reduces a keycode and its modifier bits to one keysym;
 * named_key and typed_character then each classify a keysym, one by searching a constant table,
 * the other by numeric range.
 */
#include "window/keys.h"

#include <string_view>

// Last: the keysym names are macros.
#include <X11/keysym.h>

namespace window {
namespace {

// Evaluated only at compile time, so a name pc_key_named does not know stops the build rather than
// failing at a key press.
consteval pc::PcKey named(std::string_view name) {
  return pc::pc_key_named(name).value();
}

struct NamedKeysym {
  xcb_keysym_t keysym;
  pc::PcKey key;
};

// The X keysyms of the PC's named keys. The keypad's cursor block is what its keys are while
// NumLock is off; with NumLock on they type digits, which arrive as printable keysyms.
constexpr NamedKeysym named_keysyms[] = {
    {XK_Return, named("Enter")},
    {XK_KP_Enter, named("Enter")},
    {XK_Escape, named("Escape")},
    {XK_BackSpace, named("Backspace")},
    {XK_Tab, named("Tab")},
    {XK_ISO_Left_Tab, named("Tab")},
    {XK_F1, named("F1")},
    {XK_F2, named("F2")},
    {XK_F3, named("F3")},
    {XK_F4, named("F4")},
    {XK_F5, named("F5")},
    {XK_F6, named("F6")},
    {XK_F7, named("F7")},
    {XK_F8, named("F8")},
    {XK_F9, named("F9")},
    {XK_F10, named("F10")},
    {XK_F11, named("F11")},
    {XK_F12, named("F12")},
    {XK_Home, named("Home")},
    {XK_Up, named("ArrowUp")},
    {XK_Prior, named("PageUp")},
    {XK_Left, named("ArrowLeft")},
    {XK_Right, named("ArrowRight")},
    {XK_End, named("End")},
    {XK_Down, named("ArrowDown")},
    {XK_Next, named("PageDown")},
    {XK_Insert, named("Insert")},
    {XK_Delete, named("Delete")},
    {XK_KP_Home, named("Home")},
    {XK_KP_Up, named("ArrowUp")},
    {XK_KP_Prior, named("PageUp")},
    {XK_KP_Left, named("ArrowLeft")},
    {XK_KP_Right, named("ArrowRight")},
    {XK_KP_End, named("End")},
    {XK_KP_Down, named("ArrowDown")},
    {XK_KP_Next, named("PageDown")},
    {XK_KP_Insert, named("Insert")},
    {XK_KP_Delete, named("Delete")},
};

}  // namespace

std::optional<pc::PcKey> named_key(xcb_keysym_t keysym) {
  for (const NamedKeysym& entry : named_keysyms)
    if (entry.keysym == keysym) return entry.key;
  return std::nullopt;
}

std::optional<std::uint8_t> typed_character(xcb_keysym_t keysym) {
  // Ends at 0x7E, so an accented Latin-1 letter such as 0xE9 types nothing.
  if (keysym >= 0x20 && keysym <= 0x7E) return static_cast<std::uint8_t>(keysym);
  if (keysym == XK_KP_Space || keysym == XK_KP_Equal ||
      (keysym >= XK_KP_Multiply && keysym <= XK_KP_9))
    return static_cast<std::uint8_t>(keysym - 0xFF80);
  return std::nullopt;
}

// Changes a to z only (0x61 becomes 0x41); other keysyms come back as they are, which keysym_of
// relies on.
xcb_keysym_t upper_case(xcb_keysym_t keysym) {
  return keysym >= XK_a && keysym <= XK_z ? keysym - (XK_a - XK_A) : keysym;
}

xcb_keysym_t keysym_of(xcb_key_symbols_t* symbols, xcb_keycode_t code, std::uint16_t state,
                       std::uint16_t num_lock_mask) {
  const xcb_keysym_t first = xcb_key_symbols_get_keysym(symbols, code, 0);
  xcb_keysym_t second = xcb_key_symbols_get_keysym(symbols, code, 1);
  // A key listing one keysym still needs an answer under Shift: a lone XK_a gives XK_A, and XK_F1
  // stays XK_F1.
  if (second == XCB_NO_SYMBOL) second = upper_case(first);
  const bool shift = (state & XCB_MOD_MASK_SHIFT) != 0;
  const bool lock = (state & XCB_MOD_MASK_LOCK) != 0;
  // Comes before the ordinary Shift rule because Shift works the other way round here: a key with
  // XK_KP_Home and XK_KP_7 gives XK_KP_7, or XK_KP_Home with Shift. A num_lock_mask of 0 turns
  // this branch off.
  if ((state & num_lock_mask) != 0 && xcb_is_keypad_key(second)) return shift ? first : second;
  // Lock alone never picks the second keysym, so a key with 1 and ! still gives 1.
  if (!shift) return lock ? upper_case(first) : first;
  return lock ? upper_case(second) : second;
}

}  // namespace window
