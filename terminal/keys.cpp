#include "terminal/keys.h"

#include <array>
#include <optional>
#include <string_view>

#include "pc/pc_keys.h"

namespace terminal::keys {
namespace {

using pc::PcKey;
using pc::PcKeyCode;

constexpr std::uint8_t escape_byte = 0x1B;
// Longer sequences are none a key sends: what comes is dropped once this many bytes of
// parameters have come without an end.
constexpr std::size_t longest_parameters = 32;
constexpr std::size_t longest_string = 512;

// What a sequence stands for: a key of the PC's table, or a plain character (the keypad's).
struct Meaning {
  std::optional<PcKey> key;
  std::uint8_t character = 0;
};

constexpr Meaning key(PcKey k) {
  return {k, 0};
}
constexpr Meaning character(char c) {
  return {std::nullopt, static_cast<std::uint8_t>(c)};
}

struct ByFinal {
  char final;
  Meaning meaning;
};

// The final letters of ESC [ ... and ESC O ...: cursor keys, Home and End, F1 to F4; the lower
// case arrows are rxvt's Shift (ESC [) and Ctrl (ESC O) arrows.
constexpr std::array letter_keys{
    ByFinal{'A', key(PcKey::up)},    ByFinal{'B', key(PcKey::down)},
    ByFinal{'C', key(PcKey::right)}, ByFinal{'D', key(PcKey::left)},
    ByFinal{'H', key(PcKey::home)},  ByFinal{'F', key(PcKey::end)},
    ByFinal{'P', key(PcKey::f1)},    ByFinal{'Q', key(PcKey::f2)},
    ByFinal{'R', key(PcKey::f3)},    ByFinal{'S', key(PcKey::f4)},
    ByFinal{'a', key(PcKey::up)},    ByFinal{'b', key(PcKey::down)},
    ByFinal{'c', key(PcKey::right)}, ByFinal{'d', key(PcKey::left)},
};

// The keypad in application mode (ESC O <final>), each key its own character as with Num Lock.
constexpr std::array keypad_keys{
    ByFinal{'p', character('0')}, ByFinal{'q', character('1')}, ByFinal{'r', character('2')},
    ByFinal{'s', character('3')}, ByFinal{'t', character('4')}, ByFinal{'u', character('5')},
    ByFinal{'v', character('6')}, ByFinal{'w', character('7')}, ByFinal{'x', character('8')},
    ByFinal{'y', character('9')}, ByFinal{'j', character('*')}, ByFinal{'k', character('+')},
    ByFinal{'l', character(',')}, ByFinal{'m', character('-')}, ByFinal{'n', character('.')},
    ByFinal{'o', character('/')}, ByFinal{'X', character('=')}, ByFinal{'M', key(PcKey::enter)},
};

// The Linux console's F1 to F5: ESC [ [ A ... ESC [ [ E.
constexpr std::array linux_function_keys{
    ByFinal{'A', key(PcKey::f1)}, ByFinal{'B', key(PcKey::f2)}, ByFinal{'C', key(PcKey::f3)},
    ByFinal{'D', key(PcKey::f4)}, ByFinal{'E', key(PcKey::f5)},
};

// ESC [ <number> ~ (and rxvt's modified forms ending in ^, $ or @).
struct ByNumber {
  int number;
  PcKey key;
};
constexpr std::array numbered_keys{
    ByNumber{1, PcKey::home}, ByNumber{2, PcKey::insert},  ByNumber{3, PcKey::del},
    ByNumber{4, PcKey::end},  ByNumber{5, PcKey::page_up}, ByNumber{6, PcKey::page_down},
    ByNumber{7, PcKey::home}, ByNumber{8, PcKey::end},     ByNumber{11, PcKey::f1},
    ByNumber{12, PcKey::f2},  ByNumber{13, PcKey::f3},     ByNumber{14, PcKey::f4},
    ByNumber{15, PcKey::f5},  ByNumber{17, PcKey::f6},     ByNumber{18, PcKey::f7},
    ByNumber{19, PcKey::f8},  ByNumber{20, PcKey::f9},     ByNumber{21, PcKey::f10},
    ByNumber{23, PcKey::f11}, ByNumber{24, PcKey::f12},
};

template <typename Table>
std::optional<Meaning> by_final(const Table& table, std::uint8_t final) {
  for (const ByFinal& entry : table)
    if (static_cast<std::uint8_t>(entry.final) == final) return entry.meaning;
  return std::nullopt;
}

void append(const Meaning& meaning, std::vector<std::uint8_t>& keys) {
  if (!meaning.key) {
    keys.push_back(meaning.character);
    return;
  }
  const PcKeyCode& code = pc_key_code(*meaning.key);
  if (code.extended) keys.push_back(0);
  keys.push_back(code.code);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return !text.empty();
}

// A modifier parameter: the number xterm sends (2 Shift, 5 Ctrl ...), with the kitty
// protocol's ":event" after it.
bool is_modifier(std::string_view text) {
  if (text.empty() || !is_digit(text.front())) return false;
  for (char c : text)
    if (!is_digit(c) && c != ':') return false;
  return true;
}

// The number of a numbered key ("15" or "15;5"), or nullopt.
std::optional<int> key_number(std::string_view parameters) {
  const std::size_t semicolon = parameters.find(';');
  const std::string_view number = parameters.substr(0, semicolon);
  if (!all_digits(number) || number.size() > 3) return std::nullopt;
  if (semicolon != std::string_view::npos && !is_modifier(parameters.substr(semicolon + 1)))
    return std::nullopt;
  int value = 0;
  for (char c : number) value = value * 10 + (c - '0');
  return value;
}

// Parameters of a lettered key after ESC [: none, or "1;<modifier>" (xterm).
bool lettered_parameters(std::string_view parameters) {
  return parameters.empty() || (parameters.starts_with("1;") && is_modifier(parameters.substr(2)));
}

std::optional<Meaning> csi_meaning(std::string_view parameters, std::uint8_t final) {
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    const std::optional<int> number = key_number(parameters);
    if (!number) return std::nullopt;
    for (const ByNumber& entry : numbered_keys)
      if (entry.number == *number) return key(entry.key);
    return std::nullopt;
  }
  if (!lettered_parameters(parameters)) return std::nullopt;
  return by_final(letter_keys, final);
}

std::optional<Meaning> ss3_meaning(std::string_view parameters, std::uint8_t final) {
  if (!parameters.empty() && !is_modifier(parameters)) return std::nullopt;
  if (const auto letter = by_final(letter_keys, final)) return letter;
  return parameters.empty() ? by_final(keypad_keys, final) : std::nullopt;
}

// The result of reading an escape sequence: the bytes it takes (0: unfinished, more may come),
// and what it means, if anything.
struct Sequence {
  std::size_t length = 0;
  std::optional<Meaning> meaning;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// ESC [ or ESC O, then parameter bytes (0x30-0x3F), intermediate bytes (0x20-0x2F) and a final
// byte (0x40-0x7E), as ECMA-48 has it. A byte of no such kind ends the sequence before it,
// unknown; it is decoded afresh.
Sequence control_sequence(std::span<const std::uint8_t> bytes, Input input) {
  const bool csi = bytes[1] == '[';
  std::size_t at = 2;
  // The Linux console's function keys: ESC [ [ and one letter.
  if (csi && bytes.size() > 2 && bytes[2] == '[') {
    if (bytes.size() == 3) return {input == Input::complete ? 3u : 0u, std::nullopt};
    if (bytes[3] < 0x20 || bytes[3] > 0x7E) return {3, std::nullopt};
    return {4, by_final(linux_function_keys, bytes[3])};
  }
  bool intermediate = false;
  for (; at < bytes.size(); ++at) {
    const std::uint8_t c = bytes[at];
    if (c >= 0x30 && c <= 0x3F && !intermediate) {
      if (at - 2 >= longest_parameters) return {at, std::nullopt};
      continue;
    }
    // rxvt's Shift forms end in '$' (ESC [ 2 $), which is otherwise an intermediate byte.
    if (c == '$' && csi && all_digits(as_text(bytes.subspan(2, at - 2))))
      return {at + 1, csi_meaning(as_text(bytes.subspan(2, at - 2)), c)};
    if (c >= 0x20 && c <= 0x2F) {
      intermediate = true;
      if (at - 2 >= longest_parameters) return {at, std::nullopt};
      continue;
    }
    if (c < 0x40 || c > 0x7E) return {at, std::nullopt};
    const std::string_view parameters = as_text(bytes.subspan(2, at - 2));
    if (intermediate) return {at + 1, std::nullopt};
    return {at + 1, csi ? csi_meaning(parameters, c) : ss3_meaning(parameters, c)};
  }
  return {input == Input::complete ? bytes.size() : 0u, std::nullopt};
}

// ESC P (device control), ESC ] (operating system command), ESC _ (application program
// command), ESC ^ (privacy message) and ESC X (start of string): a terminal's answers to
// queries come in these, ended by ESC \ (or BEL).
bool is_string_introducer(std::uint8_t c) {
  return c == 'P' || c == ']' || c == '_' || c == '^' || c == 'X';
}

// The length of the control string at the front of `bytes`, which gives no key: up to and
// with its terminator, or up to a byte that cannot be in it (an ESC not followed by \), which
// is decoded afresh. No longer than longest_string bytes are held back waiting for the end.
std::size_t control_string(std::span<const std::uint8_t> bytes, Input input) {
  for (std::size_t at = 2; at < bytes.size(); ++at) {
    if (at - 2 == longest_string) return at;
    if (bytes[at] == 0x07) return at + 1;
    if (bytes[at] != escape_byte) continue;
    if (at + 1 == bytes.size()) break;
    return bytes[at + 1] == '\\' ? at + 2 : at;
  }
  return input == Input::complete ? bytes.size() : 0;
}

}  // namespace

std::size_t decode_key(std::span<const std::uint8_t> bytes, Input input,
                       std::vector<std::uint8_t>& keys) {
  if (bytes.empty()) return 0;
  const std::uint8_t first = bytes[0];
  if (first != escape_byte) {
    // NUL (Ctrl-Space, Ctrl-@) would read as the start of an extended key: the PC's Ctrl-2 is
    // not in its key table, so it is dropped.
    if (first == 0) return 1;
    if (first == '\n')
      append(key(PcKey::enter), keys);
    else if (first == 127)
      append(key(PcKey::backspace), keys);
    else
      keys.push_back(first);
    return 1;
  }
  if (bytes.size() == 1) {
    if (input == Input::more_may_follow) return 0;
    append(key(PcKey::escape), keys);
    return 1;
  }
  // Escape pressed twice: the first is a key of its own, the second starts anew.
  if (bytes[1] == escape_byte) {
    append(key(PcKey::escape), keys);
    return 1;
  }
  if (is_string_introducer(bytes[1])) return control_string(bytes, input);
  // ESC and one other byte is Alt with that key, which the PC's table does not have.
  if (bytes[1] != '[' && bytes[1] != 'O') return 2;
  const Sequence sequence = control_sequence(bytes, input);
  if (sequence.meaning) append(*sequence.meaning, keys);
  return sequence.length;
}

std::size_t decode_keys(std::span<const std::uint8_t> bytes, Input input,
                        std::vector<std::uint8_t>& keys) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t length = decode_key(bytes.subspan(taken), input, keys);
    if (length == 0) break;
    taken += length;
  }
  return taken;
}

}  // namespace terminal::keys
