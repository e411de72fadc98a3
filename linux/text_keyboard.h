// The text mode's console, which every host uses while graphics are closed: keys from the
// terminal on standard input, read without echo one key code at a time as the PC keyboard gives
// them (Enter 13, Backspace 8, cursor and function keys as 0 followed by the PC scan code), and
// text to standard output. Line mode and echo come back when the program ends or stops.
//
// A terminal that is gone (reads or writes fail with EIO) ends the run as a hang-up does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pc/host.h"

namespace linux_platform::text_keyboard {

// True when standard input is a terminal that can give keys.
bool keyboard_available();
// Appends the key codes that have arrived, without waiting: open while a terminal gives keys,
// silent when none can come.
pc::KeyState poll_keys(std::vector<std::uint8_t>& keys);
// Sleeps until `deadline` or until a key arrives, whichever comes first.
void wait_for_key(pc::TimePoint deadline);
// What a terminal says of the images it draws.
struct GraphicsAnswers {
  std::vector<int> attributes;  // its primary device attributes (4: sixel graphics)
  bool kitty_images = false;    // it answered kitty's graphics query with OK
};
// Asks the terminal which images it draws, as terminal graphics tools do: kitty's graphics
// query, then the primary device attributes (ESC [ c, which every VT100-like terminal answers
// with ESC [ ? <attributes> c), and waits at most `timeout` for the answer. nullopt when none
// came in time (a late one is dropped by the key decoding) or standard input and output are
// not both terminals. Keys that arrive meanwhile are kept for poll_keys.
std::optional<GraphicsAnswers> ask_graphics(std::chrono::milliseconds timeout);
// Writes `text` to standard output.
void write_text(std::string_view text);
// Puts the terminal back in line mode with echo.
void restore();

}  // namespace linux_platform::text_keyboard
