// The recorder's LZW compression writes exactly the bytes giflib's encoder writes for the same
// pixels, over every kind of picture a recording holds and every code size a frame may have.
#include "outputs/gif_lzw.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

int append_output(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<GifByteType>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

// giflib's data sub-blocks for `pixels` as one image `width` wide with a map of 1 << bits
// colours, without the empty block that ends them.
std::vector<std::uint8_t> giflib_blocks(const std::vector<std::uint8_t>& pixels, int width,
                                        int bits) {
  std::vector<GifByteType> blocks;
  int error = 0;
  GifFileType* gif = EGifOpen(&blocks, append_output, &error);
  std::vector<GifColorType> entries(std::size_t{1} << bits);
  ColorMapObject* map = GifMakeMapObject(1 << bits, entries.data());
  const int height = static_cast<int>(pixels.size()) / width;
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, bits, 0, map), GIF_OK);
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr), GIF_OK);
  GifFreeMapObject(map);
  blocks.clear();  // the header and descriptors
  std::vector<GifPixelType> line(pixels.begin(), pixels.end());
  EXPECT_EQ(EGifPutLine(gif, line.data(), static_cast<int>(line.size())), GIF_OK);
  const std::size_t data_end = blocks.size();
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  EXPECT_EQ(blocks.at(data_end - 1), 0);
  blocks.resize(data_end - 1);
  return blocks;
}

// Pictures as a recording's frames have them: noise, sparse lines over the transparent colour
// number, runs of every length (those cross the dictionary's clears), a lone pixel.
enum class Kind { noise, sparse, two_colours, long_runs, one_colour };

std::vector<std::uint8_t> picture(Kind kind, std::size_t size, int bits, std::mt19937& random) {
  const unsigned colours = 1U << bits;
  std::vector<std::uint8_t> pixels(size);
  unsigned run_colour = 0;
  std::size_t run_left = 0;
  for (std::uint8_t& pixel : pixels) {
    switch (kind) {
      case Kind::noise:
        pixel = static_cast<std::uint8_t>(random() % colours);
        break;
      case Kind::sparse:
        pixel = static_cast<std::uint8_t>(random() % 40 == 0 ? random() % colours : colours - 1);
        break;
      case Kind::two_colours:
        pixel = static_cast<std::uint8_t>(random() % 2);
        break;
      case Kind::long_runs:
        if (run_left == 0) {
          run_colour = static_cast<unsigned>(random() % colours);
          run_left = 1 + random() % 3000;
        }
        --run_left;
        pixel = static_cast<std::uint8_t>(run_colour);
        break;
      case Kind::one_colour:
        pixel = static_cast<std::uint8_t>(colours / 2);
        break;
    }
  }
  return pixels;
}

TEST(GifLzw, WritesTheBytesGiflibWrites) {
  struct Case {
    Kind kind;
    int width, height;
  };
  const Case cases[] = {
      {Kind::noise, 1, 1},         {Kind::noise, 640, 480},     {Kind::noise, 37, 3},
      {Kind::sparse, 640, 480},    {Kind::sparse, 200, 7},      {Kind::two_colours, 640, 100},
      {Kind::long_runs, 640, 480}, {Kind::long_runs, 720, 348}, {Kind::one_colour, 640, 480},
      {Kind::one_colour, 1, 1},    {Kind::one_colour, 90, 1},   {Kind::sparse, 1, 5000},
  };
  std::mt19937 random(7);
  for (const int bits : {2, 4, 5, 8}) {
    // One encoder for every picture, as a worker thread keeps one from frame to frame.
    outputs::GifLzw lzw(bits);
    for (const Case& c : cases) {
      const auto pixels =
          picture(c.kind, static_cast<std::size_t>(c.width) * c.height, bits, random);
      std::vector<std::uint8_t> blocks{0xAB};  // appended after what is there
      lzw.compress(pixels, blocks);
      ASSERT_EQ(blocks.front(), 0xAB);
      blocks.erase(blocks.begin());
      EXPECT_EQ(blocks, giflib_blocks(pixels, c.width, bits))
          << "bits " << bits << ", kind " << static_cast<int>(c.kind) << ", " << c.width << "x"
          << c.height;
    }
  }
}

}  // namespace
