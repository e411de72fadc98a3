// The window host's connection to the X server: reaching the display named, its screens, the
// replies XCB hands over (freed with free()), and the pixel format of a visual.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "pc/host.h"

namespace window {

struct Connection {
  xcb_connection_t* connection = nullptr;
  int screen_number = 0;  // the screen the display's name gives
};

// A connection to `display_name`, or nullopt when the name is empty, the server cannot be
// reached or has not the screen named.
std::optional<Connection> connect_to_display(const std::string& display_name);

// The connection window_available() made to `display_name`, handed over once; else a new one.
std::optional<Connection> take_connection(const std::string& display_name);

xcb_screen_t* screen_numbered(xcb_connection_t* connection, int number);
xcb_screen_t* screen_with_root(xcb_connection_t* connection, xcb_window_t root);

template <typename Reply>
using ReplyPointer = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPointer<Reply> owned(Reply* reply) {
  return ReplyPointer<Reply>(reply, &std::free);
}

using Event = ReplyPointer<xcb_generic_event_t>;

// How the window's pixels are laid out in an image: bytes a pixel and a row's padding, and each
// colour number's pixel in the server's byte order.
struct PixelFormat {
  std::uint8_t depth = 24;
  int bytes_per_pixel = 4;
  int scanline_pad_bytes = 4;
  std::uint32_t red_mask = 0xFF0000, green_mask = 0xFF00, blue_mask = 0xFF;
  bool most_significant_first = false;

  std::size_t stride(int width) const {
    const std::size_t bytes = static_cast<std::size_t>(width) * bytes_per_pixel;
    const auto pad = static_cast<std::size_t>(scanline_pad_bytes);
    return (bytes + pad - 1) / pad * pad;
  }

  std::array<std::uint8_t, 4> pixel(pc::Rgb colour) const;
};

// The format of windows of `visual` and `depth` on the connection's server; nullopt for a visual
// whose pixels are not colours by themselves (a colour map's indices).
std::optional<PixelFormat> pixel_format(xcb_connection_t* connection, const xcb_screen_t& screen,
                                        xcb_visualid_t visual, std::uint8_t depth);

}  // namespace window
