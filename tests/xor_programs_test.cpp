// The XOR trails and fans, run on the headless machine: the random draws and the drawing calls
// that follow from them, the screen after every step rebuilt from the draws alone, the colours
// on each adapter, the start without graphics, and the rare movements (a target equal to its
// start, a line whose two ends coincide) found by scanning seeds.
#include <gtest/gtest.h>

#include <optional>

#include "pc/line.h"
#include "tests/support/headless_run.h"
#include "tests/support/line_reference.h"
#include "tests/support/program_checks.h"
#include "tests/support/random_draws.h"
#include "xor/xor.h"

namespace {

using sweeps_test::arguments_of;
using sweeps_test::calls_named;
using sweeps_test::cga;
using sweeps_test::Draws;
using sweeps_test::ended_without_adapter;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::key_after;
using sweeps_test::Line;
using sweeps_test::line_call;
using sweeps_test::Mode;
using sweeps_test::movements_of;
using sweeps_test::results_of;
using sweeps_test::Spot;
using sweeps_test::started_in;
using sweeps_test::step_between;
using sweeps_test::vga;

using namespace std::string_literals;

constexpr int steps = 50;

struct Movement {
  Spot a, b, a_target, b_target;
  int colour;
  Line at(int i) const {
    return {step_between(a.x, a_target.x, i, steps), step_between(a.y, a_target.y, i, steps),
            step_between(b.x, b_target.x, i, steps), step_between(b.y, b_target.y, i, steps)};
  }
  Line start() const { return {a.x, a.y, b.x, b.y}; }
};

// The movements a line program must make, rebuilt from its random draws: two picks at start-up,
// then per movement two picks and the colour.
class Model {
 public:
  Model(Mode mode, bool edge, Draws draws) : mode_(mode), edge_(edge), draws_(draws) {}

  const Movement& movement(std::size_t m) {
    if (movements_.empty() && m > 0) {
      a_ = pick();
      b_ = pick();
    }
    while (movements_.size() < m) {
      Movement next{a_, b_, pick(), pick(), 0};
      next.colour = sweeps_test::colour_from(draws_, mode_.maxcolor);
      a_ = next.a_target;
      b_ = next.b_target;
      movements_.push_back(next);
    }
    return movements_.at(m - 1);
  }

 private:
  Spot pick() { return sweeps_test::point_from(draws_, edge_, mode_.maxx, mode_.maxy); }

  Mode mode_;
  bool edge_;
  Draws draws_;
  Spot a_{}, b_{};
  std::vector<Movement> movements_;
};

enum class Kind { trail, wipe };

struct Program {
  const char* name;
  void (*routine)();
  bool edge;
  Kind kind;
};
const Program xortrail_edge{"xortrail_edge", sweeps::xortrail_edge, true, Kind::trail};
const Program xortrail_free{"xortrail_free", sweeps::xortrail_free, false, Kind::trail};
const Program xorwipe_edge{"xorwipe_edge", sweeps::xorwipe_edge, true, Kind::wipe};
const Program xorwipe_free{"xorwipe_free", sweeps::xorwipe_free, false, Kind::wipe};
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

int works_per_movement(Kind kind) {
  return kind == Kind::trail ? steps : 2 * steps;
}

// The screen after the w-th pace of movement m, built by XORing the lines that must show onto a
// blank screen: for a trail the previous movement's lines not yet removed and this movement's
// lines so far; for a fan the lines of the first pass so far, or those the second pass has not
// yet drawn again.
pc::Screen expected_screen(Mode mode, Kind kind, Model& model, std::size_t m, int w) {
  pc::Screen screen(mode.maxx + 1, mode.maxy + 1);
  auto put = [&](const Movement& movement, int i) {
    const Line l = movement.at(i);
    pc::draw_line(screen, l.x1, l.y1, l.x2, l.y2, screen.bounds(),
                  static_cast<std::uint8_t>(movement.colour), pc::WriteOp::exclusive_or);
  };
  const Movement& now = model.movement(m);
  if (kind == Kind::trail) {
    if (m > 1)
      for (int i = w + 1; i <= steps; ++i) put(model.movement(m - 1), i);
    for (int i = 1; i <= w; ++i) put(now, i);
  } else {
    for (int i = w <= steps ? 1 : w - steps + 1; i <= std::min(w, steps); ++i) put(now, i);
  }
  return screen;
}

// Watches a run and compares its screen after every pace and at every key test with the screen
// that the run's own random draws call for, in the movements first .. last. `also` sees the same
// moments with the movement and pace numbers.
struct ScreenCheck {
  using Observer = std::function<void(const std::string& call, const pc::Screen&,
                                      std::size_t movement, int pace)>;

