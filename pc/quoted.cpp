// Quoting for messages: see quoted.h.
#include "pc/quoted.h"

#include <cstdint>

namespace pc {
namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
  constexpr char hex_digits[] = "0123456789abcdef";
  out += "\\x";
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 0xF];
}

// The length of the valid UTF-8 sequence of a printable character at the start of `text`, or 0
// when its first byte is to be escaped (a control character, part of an invalid sequence).
std::size_t printable_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return (lead >= 0x20 && lead != 0x7F) ? 1 : 0;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates, code points past Unicode and the C1 controls are escaped.
  constexpr std::uint32_t smallest_of_length[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest_of_length[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF ||
      code < 0xA0)
    return 0;
  return length;
}

// `text` with its control characters and invalid bytes escaped, and, when `quoting`, its
// backslashes and double quotes too.
std::string escape(std::string_view text, bool quoting) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const unsigned char lead = static_cast<unsigned char>(text.front());
    std::size_t length = 1;
    switch (lead) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += quoting ? "\\\\" : "\\";
        break;
      case '"':
        out += quoting ? "\\\"" : "\"";
        break;
      default:
        length = printable_sequence(text);
        if (length == 0) {
          append_hex_escape(out, lead);
          length = 1;
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  return '"' + escape(text, true) + '"';
}

std::string escaped(std::string_view text) {
  return escape(text, false);
}

std::string quoted_value(std::string_view text) {
  if (text.size() <= longest_quoted_value) return quoted(text);
  std::size_t cut = longest_quoted_value;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return quoted(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace pc
