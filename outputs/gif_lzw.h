// LZW compression of a GIF image's pixels, as GIF's image data holds them: the data sub-blocks (a
// length byte, then that many bytes), without the empty block that ends them.
//
// The codes are exactly those giflib's encoder writes for the same pixels - a clear code first,
// the dictionary cleared when its 4095th code would be made, codes packed from the lowest bit,
// the width raised as giflib raises it - so a file holds the same bytes whichever wrote it. The
// difference is speed: giflib looks every pixel up in a hash table, and a recording's changed
// rectangles are mostly long runs of the one transparent colour number. Here a dictionary entry
// is one load from a direct table, and a run is crossed in one step: the strings of one pixel
// repeated are kept in a list by length, so the longest one a run allows is found at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace outputs {

class GifLzw {
 public:
  // `code_size` is the image's minimum code size (the bits of its colour map, 2 to 8); every
  // pixel must be below 1 << code_size.
  explicit GifLzw(int code_size);

  // Appends the compressed `pixels` to `blocks`.
  void compress(std::span<const std::uint8_t> pixels, std::vector<std::uint8_t>& blocks);

 private:
  void reset_dictionary();
  void add_string(std::size_t key, unsigned prefix, unsigned pixel);
  void put(unsigned code, std::vector<std::uint8_t>& blocks);
  void put_byte(std::uint8_t byte, std::vector<std::uint8_t>& blocks);
  void end_blocks(std::vector<std::uint8_t>& blocks);

  int code_size_;
  unsigned clear_code_;
  unsigned end_code_;
  unsigned next_code_ = 0;
  int code_bits_ = 0;
  unsigned code_limit_ = 0;  // 1 << code_bits_
  std::uint64_t bit_buffer_ = 0;
  int bit_count_ = 0;
  std::size_t block_start_ = 0;  // where the length byte of the block being filled stands
  // The dictionary: child_[code << code_size | pixel] is the code of that string followed by the
  // pixel, or 0 for none (no string's code is 0: codes below the clear code are single pixels).
  std::vector<std::uint16_t> child_;
  // run_code_[pixel * run_slots + n] is the code of the string of n + 1 such pixels; the strings
  // of every length up to longest_run_[pixel] are in the dictionary (a string's prefixes always
  // are), none longer.
  std::vector<std::uint16_t> run_code_;
  std::vector<unsigned> longest_run_;
};

}  // namespace outputs
