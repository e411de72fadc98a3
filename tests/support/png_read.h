// Reading PNG files back in tests: snapshots, screenshots and captured windows.
//
//   std::optional<PngImage> image = read_png(path);   // nullopt when it is not a valid PNG
//   image->rgb_at(x, y); image->index_at(x, y);
//
// Any PNG is read as RGB, plus the palette indices when the file is paletted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/host.h"

namespace test_support {

using pc::Rgb;

struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> indices;  // one palette index per pixel; empty unless paletted
  std::vector<Rgb> palette;           // the PLTE entries; empty unless paletted
  std::vector<std::uint8_t> rgb;      // 3 bytes per pixel, row-major

  Rgb rgb_at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  std::uint8_t index_at(int x, int y) const {
    return indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)];
  }
};

std::optional<PngImage> read_png(const std::string& path);

}  // namespace test_support
