// The XOR trails and fans, run on the headless machine: the random draws and the drawing calls
// that follow from them, the screen after every step rebuilt from the draws alone, the colours
// on each adapter, the start without graphics, and the rare movements (a target equal to its
// start, a line whose two ends coincide) found by scanning seeds.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "pc/line.h"
#include "shared/sweep.h"
#include "tests/support/headless_run.h"
#include "xor/xor.h"

namespace {

using sweeps_test::arguments_of;
using sweeps_test::calls_named;
using sweeps_test::HeadlessRun;
using sweeps_test::headless_settings;
using sweeps_test::lit_pixels;
using sweeps_test::results_of;

constexpr int steps = 50;

struct Spot {
  int x, y;
  bool operator==(const Spot&) const = default;
};

struct Line {
  int x1, y1, x2, y2;
  bool operator==(const Line&) const = default;
  bool is_point() const { return x1 == x2 && y1 == y2; }
};

std::string line_call(const Line& l) {
  return "line " + std::to_string(l.x1) + " " + std::to_string(l.y1) + " " +
         std::to_string(l.x2) + " " + std::to_string(l.y2);
}

// What the model needs of a graphics mode: getmaxx(), getmaxy() and getmaxcolor().
struct Mode {
  pc::Adapter adapter;
  const char* name;
  int maxx, maxy, maxcolor;
};
constexpr Mode vga{pc::Adapter::vga, "vga", 639, 479, 15};
constexpr Mode cga{pc::Adapter::cga, "cga", 639, 199, 1};

// The machine's random numbers: either those a run drew (read from its trace as they arrive) or
// the runtime's generator computed here, state * 1103515245 + 12345 with bits 16..30 the result,
// for scanning seeds without running a program.
struct Draws {
  const std::vector<int>* recorded = nullptr;
  std::size_t next = 0;
  std::uint32_t state = 0;

  int operator()() {
    if (recorded != nullptr) return recorded->at(next++);
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

struct Movement {
  Spot a, b, a_target, b_target;
  int colour;
  static int step(int s, int e, int i) { return s + (e - s) * i / steps; }
  Line at(int i) const {
    return {step(a.x, a_target.x, i), step(a.y, a_target.y, i), step(b.x, b_target.x, i),
            step(b.y, b_target.y, i)};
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
      next.colour = std::max(1, draws_() % mode_.maxcolor);
      a_ = next.a_target;
      b_ = next.b_target;
      movements_.push_back(next);
    }
    return movements_.at(m - 1);
  }

 private:
  Spot pick() {
    const int w = mode_.maxx, h = mode_.maxy;
    if (!edge_) {
      const int x = draws_() % w - 1;
      return {x, draws_() % h - 1};
    }
    const int side = draws_() % 4, r = draws_();
    const std::array<Spot, 4> by_side = {
        Spot{r % w - 1, 0}, Spot{w - 1, r % h - 1}, Spot{r % w - 1, h - 1}, Spot{0, r % h - 1}};
    return by_side[static_cast<std::size_t>(side)];
  }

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

int works_per_movement(Kind kind) { return kind == Kind::trail ? steps : 2 * steps; }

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
    const bool same = screen.pixels() ==
                      expected_screen(mode, program.kind, model, movement, work).pixels();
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

// The drawing calls of a trace: colours, lines and paces, nothing else.
std::vector<std::string> drawing_calls(const std::vector<std::string>& trace) {
  std::vector<std::string> drawing;
  for (const std::string& call : trace)
    if (call.rfind("setcolor", 0) == 0 || call.rfind("line ", 0) == 0 || call == "work 5000")
      drawing.push_back(call);
  return drawing;
}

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

// The trace cut at each key test: element m - 1 holds movement m's calls (the first with the
// start-up before it).
std::vector<std::vector<std::string>> movements_of(const std::vector<std::string>& trace) {
  std::vector<std::vector<std::string>> movements(1);
  for (const std::string& call : trace) {
    movements.back().push_back(call);
    if (call.rfind("kbhit", 0) == 0) movements.emplace_back();
  }
  movements.pop_back();  // what follows the last key test: getch, closegraph, exit
  return movements;
}

// The first seed (the clock's low 16 bits) whose run has, within its first `within` movements, a
// movement for which `wanted` holds; the generator's sequence is computed here, nothing is run.
struct Found {
  std::int32_t seed;
  std::size_t movement;
};
template <typename Wanted>
std::optional<Found> scan_seeds(Mode mode, bool edge, std::size_t within, Wanted wanted) {
  for (std::int32_t seed = 0; seed <= 0xFFFF; ++seed) {
    Model model(mode, edge, Draws{nullptr, 0, static_cast<std::uint32_t>(seed)});
    for (std::size_t m = 1; m <= within; ++m)
      if (wanted(model.movement(m))) return Found{seed, m};
  }
  return std::nullopt;
}

std::string key_after(std::size_t movement) { return std::to_string(movement) + ":32"; }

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
    int before = 0, after = 0;
    bool drawing = false;
    for (const std::string& call : movements[m]) {
      drawing = drawing || call.rfind("setcolor", 0) == 0 || call.rfind("line", 0) == 0;
      if (call.rfind("rand", 0) == 0) ++(drawing ? after : before);
    }
    EXPECT_EQ(before, m == 0 ? 4 + 5 : 5) << "movement " << m + 1;
    EXPECT_EQ(after, 0) << "movement " << m + 1;
  }
  const auto at = [&](const std::string& call) {
    return std::find(trace.begin(), trace.end(), call) - trace.begin();
  };
  EXPECT_LT(at("srand 1000"), at("initgraph 0 0 \"\" = 9 2"));
  EXPECT_LT(at("setwritemode 1"), at(calls_named(trace, "rand").at(0)));

