// The window backend under a private Xvfb: what the window shows, how it follows resizes, the
// keys it delivers, its own keys (full screen, screenshots), closing, and xscreensaver's window.
//
// Pictures are checked against a rule that does not depend on how the scaling rounds: the
// picture (all that is not black) is the window's centred 4:3 rectangle to within a pixel, every
// window pixel in it shows the colour of one of the screen pixels it covers, and thin lines do
// not vanish.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pc/frame_rate_overlay.h"
#include "pc/host.h"
#include "pc/monitor_shape.h"
#include "pc/screen.h"
#include "tests/support/files.h"
#include "tests/support/pc_colours.h"
#include "tests/support/png_read.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pc::Rgb;
using pc::Screen;
using pc::ShownColours;
using test_support::RgbPixels;
using test_support::Xvfb;

using sweeps_test::pc_colours;

constexpr Rgb black_rgb{0, 0, 0};
constexpr std::uint8_t background_colour = 1, box_colour = 4, line_colour = 14;

struct Mode {
  int width;
  int height;
};

// Blue background, a red box and a one-pixel yellow diagonal from corner to corner.
void draw_test_picture(Screen& screen) {
  const int w = screen.width(), h = screen.height();
  screen.fill(screen.bounds(), background_colour);
  screen.fill({w / 8, h / 5, w / 2, h / 2}, box_colour);
  for (int x = 0; x < w; ++x) screen.plot(x, x * (h - 1) / (w - 1), line_colour, pc::WriteOp::copy);
  screen.mark_all_changed();
}

// The colours the host's view shows; each present copies the test's colours here first.
ShownColours g_shown{};

pc::ScreenView view_of(const Screen& screen) {
  return {screen.width(), screen.height(), screen.pixels().data(), &g_shown};
}

void present(pc::Host& backend, Screen& screen, const ShownColours& colours,
             bool colours_changed = false) {
  g_shown = colours;
  std::vector<pc::Rect> parts;
  screen.take_changed(&parts);
  if (colours_changed) parts.clear();
  backend.present(pc::Update{colours_changed, parts});
}

// Where the picture sits in a window.
struct Picture {
  int x = 0, y = 0, width = 0, height = 0;
};

// The picture as the screenshot shows it: the bounding box of everything not black (the test
// pictures use no black). Checked against the ideal 4:3 fit, centred, to within a pixel.
Picture measure_picture(const RgbPixels& shot) {
  int left = shot.width, top = shot.height, right = -1, bottom = -1;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (shot.at(x, y) != black_rgb) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  const Picture measured{left, top, right - left + 1, bottom - top + 1};
  const double ideal_width = std::min<double>(shot.width, shot.height * 4.0 / 3.0);
  const double ideal_height = ideal_width * 3.0 / 4.0;
  EXPECT_NEAR(measured.width, ideal_width, 1.0) << "picture not 4:3 across the window";
  EXPECT_NEAR(measured.height, ideal_height, 1.0) << "picture not 4:3 across the window";
  EXPECT_NEAR(measured.x, (shot.width - ideal_width) / 2, 1.0) << "picture not centred";
  EXPECT_NEAR(measured.y, (shot.height - ideal_height) / 2, 1.0) << "picture not centred";
  return measured;
}

std::string describe(Rgb c) {
  std::ostringstream out;
  out << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
  return out.str();
}

// The screen pixels under picture pixel `index` of a picture `picture_size` wide showing
// `screen_size` pixels, narrowed by a hair so that touching is not covering.
std::pair<int, int> covered(int index, int picture_size, int screen_size) {
  const double scale = static_cast<double>(screen_size) / picture_size;
  const int from = static_cast<int>(std::floor(index * scale + 1e-9));
  const int to = static_cast<int>(std::ceil((index + 1) * scale - 1e-9)) - 1;
  return {std::clamp(from, 0, screen_size - 1), std::clamp(to, 0, screen_size - 1)};
}

