/*
 * Turns the bytes of standard input into PC key codes and writes text to standard output. Keys
 * pass from read_byte through read_key_into, which decodes escape sequences, into the vector given
 * to poll_keys; wait_for_key consumes nothing, so the key that woke it is left for the next
 * poll_keys. Both enter raw mode themselves, so no set-up call has to come first. That mode is the
 * state they share, tracked in endings.
 */
#include "native/text_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>

#include "native/endings.h"
#include "pc/pc_keys.h"

namespace pc::text_keyboard {
namespace {

// Terminal escape sequences (after ESC) and the PC keys they stand for.
struct EscapeKey {
  std::string_view sequence;
  PcKey key;
};
constexpr std::array escape_keys{
    EscapeKey{"[A", PcKey::up},       EscapeKey{"[B", PcKey::down},
    EscapeKey{"[C", PcKey::right},    EscapeKey{"[D", PcKey::left},
    EscapeKey{"[H", PcKey::home},     EscapeKey{"[F", PcKey::end},
    EscapeKey{"OH", PcKey::home},     EscapeKey{"OF", PcKey::end},
    EscapeKey{"[1~", PcKey::home},    EscapeKey{"[4~", PcKey::end},
    EscapeKey{"[2~", PcKey::insert},  EscapeKey{"[3~", PcKey::del},
    EscapeKey{"[5~", PcKey::page_up}, EscapeKey{"[6~", PcKey::page_down},
    EscapeKey{"OP", PcKey::f1},       EscapeKey{"OQ", PcKey::f2},
    EscapeKey{"OR", PcKey::f3},       EscapeKey{"OS", PcKey::f4},
    EscapeKey{"[15~", PcKey::f5},     EscapeKey{"[17~", PcKey::f6},
    EscapeKey{"[18~", PcKey::f7},     EscapeKey{"[19~", PcKey::f8},
    EscapeKey{"[20~", PcKey::f9},     EscapeKey{"[21~", PcKey::f10},
    EscapeKey{"[23~", PcKey::f11},    EscapeKey{"[24~", PcKey::f12},
};

// Raw keys: no line editing and no echo. The mode saved before is put back by the endings.
void enter_raw_mode() {
  // The test for a changed mode comes first, so a second call cannot save the raw mode as the one
  // to go back to. When saving fails the terminal is left as it is.
  if (endings::terminal_mode_is_changed() || !endings::save_terminal_mode()) return;
  termios raw{};
  if (tcgetattr(STDIN_FILENO, &raw) != 0) return;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Recorded before the change is made: an ending that comes between the two calls still knows
  // there is a mode to put back.
  endings::terminal_mode_changed();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) endings::restore_terminal_mode();
}

// False on a timeout, an error or an interrupting signal; 0 looks without waiting.
bool byte_within(int milliseconds) {
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  return ::poll(&fd, 1, milliseconds) > 0 && (fd.revents & POLLIN);
}

std::optional<std::uint8_t> read_byte() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    // A terminal in raw mode reads nothing only once it is gone.
    if (n == 0 || errno == EIO) endings::end_as_hang_up();
    return std::nullopt;
  }
}

// Reads one key press and appends its codes; false when the terminal gave nothing.
bool read_key_into(std::vector<std::uint8_t>& keys) {
  auto first = read_byte();
  if (!first) return false;
  std::uint8_t c = *first;
  if (c == 27) {
    // A lone Escape is a key of its own; a sequence that follows at once is a cursor or
    // function key.
    std::string sequence;
    // Up arrives as 27, '[', 'A': the first byte after Escape gets 25 ms, later ones 5 ms each. A
    // letter ends the sequence only from the second byte on, so the 'O' of "OP" does not cut F1
    // short.
    while (sequence.size() < 5 && byte_within(sequence.empty() ? 25 : 5)) {
      auto next = read_byte();
      if (!next) break;
      sequence += static_cast<char>(*next);
      if (sequence.size() >= 2 && (sequence.back() == '~' || std::isalpha(sequence.back()))) break;
    }
    for (const EscapeKey& key : escape_keys) {
      if (key.sequence == sequence) {
        const PcKeyCode& code = pc_key_code(key.key);
        if (code.extended) keys.push_back(0);
        keys.push_back(code.code);
        return true;
      }
    }
    // An unknown sequence is passed on byte by byte: 27 then 'x' gives 27, 120. A lone Escape
    // gives just 27.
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

bool keyboard_available() {
  return isatty(STDIN_FILENO) != 0;
}

KeyState poll_keys(std::vector<std::uint8_t>& keys) {
  if (!keyboard_available()) return KeyState::silent;
  enter_raw_mode();
  // Checking before each read keeps read_byte from blocking once the waiting keys are drained.
  while (byte_within(0))
    if (!read_key_into(keys)) break;
  return KeyState::open;
}

void wait_for_key(TimePoint deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return;
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  // 1.5 s left becomes 1 s and 500,000,000 ns.
  const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                         static_cast<long>(nanoseconds % 1'000'000'000)};
  if (!keyboard_available()) {
    nanosleep(&timeout, nullptr);
    return;
  }
  enter_raw_mode();
  pollfd keyboard{STDIN_FILENO, POLLIN, 0};
  // POLLHUP is reported without being asked for in the events.
  if (ppoll(&keyboard, 1, &timeout, nullptr) > 0 && (keyboard.revents & POLLHUP) != 0)
    endings::end_as_hang_up();  // the terminal's other side closed
}

void write_text(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EIO && isatty(STDOUT_FILENO) != 0) endings::end_as_hang_up();
      return;
    }
    // A write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void restore() {
  endings::restore_terminal_mode();
}

}  // namespace pc::text_keyboard
