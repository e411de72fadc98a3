// PNG files of the screen: screenshots for people and pictures for tests to compare.
//
// write_indexed_png writes an 8-bit paletted PNG whose pixel values are the screen's colour
// numbers and whose palette holds the 16 colours they show, so a test reads back exactly what
// the screen held and a viewer sees what the monitor showed. write_rgb_png writes plain RGB.
// Both write through an OutputFile: a regular file (a symbolic link's target) is replaced only
// when the new picture is complete, a device or FIFO is written in place; on any failure they
// return false, leave nothing behind and put the system's reason in `failure` when given. This
// writer is the snapshot module (modules/modules.h).
#pragma once

#include <cstdint>
#include <string>

#include "native/hosts.h"

namespace pc {

// colour_numbers holds width * height values 0..15, row-major. A value above 15 is a failure.
bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const ShownColours& colours,
                       std::string* failure = nullptr);

// rgb holds width * height * 3 bytes, row-major.
bool write_rgb_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
                   std::string* failure = nullptr);

}  // namespace pc