// Checks the window rule of the header comment for the whole screenshot.
void expect_shows(const RgbPixels& shot, const Screen& screen, const ShownColours& colours) {
  const Picture picture = measure_picture(shot);
  int wrong = 0;
  std::string first_wrong;
  for (int y = picture.y; y < picture.y + picture.height; ++y) {
    const auto [sy0, sy1] = covered(y - picture.y, picture.height, screen.height());
    for (int x = picture.x; x < picture.x + picture.width; ++x) {
      const auto [sx0, sx1] = covered(x - picture.x, picture.width, screen.width());
      const Rgb shown = shot.at(x, y);
      bool fits = false;
      for (int sy = sy0; sy <= sy1 && !fits; ++sy)
        for (int sx = sx0; sx <= sx1 && !fits; ++sx) fits = shown == colours[screen.at(sx, sy)];
      if (!fits && wrong++ == 0)
        first_wrong = "window pixel " + std::to_string(x) + "," + std::to_string(y) + " shows " +
                      describe(shown);
    }
  }
  EXPECT_EQ(wrong, 0) << wrong << " pixels wrong in a " << shot.width << "x" << shot.height
                      << " window, first: " << first_wrong;
}

// Every pixel of the diagonal is visible somewhere in its part of the window.
void expect_line_visible(const RgbPixels& shot, const Screen& screen, const Rgb line) {
  const Picture picture = measure_picture(shot);
  const double scale_x = static_cast<double>(picture.width) / screen.width();
  const double scale_y = static_cast<double>(picture.height) / screen.height();
  int missing = 0;
  for (int sx = 0; sx < screen.width(); ++sx) {
    const int sy = sx * (screen.height() - 1) / (screen.width() - 1);
    bool seen = false;
    for (int y = picture.y + static_cast<int>(sy * scale_y);
         y <= picture.y + static_cast<int>((sy + 1) * scale_y) && !seen; ++y)
      for (int x = picture.x + static_cast<int>(sx * scale_x);
           x <= picture.x + static_cast<int>((sx + 1) * scale_x) && !seen; ++x)
        seen = x < shot.width && y < shot.height && shot.at(x, y) == line;
    missing += seen ? 0 : 1;
  }
  EXPECT_EQ(missing, 0) << "diagonal pixels not shown";
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Xvfb::installed()) return;
    try {
      xvfb_ = std::make_unique<Xvfb>();
    } catch (const std::exception& e) {
      start_failure_ = e.what();
    }
  }
  static void TearDownTestSuite() { xvfb_.reset(); }

  void SetUp() override {
    if (!Xvfb::installed())
      GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb); window tests need it";
    ASSERT_NE(xvfb_, nullptr) << start_failure_;
    unsetenv("XSCREENSAVER_WINDOW");
  }

  // Opens the backend's window and finds its X id by the (unique) title.
  unsigned long open_window(pc::Host& backend, const Screen& screen) {
    const std::string title = "sweeps-window-test-" + std::to_string(++windows_opened_);
    backend.open(view_of(screen), title);
    std::optional<unsigned long> id;
    for (int attempt = 0; attempt < 50 && !id; ++attempt) {
      id = test_support::find_window(title);
      if (!id) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(id.has_value()) << "no window titled " << title;
    return id.value_or(0);
  }

  // A window host asked for the frame rate (SWEEPS_FPS), showing the test picture in `screen`;
  // returns the window's id.
  unsigned long open_with_frame_rate(std::unique_ptr<pc::Host>& backend, Screen& screen) {
    setenv("SWEEPS_FPS", "on", 1);
    backend = window::make_window_host(test_support::window_settings_here());
    unsetenv("SWEEPS_FPS");
    draw_test_picture(screen);
    const unsigned long id = open_window(*backend, screen);
    present(*backend, screen, pc_colours, true);
    return id;
  }

  // Lets the backend handle events for a while, collecting keys.
  struct Pumped {
    std::vector<std::uint8_t> keys;
    bool open = true;
  };
  static Pumped pump(pc::Host& backend, std::chrono::milliseconds duration) {
    Pumped pumped;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (pumped.open && std::chrono::steady_clock::now() < end) {
      backend.sleep_until(pc::Clock::now() + 20ms);
      pumped.open = backend.poll_keys(pumped.keys) != pc::KeyState::closed;
    }
    return pumped;
  }

  // Takes screenshots until one has the expected size (a resize takes a moment to arrive).
  static RgbPixels screenshot_sized(pc::Host& backend, unsigned long id, int width, int height) {
    std::optional<RgbPixels> shot;
    for (int attempt = 0; attempt < 40; ++attempt) {
      pump(backend, 50ms);
      shot = test_support::screenshot(id);
      if (shot && shot->width == width && shot->height == height) return *shot;
    }
    ADD_FAILURE() << "no " << width << "x" << height << " screenshot of window " << id;
    return shot.value_or(RgbPixels{});
  }

  static void run(const std::vector<std::string>& command) {
    const test_support::CommandResult result = test_support::run_command(command);
    ASSERT_EQ(result.status, 0) << command[0] << " " << command[1] << ": " << result.errors;
  }

  static std::string window_name(unsigned long id) {
    const test_support::CommandResult result =
        test_support::run_command({"xdotool", "getwindowname", test_support::window_id_text(id)});
    EXPECT_EQ(result.status, 0) << result.errors;
    std::string name = result.output;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }

  static void resize(unsigned long id, int width, int height) {
    run({"xdotool", "windowsize", test_support::window_id_text(id), std::to_string(width),
         std::to_string(height)});
  }

  static void send_keys(unsigned long id, const std::vector<std::string>& keys) {
    std::vector<std::string> command{"xdotool", "key", "--window",
                                     test_support::window_id_text(id)};
    command.insert(command.end(), keys.begin(), keys.end());
    run(command);
  }

  // Waits for `count` key codes. The first wait must end early, when the keys arrive.
  static std::vector<std::uint8_t> receive_keys(pc::Host& backend, std::size_t count) {
    std::vector<std::uint8_t> keys;
    const auto deadline = pc::Clock::now() + 10s;
    while (keys.size() < count && pc::Clock::now() < deadline) {
      backend.sleep_until(deadline);
      EXPECT_LT(pc::Clock::now(), deadline) << "the wait did not end when keys arrived";
      EXPECT_EQ(backend.poll_keys(keys), pc::KeyState::open);
    }
    return keys;
  }

  static inline std::unique_ptr<Xvfb> xvfb_;
  static inline std::string start_failure_ = "Xvfb did not start";
  static inline int windows_opened_ = 0;
};

