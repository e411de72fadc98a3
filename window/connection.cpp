#include "window/connection.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>
#include <utility>

#include "window/window.h"

namespace window {
namespace {

constexpr int connect_retries = 4;
constexpr std::chrono::milliseconds connect_retry_pause{25};

// Made by window_available() and kept for the window host: closing the connection of a check
// would make a server whose only client the program is reset, and the window's own connection
// would then race that reset.
struct KeptConnection {
  std::string display_name;
  Connection connection;
};
std::optional<KeptConnection> g_kept_connection;

}  // namespace

xcb_screen_t* screen_numbered(xcb_connection_t* connection, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
    if (i == number) return it.data;
  return nullptr;
}

std::optional<Connection> connect_to_display(const std::string& display_name) {
  // An empty name would have XCB read DISPLAY itself: none named is no display.
  if (display_name.empty()) return std::nullopt;
  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(display_name.c_str(), &screen_number);
  // A server that resets when its last client leaves closes a connection that arrives during the
  // reset (a program started as the one before it ends): such a connection is tried again a few
  // times, briefly, before the display counts as unreachable.
  for (int retry = 0; retry < connect_retries && xcb_connection_has_error(connection) != 0;
       ++retry) {
    xcb_disconnect(connection);
    std::this_thread::sleep_for(connect_retry_pause);
    connection = xcb_connect(display_name.c_str(), &screen_number);
  }
  // A screen the server does not have (":0.3" on a one-screen server) is no display either.
  if (xcb_connection_has_error(connection) != 0 ||
      screen_numbered(connection, screen_number) == nullptr) {
    xcb_disconnect(connection);
    return std::nullopt;
  }
  return Connection{connection, screen_number};
}

std::optional<Connection> take_connection(const std::string& display_name) {
  std::optional<KeptConnection> kept = std::exchange(g_kept_connection, std::nullopt);
  if (kept && kept->display_name == display_name) return kept->connection;
  if (kept) xcb_disconnect(kept->connection.connection);
  return connect_to_display(display_name);
}

xcb_screen_t* screen_with_root(xcb_connection_t* connection, xcb_window_t root) {
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem > 0;
       xcb_screen_next(&it))
    if (it.data->root == root) return it.data;
  return nullptr;
}

std::array<std::uint8_t, 4> PixelFormat::pixel(pc::Rgb colour) const {
  const auto channel = [](std::uint8_t value, std::uint32_t mask) -> std::uint32_t {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t most = mask >> shift;
    return ((value * most + 127) / 255) << shift;
  };
  const std::uint32_t value =
      channel(colour.r, red_mask) | channel(colour.g, green_mask) | channel(colour.b, blue_mask);
  std::array<std::uint8_t, 4> bytes{};
  for (int i = 0; i < bytes_per_pixel; ++i) {
    const int shift = 8 * (most_significant_first ? bytes_per_pixel - 1 - i : i);
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
  }
  return bytes;
}

// The format of windows of `visual` and `depth` on the connection's server; nullopt for a visual
// whose pixels are not colours by themselves (a colour map's indices).
std::optional<PixelFormat> pixel_format(xcb_connection_t* connection, const xcb_screen_t& screen,
                                        xcb_visualid_t visual, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  PixelFormat format;
  format.depth = depth;
  format.most_significant_first = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  bool found_format = false;
  for (xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0;
       xcb_format_next(&it))
    if (it.data->depth == depth) {
      format.bytes_per_pixel = it.data->bits_per_pixel / 8;
      format.scanline_pad_bytes = std::max(1, it.data->scanline_pad / 8);
      found_format = it.data->bits_per_pixel % 8 == 0 && format.bytes_per_pixel >= 1 &&
                     format.bytes_per_pixel <= 4;
    }
  if (!found_format) return std::nullopt;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0;
       xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
         xcb_visualtype_next(&v))
      if (v.data->visual_id == visual) {
        if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
            v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR)
          return std::nullopt;
        format.red_mask = v.data->red_mask;
        format.green_mask = v.data->green_mask;
        format.blue_mask = v.data->blue_mask;
        return format;
      }
  return std::nullopt;
}

bool window_available(const std::string& display_name) {
  if (!g_kept_connection || g_kept_connection->display_name != display_name) {
    if (g_kept_connection) xcb_disconnect(g_kept_connection->connection.connection);
    g_kept_connection.reset();
    if (std::optional<Connection> connection = connect_to_display(display_name))
      g_kept_connection = KeptConnection{display_name, *connection};
  }
  if (!g_kept_connection) return false;
  // A screen whose windows show no true colours (an 8-bit PseudoColor server) cannot show the
  // machine's colours: it is met as a display where no window opens, and the run falls back.
  const Connection& kept = g_kept_connection->connection;
  const xcb_screen_t* screen = screen_numbered(kept.connection, kept.screen_number);
  return pixel_format(kept.connection, *screen, screen->root_visual, screen->root_depth)
      .has_value();
}

}  // namespace window
