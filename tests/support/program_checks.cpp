/*
 * Judges the recorded call traces of headless runs by comparing whole trace lines as text. Two
 * checks take a finished trace and report the first thing wrong; the third runs a routine on each
 * adapter, passes its trace to the start check and then examines its setcolor calls. Its
 * expectations do not stop it, so a failure on one adapter leaves the next still tested.
 */
#include "tests/support/program_checks.h"

#include <algorithm>

#include "tests/support/headless_run.h"

namespace sweeps_test {
namespace {

bool has(const std::vector<std::string>& trace, const std::string& call) {
  return std::find(trace.begin(), trace.end(), call) != trace.end();
}

}  // namespace

::testing::AssertionResult started_in(const std::vector<std::string>& trace, const Mode& mode) {
  for (const std::string& call : {std::string(mode.started), std::string("getmaxx = 639"),
                                  "getmaxy = " + std::to_string(mode.maxy)})
    if (!has(trace, call)) return ::testing::AssertionFailure() << mode.name << ": no " << call;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ended_without_adapter(const std::vector<std::string>& trace) {
  if (!has(trace, "printf \"Graphics hardware not detected\\n\""))
    return ::testing::AssertionFailure() << "the reason was not printed";
  for (const char* name : {"rand", "setcolor", "line", "kbhit"})
    if (!calls_named(trace, name).empty())
      return ::testing::AssertionFailure() << "a " << name << " call without an adapter";
  // An empty trace is tested first, since back() needs at least one element.
  if (trace.empty() || trace.back() != "exit 0")
    return ::testing::AssertionFailure() << "the last call is not exit 0";
  return ::testing::AssertionSuccess();
}

std::vector<int> expect_colours_on_each_adapter(void (*routine)(), std::size_t movements,
                                                ColourZero zero) {
  std::vector<int> drawing_colours;
  for (const AdapterColours& c : adapter_colours) {
    HeadlessRun run(headless_settings(key_after(movements), c.mode.adapter));
    EXPECT_EQ(run.run(routine), 0) << c.mode.name;
    const auto& trace = run.trace();
    EXPECT_TRUE(started_in(trace, c.mode));
    int drawn = 0;
    for (const std::string& call : calls_named(trace, "setcolor")) {
      const long long colour = arguments_of(call)[0];
      // With ColourZero::never_set a 0 falls through to the range check and fails, as both ranges
      // begin at 1. On CGA (1 to 1) the calls 0, 1, 1 count 2 drawing colours when 0 erases.
      if (colour == 0 && zero == ColourZero::erases) continue;
      ++drawn;
      EXPECT_TRUE(colour >= c.lowest && colour <= c.highest) << c.mode.name << ": " << call;
    }
    drawing_colours.push_back(drawn);
  }
  return drawing_colours;
}

}  // namespace sweeps_test