// ---- pictures -------------------------------------------------------------------------------

class WindowModeTest : public WindowTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(WindowModeTest, ModeFillsThe4By3WindowStretchedAsTheMonitorShowedIt) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(GetParam().width, GetParam().height);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours, true);

  // The window starts at 960x720 on a desktop (1280x1024) that holds it.
  const RgbPixels shot = screenshot_sized(*backend, id, 960, 720);
  expect_shows(shot, screen, pc_colours);
  expect_line_visible(shot, screen, pc_colours[line_colour]);
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowModeTest,
                         ::testing::Values(Mode{640, 480}, Mode{640, 350}, Mode{640, 200},
                                           Mode{320, 200}, Mode{720, 348}),
                         [](const ::testing::TestParamInfo<Mode>& param_info) {
                           return std::to_string(param_info.param.width) + "x" +
                                  std::to_string(param_info.param.height);
                         });

// A screen shown stretched, and one shown at its own size in a window of that size asked for.
struct ChangedRectangleCase {
  const char* name;
  Mode screen;
  std::optional<pc::WindowGeometry> asked;
  Mode window;
};

const ChangedRectangleCase changed_rectangle_cases[] = {
    // Stretched by 1.5 and 2.06: the changed rows round both ways.
    {"stretched", {640, 350}, std::nullopt, {960, 720}},
    {"own_size", {640, 480}, pc::WindowGeometry{640, 480, std::nullopt}, {640, 480}},
};

class ChangedRectangleTest : public WindowTest,
                             public ::testing::WithParamInterface<ChangedRectangleCase> {};

