// The PC keyboard's keys that a host must translate: what each delivers to a program, stated
// once for every host. A plain key delivers one code (its ASCII value); an extended key (cursor
// block, function keys) delivers 0 and then its scan code, as the PC's keyboard services do.
//
// Hosts name a key by `name`, the name a web browser gives it (KeyboardEvent.key), and map their
// own key identifiers (X keysyms, terminal escape sequences, Windows virtual keys) onto these
// names; the codes themselves live only here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

enum class PcKey : std::uint8_t {
  enter,
  escape,
  backspace,
  tab,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  home,
  up,
  page_up,
  left,
  right,
  end,
  down,
  page_down,
  insert,
  del,
};

struct PcKeyCode {
  PcKey key;
  std::string_view name;
  bool extended;      // delivered as 0, then `code`
  std::uint8_t code;  // the ASCII code, or the scan code of an extended key
};

inline constexpr std::array pc_key_codes{
    PcKeyCode{PcKey::enter, "Enter", false, 13},
    PcKeyCode{PcKey::escape, "Escape", false, 27},
    PcKeyCode{PcKey::backspace, "Backspace", false, 8},
    PcKeyCode{PcKey::tab, "Tab", false, 9},
    PcKeyCode{PcKey::f1, "F1", true, 0x3B},
    PcKeyCode{PcKey::f2, "F2", true, 0x3C},
    PcKeyCode{PcKey::f3, "F3", true, 0x3D},
    PcKeyCode{PcKey::f4, "F4", true, 0x3E},
    PcKeyCode{PcKey::f5, "F5", true, 0x3F},
    PcKeyCode{PcKey::f6, "F6", true, 0x40},
    PcKeyCode{PcKey::f7, "F7", true, 0x41},
    PcKeyCode{PcKey::f8, "F8", true, 0x42},
    PcKeyCode{PcKey::f9, "F9", true, 0x43},
    PcKeyCode{PcKey::f10, "F10", true, 0x44},
    PcKeyCode{PcKey::f11, "F11", true, 0x85},
    PcKeyCode{PcKey::f12, "F12", true, 0x86},
    PcKeyCode{PcKey::home, "Home", true, 0x47},
    PcKeyCode{PcKey::up, "ArrowUp", true, 0x48},
    PcKeyCode{PcKey::page_up, "PageUp", true, 0x49},
    PcKeyCode{PcKey::left, "ArrowLeft", true, 0x4B},
    PcKeyCode{PcKey::right, "ArrowRight", true, 0x4D},
    PcKeyCode{PcKey::end, "End", true, 0x4F},
    PcKeyCode{PcKey::down, "ArrowDown", true, 0x50},
    PcKeyCode{PcKey::page_down, "PageDown", true, 0x51},
    PcKeyCode{PcKey::insert, "Insert", true, 0x52},
    PcKeyCode{PcKey::del, "Delete", true, 0x53},
};

constexpr const PcKeyCode& pc_key_code(PcKey key) {
  return pc_key_codes[static_cast<std::size_t>(key)];
}

constexpr std::optional<PcKey> pc_key_named(std::string_view name) {
  for (const PcKeyCode& entry : pc_key_codes)
    if (entry.name == name) return entry.key;
  return std::nullopt;
}

// The table is indexed by the enum: each entry stands at its own key's place.
constexpr bool pc_key_codes_in_order() {
  for (std::size_t i = 0; i < pc_key_codes.size(); ++i)
    if (static_cast<std::size_t>(pc_key_codes[i].key) != i) return false;
  return true;
}
static_assert(pc_key_codes_in_order());

}  // namespace pc
