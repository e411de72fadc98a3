// Recordings: a GIF decodes to frames equal to the screen at those moments of the emulated
// timeline, carries the palette each frame shows, and is never left half written.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "erase/erase.h"
#include "pc/driver_file.h"
#include "pc/services.h"
#include "ramp/ramp.h"
#include "tests/support/files.h"
#include "tests/support/headless_run.h"
#include "xor/xor.h"

namespace {

using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;

struct DecodedFrame {
  long long start;                    // hundredths of a second from the recording's start
  std::vector<std::uint8_t> indices;  // the whole picture after this frame
  std::vector<pc::Rgb> colours;       // the colour map this frame was drawn with
};

// Decodes every frame of a GIF, composing each onto the picture before it.
std::vector<DecodedFrame> decode(const std::string& path, int& width, int& height) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "cannot decode " << path;
    return {};
  }
  width = gif->SWidth;
  height = gif->SHeight;
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width * height), 0);
  std::vector<DecodedFrame> frames;
  long long time = 0;
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage& image = gif->SavedImages[k];
    const GifImageDesc& d = image.ImageDesc;
    GraphicsControlBlock control{};
    DGifSavedExtensionToGCB(gif, k, &control);
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const GifByteType pixel = image.RasterBits[y * d.Width + x];
        if (pixel != control.TransparentColor)
          canvas[static_cast<std::size_t>((d.Top + y) * width + d.Left + x)] = pixel;
      }
    }
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    std::vector<pc::Rgb> colours;
    for (int i = 0; i < map->ColorCount; ++i)
      colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    frames.push_back({time, canvas, colours});
    time += control.DelayTime;
  }
  DGifCloseFile(gif, &error);
  return frames;
}

class Recording : public ::testing::Test {
 protected:
  pc::Settings settings(double seconds, const std::string& keys = "") {
    pc::Settings s = headless_settings(keys);
    s.record_path = path_;
    s.record_seconds = seconds;
    return s;
  }
  test_support::TemporaryDirectory directory_;
  std::string path_ = (directory_ / "out.gif").string();
};

// Programs whose frames change in different ways: a line drawn and erased, an XOR trail whose
// erasing puts pixels back as they were, and one across the whole screen in ramp colours.
struct RecordedProgram {
  const char* name;
  void (*routine)();
};

class RecordingEachFamily : public Recording,
                            public ::testing::WithParamInterface<RecordedProgram> {};

INSTANTIATE_TEST_SUITE_P(Families, RecordingEachFamily,
                         ::testing::Values(RecordedProgram{"glide_free", sweeps::glide_free},
                                           RecordedProgram{"xortrail_edge", sweeps::xortrail_edge},
                                           RecordedProgram{"ramptrail_free",
                                                           sweeps::ramptrail_free}),
                         [](const auto& program) { return std::string(program.param.name); });

TEST_P(RecordingEachFamily, FramesEqualTheScreenAtTheirMoments) {
  std::map<long long, std::vector<std::uint8_t>> screen_at;  // by hundredths of emulated time
  {
    HeadlessRun run(settings(3));
    screen_at[0] = std::vector<std::uint8_t>(640 * 480, 0);
    run.watch([&](const std::string& call) {
      if (call != "work 5000") return;
      // The frame is taken once the work is accounted: 5000 rounds later on the timeline.
      const auto after = run.machine.emulated_time() + std::chrono::milliseconds(10);
      screen_at[(after.count() + 5'000'000) / 10'000'000] = run.machine.screen().pixels();
    });
    EXPECT_EQ(run.run(GetParam().routine), 0);  // ended by the recording's length
  }
  int width = 0, height = 0;
  const auto frames = decode(path_, width, height);
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 480);
  ASSERT_GE(frames.size(), 140u);  // about 50 frames a second for 3 seconds
  for (const DecodedFrame& frame : frames) {
    ASSERT_TRUE(screen_at.count(frame.start)) << "no screen at " << frame.start;
    ASSERT_EQ(frame.indices, screen_at[frame.start]) << "frame at " << frame.start;
  }
  EXPECT_EQ(frames.back().start, 298);
}