TEST_P(ChangedRectangleTest, OnlyTheChangedRectangleIsShownAnew) {
  const ChangedRectangleCase& test_case = GetParam();
  window::WindowSettings asked = test_support::window_settings_here();
  asked.geometry = test_case.asked;
  std::unique_ptr<pc::Host> backend = window::make_window_host(asked);
  Screen screen(test_case.screen.width, test_case.screen.height);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours);

  // Small boxes at odd places, each presented alone; `shown` follows what was presented.
  Screen shown = screen;
  const int right = screen.width() - 1, bottom = screen.height() - 1;
  const pc::Rect boxes[] = {{3, 1, 3, 1},
                            {101, 33, 117, 34},
                            {600, 300, right, bottom},
                            {0, bottom - 2, 5, bottom},
                            {250, 100, 250, 260}};
  std::uint8_t colour = 2;
  for (const pc::Rect& box : boxes) {
    screen.fill(box, colour);
    shown.fill(box, colour);
    present(*backend, screen, pc_colours);
    colour = static_cast<std::uint8_t>(colour % 15 + 1);
  }
  // Pixels written without being marked changed must not appear: nothing is presented.
  for (int x = 400; x < 440; ++x) screen.plot(x, 20, 15, pc::WriteOp::copy);
  present(*backend, screen, pc_colours);
  const Mode window = test_case.window;
  expect_shows(screenshot_sized(*backend, id, window.width, window.height), shown, pc_colours);

  // A colour change shows the whole screen anew, unmarked pixels included.
  present(*backend, screen, pc_colours, true);
  expect_shows(screenshot_sized(*backend, id, window.width, window.height), screen, pc_colours);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChangedRectangleTest, ::testing::ValuesIn(changed_rectangle_cases),
                         [](const ::testing::TestParamInfo<ChangedRectangleCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The host connects to the display its settings name and never to the one the environment names.
TEST_F(WindowTest, TheDisplayComesFromTheSettingsNotTheEnvironment) {
  window::WindowSettings asked = test_support::window_settings_here();
  ASSERT_EQ(asked.display_name, xvfb_->display());
  {
    unsetenv("DISPLAY");
    std::unique_ptr<pc::Host> backend = window::make_window_host(asked);
    Screen screen(640, 480);
    draw_test_picture(screen);
    backend->open(view_of(screen), "sweeps display given");
    // The test's own look at the display goes through DISPLAY.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    EXPECT_TRUE(test_support::find_window("sweeps display given").has_value())
        << "no window on the display given";
  }
  setenv("DISPLAY", xvfb_->display().c_str(), 1);
  // With DISPLAY set, a settings' empty display is still no display.
  EXPECT_FALSE(window::window_available(""));
  asked.display_name.clear();
  EXPECT_THROW(window::make_window_host(asked), std::runtime_error);
}

TEST_F(WindowTest, ColourChangeRecoloursTheWholeScreen) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 480);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours);

  ShownColours recoloured = pc_colours;
  recoloured[background_colour] = {10, 200, 30};
  recoloured[line_colour] = {250, 0, 250};
  recoloured[box_colour] = {0, 90, 255};
  present(*backend, screen, recoloured, true);  // nothing changed on the screen itself

  const RgbPixels shot = screenshot_sized(*backend, id, 960, 720);
  expect_shows(shot, screen, recoloured);
  expect_line_visible(shot, screen, recoloured[line_colour]);
}

// An expose redraws part of the window from the screen as it is, changes not yet presented
// included; the next frame must still show the screen there when those changes were undone
// before it, though the screen then looks as it did at the frame before the expose.
TEST_F(WindowTest, AnExposedPartShowsTheScreenAfterChangesUndoneBeforeTheNextFrame) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 480);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours);

  const pc::Rect area{100, 10, 140, 40};  // background only, under the covering window below
  screen.fill(area, 9);
  {
    test_support::XClient other;
    const unsigned long cover = other.create_window(300, 200, 0xFFFFFF);
    other.destroy_window(cover);
  }
  pump(*backend, 300ms);  // the expose redraws the uncovered part, colour 9 included
  screen.fill(area, background_colour);
  present(*backend, screen, pc_colours);
  expect_shows(screenshot_sized(*backend, id, 960, 720), screen, pc_colours);
}

TEST_F(WindowTest, ResizedWindowIsRedrawnWithBlackBorders) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 350);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours);

  // Wider (borders left and right), taller (top and bottom), smaller than the screen, 4:3 again.
  const Mode sizes[] = {{800, 400}, {500, 700}, {333, 251}, {1024, 768}};
  for (const Mode& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    resize(id, size.width, size.height);
    // No present: the backend redraws from the frame it kept.
    expect_shows(screenshot_sized(*backend, id, size.width, size.height), screen, pc_colours);
  }
}

