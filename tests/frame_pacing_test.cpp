// The frame rate setting as the screen receives it: a program that changes the screen on every
// 10 ms step shows the rate asked for, each frame on a whole step, whatever the rate's relation
// to the step.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "pc/machine.h"
#include "pc/settings.h"
#include "tests/support/headless_run.h"

namespace {

using namespace std::chrono_literals;

// A host on the virtual clock that keeps the time of each present, at the frame rate of the
// settings it is given, as a window takes it.
class PacedHost : public linux_platform::HeadlessHost {
 public:
  explicit PacedHost(const pc::Settings& settings) : settings_(settings) {}
  std::chrono::nanoseconds open(const pc::ScreenView& screen, std::string_view title) override {
    HeadlessHost::open(screen, title);
    return pc::frame_period(settings_, pc::Display::window);
  }
  void present(const pc::Update&) override { times.push_back(now()); }

  std::vector<pc::TimePoint> times;

 private:
  pc::Settings settings_;
};

class FramePacing : public testing::TestWithParam<int> {};

TEST_P(FramePacing, AProgramSteppingEveryTenMillisecondsShowsTheRateOnWholeSteps) {
  const int rate = GetParam();
  pc::Settings settings = sweeps_test::headless_settings("30:32");
  settings.unlimited_speed = false;  // the machine's own pace, on the host's virtual clock
  settings.frame_rate = rate;
  PacedHost host(settings);
  pc::Machine machine(settings, host, "glide_edge");
  ASSERT_EQ(machine.run(sweeps::glide_edge), 0);
  ASSERT_GT(host.times.size(), 10u);
  // The first and the last frames are shown at once (graphics opening and closing).
  const std::vector<pc::TimePoint> times(host.times.begin() + 1, host.times.end() - 1);
  const double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
  const double shown = static_cast<double>(times.size() - 1) / seconds;
  EXPECT_NEAR(shown, rate, rate * 0.02) << "frames a second over " << seconds << " s";
  const auto step = 10ms;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto gap = times[i] - times[i - 1];
    ASSERT_EQ(gap % step, gap.zero()) << "frame " << i << " not on a whole step";
    // No gap longer than the steps between two slots of the grid, rounded up.
    ASSERT_LE(gap, (100 / rate + 1) * step) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FramePacing, testing::Values(100, 50, 40, 33, 25, 20, 7, 1));

}  // namespace
