// The picture a window is known to show, and the rectangles of a new frame that differ from it:
// a window given only those rectangles shows exactly what a full redraw would, frame after frame,
// for every program; and pixels that look as before are not sent.
#include "native/shown_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue_table.h"
#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "pc/machine.h"
#include "pc/screen.h"
#include "ramp/ramp.h"
#include "tests/support/headless_run.h"
#include "tools/tools.h"
#include "xor/xor.h"

namespace {

using pc::Rect;
using pc::Screen;
using pc::ShownPicture;

long area(const Rect& r) {
  return static_cast<long>(r.width()) * r.height();
}

// What a window would show when given only the rectangles: the colour each pixel had when it
// was last sent.
struct Window {
  int width = 0, height = 0;
  std::vector<pc::Rgb> looks;

  static pc::Rgb look_of(const pc::ScreenView& view, std::size_t i) {
    return (*view.colours)[view.pixels[i] & 15u];
  }
  void show_whole(const pc::ScreenView& view) {
    width = view.width;
    height = view.height;
    looks.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < looks.size(); ++i) looks[i] = look_of(view, i);
  }
  void show(const pc::ScreenView& view, const Rect& r) {
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) looks[index(x, y)] = look_of(view, index(x, y));
  }
  bool looks_different(const pc::ScreenView& view, int x, int y) const {
    return looks[index(x, y)] != look_of(view, index(x, y));
  }
  bool shows(const pc::ScreenView& view) const {
    for (std::size_t i = 0; i < looks.size(); ++i)
      if (looks[i] != look_of(view, i)) return false;
    return true;
  }
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  }
};

// ---- small screens --------------------------------------------------------------------------

struct FrameCase {
  const char* name;
  int width, height;
  void (*draw)(Screen&);   // the frame's drawing, which marks what it writes
  std::vector<Rect> sent;  // exactly the rectangles expected
};

void xor_line_drawn_and_erased(Screen& s) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int x = 0; x < s.width(); ++x) s.plot(x, x / 4, 9, pc::WriteOp::exclusive_or);
    s.mark_changed({0, 0, s.width() - 1, (s.width() - 1) / 4});
  }
}
void changed_back_beside_a_change(Screen& s) {
  s.fill({2, 2, 5, 3}, 7);
  s.fill({2, 2, 5, 3}, 0);
  s.fill({10, 3, 11, 3}, 5);
}
void two_changes_far_apart_in_a_row(Screen& s) {
  s.fill({1, 4, 1, 4}, 3);
  s.fill({90, 4, 91, 4}, 3);
}
void last_column_of_a_narrow_screen(Screen& s) {
  s.fill({12, 0, 12, 1}, 6);
}
void across_a_whole_word_and_the_tail(Screen& s) {
  s.fill({9, 0, 9, 0}, 2);
  s.fill({18, 0, 18, 0}, 12);
}
void same_look_by_a_number_above_fifteen(Screen& s) {
  // The display shows colour numbers modulo 16: 16 looks as 0 does.
  s.fill({0, 0, 3, 0}, 16);
  s.fill({4, 1, 4, 1}, 2);
}

const FrameCase frame_cases[] = {
    {"XorLineDrawnAndErased", 64, 20, xor_line_drawn_and_erased, {}},
    {"ChangedBackBesideAChange", 40, 8, changed_back_beside_a_change, {{10, 3, 11, 3}}},
    {"TwoChangesFarApartInARow",
     100,
     8,
     two_changes_far_apart_in_a_row,
     {{1, 4, 1, 4}, {90, 4, 91, 4}}},
    {"LastColumnOfANarrowScreen", 13, 3, last_column_of_a_narrow_screen, {{12, 0, 12, 1}}},
    {"AcrossAWholeWordAndTheTail", 20, 1, across_a_whole_word_and_the_tail, {{9, 0, 18, 0}}},
    {"SameLookByANumberAboveFifteen", 16, 2, same_look_by_a_number_above_fifteen, {{4, 1, 4, 1}}},
};

void PrintTo(const FrameCase& c, std::ostream* out) {
  *out << c.name;
}

class ShownPictureFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ShownPictureFrame, SendsOnlyThePixelsThatLookDifferent) {
  const FrameCase& c = GetParam();
  Screen screen(c.width, c.height);
  ShownPicture shown;
  shown.take_whole(screen.width(), screen.height(), screen.pixels().data());
  screen.take_changed();
  c.draw(screen);
  std::vector<Rect> parts, sent;
  screen.take_changed(&parts);
  shown.take_changes(screen.pixels().data(), parts, sent);
  EXPECT_EQ(sent, c.sent);
  // What was taken is held: the same frame again differs nowhere.
  sent.clear();
  shown.take_changes(screen.pixels().data(), std::vector<Rect>{screen.bounds()}, sent);
  EXPECT_TRUE(sent.empty());
}