// A window smaller than the screen (xscreensaver-settings' preview is 320x240): one-pixel lines
// stay unbroken, every screen pixel of a line lit in the window pixel covering it.
TEST_F(WindowTest, ASmallWindowShowsOnePixelLinesUnbroken) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 480);
  screen.fill(screen.bounds(), 0);
  for (int x = 0; x < 640; ++x) screen.plot(x, 1, line_colour, pc::WriteOp::copy);
  for (int y = 0; y < 480; ++y) screen.plot(3, y, line_colour, pc::WriteOp::copy);
  for (int x = 0; x < 640; ++x) screen.plot(x, x * 479 / 639, line_colour, pc::WriteOp::copy);
  screen.mark_all_changed();
  const unsigned long id = open_window(*backend, screen);
  resize(id, 320, 240);
  present(*backend, screen, pc_colours, true);
  const RgbPixels shot = screenshot_sized(*backend, id, 320, 240);
  const Rgb line = pc_colours[line_colour];
  // The row showing screen row 1, the column showing screen column 3, the diagonal's rows.
  int lit_row = 0, lit_column = 0, diagonal_rows = 0;
  for (int x = 0; x < 320; ++x) lit_row += shot.at(x, 0) == line ? 1 : 0;
  for (int y = 0; y < 240; ++y) lit_column += shot.at(1, y) == line ? 1 : 0;
  for (int y = 0; y < 240; ++y) {
    bool seen = false;
    for (int x = std::max(0, y * 4 / 3 - 2); x <= std::min(319, y * 4 / 3 + 2); ++x)
      seen = seen || shot.at(x, y) == line;
    diagonal_rows += seen ? 1 : 0;
  }
  EXPECT_EQ(lit_row, 320) << "the horizontal line breaks";
  EXPECT_EQ(lit_column, 240) << "the vertical line breaks";
  EXPECT_EQ(diagonal_rows, 240) << "the diagonal breaks";
  // Moving a line redraws it at its new place and clears the old one.
  screen.fill({0, 1, 639, 1}, 0);
  screen.fill({0, 301, 639, 301}, line_colour);
  present(*backend, screen, pc_colours);
  pump(*backend, 100ms);
  const std::optional<RgbPixels> moved = test_support::screenshot(id);
  ASSERT_TRUE(moved.has_value());
  int old_row = 0, new_row = 0;
  for (int x = 4; x < 320; ++x) {
    old_row += moved->at(x, 0) == line ? 1 : 0;
    new_row += moved->at(x, 150) == line ? 1 : 0;
  }
  EXPECT_EQ(new_row, 316) << "the moved line breaks";
  EXPECT_LE(old_row, 1) << "the old line stays (the diagonal's pixel aside)";
}

TEST_F(WindowTest, ClosedAndOpenedAgainShowsTheNewMode) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen first(640, 480);
  draw_test_picture(first);
  open_window(*backend, first);
  present(*backend, first, pc_colours);
  backend->close();
  pump(*backend, 100ms);
  EXPECT_FALSE(test_support::find_window("sweeps-window-test-" + std::to_string(windows_opened_))
                   .has_value())
      << "the window is still there after close()";

  Screen second(320, 200);
  draw_test_picture(second);
  const unsigned long id = open_window(*backend, second);
  present(*backend, second, pc_colours);
  expect_shows(screenshot_sized(*backend, id, 960, 720), second, pc_colours);
  std::vector<std::uint8_t> keys;
  EXPECT_EQ(backend->poll_keys(keys), pc::KeyState::open);
}

// The frame rate asked for (SWEEPS_FPS) sits over the window's bottom-left corner, white on a
// black box, and only there.
TEST_F(WindowTest, TheFrameRateIsShownInTheBottomLeftCorner) {
  Screen screen(640, 480);
  std::unique_ptr<pc::Host> backend;
  const unsigned long id = open_with_frame_rate(backend, screen);
  const RgbPixels shot = screenshot_sized(*backend, id, 960, 720);
  constexpr Rgb white{255, 255, 255};
  int white_in_corner = 0, white_elsewhere = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      (x < 240 && y >= shot.height - 60 ? white_in_corner : white_elsewhere) +=
          shot.at(x, y) == white;
  EXPECT_GT(white_in_corner, 50) << "no text in the corner";
  EXPECT_EQ(white_elsewhere, 0);
  EXPECT_EQ(shot.at(0, shot.height - 1), black_rgb) << "no box behind the text";
  EXPECT_EQ(shot.at(shot.width - 1, shot.height - 40), pc_colours[background_colour]);
}

