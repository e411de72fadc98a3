// PNG files: what is written reads back exactly, and a failed write leaves nothing behind.
#include "outputs/png_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "tests/support/files.h"
#include "tests/support/png_read.h"

namespace {

namespace fs = std::filesystem;
using pc::Rgb;
using pc::ShownColours;

// Distinct colours in every channel, so a swapped channel or entry shows.
ShownColours test_colours() {
  ShownColours colours;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto n = static_cast<std::uint8_t>(i);
    // For entries 0 to 15 the three formulas stay within a byte: red runs from 3 to 243, green
    // from 250 down to 115, blue from 0 to 225. Entry 5, for example, is {83, 205, 25}.
    colours[i] = {static_cast<std::uint8_t>(n * 16 + 3), static_cast<std::uint8_t>(250 - n * 9),
                  static_cast<std::uint8_t>(n * n)};
  }
  return colours;
}

// Every colour number in an order that no row or column repeats.
std::vector<std::uint8_t> test_numbers(int width, int height) {
  std::vector<std::uint8_t> numbers;
  // The numbers go in row by row, so pixel (x, y) sits at y * width + x, the index the tests use
  // to look it up. Since 7 and 16 share no factor, 16 neighbouring pixels of a row carry all 16
  // numbers: row 0 begins 0, 7, 14, 5 and row 1 begins 3, 10, 1, 8.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      numbers.push_back(static_cast<std::uint8_t>((x * 7 + y * 3) % 16));
  return numbers;
}

// A file that cannot be opened gives an empty vector, not an error, so a caller checks the size
// before it indexes.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fixture object of its own and with it a fresh directory, which is why entries()
// can be compared with an exact set of names.
class PngFileTest : public ::testing::Test {
 protected:
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  test_support::TemporaryDirectory scratch_;
  // Members are initialised in the order they are declared, so scratch_ has to stay above this
  // reference, which is bound to its path.
  const fs::path& dir_ = scratch_.path();
};

TEST_F(PngFileTest, IndexedImageKeepsColourNumbersAndPalette) {
  const int width = 37, height = 23;  // odd sizes: rows are not padded to a nice width
  const std::vector<std::uint8_t> numbers = test_numbers(width, height);
  const ShownColours colours = test_colours();
  const fs::path path = dir_ / "picture.png";

  ASSERT_TRUE(outputs::write_indexed_png(path, width, height, numbers.data(), colours));
  const std::optional<test_support::PngImage> image = test_support::read_png(path);

  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, width);
  EXPECT_EQ(image->height, height);
  EXPECT_EQ(image->indices, numbers);
  EXPECT_EQ(image->palette, std::vector<Rgb>(colours.begin(), colours.end()));
  // Comparing the indices and the palette apart does not show that the reader joins them
  // correctly; this looks each pixel up through both.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(image->rgb_at(x, y), colours[numbers[static_cast<std::size_t>(y * width + x)]])
          << "at " << x << "," << y;
  // IHDR: bit depth 8, colour type 3 (paletted), as other tools expect of a screenshot.
  const std::vector<std::uint8_t> bytes = file_bytes(path);
  // A PNG begins with 8 signature bytes, then the IHDR chunk's length and type (4 each), then
  // width and height (4 each). That makes 24, so the bit depth is byte 24 and the colour type byte
  // 25.
  ASSERT_GT(bytes.size(), 26u);
  EXPECT_EQ(bytes[24], 8);
  EXPECT_EQ(bytes[25], 3);
  EXPECT_EQ(entries(), std::set<std::string>{"picture.png"}) << "a temporary file was left";
}

TEST_F(PngFileTest, RewritingAPathReplacesTheWholeFile) {
  const fs::path path = dir_ / "again.png";
  const std::vector<std::uint8_t> big = test_numbers(200, 100);
  // Parentheses, not braces: six pixels of colour number 9 for the 3 by 2 image, where braces
  // would give the two numbers 6 and 9.
  const std::vector<std::uint8_t> small(6, 9);
  ASSERT_TRUE(outputs::write_indexed_png(path, 200, 100, big.data(), test_colours()));
  ASSERT_TRUE(outputs::write_indexed_png(path, 3, 2, small.data(), test_colours()));

  const std::optional<test_support::PngImage> image = test_support::read_png(path);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->indices, small);
  EXPECT_EQ(entries(), std::set<std::string>{"again.png"});
}

// The name becomes the last part of the test's name, so it must be unique in the list and hold
// only letters, digits and underscores.
struct FailingWrite {
  const char* name;
  // Prepares the directory and attempts the write; returns what the writer returned.
  std::function<bool(const fs::path& dir)> attempt;
};

