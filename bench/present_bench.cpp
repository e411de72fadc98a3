// Benchmarks for presenting frames: wall-clock microseconds per presented 640x480 frame, for the
// window backend and the terminal backend.
//
//   present/window/full       every pixel changed and the colours changed (what a palette or DAC
//                             change costs): the whole picture converted and sent
//   present/window/region     a typical changed region of a glide_edge frame
//   present/terminal/full     as above, in the terminal
//   present/terminal/region
//
// The typical region is measured, not assumed: glide_edge runs headless to 200 movements with a
// backend that logs the changed rectangle of every frame the machine presents at the backend's
// frame interval (the window's 40 Hz, the terminal's 30 Hz); the frame of median area is the
// one presented. Its size is reported as the counters region_w and region_h.
//
// Full frames rotate the 16 shown colours each time, so every pixel shows a new colour; region
// frames XOR a diagonal across the region, so its pixels really change (the terminal backend
// draws only cells whose colour changed). That drawing, well under a microsecond, is timed with
// the present. The figure to read is the wall-clock time (real_time): the window's pixels reach
// the X server before a present returns, so the server's work is in it; cpu_time is this
// process's share alone.
//
// The window benchmarks need a display (DISPLAY); bench/run starts a private Xvfb whose size
// gives a 640x480 window, reported as window_w and window_h. The terminal benchmarks draw on
// standard output when it is a terminal (bench/run runs this inside a 100x40 tmux pane);
// otherwise they open a pseudo-terminal of 100x40 cells, make it standard output for the run and
// drain what is written to it, reported as bytes_per_frame.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "native/hosts.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/settings.h"
#include "pc/video.h"

namespace {

constexpr int screen_width = 640;
constexpr int screen_height = 480;

// The 16 colours a VGA shows once its 640x480 mode has started.
pc::ShownColours vga_colours() {
  pc::ColourHardware hardware;
  hardware.power_on(*pc::mode_info(pc::Adapter::vga, 9, 2));
  return hardware.shown_colours();
}

// A screen holding a fan of lines in every colour, as the sweeps leave it.
pc::Screen fan_screen() {
  pc::Screen screen(screen_width, screen_height);
  for (int i = 0; i < 160; ++i) {
    const int x = i * (screen_width - 1) / 159;
    pc::draw_line(screen, x, 0, screen_width - 1 - x, screen_height - 1, screen.bounds(),
                  static_cast<std::uint8_t>(1 + i % 15), pc::WriteOp::copy);
  }
  screen.take_changed();
  return screen;
}

// A display that shows nothing and logs the changed rectangle of each frame presented.
class FrameLog final : public linux_platform::HeadlessHost {
 public:
  FrameLog(std::chrono::nanoseconds interval, std::vector<pc::Rect>& regions)
      : interval_(interval), regions_(regions) {}
  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override {
    HeadlessHost::open(screen, title);
    return interval_;
  }
  void present(const pc::Update& update) override {
    // A colour change shows the whole screen anew; it is not a movement's region.
    if (update.whole) return;
    pc::Rect changed;
    for (const pc::Rect& part : update.parts) changed = pc::unite(changed, part);
    regions_.push_back(changed);
  }