// The frame rate shown is that of the frames that reached the window: presents whose pixels all
// look as the window shows them already send nothing and are not counted. Half the presents
// here change nothing, and the text read back from the corner is the other half's rate.
TEST_F(WindowTest, TheFrameRateShownCountsOnlyFramesThatReachedTheWindow) {
  Screen screen(640, 480);
  std::unique_ptr<pc::Host> backend;
  const unsigned long id = open_with_frame_rate(backend, screen);
  std::vector<pc::TimePoint> sent;
  const pc::TimePoint start = pc::Clock::now();
  for (int frame = 0; pc::Clock::now() - start < 1300ms; ++frame) {
    // Odd frames mark a pixel without changing what it shows.
    const std::uint8_t colour = frame % 2 == 0 ? static_cast<std::uint8_t>(1 + frame / 2 % 14)
                                               : screen.pixels()[320 * 640 + 320];
    screen.fill(pc::Rect{320, 320, 320, 320}, colour);
    present(*backend, screen, pc_colours);
    if (frame % 2 == 0) sent.push_back(pc::Clock::now());
    std::this_thread::sleep_for(10ms);
  }
  const RgbPixels shot = screenshot_sized(*backend, id, 960, 720);
  // The text whose dots are the corner's white pixels.
  const int scale = 720 / 240;
  std::optional<double> shown;
  for (int tenths = 0; tenths <= 2000 && !shown; ++tenths) {
    char text[32];
    std::snprintf(text, sizeof text, "FPS: %.1f", tenths / 10.0);
    const pc::OverlayBitmap bitmap = pc::render_overlay_text(text, scale);
    bool same = true;
    for (int y = 0; y < bitmap.height && same; ++y)
      for (int x = 0; x < bitmap.width && same; ++x)
        same = (bitmap.on[static_cast<std::size_t>(y * bitmap.width + x)] != 0) ==
               (shot.at(x, shot.height - bitmap.height + y) == Rgb{255, 255, 255});
    if (same) shown = tenths / 10.0;
  }
  ASSERT_TRUE(shown.has_value()) << "no frame rate in the corner";
  // The meter's last whole second ended at one of the frames sent; the rate of those around it.
  ASSERT_GE(sent.size(), 20u);
  const double seconds = std::chrono::duration<double>(sent.back() - sent.front()).count();
  const double reached = static_cast<double>(sent.size() - 1) / seconds;
  EXPECT_NEAR(*shown, reached, reached * 0.1)
      << "the frames sent reached the window at " << reached;
  EXPECT_LT(*shown, 0.7 * static_cast<double>(2 * sent.size()) / seconds)
      << "the presents that sent nothing were counted";
}

// ---- how pixels reach the server ------------------------------------------------------------

// A server that offers MIT-SHM gets the pixels through a shared segment (mapped in this process
// as SysV shared memory), one without it (as over SSH) in the requests; both show the same.
struct ImagePathCase {
  const char* name;
  std::vector<std::string> server_arguments;
  bool shared;
};

class WindowImagePathTest : public WindowTest,
                            public ::testing::WithParamInterface<ImagePathCase> {};

bool maps_shared_memory() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/SYSV") != std::string::npos) return true;
  return false;
}

TEST_P(WindowImagePathTest, WholeFramesAndChangedRectanglesArrive) {
  const Xvfb server(1280, 1024, Xvfb::Reset::never, GetParam().server_arguments);
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 480);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  EXPECT_EQ(maps_shared_memory(), GetParam().shared);
  // A whole 960x720 frame is many times the staging buffer: it goes in bands, and a shared
  // segment is reused several times over within the frame.
  present(*backend, screen, pc_colours, true);
  expect_shows(screenshot_sized(*backend, id, 960, 720), screen, pc_colours);
  for (int i = 0; i < 40; ++i) {
    screen.fill({i * 15, i * 11, i * 15 + 20, i * 11 + 30}, static_cast<std::uint8_t>(i % 15 + 1));
    present(*backend, screen, pc_colours);
  }
  expect_shows(screenshot_sized(*backend, id, 960, 720), screen, pc_colours);
}

