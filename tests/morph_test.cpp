// The morphing triangle and quadrilateral, run on the headless machine: the random draws and the
// drawing calls that follow from them, the edges' fixed directions, exactly one outline on the
// screen after every step and none between movements, the colours on each adapter, the start
// without graphics, and the rare outlines (vertices that meet, a vertex that stays put) found by
// scanning seeds.
#include <gtest/gtest.h>

#include <optional>

#include "erase/erase.h"
#include "pc/line.h"
#include "tests/support/headless_run.h"
#include "tests/support/line_reference.h"
#include "tests/support/program_checks.h"
#include "tests/support/random_draws.h"

namespace {

using sweeps_test::arguments_of;
using sweeps_test::calls_named;
using sweeps_test::cga;
using sweeps_test::Draws;
using sweeps_test::ended_without_adapter;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::key_after;
using sweeps_test::Mode;
using sweeps_test::Spot;
using sweeps_test::started_in;
using sweeps_test::step_between;
using sweeps_test::vga;

using namespace std::string_literals;

constexpr int steps = 50;

// Vertex pairs, numbered from 1, in drawing order; each edge runs from the first to the second.
using Edges = std::vector<std::pair<int, int>>;

struct Program {
  const char* name;
  void (*routine)();
  int vertices;
  Edges edges;
};
const Program trimorph{"trimorph", sweeps::trimorph, 3, {{1, 2}, {1, 3}, {2, 3}}};
const Program quadmorph{"quadmorph", sweeps::quadmorph, 4, {{1, 2}, {2, 3}, {3, 4}, {4, 1}}};
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.name;
}

using Outline = std::vector<Spot>;  // vertex j at index j - 1

struct Movement {
  Outline start, target;
  int colour;
  Outline at(int i) const {
    Outline outline;
    for (std::size_t j = 0; j < start.size(); ++j)
      outline.push_back({step_between(start[j].x, target[j].x, i, steps),
                         step_between(start[j].y, target[j].y, i, steps)});
    return outline;
  }
};

// The movements an outline program must make, rebuilt from its draws: one free point per vertex
// at start-up, then per movement one per vertex and the colour.
class Model {
 public:
  Model(Mode mode, int vertices, Draws draws) : mode_(mode), vertices_(vertices), draws_(draws) {}

  const Movement& movement(std::size_t m) {
    if (movements_.empty() && m > 0) start_ = pick_outline();
    while (movements_.size() < m) {
      Movement next{start_, pick_outline(), 0};
      next.colour = sweeps_test::colour_from(draws_, mode_.maxcolor);
      start_ = next.target;
      movements_.push_back(next);
    }
    return movements_.at(m - 1);
  }

 private:
  Outline pick_outline() {
    Outline outline;
    for (int j = 0; j < vertices_; ++j)
      outline.push_back(sweeps_test::free_point_from(draws_, mode_.maxx, mode_.maxy));
    return outline;
  }

  Mode mode_;
  int vertices_;
  Draws draws_;
  Outline start_;
  std::vector<Movement> movements_;
};

std::vector<std::string> outline_calls(const Program& program, const Outline& outline, int colour) {
  std::vector<std::string> calls{"setcolor " + std::to_string(colour)};
  for (const auto& [from, to] : program.edges) {
    const Spot a = outline.at(static_cast<std::size_t>(from - 1));
    const Spot b = outline.at(static_cast<std::size_t>(to - 1));
    calls.push_back(sweeps_test::line_call({a.x, a.y, b.x, b.y}));
  }
  return calls;
}

std::vector<std::string> expected_calls(const Program& program, Model& model,
                                        std::size_t movements) {
  std::vector<std::string> calls;
  auto add = [&](const std::vector<std::string>& more) {
    calls.insert(calls.end(), more.begin(), more.end());
  };
  for (std::size_t m = 1; m <= movements; ++m) {
    const Movement& now = model.movement(m);
    for (int i = 1; i <= steps; ++i) {
      if (i > 1) add(outline_calls(program, now.at(i - 1), 0));
      if (i == 1 && m > 1) add(outline_calls(program, model.movement(m - 1).at(steps), 0));
      add(outline_calls(program, now.at(i), now.colour));
      calls.push_back("work 5000");
    }
    add(outline_calls(program, now.at(steps), 0));
  }
  return calls;
}

// The outline alone on a blank screen, drawn edge by edge in the given colour.
pc::Screen outline_alone(Mode mode, const Program& program, const Outline& outline, int colour) {
  pc::Screen screen(mode.maxx + 1, mode.maxy + 1);
  for (const auto& [from, to] : program.edges) {
    const Spot a = outline.at(static_cast<std::size_t>(from - 1));
    const Spot b = outline.at(static_cast<std::size_t>(to - 1));
    pc::draw_line(screen, a.x, a.y, b.x, b.y, screen.bounds(), static_cast<std::uint8_t>(colour),
                  pc::WriteOp::copy);
  }
  return screen;
}

