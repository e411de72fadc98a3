// The least a window animation can cost at a frame rate: a bare XCB client that, once a frame,
// sleeps until the frame is due, reads what the server sent and sends one 4x4 image, in a
// 640x480 window of its own. bench/idle_cpu measures it like a program, so that the figures of
// the window host can be read against what any client showing frames at that rate pays for its
// wakeups and the server's (the two that every frame costs), apart from drawing anything.
//
// Usage: window_floor [FRAMES_PER_SECOND]     (by default the machine's frame rate setting as a
//                                              window has it, SWEEPS_FRAME_RATE or its default)
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "pc/settings.h"

int main(int argc, char** argv) {
  const double rate =
      argc > 1 ? std::atof(argv[1]) : pc::frame_rate(pc::settings_for_host(), pc::Display::window);
  if (rate <= 0) {
    std::fprintf(stderr, "window_floor: the frame rate must be positive\n");
    return 2;
  }
  int screen_number = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(x) != 0) {
    std::fprintf(stderr, "window_floor: no X display can be reached (DISPLAY)\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t* screen = screens.data;
  const xcb_window_t window = xcb_generate_id(x);
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(x, screen->root_depth, window, screen->root, 0, 0, 640, 480, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const char title[] = "window_floor";
  xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      sizeof title - 1, title);
  xcb_map_window(x, window);
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, window, 0, nullptr);
  xcb_flush(x);

  std::vector<std::uint8_t> image(4 * 4 * 4, 0xFF);
  const auto frame = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / rate));
  auto due = std::chrono::steady_clock::now();
  for (std::uint16_t step = 0; xcb_connection_has_error(x) == 0; ++step) {
    due += frame;
    const auto remaining = due - std::chrono::steady_clock::now();
    if (remaining > remaining.zero()) {
      const auto nanoseconds =
          std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
      const timespec timeout{static_cast<time_t>(nanoseconds / 1'000'000'000),
                             static_cast<long>(nanoseconds % 1'000'000'000)};
      pollfd connection{xcb_get_file_descriptor(x), POLLIN, 0};
      if (::ppoll(&connection, 1, &timeout, nullptr) > 0)
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) std::free(event);
    }
    // A square moving along the top row: each frame's image is new.
    const auto left = static_cast<std::int16_t>(step % 636);
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, 4, 4, left, 0, 0, screen->root_depth,
                  static_cast<std::uint32_t>(image.size()), image.data());
    xcb_flush(x);
  }
  xcb_disconnect(x);
  return 0;
}