// Starts graphics, draws, then turns colour 4 green through the DAC.
void recolour_routine() {
  pc::registerbgidriver(pc::EGAVGA);
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  pc::setcolor(4);
  pc::line(0, 0, 100, 100);
  for (int k = 0; k < 10; ++k) pc::work(5000);
  pc::Registers r;
  r.ax = 0x1010;
  r.bx = 4;
  r.dx = 0;
  r.cx = 0x3F00;
  pc::int86(0x10, &r, &r);
  for (int k = 0; k < 10; ++k) pc::work(5000);
  pc::closegraph();
}

TEST_F(Recording, AFrameWhosePaletteChangedCarriesThePaletteItShows) {
  {
    HeadlessRun run(settings(10));
    EXPECT_EQ(run.run(recolour_routine), 0);
  }
  int width = 0, height = 0;
  const auto frames = decode(path_, width, height);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.front().colours.at(4), (pc::Rgb{170, 0, 0}));
  EXPECT_EQ(frames.back().colours.at(4), (pc::Rgb{0, 255, 0}));
  EXPECT_EQ(frames.back().indices.at(50 * 640 + 50), 4);
}

// Starts graphics, fills the screen with all 16 colours, then in every frame changes one pixel
// to each colour at opposite corners.
void every_colour_routine() {
  pc::registerbgidriver(pc::EGAVGA);
  std::int16_t driver = pc::DETECT, mode = 0;
  pc::initgraph(&driver, &mode, "");
  // A background that compresses badly, so that a frame written whole costs much.
  for (std::int16_t y = 0; y < 480; ++y)
    for (std::int16_t x = 0; x < 640; ++x) {
      pc::setcolor(static_cast<std::int16_t>((x * x * 7 + y * 13 + x * y) % 16));
      pc::line(x, y, x, y);
    }
  for (int k = 0; k < 100; ++k) {
    for (int c = 0; c < 16; ++c) {
      pc::setcolor(static_cast<std::int16_t>(c));
      const auto x = static_cast<std::int16_t>((k + c) % 8), y = static_cast<std::int16_t>(c);
      pc::line(x, y, x, y);
      const auto right = static_cast<std::int16_t>(639 - x),
                 bottom = static_cast<std::int16_t>(479 - y);
      pc::line(right, bottom, right, bottom);
    }
    pc::work(10000);  // one frame
  }
  pc::closegraph();
}