INSTANTIATE_TEST_SUITE_P(Frames, ShownPictureFrame, ::testing::ValuesIn(frame_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// New colours: only the pixels of the colour numbers whose colour changed are sent again.
TEST(ShownPicture, NewColoursSendThePixelsOfTheColoursThatChanged) {
  Screen screen(48, 16);
  screen.fill({0, 0, 47, 15}, 0);
  screen.fill({3, 2, 9, 4}, 5);
  screen.fill({20, 10, 30, 12}, 6);
  ShownPicture shown;
  shown.take_whole(screen.width(), screen.height(), screen.pixels().data());
  std::vector<Rect> sent;
  shown.take_changes(screen.pixels().data(), std::vector<Rect>{screen.bounds()}, sent,
                     std::uint16_t{1u << 6});
  EXPECT_EQ(sent, (std::vector<Rect>{{20, 10, 30, 12}}));
}

// ---- every program --------------------------------------------------------------------------

// A headless host that checks every frame presented: a window given only the rectangles that
// differ shows what the screen shows, each rectangle holds a pixel that looked different, and
// the pixels sent are counted against the pixels the machine marked.
class CheckingHost : public linux_platform::HeadlessHost {
 public:
  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override {
    view_ = screen;
    fresh_ = true;
    return HeadlessHost::open(screen, title);
  }

  void present(const pc::Update& update) override {
    HeadlessHost::present(update);
    ++frames;
    if (fresh_ || view_.width != window_.width || view_.height != window_.height) {
      window_.show_whole(view_);
      colours_ = *view_.colours;
      shown_.take_whole(view_.width, view_.height, view_.pixels);
      fresh_ = false;
      return;
    }
    std::uint16_t recoloured = 0;
    for (std::size_t i = 0; i < 16; ++i)
      if (colours_[i] != (*view_.colours)[i]) recoloured |= static_cast<std::uint16_t>(1u << i);
    colours_ = *view_.colours;
    const Rect screen{0, 0, view_.width - 1, view_.height - 1};
    const std::vector<Rect> parts =
        update.whole ? std::vector<Rect>{screen}
                     : std::vector<Rect>(update.parts.begin(), update.parts.end());
    for (const Rect& part : parts) marked += area(intersect(part, screen));
    std::vector<Rect> sent;
    shown_.take_changes(view_.pixels, parts, sent, recoloured);
    for (const Rect& r : sent) {
      ASSERT_EQ(intersect(r, screen), r) << "frame " << frames;
      bool any = false;
      for (int y = r.top; y <= r.bottom && !any; ++y)
        for (int x = r.left; x <= r.right && !any; ++x) any = window_.looks_different(view_, x, y);
      EXPECT_TRUE(any) << "frame " << frames << ": a rectangle with nothing new";
      sent_pixels += area(r);
    }
    for (const Rect& r : sent) window_.show(view_, r);
    if (!window_.shows(view_)) ++wrong_frames;
  }

  long frames = 0;
  long wrong_frames = 0;
  long marked = 0;
  long sent_pixels = 0;

 private:
  pc::ScreenView view_;
  bool fresh_ = true;
  Window window_;
  pc::ShownColours colours_{};  // of the last frame
  ShownPicture shown_;
};

struct Program {
  const char* name;
  void (*routine)();
  std::string keys;    // the scripted keys that end the run
  bool pixels_repeat;  // some marked pixels look as before: fewer are sent than marked
};

// Each program for 60 movements (a key at its 60th look), and the video mode tool, whose
// palette turns under its bands of lines (every pixel looks different each frame) in the VGA
// mode.
#define SWEEPS_CHECKED_PROGRAM(name, ...) Program{#name, sweeps::name, "60:32", true},
const Program programs[] = {SWEEPS_PROGRAMS(SWEEPS_CHECKED_PROGRAM)
                                Program{"vmode_tool", sweeps::vmode_tool, "1:86 400:97", false}};
#undef SWEEPS_CHECKED_PROGRAM

void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

class EveryProgram : public ::testing::TestWithParam<Program> {};

// Every program for many movements: after every frame the window shows the screen, and
// fewer pixels are sent than the machine marked.
TEST_P(EveryProgram, TheWindowGivenOnlyWhatDiffersShowsWhatAFullRedrawShows) {
  CheckingHost host;
  pc::Machine machine(sweeps_test::headless_settings(GetParam().keys), host, GetParam().name);
  EXPECT_EQ(machine.run(GetParam().routine), 0);
  std::cout << GetParam().name << ": " << host.frames << " frames, " << host.sent_pixels
            << " pixels sent of " << host.marked << " marked\n";
  EXPECT_GE(host.frames, 100);
  EXPECT_EQ(host.wrong_frames, 0);
  if (GetParam().pixels_repeat)
    EXPECT_LT(host.sent_pixels, host.marked);
  else
    EXPECT_EQ(host.sent_pixels, host.marked);
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(programs),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
