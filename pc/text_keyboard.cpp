/*
 * Turns the bytes a terminal sends on standard input into PC key codes appended to the caller's
 * queue. Polling and blocking reads both enter raw mode first, then share one routine that decodes
 * a single key press. The saved settings and the raw-mode flag tie entering and restoring
 * together: after a restore, the next poll or read saves the settings and switches again.
 */
#include "pc/text_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace pc {
namespace {

// Terminal escape sequences (after ESC) and the PC scan codes of their keys.
struct EscapeKey {
  std::string_view sequence;
  std::uint8_t scan_code;
};
constexpr std::array escape_keys{
    EscapeKey{"[A", 0x48},   EscapeKey{"[B", 0x50},   EscapeKey{"[C", 0x4D},
    EscapeKey{"[D", 0x4B},   EscapeKey{"[H", 0x47},   EscapeKey{"[F", 0x4F},
    EscapeKey{"OH", 0x47},   EscapeKey{"OF", 0x4F},   EscapeKey{"[1~", 0x47},
    EscapeKey{"[4~", 0x4F},  EscapeKey{"[2~", 0x52},  EscapeKey{"[3~", 0x53},
    EscapeKey{"[5~", 0x49},  EscapeKey{"[6~", 0x51},  EscapeKey{"OP", 0x3B},
    EscapeKey{"OQ", 0x3C},   EscapeKey{"OR", 0x3D},   EscapeKey{"OS", 0x3E},
    EscapeKey{"[15~", 0x3F}, EscapeKey{"[17~", 0x40}, EscapeKey{"[18~", 0x41},
    EscapeKey{"[19~", 0x42}, EscapeKey{"[20~", 0x43}, EscapeKey{"[21~", 0x44},
    EscapeKey{"[23~", 0x85}, EscapeKey{"[24~", 0x86},
};

// Read by restore() in signal handlers too.
volatile std::sig_atomic_t raw_mode = 0;
termios saved{};

void enter_raw_mode() {
  // Settings are saved only while raw mode is off; saving again in raw mode would overwrite the
  // line-mode settings that restore() needs.
  if (raw_mode || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Set only after the switch succeeds, so restore() never applies settings that were not saved.
  raw_mode = 1;
  static bool registered = false;
  if (!registered) {
    std::atexit([] { TerminalKeyboard::restore(); });
    registered = true;
  }
}

bool byte_within(int milliseconds) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return ::poll(&fd, 1, milliseconds) > 0 && (fd.revents & POLLIN);
}

std::optional<std::uint8_t> read_byte() {
  unsigned char c = 0;
  if (::read(STDIN_FILENO, &c, 1) != 1) return std::nullopt;
  return c;
}

// Reads one key press and appends its codes; false when the terminal gave nothing.
bool read_key_into(std::deque<std::uint8_t>& keys) {
  auto first = read_byte();
  if (!first) return false;
  std::uint8_t c = *first;
  if (c == 27) {
    // A lone Escape is a key of its own; a sequence that follows at once is a cursor or
    // function key.
    std::string sequence;
    // Waits up to 25 ms for the first byte after Escape and 5 ms for each later one. Without the
    // limit a lone Escape would block until another key came.
    while (sequence.size() < 5 && byte_within(sequence.empty() ? 25 : 5)) {
      auto next = read_byte();
      if (!next) break;
      sequence += static_cast<char>(*next);
      // The size test keeps the O of "OP" from ending the sequence early, since it is a letter
      // itself. "[15~" ends at its tilde and gives 0, 0x3F.
      if (sequence.size() >= 2 && (sequence.back() == '~' || std::isalpha(sequence.back()))) break;
    }
    for (const EscapeKey& key : escape_keys) {
      if (key.sequence == sequence) {
        keys.push_back(0);
        keys.push_back(key.scan_code);
        return true;
      }
    }
    // An unknown sequence passes through unchanged after 27; for a lone Escape it is empty, so
    // only 27 is added.
    keys.push_back(27);
    for (char s : sequence) keys.push_back(static_cast<std::uint8_t>(s));
    return true;
  }
  if (c == '\n') c = 13;
  if (c == 127) c = 8;
  keys.push_back(c);
  return true;
}

}  // namespace

bool TerminalKeyboard::available() {
  return isatty(STDIN_FILENO) != 0;
}

void TerminalKeyboard::poll(std::deque<std::uint8_t>& keys) {
  if (!available()) return;
  enter_raw_mode();
  // A failed read ends the loop; at end of input the descriptor can stay readable, and the loop
  // would otherwise never finish.
  while (byte_within(0))
    if (!read_key_into(keys)) return;
}

bool TerminalKeyboard::read(std::deque<std::uint8_t>& keys) {
  if (!available()) return false;
  enter_raw_mode();
  return read_key_into(keys);
}

void TerminalKeyboard::restore() {
  if (raw_mode == 0) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  raw_mode = 0;
}

}  // namespace pc
