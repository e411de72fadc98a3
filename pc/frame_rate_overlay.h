// The frame rate shown over the picture (SWEEPS_FPS=on, a hack's -fps), the way xscreensaver's
// own hacks show it: "FPS: 59.9" in the bottom-left corner, light text on a dark box.
//
// A host draws it over the pixels it presents, never into the emulated screen, so snapshots,
// traces and recordings stay exactly as they are. This piece knows no host: the meter counts
// the frames a host presents, the bitmap is the text as on/off pixels in a small built-in font,
// and `composite` paints it into any 32-bit pixel buffer with the host's own two pixel values.
//
//   FrameRateMeter meter;
//   if (meter.frame_presented(Clock::now())) bitmap = render_overlay_text(meter.text(), scale);
//   composite(bitmap, pixels, width, height, stride, ink, paper);   // after each conversion
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pc/host.h"

namespace pc {

// Frames presented a second, measured over the last whole second.
class FrameRateMeter {
 public:
  // A frame was presented at `now`. True when the text changed (about once a second).
  bool frame_presented(TimePoint now);
  // "FPS: 59.9"; "FPS: ..." until a whole second has been measured.
  const std::string& text() const { return text_; }

 private:
  bool started_ = false;
  TimePoint since_{};
  long frames_ = 0;
  std::string text_ = "FPS: ...";
};

// A line of text as pixels: `on[y * width + x]` is 1 where a glyph's dot is, with a border of
// one dot (times the scale) round the text for the box behind it.
struct OverlayBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> on;
};

// `text` in the built-in 5x7 font, each dot `scale` pixels wide and high (scale 1 to 8).
// Characters the font does not have are drawn as spaces.
OverlayBitmap render_overlay_text(std::string_view text, int scale);

// Paints `bitmap` into the bottom-left corner of a buffer of `width` x `height` pixels, `stride`
// pixels a row: `ink` where the text is, `paper` for the rest of its box. Clipped to the buffer.
// Returns the rectangle painted (empty when nothing fits), which the host must present anew.
Rect composite(const OverlayBitmap& bitmap, std::span<std::uint32_t> pixels, int width, int height,
               int stride, std::uint32_t ink, std::uint32_t paper);

}  // namespace pc
