// Benchmarks for whole programs at full speed: movements per second (items_per_second) of
// programs of each family, run in-process on a headless VGA machine with unlimited speed and
// tracing off, and the share of host time spent outside pace (counter outside_pace, 0..1).
//
// Each iteration is one whole run: a machine is made, the program starts graphics and runs
// until a space, scripted for its 200th keyboard call, stops it at the 200th movement's keyboard
// test (key_stop tests the keyboard once per movement). pace's rounds of work stay in: at
// unlimited speed the machine never waits for them, but the loop and the call into the machine
// run as always.
//
// The share outside pace is found without watching the timed runs, since a trace watcher makes
// the machine format every call and would slow the runs it measures:
//   - calls: one more run of the same program, watched but not timed, counts its `work` calls
//     (one per pace) and keyboard tests. The clock is fixed, so it is the very run that is timed.
//   - one pace: after each timed run, with the benchmark's timing paused, a routine that starts
//     graphics as the programs do and then only calls pace, marking the screen changed before
//     each call as drawing would, times 2,000 calls; the machine then presents and pumps inside
//     pace as often as in the programs. Taking these between the runs lets a change in the
//     host's load (the machine is shared) reach both figures alike.
//   - outside_pace = 1 - paces per run * time of one pace / time of one run.
// Counters paces_per_movement and pace_us show the parts.
//
// The shares of drawing and of marking changes are found the same way: the watched run also
// keeps every line the program draws (in screen coordinates, with its clip and write op), and
// after each timed run the lines are drawn again, timed, into a screen of the same size by the
// kernel's line routine (drawing and marking), and their boxes marked alone (marking). The
// counters draw_share, mark_share, pace_share and rest_share add up to 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "erase/erase.h"
#include "linux/linux_platform.h"
#include "native/hosts.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/settings.h"
#include "ramp/ramp.h"
#include "shared/sweep.h"
#include "xor/xor.h"

