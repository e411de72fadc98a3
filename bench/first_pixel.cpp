// The time from exec to the first pixel: starts a command that opens a window on DISPLAY and
// prints, in milliseconds, how long after the fork the first window the command maps shows a
// pixel that is not black. The root window's substructure is watched for the map; from then on
// the window's pixels are read (GetImage) every half millisecond.
//
// Usage: first_pixel COMMAND [ARGUMENT...]      (the command is ended once the pixel is seen)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// True when the window holds a pixel other than black (pixels of 24 or 32 bits).
bool shows_a_pixel(xcb_connection_t* x, xcb_window_t window) {
  const auto geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr);
  if (geometry == nullptr) return false;
  const std::uint16_t width = geometry->width, height = geometry->height;
  std::free(geometry);
  xcb_get_image_reply_t* image = xcb_get_image_reply(
      x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u), nullptr);
  if (image == nullptr) return false;
  const std::uint8_t* data = xcb_get_image_data(image);
  const int length = xcb_get_image_data_length(image);
  bool lit = false;
  for (int i = 0; i + 3 < length && !lit; i += 4) lit = (data[i] | data[i + 1] | data[i + 2]) != 0;
  std::free(image);
  return lit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: first_pixel COMMAND [ARGUMENT...]\n");
    return 2;
  }
  int screen_number = 0;
  xcb_connection_t* x = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(x) != 0) {
    std::fprintf(stderr, "first_pixel: no X display can be reached (DISPLAY)\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
  std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

  const Clock::time_point started = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  xcb_window_t window = 0;
  int status = 1;
  while (Clock::now() - started < std::chrono::seconds(10)) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
      if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && window == 0)
        window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
      std::free(event);
    }
    if (window != 0 && shows_a_pixel(x, window)) {
      std::printf("%.1f\n",
                  std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      status = 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (status != 0) std::fprintf(stderr, "first_pixel: no pixel was shown within 10 s\n");
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  xcb_disconnect(x);
  return status;
}