  std::vector<int> draws;
  for (const std::string& call : calls_named(trace, "rand"))
    draws.push_back(static_cast<int>(results_of(call)[0]));
  Model model(vga, program.edge, Draws{&draws});
  EXPECT_EQ(drawing_calls(trace), expected_calls(program.kind, model, 4));

  const std::vector<std::string> ending(trace.end() - 4, trace.end());
  EXPECT_EQ(ending, (std::vector<std::string>{"kbhit = 1", "getch = 32", "closegraph", "exit 0"}));
}

TEST_P(XorPrograms, TheScreenAfterEveryStepIsWhatTheDrawsCallFor) {
  for (const Mode& mode : {vga, cga}) {
    SCOPED_TRACE(mode.name);
    HeadlessRun run(headless_settings(key_after(6), mode.adapter));
    ScreenCheck check(run, mode, GetParam());
    EXPECT_EQ(run.run(GetParam().routine), 0);
    EXPECT_EQ(check.movement, 7u);
    EXPECT_EQ(check.compared, 6 * (works_per_movement(GetParam().kind) + 1));
    EXPECT_EQ(check.mismatches, 0);
  }
}

TEST_P(XorPrograms, ColoursOnEachAdapter) {
  struct Case {
    Mode mode;
    int lowest, highest;
  };
  for (const Case& c : {Case{vga, 1, 14}, Case{cga, 1, 1}}) {
    HeadlessRun run(headless_settings(key_after(20), c.mode.adapter));
    EXPECT_EQ(run.run(GetParam().routine), 0);
    const auto& trace = run.trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "getmaxy = " + std::to_string(c.mode.maxy)),
              trace.end());
    const auto colours = calls_named(trace, "setcolor");
    ASSERT_FALSE(colours.empty());
    for (const std::string& call : colours) {
      const long long colour = arguments_of(call)[0];
      EXPECT_TRUE(colour >= c.lowest && colour <= c.highest) << c.mode.name << ": " << call;
    }
  }
}

TEST_P(XorPrograms, WithoutAdapterTheReasonOnTheConsoleAndNoDrawing) {
  HeadlessRun run(headless_settings("", pc::Adapter::none));
  EXPECT_EQ(run.run(GetParam().routine), 0);
  const auto& trace = run.trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "printf \"Graphics hardware not detected\\n\""),
            trace.end());
  for (const char* name : {"rand", "setcolor", "line", "kbhit"})
    EXPECT_TRUE(calls_named(trace, name).empty()) << name;
  EXPECT_EQ(trace.back(), "exit 0");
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
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& call) {
    const auto l = arguments_of(call);
    return l[0] == l[2] && l[1] == l[3];
  })) << "seed " << found->seed;
  EXPECT_EQ(check.mismatches, 0) << "seed " << found->seed;
  EXPECT_GT(check.compared, 0);
}

INSTANTIATE_TEST_SUITE_P(AllFour, XorPrograms,
                         ::testing::Values(xortrail_edge, xortrail_free, xorwipe_edge,
                                           xorwipe_free),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(XorTrail, TheSecondMovementRemovesTheFirstLineInTheFirstColourBeforeItsOwn) {
  HeadlessRun run(headless_settings(key_after(2)));
  EXPECT_EQ(run.run(sweeps::xortrail_free), 0);
  const auto drawing = drawing_calls(run.trace());
  const auto first_kbhit =
      std::find(run.trace().begin(), run.trace().end(), "kbhit = 0") - run.trace().begin();
  ASSERT_EQ(drawing.at(0).rfind("setcolor", 0), 0u);
  ASSERT_EQ(drawing.at(1).rfind("line", 0), 0u);
  // The first four drawing calls after the first key test.
  std::vector<std::string> second_step_one;
  for (auto it = run.trace().begin() + first_kbhit; second_step_one.size() < 4; ++it)
    if (it->rfind("setcolor", 0) == 0 || it->rfind("line ", 0) == 0) second_step_one.push_back(*it);
  EXPECT_EQ(second_step_one[0], drawing[0]);
  EXPECT_EQ(second_step_one[1], drawing[1]);
  EXPECT_EQ(second_step_one[2].rfind("setcolor", 0), 0u);
  EXPECT_NE(second_step_one[3], drawing[1]);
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
  // The one line shows after an odd number of its draws and not after an even number; when the
  // movement is over, neither it nor the band before it is left.
  int wrong_toggles = 0, lit_at_key_test = -1;
  ScreenCheck check(run, vga, program, standing > 1 ? standing - 1 : 1, standing,
                    [&](const std::string& call, const pc::Screen& screen,
                        std::size_t movement, int pace) {
                      if (movement != standing) return;
                      const int lit = lit_pixels(screen);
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