INSTANTIATE_TEST_SUITE_P(Servers, WindowImagePathTest,
                         ::testing::Values(ImagePathCase{"SharedMemory", {}, true},
                                           ImagePathCase{
                                               "InTheRequests", {"-extension", "MIT-SHM"}, false}),
                         [](const ::testing::TestParamInfo<ImagePathCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---- keys -----------------------------------------------------------------------------------

struct KeyCase {
  std::vector<std::string> xdotool_keys;
  std::vector<std::uint8_t> codes;
};

TEST_F(WindowTest, KeysArriveAsAPcKeyboardDeliversThem) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 480);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  std::vector<std::uint8_t> none;
  EXPECT_EQ(backend->poll_keys(none), pc::KeyState::open);
  present(*backend, screen, pc_colours);

  const KeyCase cases[] = {
      {{"a"}, {97}},
      {{"shift+a", "shift+1", "space", "asciitilde"}, {'A', '!', ' ', '~'}},
      {{"Return", "KP_Enter", "Escape", "BackSpace", "Tab"}, {13, 13, 27, 8, 9}},
      {{"ctrl+a", "ctrl+c", "ctrl+z"}, {1, 3, 26}},
      {{"Up", "Down", "Left", "Right"}, {0, 0x48, 0, 0x50, 0, 0x4B, 0, 0x4D}},
      {{"Home", "End", "Prior", "Next", "Insert", "Delete"},
       {0, 0x47, 0, 0x4F, 0, 0x49, 0, 0x51, 0, 0x52, 0, 0x53}},
      {{"F1", "F5", "F10", "F11", "F12"}, {0, 0x3B, 0, 0x3F, 0, 0x44, 0, 0x85, 0, 0x86}},
      {{"KP_Home", "KP_Up", "KP_Next"}, {0, 0x47, 0, 0x48, 0, 0x51}},
      {{"eacute", "b"}, {'b'}},  // a character a PC keyboard cannot type is dropped
      // The backend's own keys are not delivered; full screen is toggled on and off again.
      {{"alt+Return", "alt+Return", "x"}, {'x'}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.xdotool_keys.front());
    send_keys(id, c.xdotool_keys);
    EXPECT_EQ(receive_keys(*backend, c.codes.size()), c.codes);
  }
  EXPECT_TRUE(pump(*backend, 200ms).keys.empty()) << "more keys than were pressed";
}

TEST_F(WindowTest, CtrlF5WritesAScreenshotNextToOlderOnes) {
  const test_support::TemporaryDirectory scratch(test_support::Current::yes);
  const fs::path& dir = scratch.path();

  // Screenshots "already taken" this second and the next ones, which must stay as they are;
  // the new one takes the first free name, the stamp with -2.
  std::vector<fs::path> older;
  std::vector<std::string> expected_names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 3; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "sweeps-%Y%m%d-%H%M%S", &local);
    older.push_back(dir / (std::string(stamp) + ".png"));
    expected_names.push_back(std::string(stamp) + "-2.png");
    std::ofstream(older.back()) << "older";
  }

  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 350);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours);
  const std::string title = window_name(id);
  send_keys(id, {"ctrl+F5", "x"});
  EXPECT_EQ(receive_keys(*backend, 1), std::vector<std::uint8_t>{'x'});
  // The title says for a moment that the screenshot was taken, and under what name.
  const std::string noted = window_name(id);

  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(dir))
    if (std::find(older.begin(), older.end(), entry.path()) == older.end())
      written.push_back(entry.path());
  for (const fs::path& path : older) {
    std::ifstream in(path);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "older") << path << " was overwritten";
  }
  ASSERT_EQ(written.size(), 1u) << "expected exactly one new file";
  const std::string name = written[0].filename().string();
  EXPECT_NE(std::find(expected_names.begin(), expected_names.end(), name), expected_names.end())
      << name;
  EXPECT_EQ(noted, title + " - screenshot " + name);
  std::string later = noted;
  for (int attempt = 0; attempt < 100 && later != title; ++attempt) {
    pump(*backend, 50ms);
    later = window_name(id);
  }
  EXPECT_EQ(later, title) << "the note stayed in the title";
  const std::optional<test_support::PngImage> image = test_support::read_png(written[0]);

  // The 640x350 mode at the 4:3 shape, as colour numbers with the shown colours as palette.
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 640);
  ASSERT_EQ(image->height, 480);
  EXPECT_EQ(image->palette, std::vector<Rgb>(pc_colours.begin(), pc_colours.end()));
  RgbPixels as_window{image->width, image->height, image->rgb};
  expect_shows(as_window, screen, pc_colours);
  EXPECT_EQ(image->indices, pc::monitor_shaped_picture(view_of(screen)).colour_numbers);
}

