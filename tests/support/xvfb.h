// A private X display for tests that open windows, and the tools to look at it.
//
//   Xvfb            starts Xvfb on a display number it picks itself, waits until the server
//                   accepts connections, points DISPLAY at it (and hides any Wayland display)
//                   for the life of the object, and stops the server at the end.
//   XClient         an Xlib connection of the test's own: makes plain windows (as xscreensaver
//                   does for its screensavers) and asks windows to close as a window manager
//                   would. Xlib is loaded at run time, so tests need not link it.
//   screenshot      the pixels a window (or the root window) shows, taken with ImageMagick's
//                   `import` in a separate process.
//   run_command     runs a program without a shell and returns its status and output.
//   window_settings_here
//                   what a program started here would ask of its window: the machine's
//                   settings from the environment, on the display DISPLAY names.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/host.h"
#include "window/window.h"

namespace test_support {

class Xvfb {
 public:
  // True when an Xvfb executable is on PATH.
  static bool installed();

  // When the server resets: never (-noreset, what the tests use), or whenever its last client
  // leaves, as a bare Xvfb and most X servers do.
  enum class Reset { never, when_last_client_leaves };

  // Throws std::runtime_error when the server does not come up within a few seconds.
  // `arguments` go to the server after the first screen's (more screens, extensions disabled).
  explicit Xvfb(int width = 1280, int height = 1024, Reset reset = Reset::never,
                const std::vector<std::string>& arguments = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> saved_display_;
  std::optional<std::string> saved_wayland_display_;
};

struct RgbPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, row-major

  pc::Rgb at(int x, int y) const {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x));
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The pixels of window `id`, or of the root window when `id` is 0; nullopt when it fails.
std::optional<RgbPixels> screenshot(unsigned long id);

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string output;
  std::string errors;  // what it wrote to stderr
};

// Runs argv[0] from PATH with the arguments, capturing both outputs.
CommandResult run_command(const std::vector<std::string>& argv);

// The window whose title is exactly `title` (xdotool search), if there is one.
std::optional<unsigned long> find_window(const std::string& title);

// The id as xdotool and import take it: 0x hex.
std::string window_id_text(unsigned long id);

// Throws pc::SettingsError when the environment holds a malformed setting.
window::WindowSettings window_settings_here();

class XClient {
 public:
  // Connects to DISPLAY; throws std::runtime_error when Xlib or the display is missing.
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // A mapped window filled with `background` (0xRRGGBB on a 24-bit display), top-level or a
  // child of `parent`; it lives as long as this client. Returns once the window is mapped.
  unsigned long create_window(int width, int height, unsigned long background,
                              unsigned long parent = 0);

  // Sends the WM_DELETE_WINDOW request a window manager sends when the user closes a window.
  void request_close(unsigned long window);

  // Destroys a window of any client, as a misbehaving program or a session's end may.
  void destroy_window(unsigned long window);

 private:
  struct Xlib;
  std::unique_ptr<Xlib> xlib_;
};

}  // namespace test_support
