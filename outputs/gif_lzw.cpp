#include "outputs/gif_lzw.h"

#include <algorithm>
#include <cstring>

namespace outputs {
namespace {

constexpr unsigned largest_code = 4095;  // GIF codes have at most 12 bits
constexpr std::size_t run_slots = 4096;  // no string is longer than the codes made

// How many of the pixels from `at` (and before `last`) equal `pixel`, counting at most `most`.
std::size_t run_length(const std::uint8_t* at, const std::uint8_t* last, unsigned pixel,
                       std::size_t most) {
  const std::uint8_t* const stop = at + std::min<std::size_t>(most, last - at);
  const std::uint64_t spread = 0x0101'0101'0101'0101ULL * pixel;
  const std::uint8_t* p = at;
  for (; p + 8 <= stop; p += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, p, 8);
    if (const std::uint64_t differ = eight ^ spread; differ != 0)
      return static_cast<std::size_t>(p - at) +
             static_cast<std::size_t>(__builtin_ctzll(differ) / 8);  // bytes in memory order
  }
  while (p < stop && *p == pixel) ++p;
  return static_cast<std::size_t>(p - at);
}

}  // namespace

GifLzw::GifLzw(int code_size)
    : code_size_(code_size),
      clear_code_(1U << code_size),
      end_code_(clear_code_ + 1),
      child_(static_cast<std::size_t>(largest_code + 1) << code_size, 0),
      run_code_(run_slots * clear_code_, 0),
      longest_run_(clear_code_, 1) {
  for (unsigned pixel = 0; pixel < clear_code_; ++pixel)
    run_code_[pixel * run_slots] = static_cast<std::uint16_t>(pixel);
}

void GifLzw::reset_dictionary() {
  // Only the strings made since the last clear have children.
  std::fill(child_.begin(),
            child_.begin() + (static_cast<std::ptrdiff_t>(next_code_) << code_size_), 0);
  std::fill(longest_run_.begin(), longest_run_.end(), 1U);
  next_code_ = end_code_ + 1;
  code_bits_ = code_size_ + 1;
  code_limit_ = 1U << code_bits_;
}

void GifLzw::add_string(std::size_t key, unsigned prefix, unsigned pixel) {
  const auto code = static_cast<std::uint16_t>(next_code_++);
  child_[key] = code;
  unsigned& longest = longest_run_[pixel];
  if (prefix == run_code_[pixel * run_slots + longest - 1])
    run_code_[pixel * run_slots + longest++] = code;
}

void GifLzw::put_byte(std::uint8_t byte, std::vector<std::uint8_t>& blocks) {
  if (blocks.size() - block_start_ == 256) {  // the block is full: 255 bytes after its length
    block_start_ = blocks.size();
    blocks.push_back(0);
  }
  blocks.push_back(byte);
  ++blocks[block_start_];
}

void GifLzw::put(unsigned code, std::vector<std::uint8_t>& blocks) {
  bit_buffer_ |= static_cast<std::uint64_t>(code) << bit_count_;
  bit_count_ += code_bits_;
  while (bit_count_ >= 8) {
    put_byte(static_cast<std::uint8_t>(bit_buffer_), blocks);
    bit_buffer_ >>= 8;
    bit_count_ -= 8;
  }
  // The code that fills the current width makes the next one a bit wider, as giflib does.
  if (next_code_ >= code_limit_ && code <= largest_code) code_limit_ = 1U << ++code_bits_;
}

void GifLzw::end_blocks(std::vector<std::uint8_t>& blocks) {
  while (bit_count_ > 0) {
    put_byte(static_cast<std::uint8_t>(bit_buffer_), blocks);
    bit_buffer_ >>= 8;
    bit_count_ -= 8;
  }
  bit_count_ = 0;
  bit_buffer_ = 0;
  if (blocks[block_start_] == 0) blocks.pop_back();  // no byte followed the last length
}

void GifLzw::compress(std::span<const std::uint8_t> pixels, std::vector<std::uint8_t>& blocks) {
  block_start_ = blocks.size();
  blocks.push_back(0);
  reset_dictionary();
  put(clear_code_, blocks);
  if (pixels.empty()) {
    put(end_code_, blocks);
    end_blocks(blocks);
    return;
  }
  const std::uint8_t* next = pixels.data();
  const std::uint8_t* const last = next + pixels.size();
  const int shift = code_size_;
  unsigned current = *next++;
  // While `current` is the string of `run` pixels `run_pixel`, 0 otherwise.
  unsigned run_pixel = current;
  std::size_t run = 1;
  while (next != last) {
    if (run != 0 && *next == run_pixel) {
      // Greedy matching walks the run's strings one pixel at a time up to the longest the
      // dictionary has; go there at once. What follows is then another pixel, or one that
      // makes a string the dictionary lacks.
      const std::size_t longest = longest_run_[run_pixel];
      if (longest > run) {
        const std::size_t step = run_length(next, last, run_pixel, longest - run);
        next += step;
        run += step;
        current = run_code_[run_pixel * run_slots + run - 1];
        if (next == last) break;
      }
    }
    const unsigned pixel = *next++;
    const std::size_t key = static_cast<std::size_t>(current) << shift | pixel;
    if (const unsigned known = child_[key]; known != 0) {
      current = known;
      run = run != 0 && pixel == run_pixel ? run + 1 : 0;
      continue;
    }
    put(current, blocks);
    if (next_code_ >= largest_code) {
      put(clear_code_, blocks);
      reset_dictionary();
    } else {
      add_string(key, current, pixel);
    }
    current = pixel;
    run_pixel = pixel;
    run = 1;
  }
  put(current, blocks);
  put(end_code_, blocks);
  end_blocks(blocks);
}

}  // namespace outputs