 private:
  std::chrono::nanoseconds interval_;
  std::vector<pc::Rect>& regions_;
};

// The changed rectangle of median area among glide_edge's frames at `interval`.
pc::Rect typical_glide_region(std::chrono::nanoseconds interval) {
  std::vector<pc::Rect> regions;
  pc::Settings settings;
  settings.display = pc::Display::headless;
  settings.unlimited_speed = true;  // frames still follow the emulated timeline
  settings.fixed_clock = 1000;
  settings.keys = {{200, {32}}};  // a space at the 200th movement's keyboard test ends the run
  {
    FrameLog host(interval, regions);
    pc::Machine machine(settings, host, "glide_edge",
                        linux_platform::machine_connections(settings));
    machine.run(sweeps::glide_edge);
  }
  std::erase_if(regions, [](const pc::Rect& r) { return r.empty(); });
  if (regions.empty()) throw std::runtime_error("glide_edge presented no frame");
  const auto area = [](const pc::Rect& r) { return r.width() * r.height(); };
  std::nth_element(regions.begin(),
                   regions.begin() + static_cast<std::ptrdiff_t>(regions.size() / 2), regions.end(),
                   [&](const pc::Rect& a, const pc::Rect& b) { return area(a) < area(b); });
  return regions[regions.size() / 2];
}

// Presents frames of a fan screen to `backend`, one per iteration. `timed_part` is called just
// before and just after the timed loop.
void present_frames(
    benchmark::State& state, pc::Host& backend, bool full, const pc::Rect& region,
    const std::function<void()>& timed_part = [] {}) {
  pc::Screen screen = fan_screen();
  pc::ShownColours colours = vga_colours();
  backend.open(pc::ScreenView{screen_width, screen_height, screen.pixels().data(), &colours},
               "present_bench");
  // The first frame shows everything and lets the host lay out its picture.
  backend.present(pc::Update{true, {}});
  std::vector<std::uint8_t> keys;
  backend.poll_keys(keys);
  timed_part();
  for (auto _ : state) {
    if (full) {
      std::rotate(colours.begin(), colours.begin() + 1, colours.end());
      backend.present(pc::Update{true, {}});
    } else {
      pc::draw_line(screen, region.left, region.top, region.right, region.bottom, screen.bounds(),
                    15, pc::WriteOp::exclusive_or);
      screen.take_changed();
      backend.present(pc::Update{false, std::span<const pc::Rect>(&region, 1)});
    }
  }
  timed_part();
  backend.poll_keys(keys);
  backend.close();
  state.counters["region_w"] = full ? screen_width : region.width();
  state.counters["region_h"] = full ? screen_height : region.height();
}

// ---- window -------------------------------------------------------------------------------

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The size of the window titled `title`, as xdotool reads it from the X server.
std::optional<WindowSize> window_size(const std::string& title) {
  const std::string command =
      "xdotool search --sync --name '^" + title + "$' getwindowgeometry --shell 2>/dev/null";
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return std::nullopt;
  WindowSize size;
  char line[128];
  while (std::fgets(line, sizeof line, output) != nullptr) {
    std::sscanf(line, "WIDTH=%d", &size.width);
    std::sscanf(line, "HEIGHT=%d", &size.height);
  }
  ::pclose(output);
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  return size;
}

void present_window(benchmark::State& state, bool full) {
  if (!pc::window_available()) {
    state.SkipWithError("no display reachable (DISPLAY): the window cannot be opened");
    return;
  }
  static const pc::Rect region = typical_glide_region(std::chrono::nanoseconds(1'000'000'000 / 40));
  std::unique_ptr<pc::Host> backend;
  try {
    backend = pc::make_window_host();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::optional<WindowSize> size;
  {
    // The window exists from the first present on; its size is read before the loop.
    pc::Screen probe(screen_width, screen_height);
    const pc::ShownColours colours = vga_colours();
    backend->open(pc::ScreenView{screen_width, screen_height, probe.pixels().data(), &colours},
                  "present_bench");
    backend->present(pc::Update{true, {}});
    size = window_size("present_bench");
  }
  present_frames(state, *backend, full, region);
  if (size) {
    state.counters["window_w"] = size->width;
    state.counters["window_h"] = size->height;
  }
}

void present_window_full(benchmark::State& state) {
  present_window(state, true);
}
void present_window_region(benchmark::State& state) {
  present_window(state, false);
}

// ---- terminal -----------------------------------------------------------------------------

// While it lives, standard output is a new pseudo-terminal of 100x40 cells whose output a thread
// reads and counts.
class PseudoTerminalOutput {
 public:
  PseudoTerminalOutput() {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 40;
    if (openpty(&controller_, &terminal_, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("no pseudo-terminal can be opened");
    std::cout.flush();
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    dup2(terminal_, STDOUT_FILENO);
    reader_ = std::thread([this] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(controller_, buffer, sizeof buffer);
        if (n <= 0) return;  // the terminal side closed
        bytes_ += n;
      }
    });
  }
  ~PseudoTerminalOutput() {
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    ::close(terminal_);  // the last terminal-side descriptor: the reader sees the end
    reader_.join();
    ::close(controller_);
  }
  PseudoTerminalOutput(const PseudoTerminalOutput&) = delete;
  PseudoTerminalOutput& operator=(const PseudoTerminalOutput&) = delete;

  // Bytes written so far, once the reader has taken all that is waiting.
  long long settled_bytes() const {
    int waiting = 1;
    while (ioctl(controller_, FIONREAD, &waiting) == 0 && waiting > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The reader may hold a last buffer it has not counted yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return bytes_;
  }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  int saved_stdout_ = -1;
  std::atomic<long long> bytes_{0};
  std::thread reader_;
};

void present_terminal(benchmark::State& state, bool full) {
  static const pc::Rect region = typical_glide_region(std::chrono::nanoseconds(1'000'000'000 / 30));
  std::unique_ptr<PseudoTerminalOutput> pseudo_terminal;
  try {
    if (!isatty(STDOUT_FILENO)) pseudo_terminal = std::make_unique<PseudoTerminalOutput>();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::vector<long long> marks;
  {
    std::unique_ptr<pc::Host> backend = pc::make_terminal_host();
    present_frames(state, *backend, full, region, [&] {
      if (pseudo_terminal) marks.push_back(pseudo_terminal->settled_bytes());
    });
  }
  if (marks.size() == 2 && state.iterations() > 0)
    state.counters["bytes_per_frame"] =
        static_cast<double>(marks[1] - marks[0]) / static_cast<double>(state.iterations());
}

void present_terminal_full(benchmark::State& state) {
  present_terminal(state, true);
}
void present_terminal_region(benchmark::State& state) {
  present_terminal(state, false);
}

BENCHMARK(present_window_full)->Name("present/window/full")->Unit(benchmark::kMicrosecond);
BENCHMARK(present_window_region)->Name("present/window/region")->Unit(benchmark::kMicrosecond);
BENCHMARK(present_terminal_full)->Name("present/terminal/full")->Unit(benchmark::kMicrosecond);
BENCHMARK(present_terminal_region)->Name("present/terminal/region")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
