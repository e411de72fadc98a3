/*
 * Turns the screen's RGBA pixels into kitty graphics commands appended to the caller's string;
 * nothing is written to the terminal here. The shown flag and the gathered rectangle decide the
 * area, whose pixels lose their alpha, are compressed, encoded and split into chunks. The pixel
 * and zlib buffers are members, so their storage is reused between frames.
 */
#include "terminal/kitty.h"

#include <glib.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "terminal/cells.h"
#include "terminal/output.h"

namespace terminal {

void KittyImage::append(std::string& out, const std::vector<std::uint8_t>& rgba, int width,
                        int height, const CellArea& cells) {
  // Edges are inclusive: a width of 640 gives columns 0 to 639.
  const pc::Rect bounds{0, 0, width - 1, height - 1};
  const bool whole = !shown_;
  const pc::Rect area = whole ? bounds : pc::intersect(changed_, bounds);
  changed_ = pc::Rect{};
  if (area.empty()) return;
  const auto area_width = static_cast<std::size_t>(area.width());
  rgb_.resize(area_width * static_cast<std::size_t>(area.height()) * 3);
  std::uint8_t* rgb = rgb_.data();
  for (int y = area.top; y <= area.bottom; ++y) {
    const std::uint8_t* source =
        rgba.data() + (static_cast<std::size_t>(y) * width + area.left) * 4;
    for (std::size_t x = 0; x < area_width; ++x, source += 4, rgb += 3) std::memcpy(rgb, source, 3);
  }
  // The worst-case size goes in as capacity; compress2 replaces it with the length used, which is
  // what gets encoded.
  uLongf packed_size = compressBound(static_cast<uLong>(rgb_.size()));
  packed_.resize(packed_size);
  if (compress2(packed_.data(), &packed_size, rgb_.data(), static_cast<uLong>(rgb_.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK)
    return;
  gchar* encoded = g_base64_encode(packed_.data(), packed_size);
  const std::string_view text(encoded);
  char control[160];
  if (whole) {
    out += kitty_delete_images;
    append_cursor_to(out, cells.top, cells.left);
    // C=1: the cursor stays where it is; q=2: the terminal answers nothing.
    std::snprintf(control, sizeof control, "a=T,i=%d,q=2,C=1,f=24,o=z,s=%d,v=%d,c=%d,r=%d",
                  image_id, width, height, cells.columns, cells.rows);
  } else {
    // Here x and y are pixels within the image, not cells, so the cursor need not move.
    std::snprintf(control, sizeof control, "a=f,i=%d,r=1,q=2,f=24,o=z,x=%d,y=%d,s=%d,v=%d",
                  image_id, area.left, area.top, area.width(), area.height());
  }
  constexpr std::size_t chunk = 4096;  // the protocol's largest piece of data
  // 10000 characters go as 4096, 4096 and 1808, only the last with m=0.
  for (std::size_t at = 0; at == 0 || at < text.size(); at += chunk) {
    const bool last = at + chunk >= text.size();
    out += "\x1b_G";
    if (at == 0) {
      out += control;
      out += ',';
    }
    out += last ? "m=0;" : "m=1;";
    out += text.substr(at, chunk);
    out += "\x1b\\";
  }
  g_free(encoded);
  shown_ = true;
}

}  // namespace terminal
