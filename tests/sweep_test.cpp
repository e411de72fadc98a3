// Sweep basics: interpolation, the point pickers, pacing, the key test and the movement colour.
#include "shared/sweep.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/headless_run.h"

namespace {

using sweeps::Point;
using sweeps_test::calls_named;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;

// The table pins the rounding: the part of the way covered, (e - s) * i / n, is cut toward zero
// before it is added to s. From 638 to -1 at step 25 of 50 that is -319.5, cut to -319, giving
// 319; rounding down would give 318. The rows with 32767 span 32768, one more than 16 bits hold,
// so the arithmetic has to be wider than its arguments.
TEST(StepCoord, Examples) {
  struct Case {
    std::int16_t s, e, i, n, expected;
  };
  const Case cases[] = {
      {10, 3, 1, 50, 10},     {100, 0, 1, 50, 98},        {0, -1, 49, 50, 0},
      {0, -1, 50, 50, -1},    {0, 1, 49, 50, 0},          {-1, 638, 25, 50, 318},
      {638, -1, 25, 50, 319}, {-1, 32767, 50, 50, 32767}, {32767, -1, 1, 45, 32039},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sweeps::step_coord(c.s, c.e, c.i, c.n), c.expected)
        << c.s << " " << c.e << " " << c.i << " " << c.n;
}

TEST(StepCoord, LastStepLandsOnTheEndAndEveryStepLiesBetween) {
  for (std::int16_t n : {std::int16_t{45}, std::int16_t{50}}) {
    // Steps of 37 and 41 from -1 give starts above, below and equal to the ends, so movement in
    // both directions and no movement at all are covered.
    for (int s = -1; s <= 640; s += 37) {
      for (int e = -1; e <= 640; e += 41) {
        EXPECT_EQ(
            sweeps::step_coord(static_cast<std::int16_t>(s), static_cast<std::int16_t>(e), n, n),
            e);
        for (std::int16_t i = 1; i <= n; ++i) {
          const int v =
              sweeps::step_coord(static_cast<std::int16_t>(s), static_cast<std::int16_t>(e), i, n);
          // The smaller and larger of the two ends are the limits because s may lie on either side
          // of e.
          EXPECT_GE(v, std::min(s, e));
          EXPECT_LE(v, std::max(s, e));
        }
      }
    }
  }
}

// Runs `pick` many times on a machine and checks each point and the draws it took.
template <typename Check>
void pick_many(Point (*pick)(std::int16_t, std::int16_t), std::int16_t w, std::int16_t h,
               Check check) {
  HeadlessRun run;
  pc::srand(1234);
  for (int k = 0; k < 4000; ++k) {
    // The trace keeps growing over the run, so the draws of one pick are the difference between
    // two counts.
    const std::size_t draws_before = calls_named(run.trace(), "rand").size();
    const Point p = pick(w, h);
    // ASSERT leaves only this helper when it fails; the calling test goes on to its own checks
    // with the points gathered so far.
    ASSERT_EQ(calls_named(run.trace(), "rand").size() - draws_before, 2u);
    check(p);
  }
}

TEST(FreePoint, RangeIncludesMinusOneButNeverTheLastColumnOrRow) {
  std::set<int> xs, ys;
  pick_many(sweeps::free_point, 20, 10, [&](Point p) {
    xs.insert(p.x);
    ys.insert(p.y);
  });
  EXPECT_EQ(*xs.begin(), -1);
  EXPECT_EQ(*xs.rbegin(), 18);  // w - 2
  // There are exactly 20 whole numbers from -1 to 18, so this size together with the two ends
  // shows that no column is left out.
  EXPECT_EQ(xs.size(), 20u);
  EXPECT_EQ(*ys.begin(), -1);
  EXPECT_EQ(*ys.rbegin(), 8);
  EXPECT_EQ(ys.size(), 10u);
}

TEST(FreePoint, XIsDrawnBeforeY) {
  HeadlessRun run;
  pc::srand(77);
  const Point p = sweeps::free_point(640, 480);
  const auto draws = calls_named(run.trace(), "rand");
  ASSERT_EQ(draws.size(), 2u);
  // A draw is reduced modulo the width and then lowered by one: 640 gives -1 and 1279 gives 638.
  // Swapping the two draws would change the points that a seed produces.
  EXPECT_EQ(p.x, sweeps_test::results_of(draws[0]).at(0) % 640 - 1);
  EXPECT_EQ(p.y, sweeps_test::results_of(draws[1]).at(0) % 480 - 1);
}

// Each side's points, told apart by the side draw (a point on the top edge at x = w - 1 would
// look like one on the right edge): the fixed coordinate is the side's, and the random one runs
// from -1 to w - 2 or h - 2, so a top or bottom point never reaches the right edge's column and
// a left or right point never reaches the bottom edge's row.
TEST(EdgePoint, EverySideWithItsFixedAndRandomCoordinate) {
  const std::int16_t w = 20, h = 10;
  struct Side {
    const char* name;
    bool x_fixed;  // x is the fixed coordinate, y the random one
    int fixed, random_last;
  };
  // The order matters: the index is the side draw modulo 4, so 0 is the top, 1 the right, 2 the
  // bottom and 3 the left.
  const Side sides[4] = {{"top", false, 0, w - 2},
                         {"right", true, w - 1, h - 2},
                         {"bottom", false, h - 1, w - 2},
                         {"left", true, 0, h - 2}};
  std::set<int> random_values[4];
  HeadlessRun run;
  pc::srand(1234);
  for (int k = 0; k < 4000; ++k) {
    // The count before the pick is also the index of its first draw, the one that chooses the
    // side.
    const std::size_t first_draw = calls_named(run.trace(), "rand").size();
    const Point p = sweeps::edge_point(w, h);
    const auto draws = calls_named(run.trace(), "rand");
    ASSERT_EQ(draws.size() - first_draw, 2u);
    const auto side =
        static_cast<std::size_t>(sweeps_test::results_of(draws[first_draw]).at(0) % 4);
    const Side& expected = sides[side];
    EXPECT_EQ(expected.x_fixed ? p.x : p.y, expected.fixed) << expected.name;
    random_values[side].insert(expected.x_fixed ? p.y : p.x);
  }
  for (std::size_t side = 0; side < 4; ++side) {
    SCOPED_TRACE(sides[side].name);
    // An empty set has no first or last element to read, so the test stops here if a side never
    // came up.
    ASSERT_FALSE(random_values[side].empty());
    EXPECT_EQ(*random_values[side].begin(), -1);
    EXPECT_EQ(*random_values[side].rbegin(), sides[side].random_last);
    // From -1 to random_last there are random_last + 2 values: 20 for the top and bottom, 10 for
    // the right and left.
    EXPECT_EQ(random_values[side].size(), static_cast<std::size_t>(sides[side].random_last + 2));
  }
}

TEST(EdgePoint, TheSideIsTheFirstDraw) {
  HeadlessRun run;
  pc::srand(5);
  for (int k = 0; k < 200; ++k) {
    const std::size_t before = calls_named(run.trace(), "rand").size();
    const Point p = sweeps::edge_point(640, 480);
    const auto draws = calls_named(run.trace(), "rand");
    const long long side = sweeps_test::results_of(draws[before]).at(0) % 4;
    const long long coordinate = sweeps_test::results_of(draws[before + 1]).at(0);
    // All four candidates are built from the same second draw, and the first draw selects the one
    // that must match.
    const Point expected[] = {
        {static_cast<std::int16_t>(coordinate % 640 - 1), 0},
        {639, static_cast<std::int16_t>(coordinate % 480 - 1)},
        {static_cast<std::int16_t>(coordinate % 640 - 1), 479},
        {0, static_cast<std::int16_t>(coordinate % 480 - 1)},
    };
    EXPECT_EQ(p, expected[side]);
  }
}

TEST(Pace, ReportsFiveThousandRoundsAndReadsNoClock) {
  HeadlessRun run;
  sweeps::pace();
  // The whole trace is compared, so a clock call, or any other recorded call, would fail the test.
  EXPECT_EQ(run.trace(), std::vector<std::string>{"work 5000"});
}

TEST(KeyStop, NoKeyReadsNothing) {
  HeadlessRun run;
  EXPECT_FALSE(sweeps::key_stop());
  EXPECT_EQ(run.trace(), std::vector<std::string>{"kbhit = 0"});
}

TEST(KeyStop, OrdinaryKeyEndsAtOnceExtendedKeyOneTestLater) {
  // The number before a colon is the call at which the key arrives, counting both kbhit and getch;
  // codes joined by + wait one behind the other. Each test that finds a key makes two calls, so
  // the three tests start at calls 1, 3 and 5.
  HeadlessRun run(headless_settings("1:32 3:0+72"));
  EXPECT_TRUE(sweeps::key_stop());   // call 1: space arrives
  EXPECT_FALSE(sweeps::key_stop());  // call 3: the 0 of the cursor key is consumed
  EXPECT_TRUE(sweeps::key_stop());   // call 5: its scan code ends the animation
  EXPECT_EQ(run.trace(), (std::vector<std::string>{"kbhit = 1", "getch = 32", "kbhit = 1",
                                                   "getch = 0", "kbhit = 1", "getch = 72"}));
}

// The first test takes 97 and leaves 98 in the queue, where the program's next read finds it.
TEST(KeyStop, EachTestReadsOneCodeFurtherKeysStayWaiting) {
  HeadlessRun run(headless_settings("1:97+98"));
  EXPECT_TRUE(sweeps::key_stop());
  EXPECT_EQ(pc::kbhit(), 1);
  EXPECT_EQ(pc::getch(), 98);
}

TEST(RandomColour, NeverZeroNorTheLargestColour) {
  struct Case {
    pc::Adapter adapter;
    std::int16_t driver, mode;
    std::set<int> colours;
  };
  // A colour is a draw modulo the largest colour, with 0 turned into 1. VGA's largest is 15,
  // giving 1 to 14; the four-colour CGA mode's is 3, giving 1 and 2. In the two-colour mode the
  // largest is 1, so the remainder is always 0 and the result always 1, which there is the largest
  // colour after all.
  const Case cases[] = {
      {pc::Adapter::vga, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {pc::Adapter::cga, 1, 0, {1, 2}},
      {pc::Adapter::cga, 0, 0, {1}},
  };
  for (const Case& c : cases) {
    HeadlessRun run(headless_settings("", c.adapter));
    pc::registerbgidriver(pc::EGAVGA);
    pc::registerbgidriver(pc::CGA);
    // initgraph takes pointers and may write the driver and mode it settled on, so it gets copies
    // of the constant case.
    std::int16_t driver = c.driver, mode = c.mode;
    pc::initgraph(&driver, &mode, "");
    ASSERT_EQ(pc::graphresult(), 0);
    std::set<int> seen;
    int ones = 0, twos = 0;
    for (int k = 0; k < 3000; ++k) {
      const int colour = sweeps::random_colour();
      seen.insert(colour);
      ones += colour == 1;
      twos += colour == 2;
    }
    EXPECT_EQ(seen, c.colours);
    // Remainders 0 and 1 both give colour 1.
    if (c.colours.size() > 1) {
      // Colour 1 should come up twice as often as colour 2, about 2000 to 1000 on CGA; asking for
      // more than one and a half times leaves room for chance. With a single colour there is
      // nothing to compare.
      EXPECT_GT(ones, twos * 3 / 2);
    }
  }
}

// 0x12345 is 74565, and its low 16 bits, 0x2345, are 9029.
TEST(SeedFromClock, LowSixteenBitsOfTheClock) {
  HeadlessRun run(headless_settings("", pc::Adapter::vga, 0x12345));
  sweeps::seed_from_clock();
  EXPECT_EQ(run.trace(), (std::vector<std::string>{"time = 74565", "srand 9029"}));
}

TEST(AutodetectStart, CopyAndXorForms) {
  for (std::int16_t form : {sweeps::COPY_PUT, sweeps::XOR_PUT}) {
    HeadlessRun run;
    sweeps::autodetect_start(form);
    pc::setcolor(3);
    pc::line(5, 5, 5, 5);
    pc::setcolor(1);
    pc::line(5, 5, 5, 5);
    // Both lines cover the single pixel 5,5. Copying leaves the later colour, 1; exclusive-or
    // combines 3 and 1 into 2.
    EXPECT_EQ(run.machine.screen().at(5, 5), form == sweeps::XOR_PUT ? 2 : 1);
    // The viewport ends one short of the 640 x 480 screen's last column and row, and the final 0
    // turns clipping off.
    EXPECT_EQ(calls_named(run.trace(), "setviewport").at(0), "setviewport 0 0 638 478 0");
  }
}

TEST(AutodetectStart, WithoutGraphicsTheReasonGoesToTheConsoleAndTheProgramEnds) {
  HeadlessRun run(headless_settings("", pc::Adapter::none));
  const int status = run.run([] {
    sweeps::autodetect_start(sweeps::COPY_PUT);
    sweeps::free_point(0, 0);  // never reached: it would divide by zero
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls_named(run.trace(), "printf"),
            std::vector<std::string>{"printf \"Graphics hardware not detected\\n\""});
  // No draw in the trace confirms that the program ended inside autodetect_start, before the point
  // picker.
  EXPECT_TRUE(calls_named(run.trace(), "rand").empty());
  EXPECT_EQ(run.trace().back(), "exit 0");
}

}  // namespace
