// The gliding line, run on the headless machine: the random draws and the calls of every step and
// of the final erase, one line on the screen after each step, none between movements, and the
// key handling at the end.
#include <gtest/gtest.h>

#include "erase/erase.h"
#include "pc/line.h"
#include "tests/support/headless_run.h"
#include "tests/support/line_reference.h"
#include "tests/support/random_draws.h"

namespace {

using sweeps_test::arguments_of;
using sweeps_test::calls_named;
using sweeps_test::Draws;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::Line;
using sweeps_test::line_call;
using sweeps_test::Spot;
using sweeps_test::step_between;

constexpr int W = 639, H = 479;  // getmaxx(), getmaxy() in VGA mode 2

// The program's movements rebuilt from the random numbers it drew, step by step.
struct Reference {
  // Consumed strictly in the order the program drew them, so every pick and colour below has to be
  // asked for in the program's own order.
  Draws draws;
  bool edge;

  // A point takes two draws: two points make the four at start-up, and two points and a colour
  // make the five of each movement.
  Spot pick() { return sweeps_test::point_from(draws, edge, W, H); }
};

// The drawing calls one movement must make, rebuilt independently of the program.
std::vector<std::string> expected_movement(Reference& ref, Spot& a, Spot& b, bool first_run,
                                           Line& current) {
  std::vector<std::string> calls;
  // The new end for a is picked before the one for b, and the colour comes last; swapping any of
  // these would hand draws to the wrong value.
  const Spot at = ref.pick(), bt = ref.pick();
  const int c = sweeps_test::colour_from(ref.draws, 15);
  for (int i = 1; i <= 50; ++i) {
    const Line previous = current;
    current = {step_between(a.x, at.x, i, 50), step_between(a.y, at.y, i, 50),
               step_between(b.x, bt.x, i, 50), step_between(b.y, bt.y, i, 50)};
    // Only the very first step has no earlier line to erase. In later movements step 1 erases the
    // previous movement's last line again, although the closing erase below has already removed
    // it. So the first movement makes 49 * 5 + 3 + 2 = 250 calls and each later one 50 * 5 + 2 =
    // 252.
    if (!(first_run && i == 1)) {
      calls.push_back("setcolor 0");
      calls.push_back(line_call(previous));
    }
    calls.push_back("setcolor " + std::to_string(c));
    calls.push_back(line_call(current));
    calls.push_back("work 5000");
  }
  calls.push_back("setcolor 0");
  calls.push_back(line_call(current));
  // The next movement starts where this one ended, and `current` keeps the last line for its first
  // erase.
  a = at;
  b = bt;
  return calls;
}

struct Program {
  const char* name;
  void (*routine)();
  // Must match the picker the routine uses, or the reference turns the same draws into other
  // points.
  bool edge;
};

class Glide : public ::testing::TestWithParam<Program> {};

TEST_P(Glide, EveryCallFollowsFromTheRandomDraws) {
  // Key 32 joins the queue just before the fourth keyboard call, so three key tests find nothing
  // and the run makes four movements.
  HeadlessRun run(headless_settings("4:32"));
  EXPECT_EQ(run.run(GetParam().routine), 0);
  const auto& trace = run.trace();

  const std::vector<int> draws = sweeps_test::draws_of(trace);
  ASSERT_EQ(draws.size(), 4u + 5u * 4u);  // four at start-up, five per movement

  Reference ref{Draws{&draws}, GetParam().edge};
  Spot a = ref.pick(), b = ref.pick();
  Line current{};
  std::vector<std::string> expected;
  for (int movement = 0; movement < 4; ++movement) {
    auto calls = expected_movement(ref, a, b, movement == 0, current);
    expected.insert(expected.end(), calls.begin(), calls.end());
  }
  EXPECT_EQ(sweeps_test::drawing_calls(trace), expected);

  // Start-up in order, and the end after the fourth movement's key test.
  EXPECT_EQ(trace.at(0), "time = 1000");
  EXPECT_EQ(trace.at(1), "srand 1000");
  EXPECT_EQ(calls_named(trace, "kbhit").size(), 4u);
  const std::vector<std::string> ending(trace.end() - 4, trace.end());
  // Key 32 is not zero, so a single getch ends the run.
  EXPECT_EQ(ending, (std::vector<std::string>{"kbhit = 1", "getch = 32", "closegraph", "exit 0"}));
}

TEST_P(Glide, ExactlyOneLineAfterEveryStepAndNoneBetweenMovements) {
  HeadlessRun run(headless_settings("3:32"));
  // The watcher changes these as the program runs; `since_work` gathers the calls made since the
  // last finished step.
  int steps = 0, tests = 0;
  std::vector<std::string> since_work;
  run.watch([&](const std::string& call) {
    const pc::Screen& screen = run.machine.screen();
    if (call == "work 5000") {
      // The screen must equal the step's line drawn alone in its colour on a blank screen.
      const auto lines = calls_named(since_work, "line");
      const auto colours = calls_named(since_work, "setcolor");
      ASSERT_FALSE(lines.empty());
      // A step erases before it draws, so the last line and the last setcolor are the new line's
      // own; the erase calls stand earlier in the list.
      const auto l = arguments_of(lines.back());
      const auto colour = static_cast<std::uint8_t>(arguments_of(colours.back())[0]);
      pc::Screen alone(screen.width(), screen.height());
      pc::draw_line(alone, static_cast<int>(l[0]), static_cast<int>(l[1]), static_cast<int>(l[2]),
                    static_cast<int>(l[3]), alone.bounds(), colour, pc::WriteOp::copy);
      ASSERT_EQ(screen.pixels(), alone.pixels()) << "step " << steps;
      // Without this, a line drawn in colour 0 would pass, since both screens would be blank.
      ASSERT_GT(sweeps_test::lit_pixels(screen), 0);
      ++steps;
      since_work.clear();
    } else if (call.rfind("kbhit", 0) == 0 || call == "closegraph") {
      EXPECT_EQ(sweeps_test::lit_pixels(screen), 0) << call;
      // closegraph is checked for a blank screen but not counted, which leaves the three key
      // tests; the steps are 3 * 50 = 150.
      tests += call != "closegraph";
    } else {
      since_work.push_back(call);
    }
  });
  EXPECT_EQ(run.run(GetParam().routine), 0);
  EXPECT_EQ(steps, 150);
  EXPECT_EQ(tests, 3);
}

TEST_P(Glide, ExtendedKeyEndsTheRunOneMovementLater) {
  // An extended key arrives as two codes. The first key test reads only the 0, which does not end
  // the run; 75 stays queued through another movement, and the second test reads it and stops.
  HeadlessRun run(headless_settings("1:0+75"));
  EXPECT_EQ(run.run(GetParam().routine), 0);
  EXPECT_EQ(calls_named(run.trace(), "kbhit").size(), 2u);
  EXPECT_EQ(calls_named(run.trace(), "getch"),
            (std::vector<std::string>{"getch = 0", "getch = 75"}));
  EXPECT_EQ(run.trace().back(), "exit 0");
}

TEST_P(Glide, NoLineReachesTheLastColumnOrRow) {
  HeadlessRun run(headless_settings("20:32"));
  run.run(GetParam().routine);
  for (const std::string& call : calls_named(run.trace(), "line")) {
    const auto l = arguments_of(call);
    // The arguments run x, y, x, y, so the even ones may reach 638 and the odd ones 478.
    for (int k : {0, 2}) EXPECT_LE(l[static_cast<std::size_t>(k)], W - 1) << call;
    for (int k : {1, 3}) EXPECT_LE(l[static_cast<std::size_t>(k)], H - 1) << call;
  }
}

TEST_P(Glide, TwoColourModeDrawsInColourOne) {
  HeadlessRun run(headless_settings("3:32", pc::Adapter::cga));
  EXPECT_EQ(run.run(GetParam().routine), 0);
  for (const std::string& call : calls_named(run.trace(), "setcolor"))
    EXPECT_TRUE(call == "setcolor 0" || call == "setcolor 1") << call;
}

INSTANTIATE_TEST_SUITE_P(BothPickers, Glide,
                         ::testing::Values(Program{"glide_edge", sweeps::glide_edge, true},
                                           Program{"glide_free", sweeps::glide_free, false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
