// Terminal key decoding: the bytes a terminal sends for key presses turned into the codes the
// PC keyboard gives (pc/pc_keys.h), as a pure function over bytes.
//
// A plain byte is its own key (line feed is Enter, DEL is Backspace; NUL, which would read as
// an extended key's first code, gives nothing). An escape sequence is a
// cursor, editing, function or keypad key in any form terminals send: normal and application
// cursor keys (ESC [ A, ESC O A), the modified forms (ESC [ 1 ; 5 A, ESC [ 15 ; 2 ~, ESC O 2 P),
// rxvt's and the Linux console's forms, and the keypad in application mode (ESC O p ... ESC O y
// and the operators, as the keys' own characters with Num Lock on). A modified key gives the
// plain key's code. Any other complete sequence (one not known, a terminal's answer to a query,
// Alt with a key, a control string such as ESC _ ... ESC \) gives nothing: it is never taken for an
// Escape key press. A lone ESC, with nothing after it, is the Escape key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace terminal::keys {

// Whether more bytes may still come right after `bytes` (they are read as they arrive), or the
// terminal has sent nothing more for a while, so an unfinished sequence is all there is.
enum class Input { more_may_follow, complete };

// Decodes the key press at the front of `bytes` and appends its codes to `keys`. Returns the
// number of bytes it took: at least one, unless `bytes` is empty or is the unfinished start of
// an escape sequence and more may follow (then 0, and nothing is appended).
std::size_t decode_key(std::span<const std::uint8_t> bytes, Input input,
                       std::vector<std::uint8_t>& keys);

// Decodes every key press at the front of `bytes`; returns the bytes taken (what is left is the
// unfinished start of a sequence, only when more may follow).
std::size_t decode_keys(std::span<const std::uint8_t> bytes, Input input,
                        std::vector<std::uint8_t>& keys);

}  // namespace terminal::keys
