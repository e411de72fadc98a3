/*
 * Searches a run's recorded calls for exact texts and reports the outcome as a gtest assertion
 * result. Both checks stop at the first call that is missing or forbidden, so the failure message
 * names that one alone.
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
  // Entries are compared whole, so the recorded text must match to the character. The width is 639
  // for each mode, while the height comes from the mode.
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
  if (trace.empty() || trace.back() != "exit 0")
    return ::testing::AssertionFailure() << "the last call is not exit 0";
  return ::testing::AssertionSuccess();
}

}  // namespace sweeps_test