  ScreenCheck(HeadlessRun& run, Mode run_mode, const Program& run_program, std::size_t first = 1,
              std::size_t last = 1000, Observer also = {})
      : mode(run_mode), program(run_program), model(run_mode, run_program.edge, Draws{&draws}) {
    run.watch([this, &run, first, last, also](const std::string& call) {
      if (call.rfind("rand = ", 0) == 0) {
        draws.push_back(static_cast<int>(results_of(call)[0]));
      } else if (call == "work 5000" || call.rfind("kbhit", 0) == 0) {
        if (call == "work 5000") ++work;
        if (movement >= first && movement <= last) compare(run.machine.screen(), call);
        if (also) also(call, run.machine.screen(), movement, work);
        if (call != "work 5000") {
          EXPECT_EQ(work, works_per_movement(program.kind));
          ++movement;
          work = 0;
        }
      }
    });
  }

  void compare(const pc::Screen& screen, const std::string& call) {
    ++compared;
    const bool same =
        screen.pixels() == expected_screen(mode, program.kind, model, movement, work).pixels();
    if (!same && mismatches++ == 0)
      ADD_FAILURE() << program.name << ": screen differs at " << call << ", movement " << movement
                    << ", pace " << work;
  }

  Mode mode;
  Program program;
  std::vector<int> draws;
  Model model;
  std::size_t movement = 1;
  int work = 0;
  int compared = 0;
  int mismatches = 0;
};

std::vector<std::string> expected_calls(Kind kind, Model& model, std::size_t movements) {
  std::vector<std::string> calls;
  for (std::size_t m = 1; m <= movements; ++m) {
    const Movement& now = model.movement(m);
    const std::string colour = "setcolor " + std::to_string(now.colour);
    for (int i = 1; i <= steps; ++i) {
      if (kind == Kind::trail && m > 1) {
        calls.push_back("setcolor " + std::to_string(model.movement(m - 1).colour));
        calls.push_back(line_call(model.movement(m - 1).at(i)));
      }
      calls.push_back(colour);
      calls.push_back(line_call(now.at(i)));
      calls.push_back("work 5000");
    }
    if (kind == Kind::wipe)
      for (int i = 1; i <= steps; ++i) {
        calls.push_back(colour);
        calls.push_back(line_call(now.at(i)));
        calls.push_back("work 5000");
      }
  }
  return calls;
}

// The first seed whose run with the given picker, within its first `within` movements, makes a
// movement for which `wanted` holds.
template <typename Wanted>
std::optional<sweeps_test::FoundSeed> scan_seeds(Mode mode, bool edge, std::size_t within,
                                                 Wanted wanted) {
  return sweeps_test::first_seed_whose_movement(
      within, [&](Draws draws) { return Model(mode, edge, draws); }, wanted);
}

class XorPrograms : public ::testing::TestWithParam<Program> {};

TEST_P(XorPrograms, DrawsComeInOrderAndEveryCallFollowsFromThem) {
  const Program& program = GetParam();
  HeadlessRun run(headless_settings(key_after(4)));
  EXPECT_EQ(run.run(program.routine), 0);
  const auto& trace = run.trace();

  // Four draws after graphics started and before the first line, then five per movement, all
  // before the movement's first drawing call.
  const auto movements = movements_of(trace);
  ASSERT_EQ(movements.size(), 4u);
  for (std::size_t m = 0; m < movements.size(); ++m) {
    const auto [before, after] = sweeps_test::draws_around_drawing(movements[m]);
    EXPECT_EQ(before, m == 0 ? 4 + 5 : 5) << "movement " << m + 1;
    EXPECT_EQ(after, 0) << "movement " << m + 1;
  }
  const auto at = [&](const std::string& call) {
    return std::find(trace.begin(), trace.end(), call) - trace.begin();
  };
  EXPECT_LT(at("srand 1000"), at(vga.started));
  EXPECT_LT(at("setwritemode 1"), at(calls_named(trace, "rand").at(0)));

  const std::vector<int> draws = sweeps_test::draws_of(trace);
  Model model(vga, program.edge, Draws{&draws});
  EXPECT_EQ(sweeps_test::drawing_calls(trace), expected_calls(program.kind, model, 4));

  const std::vector<std::string> ending(trace.end() - 4, trace.end());
  EXPECT_EQ(ending, (std::vector<std::string>{"kbhit = 1", "getch = 32", "closegraph", "exit 0"}));
}

TEST_P(XorPrograms, TheScreenAfterEveryStepIsWhatTheDrawsCallFor) {
  sweeps_test::expect_every_step_matches<ScreenCheck>(GetParam(),
                                                      works_per_movement(GetParam().kind) + 1);
}

TEST_P(XorPrograms, ColoursOnEachAdapter) {
  for (const int drawing_colours : sweeps_test::expect_colours_on_each_adapter(
           GetParam().routine, 20, sweeps_test::ColourZero::never_set))
    EXPECT_GT(drawing_colours, 0);
}

TEST_P(XorPrograms, WithoutAdapterTheReasonOnTheConsoleAndNoDrawing) {
  HeadlessRun run(headless_settings("", pc::Adapter::none));
  EXPECT_EQ(run.run(GetParam().routine), 0);
  EXPECT_TRUE(ended_without_adapter(run.trace()));
}

// Two ends that meet at one step: the line is a single pixel, removed like any other.
TEST_P(XorPrograms, ALineWhoseEndsCoincide) {
  const Program& program = GetParam();
  const auto found = scan_seeds(vga, program.edge, 3, [](const Movement& movement) {
    for (int i = 1; i <= steps; ++i) {
      const Line l = movement.at(i);
      if (l.is_point() && l.x1 >= 0 && l.y1 >= 0) return true;  // a pixel on the screen
    }
    return false;
  });
  ASSERT_TRUE(found.has_value()) << "no seed gives a point line in three movements";
  // One movement more, in which the trail removes the point again.
  HeadlessRun run(headless_settings(key_after(found->movement + 1), vga.adapter, found->seed));
  ScreenCheck check(run, vga, program);
  EXPECT_EQ(run.run(program.routine), 0);
  const auto lines = calls_named(run.trace(), "line");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& call) {
                            const auto l = arguments_of(call);
                            return l[0] == l[2] && l[1] == l[3];
                          }))
      << "seed " << found->seed;
  EXPECT_EQ(check.mismatches, 0) << "seed " << found->seed;
  EXPECT_GT(check.compared, 0);
}

