// The text-mode keyboard: the terminal on standard input, read without echo, one key code at a
// time as the PC keyboard gives them (Enter 13, Backspace 8, cursor and function keys as 0
// followed by the PC scan code). Line mode and echo come back when the program ends.
#pragma once

#include <cstdint>
#include <deque>

namespace pc {

class TerminalKeyboard {
 public:
  // True when standard input is a terminal that can give keys.
  static bool available();
  // Key codes that have arrived, without waiting.
  static void poll(std::deque<std::uint8_t>& keys);
  // Waits for the next key press and appends its codes; false when the terminal can give no more.
  static bool read(std::deque<std::uint8_t>& keys);
  // Puts the terminal back in line mode with echo (also done at exit). Async-signal-safe.
  static void restore();
};

}  // namespace pc