// Watches a run: after every pace the screen must hold exactly the step's outline, rebuilt from
// the run's draws and drawn alone; at every key test and when graphics close it must be blank.
struct OutlineCheck {
  OutlineCheck(HeadlessRun& run, Mode run_mode, const Program& run_program)
      : mode(run_mode), program(run_program), model(run_mode, run_program.vertices, Draws{&draws}) {
    run.watch([this, &run](const std::string& call) {
      const pc::Screen& screen = run.machine.screen();
      if (call.rfind("rand = ", 0) == 0) {
        draws.push_back(static_cast<int>(sweeps_test::results_of(call)[0]));
      } else if (call == "work 5000") {
        ++step;
        ++compared;
        const Movement& now = model.movement(movement);
        const bool same =
            screen.pixels() == outline_alone(mode, program, now.at(step), now.colour).pixels();
        if (!same && mismatches++ == 0)
          ADD_FAILURE() << program.name << ": movement " << movement << ", step " << step;
      } else if (call.rfind("kbhit", 0) == 0 || call == "closegraph") {
        EXPECT_EQ(sweeps_test::lit_pixels(screen), 0) << program.name << ": " << call;
        if (call != "closegraph") {
          EXPECT_EQ(step, steps);
          ++movement;
          step = 0;
        }
      }
    });
  }

  Mode mode;
  Program program;
  std::vector<int> draws;
  Model model;
  std::size_t movement = 1;
  int step = 0;
  int compared = 0;
  int mismatches = 0;
};

// The first seed whose run of the program on vga has, within its first `within` movements, one
// for which `wanted` holds.
template <typename Wanted>
std::optional<sweeps_test::FoundSeed> scan_seeds(const Program& program, std::size_t within,
                                                 Wanted wanted) {
  return sweeps_test::first_seed_whose_movement(
      within, [&](Draws draws) { return Model(vga, program.vertices, draws); }, wanted);
}

class Morph : public ::testing::TestWithParam<Program> {};

TEST_P(Morph, DrawsComeInOrderAndEveryCallFollowsFromThem) {
  const Program& program = GetParam();
  HeadlessRun run(headless_settings(key_after(4)));
  EXPECT_EQ(run.run(program.routine), 0);
  const auto& trace = run.trace();

  // Two draws per vertex after graphics started, then two per vertex and the colour for every
  // movement, all before the movement's first drawing call.
  const int per_movement = 2 * program.vertices + 1;
  const auto movements = sweeps_test::movements_of(trace);
  ASSERT_EQ(movements.size(), 4u);
  for (std::size_t m = 0; m < movements.size(); ++m) {
    const auto [before, after] = sweeps_test::draws_around_drawing(movements[m]);
    EXPECT_EQ(before, m == 0 ? 2 * program.vertices + per_movement : per_movement)
        << "movement " << m + 1;
    EXPECT_EQ(after, 0) << "movement " << m + 1;
  }
  const auto at = [&](const std::string& call) {
    return std::find(trace.begin(), trace.end(), call) - trace.begin();
  };
  EXPECT_LT(at("clearviewport"), at(calls_named(trace, "rand").at(0)));
  EXPECT_TRUE(calls_named(trace, "setwritemode").empty()) << "copy mode is the default";

  const std::vector<int> draws = sweeps_test::draws_of(trace);
  Model model(vga, program.vertices, Draws{&draws});
  EXPECT_EQ(sweeps_test::drawing_calls(trace), expected_calls(program, model, 4));

  const std::vector<std::string> ending(trace.end() - 4, trace.end());
  EXPECT_EQ(ending, (std::vector<std::string>{"kbhit = 1", "getch = 32", "closegraph", "exit 0"}));
}

