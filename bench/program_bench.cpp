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
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "erase/erase.h"
#include "pc/hosts.h"
#include "pc/machine.h"
#include "pc/settings.h"
#include "ramp/ramp.h"
#include "shared/sweep.h"
#include "xor/xor.h"

namespace {

constexpr int kMovements = 200;
constexpr int kPaceSamples = 2000;  // timed after each run

using Routine = void (*)();

pc::Settings full_speed() {
  pc::Settings settings;
  settings.display = pc::Display::headless;
  settings.unlimited_speed = true;
  settings.fixed_clock = 1000;
  settings.keys = {{kMovements, {32}}};
  return settings;
}

int run_once(Routine routine, const char* name) {
  pc::HeadlessHost host;
  pc::Machine machine(full_speed(), host, name);
  return machine.run(routine);
}

struct CallCounts {
  std::int64_t paces = 0;
  std::int64_t keyboard_tests = 0;
};

CallCounts count_calls(Routine routine, const char* name) {
  CallCounts counts;
  pc::HeadlessHost host;
  pc::Machine machine(full_speed(), host, name);
  machine.trace().watch([&](const std::string& line) {
    if (line.starts_with("work ")) ++counts.paces;
    if (line.starts_with("kbhit ")) ++counts.keyboard_tests;
  });
  machine.run(routine);
  return counts;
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
  if (counts.keyboard_tests != kMovements) {
    state.SkipWithError("the program did not stop at the scripted movement");
    return;
  }
  double run_seconds = 0;
  double pace_seconds = 0;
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
    pace_seconds += time_paces(kPaceSamples);
    paces_timed += kPaceSamples;
    state.ResumeTiming();
  }
  const double seconds_per_pace = pace_seconds / static_cast<double>(paces_timed);
  const double seconds_per_run = run_seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kMovements);
  state.counters["outside_pace"] =
      1.0 - static_cast<double>(counts.paces) * seconds_per_pace / seconds_per_run;
  state.counters["paces_per_movement"] =
      static_cast<double>(counts.paces) / static_cast<double>(kMovements);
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