// A screenshot has the shape a recording has by default, whatever the window's size: the
// 320-wide modes' columns doubled, Hercules at 720x540; its pixels are the shaped screen's.
TEST_F(WindowTest, ScreenshotsHaveTheShapeOfARecording) {
  const struct {
    Mode mode, window, shot;
  } cases[] = {{{320, 200}, {400, 300}, {640, 480}}, {{720, 348}, {960, 720}, {720, 540}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode.width) + "x" + std::to_string(c.mode.height));
    const test_support::TemporaryDirectory scratch(test_support::Current::yes);
    std::unique_ptr<pc::Host> backend =
        window::make_window_host(test_support::window_settings_here());
    Screen screen(c.mode.width, c.mode.height);
    draw_test_picture(screen);
    const unsigned long id = open_window(*backend, screen);
    resize(id, c.window.width, c.window.height);
    present(*backend, screen, pc_colours, true);
    screenshot_sized(*backend, id, c.window.width, c.window.height);
    send_keys(id, {"ctrl+F5", "x"});
    EXPECT_EQ(receive_keys(*backend, 1), std::vector<std::uint8_t>{'x'});
    std::optional<test_support::PngImage> image;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
      if (entry.path().extension() == ".png") image = test_support::read_png(entry.path());
    ASSERT_TRUE(image.has_value()) << "no screenshot";
    EXPECT_EQ(image->width, c.shot.width);
    EXPECT_EQ(image->height, c.shot.height);
    const pc::ShapedPicture shaped = pc::monitor_shaped_picture(view_of(screen));
    EXPECT_EQ(shaped.size, (pc::PictureSize{c.shot.width, c.shot.height}));
    EXPECT_EQ(image->indices, shaped.colour_numbers);
    backend->close();
  }
}

// ---- ending ---------------------------------------------------------------------------------

TEST_F(WindowTest, ACloseRequestEndsTheWaitAndPollReportsTheEnd) {
  std::unique_ptr<pc::Host> backend =
      window::make_window_host(test_support::window_settings_here());
  Screen screen(640, 480);
  draw_test_picture(screen);
  const unsigned long id = open_window(*backend, screen);
  present(*backend, screen, pc_colours);
  test_support::XClient x;

  // The request arrives while the backend sleeps.
  std::jthread ender([&] {
    std::this_thread::sleep_for(200ms);
    x.request_close(id);
  });
  const auto deadline = pc::Clock::now() + 30s;
  backend->sleep_until(deadline);
  EXPECT_LT(pc::Clock::now(), deadline - 20s) << "the wait did not end";
  std::vector<std::uint8_t> keys;
  EXPECT_EQ(backend->poll_keys(keys), pc::KeyState::closed);
  EXPECT_EQ(backend->poll_keys(keys), pc::KeyState::closed) << "the end was forgotten";
}

// ---- xscreensaver's window ------------------------------------------------------------------

class ScreensaverTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScreensaverTest, DrawsIntoTheGivenWindowAndDeliversNoKeys) {
  test_support::XClient x;
  // White, so borders the backend failed to paint would show.
  const unsigned long host = x.create_window(500, 400, 0xFFFFFF);
  const bool hex = GetParam();
  setenv("XSCREENSAVER_WINDOW",
         hex ? test_support::window_id_text(host).c_str() : std::to_string(host).c_str(), 1);
  {
    std::unique_ptr<pc::Host> backend =
        window::make_window_host(test_support::window_settings_here());
    Screen screen(640, 480);
    draw_test_picture(screen);
    backend->open(view_of(screen), "sweeps screensaver");
    present(*backend, screen, pc_colours);
    EXPECT_FALSE(test_support::find_window("sweeps screensaver").has_value())
        << "a window of its own was opened";
    expect_shows(screenshot_sized(*backend, host, 500, 400), screen, pc_colours);

    resize(host, 300, 400);
    expect_shows(screenshot_sized(*backend, host, 300, 400), screen, pc_colours);

    send_keys(host, {"a", "Up"});
    EXPECT_TRUE(pump(*backend, 300ms).keys.empty()) << "keys belong to xscreensaver";
    std::vector<std::uint8_t> keys;
    EXPECT_EQ(backend->poll_keys(keys), pc::KeyState::silent);
  }
  unsetenv("XSCREENSAVER_WINDOW");
}

INSTANTIATE_TEST_SUITE_P(WindowIdWritten, ScreensaverTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return param_info.param ? "InHex" : "InDecimal";
                         });

}  // namespace
