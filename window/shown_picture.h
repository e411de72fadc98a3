// What a window shows, as the screen's colour numbers, kept to find the pixels of a new frame
// that really differ from it.
//
// The machine marks what was written, a strip per band of rows; a line drawn and erased in the
// same frame, a line drawn over one of its own colour, or the strip's pixels beside a slanted
// line are marked as well though they look as before. Sending only pixels that differ from what
// the window shows saves the conversion here and the server's copy, both paid per byte.
//
// The picture is held at four bits a pixel (the colour numbers 0..15 that a host shows), sixteen
// pixels to a 64-bit word, so a whole 640x480 screen costs 150 KiB. Byte j of a word holds pixel
// j of its sixteen in the low nibble and pixel 8 + j in the high one: a row's sixteen screen
// bytes become a word with two masks, a shift and an or, and rows compare a word at a time.
// Invariant: after each call the held picture equals the screen's colour numbers (modulo 16) at
// every pixel it compared, and every pixel where the two differed before the call lies in one of
// the rectangles handed out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pc/host.h"

namespace window {

class ShownPicture {
 public:
  // Unchanged pixels between two changed runs of a row that still join them into one run.
  static constexpr int joining_gap = 32;
  // Unchanged pixels one rectangle may cover to spare sending another: each image costs a
  // request and the server's setting up of its copy, worth about as much as this many pixels.
  static constexpr long merge_slack = 512;

  // A `width` x `height` screen whose pixels are all held as shown: `pixels` (row by row).
  void take_whole(int width, int height, const std::uint8_t* pixels);

  // Compares the screen `pixels` (of the size last taken whole) with the picture held, inside
  // `parts` (rectangles on the screen); holds the screen's pixels there as shown and appends
  // to `out` rectangles covering every pixel that differed. A pixel whose colour number is in
  // `recoloured` (bit n for colour number n, whose colour the display changed) differs too.
  // Every rectangle lies on the screen and holds at least one pixel that differed.
  void take_changes(const std::uint8_t* pixels, std::span<const pc::Rect> parts,
                    std::vector<pc::Rect>& out, std::uint16_t recoloured = 0);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  // One row's run of changed pixels, columns inclusive.
  struct Run {
    int left, right;
  };
  // A rectangle still growing downwards, with the changed pixels it holds.
  struct Growing {
    pc::Rect area;
    long changed;
    bool grew;  // in the row being joined
  };

  std::uint64_t* row_words(int y) {
    return words_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(row_words_);
  }
  void compare_row(const std::uint8_t* screen_row, int y, int left, int right,
                   std::uint16_t recoloured);
  void join_row(int y, std::vector<pc::Rect>& out);
  void finish_rows(std::vector<pc::Rect>& out);

  int width_ = 0;
  int height_ = 0;
  int row_words_ = 0;
  std::vector<std::uint64_t> words_;
  std::vector<Run> runs_;  // the row being compared
  std::vector<Growing> growing_;
  int joined_row_ = -2;  // the row growing_ was last joined with
};

}  // namespace window