TEST_F(Recording, AFrameWhoseNewPixelsUseEveryColourStillLeavesTheRestUnchanged) {
  {
    HeadlessRun run(settings(10));
    EXPECT_EQ(run.run(every_colour_routine), 0);
  }
  int width = 0, height = 0;
  const auto frames = decode(path_, width, height);
  ASSERT_GE(frames.size(), 90u);
  // Each frame's rectangle spans the screen: written without transparency, the frames take five
  // times as much.
  EXPECT_LT(std::filesystem::file_size(path_), 80'000u);
  // The last frame shows what the screen showed: the background, and the last step's corners.
  const std::vector<std::uint8_t>& last = frames.back().indices;
  EXPECT_EQ(last.at(240 * 640 + 320), (320 * 320 * 7 + 240 * 13 + 320 * 240) % 16);
  for (int c = 0; c < 16; ++c) {
    const int at = (99 + c) % 8;
    EXPECT_EQ(last.at(static_cast<std::size_t>(c * 640 + at)), c);
    EXPECT_EQ(last.at(static_cast<std::size_t>((479 - c) * 640 + 639 - at)), c);
  }
  for (const DecodedFrame& frame : frames) EXPECT_EQ(frame.colours.at(4), (pc::Rgb{170, 0, 0}));
}

// Starts CGA's 320-wide four-colour mode and draws a fan of lines, a step of work each.
void cga_four_colour_routine() {
  pc::registerbgidriver(pc::CGA);
  std::int16_t driver = 1, mode = 0;  // CGA, its first 320x200 palette
  pc::initgraph(&driver, &mode, "");
  for (int k = 0; k < 400; ++k) {
    pc::setcolor(static_cast<std::int16_t>(k % 4));
    pc::line(0, 0, static_cast<std::int16_t>(k % 320), 199);
    pc::work(5000);
  }
  pc::closegraph();
}

// A recording is made at the monitor's 4:3 shape: a mode's rows repeated into the height by
// nearest neighbour and the 320-wide modes' columns doubled; or at the mode's own size.
TEST_F(Recording, IsMadeAtTheMonitorsShapeOrTheModesOwnSize) {
  struct Case {
    pc::Adapter adapter;
    void (*routine)();
    pc::RecordShape shape;
    int width, height;  // of the recording
  };
  const Case cases[] = {
      {pc::Adapter::ega, sweeps::xortrail_edge, pc::RecordShape::monitor, 640, 480},
      {pc::Adapter::ega, sweeps::xortrail_edge, pc::RecordShape::native, 640, 350},
      {pc::Adapter::cga, sweeps::glide_free, pc::RecordShape::monitor, 640, 480},
      {pc::Adapter::cga, sweeps::glide_free, pc::RecordShape::native, 640, 200},
      {pc::Adapter::cga, cga_four_colour_routine, pc::RecordShape::monitor, 640, 480},
      {pc::Adapter::cga, cga_four_colour_routine, pc::RecordShape::native, 320, 200},
      {pc::Adapter::hercules, sweeps::glide_edge, pc::RecordShape::monitor, 720, 540},
      {pc::Adapter::vga, sweeps::xortrail_edge, pc::RecordShape::monitor, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << static_cast<int>(c.adapter) << ", shape "
                                    << static_cast<int>(c.shape));
    std::filesystem::remove(path_);
    std::map<long long, std::vector<std::uint8_t>> screen_at;  // as in the test above
    int screen_width = 0, screen_height = 0;
    {
      pc::Settings s = settings(2);
      s.adapter = c.adapter;
      s.record_shape = c.shape;
      // The Hercules driver is read from its file in the current directory, as on a PC.
      test_support::TemporaryDirectory here(test_support::Current::yes);
      std::ofstream("HERC.BGI", std::ios::binary) << pc::driver_file_contents("HERC");
      HeadlessRun run(s);
      run.watch([&](const std::string& call) {
        if (call != "work 5000") return;
        const auto after = run.machine.emulated_time() + std::chrono::milliseconds(10);
        screen_at[(after.count() + 5'000'000) / 10'000'000] = run.machine.screen().pixels();
        screen_width = run.machine.screen().width();
        screen_height = run.machine.screen().height();
      });
      EXPECT_EQ(run.run(c.routine), 0);
    }
    int width = 0, height = 0;
    const auto frames = decode(path_, width, height);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    ASSERT_GE(frames.size(), 90u);
    // Every frame after the first is the screen at its moment, each pixel taken from where it
    // shows.
    const int columns = c.width / screen_width;
    for (std::size_t k = 1; k < frames.size(); ++k) {
      ASSERT_TRUE(screen_at.count(frames[k].start)) << "no screen at " << frames[k].start;
      const std::vector<std::uint8_t>& screen = screen_at[frames[k].start];
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(frames[k].indices[static_cast<std::size_t>(y * width + x)],
                    screen[static_cast<std::size_t>(y * screen_height / height * screen_width +
                                                    x / columns)])
              << "frame " << k << " at " << x << "," << y;
    }
  }
}

TEST_F(Recording, NoGraphicsMeansNoFileAndAFailure) {
  pc::Settings s = settings(2);
  s.adapter = pc::Adapter::none;
  HeadlessRun run(s);
  EXPECT_NE(run.run(sweeps::glide_edge), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_TRUE(std::filesystem::is_empty(directory_.path()));
}

TEST_F(Recording, AnInterruptedRecordingLeavesNoFile) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("SWEEPS_DISPLAY", "headless", 1);
    setenv("SWEEPS_SPEED", "max", 1);
    setenv("SWEEPS_RECORD", path_.c_str(), 1);
    setenv("SWEEPS_RECORD_SECONDS", "3600", 1);
    execl(SWEEPS_BIN_DIR "/glide_edge", "glide_edge", nullptr);
    _exit(127);
  }
  usleep(300'000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
