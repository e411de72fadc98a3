// The four ramp programs on the headless machine: every draw, colour, line and pace follows from
// the random numbers in the order the programs draw them; the trail holds exactly the latest
// movement's lines; the double pass leaves a blank screen after every movement; the ramp shows on
// vga and not on ega; and each adapter's start-up outcome, console text included.
#include <gtest/gtest.h>

#include "pc/line.h"
#include "pc/video.h"
#include "ramp/ramp.h"
#include "shared/vmode.h"
#include "tests/support/headless_run.h"
#include "tests/support/line_reference.h"
#include "tests/support/random_draws.h"
#include "tests/support/vmode_fixture.h"

namespace {

using sweeps_test::arguments_of;
using sweeps_test::calls_named;
using sweeps_test::console;
using sweeps_test::Draws;
using sweeps_test::headless_settings;
using sweeps_test::HeadlessRun;
using sweeps_test::line_call;
using sweeps_test::reset_vmode_module;
using sweeps_test::step_between;

struct Program {
  const char* name;
  void (*routine)();
  bool edge;       // end points on the screen's edges
  bool trail;      // a trail of 45 lines; otherwise two passes per movement
  bool suggested;  // starts the suggested entry; otherwise by detection
};

constexpr int W = 640, H = 480;  // vm_width, vm_height on vga
constexpr int steps = 45;

// The colour numbers of one movement's or pass's steps: 1 twice, 2 to 15 three times each, 16.
std::vector<int> climbing_colours() {
  std::vector<int> colours = {1, 1};
  for (int c = 2; c <= 15; ++c) colours.insert(colours.end(), 3, c);
  colours.push_back(16);
  return colours;
}

// A step's line and the colour number it was drawn in.
struct ColouredLine {
  int colour;
  sweeps_test::Line line;
};

// The programs' figures rebuilt from the random numbers they drew.
struct Reference {
  Draws draws;
  bool edge;

  sweeps_test::Spot pick() { return sweeps_test::point_from(draws, edge, W, H); }
};

// The calls whose order the programs fix: each draw, each run of video BIOS calls (as its
// length), colours, lines and paces.
std::vector<std::string> ordered_calls(const std::vector<std::string>& trace) {
  std::vector<std::string> calls;
  int bios_run = 0;
  for (const std::string& line : trace) {
    if (line.rfind("int10 ", 0) == 0) {
      ++bios_run;
      continue;
    }
    if (bios_run > 0) calls.push_back("bios " + std::to_string(bios_run));
    bios_run = 0;
    if (line.rfind("rand ", 0) == 0) calls.push_back("rand");
    if (line.rfind("setcolor ", 0) == 0 || line.rfind("line ", 0) == 0 || line == "work 5000")
      calls.push_back(line);
  }
  return calls;
}

// What `movements` movements of the program must call, from its draws.
std::vector<std::string> expected_calls(const Program& program, Reference& ref, int movements) {
  const std::vector<int> colours = climbing_colours();
  // The start's drawing colour, then its capture of the 16 shown colours.
  std::vector<std::string> calls = {"setcolor 15", "bios 32"};
  auto load_ramp = [&] {
    calls.push_back("rand");
    calls.push_back("bios 30");
    ref.draws();
  };
  auto pick = [&] {
    calls.insert(calls.end(), {"rand", "rand"});
    return ref.pick();
  };
  if (program.trail) load_ramp();
  auto a = pick(), b = pick();
  std::vector<ColouredLine> trail;
  for (int movement = 0; movement < movements; ++movement) {
    const auto a_target = pick(), b_target = pick();
    if (!program.trail) load_ramp();
    std::vector<ColouredLine> drawn;
    for (int i = 1; i <= steps; ++i)
      drawn.push_back(
          {colours[static_cast<std::size_t>(i - 1)],
           {step_between(a.x, a_target.x, i, steps), step_between(a.y, a_target.y, i, steps),
            step_between(b.x, b_target.x, i, steps), step_between(b.y, b_target.y, i, steps)}});
    for (int pass = 0; pass < (program.trail ? 1 : 2); ++pass) {
      for (std::size_t k = 0; k < drawn.size(); ++k) {
        if (!trail.empty()) {
          calls.push_back("setcolor " + std::to_string(trail[k].colour));
          calls.push_back(line_call(trail[k].line));
        }
        calls.push_back("setcolor " + std::to_string(drawn[k].colour));
        calls.push_back(line_call(drawn[k].line));
        calls.push_back("work 5000");
      }
    }
    if (program.trail) trail = drawn;
    a = a_target;
    b = b_target;
  }
  return calls;
}

// The screen that `lines` drawn in XOR mode on a blank screen give.
pc::Screen xor_of(const std::vector<ColouredLine>& lines, int width, int height) {
  pc::Screen screen(width, height);
  for (const auto& [colour, l] : lines)
    pc::draw_line(screen, l.x1, l.y1, l.x2, l.y2, screen.bounds(),
                  static_cast<std::uint8_t>(colour & 15), pc::WriteOp::exclusive_or);
  return screen;
}

class RampProgram : public sweeps_test::VmodeModuleTestWithParam<Program> {};

TEST_P(RampProgram, EveryCallFollowsFromTheRandomDrawsForFiveMovements) {
  const Program& program = GetParam();
  HeadlessRun run(headless_settings("5:32"));
  EXPECT_EQ(run.run(program.routine), 0);
  const auto& trace = run.trace();

  const std::vector<int> draws = sweeps_test::draws_of(trace);
  EXPECT_EQ(draws.size(), program.trail ? 1u + 4u + 5u * 4u : 4u + 5u * 5u);
  Reference ref{Draws{&draws}, program.edge};
  EXPECT_EQ(ordered_calls(trace), expected_calls(program, ref, 5));

  const std::vector<std::string> start(trace.begin(), trace.begin() + 4);
  EXPECT_EQ(start, (std::vector<std::string>{
                       "time = 1000", "srand 1000", "registerbgidriver EGAVGA = 0",
                       program.suggested ? "detectgraph = 9 2" : "initgraph 0 0 \"\" = 9 2"}));
  // After the module's start: the whole screen with clipping, cleared, XOR from here on.
  const auto xor_mode = std::find(trace.begin(), trace.end(), "setwritemode 1");
  ASSERT_NE(xor_mode, trace.end());
  EXPECT_EQ(*(xor_mode - 2), "setviewport 0 0 639 479 1");
  EXPECT_EQ(*(xor_mode - 1), "clearviewport");

  EXPECT_EQ(calls_named(trace, "kbhit").size(), 5u);
  ASSERT_GE(trace.size(), 5u);
  const std::vector<std::string> ending(trace.end() - 5, trace.end());
  EXPECT_EQ(ending, (std::vector<std::string>{"kbhit = 1", "getch = 32",
                                              "int33 0002 0000 0000 0000 = 0002 0000 0000 0000",
                                              "closegraph", "exit 0"}));
}

// Collects the line each step drew (the last line before its pace) with its colour.
struct StepLines {
  std::vector<ColouredLine> lines;
  int colour = 0;
  std::vector<long long> last_line;