namespace {

constexpr int run_movements = 200;
constexpr int pace_samples = 2000;  // timed after each run

using Routine = void (*)();

pc::Settings full_speed() {
  pc::Settings settings;
  settings.display = pc::Display::headless;
  settings.unlimited_speed = true;
  settings.fixed_clock = 1000;
  settings.keys = {{run_movements, {32}}};
  return settings;
}

int run_once(Routine routine, const char* name) {
  linux_platform::HeadlessHost host;
  const pc::Settings settings = full_speed();
  pc::Machine machine(settings, host, name, linux_platform::machine_connections(settings));
  return machine.run(routine);
}

// A line as the kernel drew it: screen coordinates, the clip in force and the write op.
struct DrawnLine {
  int x1, y1, x2, y2;
  pc::Rect clip;
  pc::WriteOp op;
};

struct CallCounts {
  std::int64_t paces = 0;
  std::int64_t keyboard_tests = 0;
  std::vector<DrawnLine> lines;
};

CallCounts count_calls(Routine routine, const char* name) {
  CallCounts counts;
  linux_platform::HeadlessHost host;
  const pc::Settings settings = full_speed();
  pc::Machine machine(settings, host, name, linux_platform::machine_connections(settings));
  pc::Rect viewport{0, 0, 639, 479};
  bool clip = true;
  pc::WriteOp op = pc::WriteOp::copy;
  machine.trace().watch([&](const std::string& line) {
    if (line.starts_with("work ")) ++counts.paces;
    if (line.starts_with("kbhit ")) ++counts.keyboard_tests;
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    if (std::sscanf(line.c_str(), "line %d %d %d %d", &a, &b, &c, &d) == 4) {
      const pc::Rect screen = machine.screen().bounds();
      counts.lines.push_back({a + viewport.left, b + viewport.top, c + viewport.left,
                              d + viewport.top, clip ? pc::intersect(viewport, screen) : screen,
                              op});
    } else if (std::sscanf(line.c_str(), "setviewport %d %d %d %d %d", &a, &b, &c, &d, &e) == 5) {
      viewport = {a, b, c, d};
      clip = e != 0;
    } else if (std::sscanf(line.c_str(), "setwritemode %d", &a) == 1) {
      op = a == 1 ? pc::WriteOp::exclusive_or : pc::WriteOp::copy;
    }
  });
  machine.run(routine);
  return counts;
}

// Seconds that drawing `lines` with the kernel's line routine takes, marking included.
double time_drawing(const std::vector<DrawnLine>& lines) {
  pc::Screen screen(640, 480);
  const auto started = std::chrono::steady_clock::now();
  for (const DrawnLine& l : lines) pc::draw_line(screen, l.x1, l.y1, l.x2, l.y2, l.clip, 15, l.op);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  benchmark::DoNotOptimize(screen.pixels().data());
  return seconds;
}

// Seconds that marking the lines' boxes alone takes, as the line routine marks them.
double time_marking(const std::vector<DrawnLine>& lines) {
  std::vector<pc::Rect> boxes;
  boxes.reserve(lines.size());
  for (const DrawnLine& l : lines)
    boxes.push_back(pc::intersect(l.clip, {std::min(l.x1, l.x2), std::min(l.y1, l.y2),
                                           std::max(l.x1, l.x2), std::max(l.y1, l.y2)}));
  pc::Screen screen(640, 480);
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const DrawnLine& l = lines[i];
    screen.mark_line_changed(l.x1, l.y1, l.x2, l.y2, boxes[i]);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  benchmark::DoNotOptimize(screen.changed());
  return seconds;
}

int g_pace_calls = 0;
double g_pace_seconds = 0;

// Starts graphics as the programs do, then times g_pace_calls calls of pace.
void pace_only() {
  sweeps::autodetect_start(sweeps::COPY_PUT);
  pc::Screen& screen = pc::Machine::current().screen();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < g_pace_calls; ++i) {
    screen.mark_changed({0, 0, 0, 0});
    sweeps::pace();
  }
  g_pace_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Seconds that `calls` calls of pace take.
double time_paces(int calls) {
  g_pace_calls = calls;
  run_once(pace_only, "pace_only");
  return g_pace_seconds;
}

void run_program(benchmark::State& state, Routine routine, const char* name) {
  const CallCounts counts = count_calls(routine, name);
  if (counts.keyboard_tests != run_movements) {
    state.SkipWithError("the program did not stop at the scripted movement");
    return;
  }
  double run_seconds = 0;
  double pace_seconds = 0;
  double draw_seconds = 0;
  double mark_seconds = 0;
  std::int64_t paces_timed = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const int status = run_once(routine, name);
    run_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (status != 0) {
      state.SkipWithError("the program ended with a status other than 0");
      return;
    }
    // Paces are timed between the runs, so a change in the host's load reaches both alike.
    state.PauseTiming();
    pace_seconds += time_paces(pace_samples);
    paces_timed += pace_samples;
    draw_seconds += time_drawing(counts.lines);
    mark_seconds += time_marking(counts.lines);
    state.ResumeTiming();
  }
  const double seconds_per_pace = pace_seconds / static_cast<double>(paces_timed);
  const double seconds_per_run = run_seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * run_movements);
  const double pace_share = static_cast<double>(counts.paces) * seconds_per_pace / seconds_per_run;
  const double runs = static_cast<double>(state.iterations());
  const double mark_share = mark_seconds / runs / seconds_per_run;
  const double draw_share = draw_seconds / runs / seconds_per_run - mark_share;
  state.counters["outside_pace"] = 1.0 - pace_share;
  state.counters["pace_share"] = pace_share;
  state.counters["draw_share"] = draw_share;
  state.counters["mark_share"] = mark_share;
  state.counters["rest_share"] = 1.0 - pace_share - draw_share - mark_share;
  state.counters["lines_per_movement"] =
      static_cast<double>(counts.lines.size()) / static_cast<double>(run_movements);
  state.counters["paces_per_movement"] =
      static_cast<double>(counts.paces) / static_cast<double>(run_movements);
  state.counters["pace_us"] = seconds_per_pace * 1e6;
}

#define SWEEPS_PROGRAM_BENCHMARK(routine)                            \
  BENCHMARK_CAPTURE(run_program, routine, sweeps::routine, #routine) \
      ->Name("program/" #routine)                                    \
      ->Unit(benchmark::kMillisecond)

SWEEPS_PROGRAM_BENCHMARK(glide_edge);
SWEEPS_PROGRAM_BENCHMARK(trimorph);
SWEEPS_PROGRAM_BENCHMARK(quadmorph);
SWEEPS_PROGRAM_BENCHMARK(xortrail_edge);
SWEEPS_PROGRAM_BENCHMARK(xorwipe_edge);
SWEEPS_PROGRAM_BENCHMARK(ramptrail_edge);
SWEEPS_PROGRAM_BENCHMARK(rampwipe_edge);

}  // namespace

BENCHMARK_MAIN();
