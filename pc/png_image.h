// PNG files of the screen: screenshots for people and pictures for tests to compare.
//
// write_indexed_png writes an 8-bit paletted PNG whose pixel values are the screen's colour
// numbers and whose palette holds the 16 colours they show, so a test reads back exactly what
// the screen held and a viewer sees what the monitor showed. write_rgb_png writes plain RGB.
// Both write through an OutputFile: a regular file (a symbolic link's target) is replaced only
// when the new picture is complete, a device or FIFO is written in place; on any failure they
// return false, leave nothing behind and put the system's reason in `failure` when given. read_png
// reads any PNG back as RGB, plus the palette indices when the file is paletted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/hosts.h"

namespace pc {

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

// colour_numbers holds width * height values 0..15, row-major. A value above 15 is a failure.
bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const ShownColours& colours,
                       std::string* failure = nullptr);

// rgb holds width * height * 3 bytes, row-major.
bool write_rgb_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
                   std::string* failure = nullptr);

std::optional<PngImage> read_png(const std::string& path);

}  // namespace pc
