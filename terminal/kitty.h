// Kitty's graphics: the picture kept by the terminal as one image of the screen's own size,
// scaled by the terminal to the cells it fills. The first frame (and any after the screen was
// cleared) sends it whole; later ones send only the rectangle that changed, written over the
// image's one frame. Each goes as RGB compressed with zlib and base64 in the protocol's chunks.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/host.h"
#include "terminal/fitting.h"

namespace terminal {

class KittyImage {
 public:
  // The terminal no longer shows the image (it was cleared): the next one is sent whole.
  void forget() { shown_ = false; }
  // The screen's pixels in `area` changed.
  void note_changed(const pc::Rect& area) { changed_ = pc::unite(changed_, area); }
  // Appends the image, or what changed of it, from `rgba`, the screen of `width` x `height` pixels
  // in RGBA, shown in `cells`.
  void append(std::string& out, const std::vector<std::uint8_t>& rgba, int width, int height,
              const CellArea& cells);

 private:
  static constexpr int image_id = 1;
  bool shown_ = false;
  pc::Rect changed_;
  std::vector<std::uint8_t> rgb_;
  std::vector<Bytef> packed_;
};

}  // namespace terminal