class PngWriteFailureTest : public PngFileTest,
                            public ::testing::WithParamInterface<FailingWrite> {};

TEST_P(PngWriteFailureTest, ReturnsFalseAndLeavesNoFile) {
  EXPECT_FALSE(GetParam().attempt(dir_));
  // Only what the case prepared itself may be there: a directory named like the target.
  std::set<std::string> left = entries();
  // Erasing a name that is not in the set does nothing, so the cases that make no directory need
  // no branch here.
  left.erase("taken.png");
  // The streamed part is evaluated only when the expectation fails, so begin() is dereferenced
  // only on a set that has an entry.
  EXPECT_TRUE(left.empty()) << "left behind: " << *left.begin();
  if (fs::exists(dir_ / "taken.png")) {
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.png"));
    // The directory must come through untouched: neither replaced by a file nor used to hold one.
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.png"));
  }
}

// One number for each pixel of the 2 by 2 images below. The lambdas can use it without a capture
// because it has static storage.
const std::vector<std::uint8_t> four_pixels(4, 1);

INSTANTIATE_TEST_SUITE_P(
    Cases, PngWriteFailureTest,
    ::testing::Values(FailingWrite{"MissingDirectory",
                                   [](const fs::path& dir) {
                                     // The parent folder is never made. A writer that created it
                                     // would be caught as well, since entries() would then list
                                     // it.
                                     return outputs::write_indexed_png(
                                         dir / "no-such-dir" / "x.png", 2, 2, four_pixels.data(),
                                         test_colours());
                                   }},
                      FailingWrite{"TargetIsADirectory",
                                   [](const fs::path& dir) {
                                     fs::create_directory(dir / "taken.png");
                                     return outputs::write_indexed_png(dir / "taken.png", 2, 2,
                                                                       four_pixels.data(),
                                                                       test_colours());
                                   }},
                      FailingWrite{"ColourNumberPastThePalette",
                                   [](const fs::path& dir) {
                                     // 15 is the last number the palette holds and 16 the first
                                     // beyond it. The bad number is neither first nor last, so
                                     // looking at one end of the pixels would miss it.
                                     const std::vector<std::uint8_t> numbers{0, 15, 16, 3};
                                     return outputs::write_indexed_png(
                                         dir / "x.png", 2, 2, numbers.data(), test_colours());
                                   }},
                      FailingWrite{"ZeroWidth",
                                   [](const fs::path& dir) {
                                     // Height, pixels and colours are all usable, so the zero
                                     // width alone has to cause the refusal.
                                     return outputs::write_indexed_png(
                                         dir / "x.png", 0, 2, four_pixels.data(), test_colours());
                                   }},
                      FailingWrite{"NoPixels",
                                   [](const fs::path& dir) {
                                     return outputs::write_indexed_png(dir / "x.png", 2, 2, nullptr,
                                                                       test_colours());
                                   }}),
    [](const ::testing::TestParamInfo<FailingWrite>& param_info) { return param_info.param.name; });

struct FailingRead {
  const char* name;
  // Writes the file to read; returns its path.
  std::function<fs::path(const fs::path& dir)> prepare;
};

class PngReadFailureTest : public PngFileTest, public ::testing::WithParamInterface<FailingRead> {};

TEST_P(PngReadFailureTest, ReturnsNothing) {
  EXPECT_FALSE(test_support::read_png(GetParam().prepare(dir_)).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngReadFailureTest,
    ::testing::Values(FailingRead{"MissingFile",
                                  [](const fs::path& dir) { return dir / "absent.png"; }},
                      FailingRead{"NotAPng",
                                  [](const fs::path& dir) {
                                    // The stream is a temporary that is destroyed at the end of
                                    // this statement, which flushes and closes the file before its
                                    // path is handed to the reader.
                                    std::ofstream(dir / "text.png")
                                        << "just some text, long enough to read";
                                    return dir / "text.png";
                                  }},
                      FailingRead{"Truncated",
                                  [](const fs::path& dir) {
                                    const std::vector<std::uint8_t> numbers = test_numbers(64, 64);
                                    const fs::path path = dir / "cut.png";
                                    // EXPECT rather than ASSERT, because a failing ASSERT returns
                                    // without a value and this lambda must return a path.
                                    EXPECT_TRUE(outputs::write_indexed_png(
                                        path, 64, 64, numbers.data(), test_colours()));
                                    // Cutting at half the size keeps the signature and header, so
                                    // the file still begins like a PNG, but its closing chunk is
                                    // gone.
                                    fs::resize_file(path, fs::file_size(path) / 2);
                                    return path;
                                  }}),
    [](const ::testing::TestParamInfo<FailingRead>& param_info) { return param_info.param.name; });

}  // namespace
