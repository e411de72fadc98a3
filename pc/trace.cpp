/*
 * Formats calls as text lines and delivers each to whichever of three outputs are set: memory, a
 * watcher and a file. The call formatter does no work when none is set, and passes its finished
 * line to the raw writer, which does the delivery. The static helpers only build text and touch no
 * trace state.
 */
#include "pc/trace.h"

#include <cstdio>

namespace pc {

void Trace::call(std::string_view name, std::initializer_list<long long> arguments,
                 std::initializer_list<long long> results, bool has_results) {
  if (!active()) return;
  std::string line(name);
  // Appended piece by piece: " " + std::to_string(...) makes GCC 12 at -O3 warn falsely of an
  // overlapping copy (-Wrestrict) inside the string's insert.
  const auto append_number = [&line](long long value) {
    line += ' ';
    line += std::to_string(value);
  };
  for (long long a : arguments) append_number(a);
  // has_results prints a bare " =" for an empty result list; name kbhit with result 0 gives "kbhit
  // = 0".
  if (has_results || results.size() > 0) {
    line += " =";
    for (long long r : results) append_number(r);
  }
  raw(line);
}

void Trace::raw(const std::string& line) {
  if (keep_in_memory_) lines_.push_back(line);
  if (watcher_) watcher_(line);
  if (!file_) return;
  // The file stops at its first failure; it said why.
  if (!file_->write(line + "\n")) {
    // The reason is copied before the reset destroys the file object that holds it; later lines
    // still reach the other outputs.
    failure_ = file_->failure();
    file_.reset();
  }
}

std::string Trace::quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up stay positive and fit three octal digits.
  for (unsigned char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buffer[8];
          // Always three digits, so a digit that follows in the text cannot join the escape: byte
          // 1 then "2" gives \0012.
          std::snprintf(buffer, sizeof buffer, "\\%03o", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Trace::hex_words(std::initializer_list<std::uint16_t> words) {
  std::string out;
  for (std::uint16_t w : words) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", w);
    out += buffer;
  }
  return out;
}

}  // namespace pc
