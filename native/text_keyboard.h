// The text mode's console, which every host uses while graphics are closed: keys from the
// terminal on standard input, read without echo one key code at a time as the PC keyboard gives
// them (Enter 13, Backspace 8, cursor and function keys as 0 followed by the PC scan code), and
// text to standard output. Line mode and echo come back when the program ends or stops.
//
// A terminal that is gone (reads or writes fail with EIO) ends the run as a hang-up does.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pc/host.h"

namespace pc::text_keyboard {

// True when standard input is a terminal that can give keys.
bool keyboard_available();
// Appends the key codes that have arrived, without waiting: open while a terminal gives keys,
// silent when none can come.
KeyState poll_keys(std::vector<std::uint8_t>& keys);
// Sleeps until `deadline` or until a key arrives, whichever comes first.
void wait_for_key(TimePoint deadline);
// Writes `text` to standard output.
void write_text(std::string_view text);
// Puts the terminal back in line mode with echo.
void restore();

}  // namespace pc::text_keyboard