// From the trace alone: within each outline the edges meet at their vertices as the edge list
// says, which fixes every edge's direction (1 -> 3 in the triangle, 4 -> 1 closing the
// quadrilateral), and each erase repeats the outline it removes call for call.
TEST_P(Morph, EdgesKeepTheirDirectionsAndErasesRepeatTheDraws) {
  const Program& program = GetParam();
  HeadlessRun run(headless_settings(key_after(3)));
  EXPECT_EQ(run.run(program.routine), 0);

  std::vector<std::vector<std::string>> groups;  // a setcolor and the lines that follow it
  for (const std::string& call : run.trace()) {
    if (call.rfind("setcolor", 0) == 0) groups.push_back({call});
    if (call.rfind("line ", 0) == 0) groups.back().push_back(call);
  }
  ASSERT_EQ(groups.size(), 3u * (2 * steps + 1) - 1);
  std::vector<std::string> drawn;  // the lines of the latest outline drawn in a colour
  for (const auto& group : groups) {
    ASSERT_EQ(group.size(), program.edges.size() + 1) << group.front();
    const std::vector<std::string> lines(group.begin() + 1, group.end());
    std::vector<std::optional<Spot>> vertex(static_cast<std::size_t>(program.vertices) + 1);
    auto meet = [&](int v, long long x, long long y) {
      auto& known = vertex[static_cast<std::size_t>(v)];
      const Spot here{static_cast<int>(x), static_cast<int>(y)};
      if (!known) known = here;
      return *known == here;
    };
    for (std::size_t e = 0; e < lines.size(); ++e) {
      const auto l = arguments_of(lines[e]);
      const auto [from, to] = program.edges[e];
      EXPECT_TRUE(meet(from, l[0], l[1]) && meet(to, l[2], l[3]))
          << "edge " << from << " -> " << to << ": " << lines[e];
    }
    if (group.front() == "setcolor 0")
      EXPECT_EQ(lines, drawn) << "an erase must repeat the outline drawn before it";
    else
      drawn = lines;
  }
}

TEST_P(Morph, ExactlyOneOutlineAfterEveryStepAndNoneBetweenMovements) {
  sweeps_test::expect_every_step_matches<OutlineCheck>(GetParam(), steps);
}

TEST_P(Morph, ColoursOnEachAdapter) {
  for (const int drawing_colours : sweeps_test::expect_colours_on_each_adapter(
           GetParam().routine, 20, sweeps_test::ColourZero::erases))
    EXPECT_EQ(drawing_colours, 20 * steps);
}

TEST_P(Morph, WithoutAdapterTheReasonOnTheConsoleAndNoDrawing) {
  HeadlessRun run(headless_settings("", pc::Adapter::none));
  EXPECT_EQ(run.run(GetParam().routine), 0);
  EXPECT_TRUE(ended_without_adapter(run.trace()));
}

// Outlines that a random run seldom makes, found by scanning seeds. A whole movement whose
// targets equal its start needs every vertex to repeat its place among 639 * 479, which no seed
// gives; a single vertex that stays put for a movement, and two vertices that meet at a step
// (the triangle showing as a line or a point), do occur.
struct RareOutline {
  const char* name;
  std::size_t within;  // movements scanned per seed
  bool (*wanted)(const Movement&);
};

void PrintTo(const RareOutline& rare, std::ostream* out) {
  *out << rare.name;
}

bool a_vertex_stays_put(const Movement& movement) {
  for (std::size_t j = 0; j < movement.start.size(); ++j)
    if (movement.start[j] == movement.target[j]) return true;
  return false;
}

bool two_vertices_meet(const Movement& movement) {
  for (int i = 1; i <= steps; ++i) {
    const Outline outline = movement.at(i);
    for (std::size_t j = 0; j < outline.size(); ++j)
      for (std::size_t l = j + 1; l < outline.size(); ++l)
        if (outline[j] == outline[l] && outline[j].x >= 0 && outline[j].y >= 0) return true;
  }
  return false;
}

class RareOutlines : public ::testing::TestWithParam<std::tuple<Program, RareOutline>> {};

TEST_P(RareOutlines, StillExactlyOneOutlineAfterEveryStep) {
  const auto& [program, rare] = GetParam();
  const auto found = scan_seeds(program, rare.within, rare.wanted);
  ASSERT_TRUE(found.has_value()) << "no seed gives " << rare.name;
  HeadlessRun run(headless_settings(key_after(found->movement), vga.adapter, found->seed));
  OutlineCheck check(run, vga, program);
  EXPECT_EQ(run.run(program.routine), 0);
  // The run's own draws make the outline that the scan predicted.
  EXPECT_TRUE(rare.wanted(check.model.movement(found->movement))) << "seed " << found->seed;
  EXPECT_EQ(check.compared, static_cast<int>(found->movement) * steps);
  EXPECT_EQ(check.mismatches, 0) << "seed " << found->seed << ", movement " << found->movement;
}

INSTANTIATE_TEST_SUITE_P(
    BothOutlines, RareOutlines,
    ::testing::Combine(::testing::Values(trimorph, quadmorph),
                       ::testing::Values(RareOutline{"a_vertex_stays_put", 10, a_vertex_stays_put},
                                         RareOutline{"two_vertices_meet", 3, two_vertices_meet})),
    [](const auto& case_info) {
      return std::string(std::get<0>(case_info.param).name) + "_" +
             std::get<1>(case_info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(BothOutlines, Morph, ::testing::Values(trimorph, quadmorph),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
