// PNG files of the screen: screenshots for people and pictures for tests to compare.
//
// write_indexed_png writes an 8-bit paletted PNG whose pixel values are the screen's colour
// numbers and whose palette holds the 16 colours they show, so a test reads back exactly what
// the screen held and a viewer sees what the monitor showed. It writes through an OutputFile: a
// regular file (a symbolic link's target) is replaced only when the new picture is complete, a
// device or FIFO is written in place; on any failure it returns false, leaves nothing behind and
// puts the system's reason in `failure` when given. This writer is the snapshot module
// (modules/modules.h).
#pragma once

#include <cstdint>
#include <string>

#include "pc/host.h"

namespace outputs {

// colour_numbers holds width * height values 0..15, row-major. A value above 15 is a failure.
bool write_indexed_png(const std::string& path, int width, int height,
                       const std::uint8_t* colour_numbers, const pc::ShownColours& colours,
                       std::string* failure = nullptr);

}  // namespace outputs
