// Paths and values as messages show them. A message is one line, whatever a user put in a path
// or a setting: quoted() puts the text between double quotes with every byte that could end the
// line or drive the terminal written as an escape.
//
//   quoted("a\nb.gif")       "a\nb.gif"
//   quoted("\x1b[31m")       "\x1b[31m"
//   quoted("café")           "café"        (valid UTF-8 letters stay as they are)
//
// Escaped: the control characters (C0, DEL and the C1 range U+0080..U+009F, which some
// terminals obey as well), a byte that is not part of valid UTF-8 (a lone 0x9b is CSI to a
// terminal in an 8-bit mode); within quotes also the backslash and double quote themselves, so
// the quoted text reads back unambiguously.
#pragma once

#include <string>
#include <string_view>

namespace pc {

std::string quoted(std::string_view text);
// A value the user gave, for a refusal: quoted() of its first 200 bytes (cut before a character
// that would not fit whole) and, when it is longer, its length after the quotes, so that a
// refused 130 KB value is one readable line: "xxx...x"... (130000 bytes).
std::string quoted_value(std::string_view text);
inline constexpr std::size_t longest_quoted_value = 200;
// The control characters and invalid bytes escaped as above, without quotes and with backslashes
// and double quotes left as they are: for a whole message that may hold a path among other
// words (a library's error text, a message already made of quoted() parts).
std::string escaped(std::string_view text);

}  // namespace pc