INSTANTIATE_TEST_SUITE_P(AllFour, XorPrograms,
                         ::testing::Values(xortrail_edge, xortrail_free, xorwipe_edge,
                                           xorwipe_free),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(XorTrail, TheSecondMovementRemovesTheFirstLineInTheFirstColourBeforeItsOwn) {
  // Clock 1001 gives the two movements different colours (1000 gives both colour 1).
  HeadlessRun run(headless_settings(key_after(2), pc::Adapter::vga, 1001));
  EXPECT_EQ(run.run(sweeps::xortrail_free), 0);
  const auto movements = movements_of(run.trace());
  ASSERT_EQ(movements.size(), 2u);
  std::vector<std::string> first, second;  // each movement's colours and lines, in order
  for (auto [calls, kept] : {std::pair{&movements[0], &first}, std::pair{&movements[1], &second}})
    for (const std::string& call : *calls)
      if (call.rfind("setcolor", 0) == 0 || call.rfind("line ", 0) == 0) kept->push_back(call);
  ASSERT_EQ(first.size(), 2u * steps);
  ASSERT_EQ(second.size(), 4u * steps);
  // Step 1 of the second movement: the first movement's first line in the first colour, then the
  // new line in the colour that every new line of the second movement has.
  ASSERT_NE(second[2], first[0]) << "the case needs two colours";
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
  EXPECT_EQ(second[2], second[4 * steps - 2]);
  EXPECT_NE(second[3], first[1]);
}

TEST(XorWipe, TheSecondPassRedrawsTheFirstInSlotOrder) {
  HeadlessRun run(headless_settings(key_after(3)));
  EXPECT_EQ(run.run(sweeps::xorwipe_edge), 0);
  for (const auto& movement : movements_of(run.trace())) {
    const auto lines = calls_named(movement, "line");
    ASSERT_EQ(lines.size(), 2u * steps);
    EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + steps, lines.begin() + steps));
    EXPECT_NE(lines.front(), lines[steps - 1]) << "a fan whose order cannot show";
  }
}

