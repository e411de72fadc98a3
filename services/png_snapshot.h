// The snapshot writer (pc/connections.h) of every platform: the screen written as an indexed PNG
// to the path it was made for, by the PNG writer the platform has (Linux's in its module,
// Windows' linked in).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pc/connections.h"
#include "pc/host.h"

namespace services {

using WriteIndexedPng = bool (*)(const std::string& path, int width, int height,
                                 const std::uint8_t* colour_numbers,
                                 const pc::ShownColours& colours, std::string* failure);

class PngSnapshotWriter final : public pc::SnapshotWriter {
 public:
  PngSnapshotWriter(WriteIndexedPng write_png, std::string path)
      : write_png_(write_png), path_(std::move(path)) {}
  bool write(const pc::ScreenView& screen, std::string* failure) override {
    return write_png_(path_, screen.width, screen.height, screen.pixels, *screen.colours, failure);
  }

 private:
  WriteIndexedPng write_png_;
  std::string path_;
};

}  // namespace services
