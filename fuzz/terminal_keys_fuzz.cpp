// Fuzzes the terminal key decoder. The input's first byte chooses where the rest is cut into
// reads; the rest is what a terminal sent. Decoded read by read as it arrives, the keys must be
// those of the whole input decoded at once; every call takes no more bytes than it is given and
// at least one when nothing more follows; the codes are PC codes: an extended key is 0 and a
// scan code of the PC's key table, and no other code is 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "pc/pc_keys.h"
#include "terminal/keys.h"

namespace {

using terminal::keys::decode_key;
using terminal::keys::decode_keys;
using terminal::keys::Input;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "terminal_keys_fuzz: %s\n", what);
  std::abort();
}

void require_pc_codes(const std::vector<std::uint8_t>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] != 0) continue;
    require(i + 1 < keys.size(), "an extended key without its scan code");
    const std::uint8_t scan = keys[++i];
    require(
        std::any_of(pc::pc_key_codes.begin(), pc::pc_key_codes.end(),
                    [&](const pc::PcKeyCode& code) { return code.extended && code.code == scan; }),
        "an extended code that is not in the PC's key table");
  }
}

std::vector<std::uint8_t> decode_whole(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> keys;
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const std::size_t length = decode_key(bytes.subspan(taken), Input::complete, keys);
    require(length >= 1 && length <= bytes.size() - taken, "a complete input not taken as it is");
    taken += length;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned cuts = data[0];
  const std::span<const std::uint8_t> sent(data + 1, size - 1);
  const std::vector<std::uint8_t> whole = decode_whole(sent);
  require_pc_codes(whole);

  // The reads: lengths from 1 to 8 bytes, chosen by the first byte's bits.
  std::vector<std::uint8_t> unread, keys;
  std::size_t at = 0;
  for (unsigned step = 0; at < sent.size(); ++step) {
    const std::size_t length =
        std::min<std::size_t>(sent.size() - at, 1 + ((cuts >> (step % 6)) & 7));
    unread.insert(unread.end(), sent.begin() + static_cast<std::ptrdiff_t>(at),
                  sent.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    const std::size_t taken = decode_keys(unread, Input::more_may_follow, keys);
    require(taken <= unread.size(), "more taken than was read");
    unread.erase(unread.begin(), unread.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  require(decode_keys(unread, Input::complete, keys) == unread.size(), "the end not taken");
  require(keys == whole, "keys read as they arrived differ from the whole input's");
  return 0;
}