// A movement whose target equals its start: all 50 lines coincide and each step toggles that one
// line. Only the edge picker, with two draws per point that often repeat, gives one within the
// first 100 movements of some seed; the free picker, with 639 * 479 places a point, gives none.
class StationaryMovement : public ::testing::TestWithParam<Program> {};

TEST_P(StationaryMovement, LeavesNoLineOfItsOwn) {
  const Program& program = GetParam();
  const auto found = scan_seeds(vga, true, 100, [](const Movement& movement) {
    const Line l = movement.start();
    return movement.at(steps) == l && ((l.x1 >= 0 && l.y1 >= 0) || (l.x2 >= 0 && l.y2 >= 0));
  });
  ASSERT_TRUE(found.has_value()) << "no seed gives a standing movement in 100 movements";
  const std::size_t standing = found->movement;
  HeadlessRun run(headless_settings(key_after(standing), vga.adapter, found->seed));
  // A fan's one line shows after an odd number of its draws and not after an even number; when
  // the movement is over, neither the line nor a trail's band before it is left.
  int wrong_toggles = 0, lit_at_key_test = -1;
  ScreenCheck check(
      run, vga, program, standing > 1 ? standing - 1 : 1, standing,
      [&](const std::string& call, const pc::Screen& screen, std::size_t movement, int pace) {
        if (movement != standing) return;
        const int lit = sweeps_test::lit_pixels(screen);
        if (call != "work 5000")
          lit_at_key_test = lit;
        else if (program.kind == Kind::wipe && (lit > 0) != (pace % 2 == 1))
          ++wrong_toggles;
      });
  EXPECT_EQ(run.run(program.routine), 0);
  EXPECT_EQ(lit_at_key_test, 0);
  EXPECT_EQ(wrong_toggles, 0);

  // All 50 lines of the standing movement are the same line.
  const auto lines = calls_named(movements_of(run.trace()).at(standing - 1), "line");
  std::vector<std::string> own;
  for (std::size_t k = 0; k < lines.size(); ++k)
    if (program.kind == Kind::wipe || standing == 1 || k % 2 == 1) own.push_back(lines[k]);
  ASSERT_EQ(own.size(), static_cast<std::size_t>(works_per_movement(program.kind)));
  EXPECT_EQ(std::count(own.begin(), own.end(), own.front()), static_cast<long>(own.size()));
  EXPECT_EQ(check.mismatches, 0) << "seed " << found->seed << ", movement " << standing;
}

INSTANTIATE_TEST_SUITE_P(EdgePickers, StationaryMovement,
                         ::testing::Values(xortrail_edge, xorwipe_edge),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(Generator, TheRunsDrawsAreTheGeneratorsSequence) {
  // The seed scans above compute the generator here; a run must draw exactly that sequence.
  HeadlessRun run(headless_settings(key_after(2), pc::Adapter::vga, 4242));
  EXPECT_EQ(run.run(sweeps::xortrail_edge), 0);
  Draws generator{nullptr, 0, 4242};
  for (const std::string& call : calls_named(run.trace(), "rand"))
    EXPECT_EQ(results_of(call)[0], generator());
}

}  // namespace