  void see(const std::string& call) {
    if (call.rfind("setcolor ", 0) == 0) colour = static_cast<int>(arguments_of(call)[0]);
    if (call.rfind("line ", 0) == 0) {
      last_line = arguments_of(call);
      last_line.insert(last_line.begin(), colour);
    }
    if (call == "work 5000")
      lines.push_back({static_cast<int>(last_line[0]),
                       {static_cast<int>(last_line[1]), static_cast<int>(last_line[2]),
                        static_cast<int>(last_line[3]), static_cast<int>(last_line[4])}});
  }
};

TEST_P(RampProgram, TheScreenAfterEveryMovement) {
  const Program& program = GetParam();
  HeadlessRun run(headless_settings("4:32"));
  StepLines steps_drawn;
  int key_tests = 0, paces = 0;
  run.watch([&](const std::string& call) {
    steps_drawn.see(call);
    const pc::Screen& screen = run.machine.screen();
    if (call == "work 5000" && !program.trail && ++paces % (2 * steps) == steps) {
      // The first pass has built the fan of its 45 lines.
      EXPECT_EQ(screen.pixels(), xor_of(steps_drawn.lines, W, H).pixels()) << "pace " << paces;
      EXPECT_GT(sweeps_test::lit_pixels(screen), 0);
    }
    if (call.rfind("kbhit", 0) != 0) return;
    ++key_tests;
    ASSERT_EQ(steps_drawn.lines.size(), program.trail ? 45u : 90u);
    // The trail: exactly the latest movement's lines, its predecessor's removed one for one.
    // The double pass: nothing at all.
    const std::vector<ColouredLine> shown =
        program.trail ? steps_drawn.lines : std::vector<ColouredLine>{};
    EXPECT_EQ(screen.pixels(), xor_of(shown, W, H).pixels()) << "movement " << key_tests;
    steps_drawn.lines.clear();
  });
  EXPECT_EQ(run.run(program.routine), 0);
  EXPECT_EQ(key_tests, 4);
}

// A clock whose seed makes draw number `n` (from 1) select the red ramp, scheme 0.
std::int32_t clock_for_red_ramp(int n) {
  if (const auto seed =
          sweeps_test::first_seed_whose_draw(n, [](int draw) { return draw % 11 == 0; }))
    return *seed;
  ADD_FAILURE() << "no seed selects scheme 0 at draw " << n;
  return 0;
}

TEST_P(RampProgram, TheRampShowsOnVgaAndEgaKeepsItsPowerOnColours) {
  const Program& program = GetParam();
  // The trail's ramp is its first draw; the double pass draws it after four points.
  const std::int32_t clock = clock_for_red_ramp(program.trail ? 1 : 9);
  for (pc::Adapter adapter : {pc::Adapter::vga, pc::Adapter::ega}) {
    SCOPED_TRACE(adapter == pc::Adapter::vga ? "vga" : "ega");
    reset_vmode_module();
    HeadlessRun run(headless_settings("1:32", adapter, clock));
    pc::ShownColours after_start{}, at_key_test{};
    run.watch([&](const std::string& call) {
      if (call == "clearviewport") after_start = run.machine.colours().shown_colours();
      if (call.rfind("kbhit", 0) == 0) at_key_test = run.machine.colours().shown_colours();
    });
    EXPECT_EQ(run.run(program.routine), 0);
    if (adapter == pc::Adapter::ega) {
      EXPECT_EQ(at_key_test, after_start);
      continue;
    }
    EXPECT_EQ(at_key_test[0], (pc::Rgb{0, 0, 0}));
    for (std::size_t i = 1; i <= 15; ++i)
      EXPECT_EQ(at_key_test[i],
                (pc::Rgb{pc::level_8bit(static_cast<std::uint8_t>(3 * i + 18)), 0, 0}))
          << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FourPrograms, RampProgram,
    ::testing::Values(Program{"ramptrail_edge", sweeps::ramptrail_edge, true, true, false},
                      Program{"ramptrail_free", sweeps::ramptrail_free, false, true, false},
                      Program{"rampwipe_edge", sweeps::rampwipe_edge, true, false, false},
                      Program{"rampwipe_free", sweeps::rampwipe_free, false, false, true}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- the adapters ------------------------------------------------------------------------

struct AdapterCase {
  const char* name;
  pc::Adapter adapter;
  const char* driver_file;      // in the working directory
  const char* start_auto;       // the initgraph call of a start by detection
  const char* start_suggested;  // ... and of the suggested entry's start
  const char* viewport;         // the programs' viewport when graphics run, else nullptr
  const char* failure;          // the start's message when they do not
};

const AdapterCase adapter_cases[] = {
    {"vga", pc::Adapter::vga, nullptr, "initgraph 0 0 \"\" = 9 2", "initgraph 9 2 \"\" = 9 2",
     "setviewport 0 0 639 479 1", ""},
    {"ega", pc::Adapter::ega, nullptr, "initgraph 0 0 \"\" = 3 1", "initgraph 3 1 \"\" = 3 1",
     "setviewport 0 0 639 349 1", ""},
    {"cga", pc::Adapter::cga, "CGA", "initgraph 0 0 \"\" = 1 4", "initgraph 1 4 \"\" = 1 4",
     "setviewport 0 0 639 199 1", ""},
    {"cga_without_driver_file", pc::Adapter::cga, nullptr, "initgraph 0 0 \"\" = 1 4",
     "initgraph 1 4 \"\" = 1 4", nullptr,
     " Graphics System Error: Device driver file not found (CGA.BGI)\n"},
    // Detection gives mode 0, which suggests entry 2.
    {"hercules", pc::Adapter::hercules, "HERC", "initgraph 0 0 \"\" = 7 0",
     "initgraph 7 0 \"\" = 7 0", "setviewport 0 0 719 347 1", ""},
    {"hercules_without_driver_file", pc::Adapter::hercules, nullptr, "initgraph 0 0 \"\" = 7 0",
     "initgraph 7 0 \"\" = 7 0", nullptr,
     " Graphics System Error: Device driver file not found (HERC.BGI)\n"},
    {"none", pc::Adapter::none, nullptr, "initgraph 0 0 \"\" = -2 0", "initgraph -2 0 \"\" = -2 0",
     nullptr, " Graphics System Error: Graphics hardware not detected\n"},
};

TEST_P(RampProgram, StartUpOnEveryAdapter) {
  const Program& program = GetParam();
  for (const AdapterCase& c : adapter_cases) {
    SCOPED_TRACE(c.name);
    reset_vmode_module();
    sweeps_test::WorkingDirectory directory(c.driver_file);
    HeadlessRun run(headless_settings("2:32", c.adapter));
    EXPECT_EQ(run.run(program.routine), 0);
    const auto& trace = run.trace();
    const std::string start = program.suggested ? c.start_suggested : c.start_auto;
    EXPECT_EQ(calls_named(trace, "initgraph"), std::vector<std::string>{start});
    EXPECT_EQ(trace.back(), "exit 0");
    const bool runs = c.viewport != nullptr;
    EXPECT_EQ(calls_named(trace, "kbhit").size(), runs ? 2u : 0u);
    if (runs) {
      EXPECT_EQ(calls_named(trace, "setviewport").size(), 2u);
      EXPECT_EQ(calls_named(trace, "setviewport").back(), c.viewport);
    } else {
      EXPECT_TRUE(calls_named(trace, "line").empty());
    }
    // A failed detection reports itself and waits for a key before the start fails.
    const bool detection_failed = program.suggested && c.adapter == pc::Adapter::none;
    const std::string detection_message =
        detection_failed
            ? "Graphics error: Graphics hardware not detected\nPress any key to continue."
            : "";
    EXPECT_EQ(console(trace), detection_message + c.failure);
    EXPECT_EQ(calls_named(trace, "getch").size(), runs || detection_failed ? 1u : 0u);
  }
}

}  // namespace
