// Checks on a program's trace that every family's tests make, as assertion results:
//
//   EXPECT_TRUE(started_in(run.trace(), vga));        // the mode started and its limits read
//   EXPECT_TRUE(ended_without_adapter(run.trace()));  // the reason printed, nothing drawn
//
// and the cases every family runs on each adapter, as tables:
//
//   expect_every_step_matches<ScreenCheck>(program, compared_per_movement);
//   for (int drawn : expect_colours_on_each_adapter(routine, 20, ColourZero::erases)) ...
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/headless_run.h"
#include "tests/support/line_reference.h"

namespace sweeps_test {

// Graphics started in `mode` by detection, and the program read its screen limits.
::testing::AssertionResult started_in(const std::vector<std::string>& trace, const Mode& mode);

// A run without a display adapter: the reason on the console, no draws, colours, lines or key
// tests, and exit 0 last.
::testing::AssertionResult ended_without_adapter(const std::vector<std::string>& trace);

// The adapters every family runs on, and the colour numbers its drawing may use on each.
struct AdapterColours {
  Mode mode;
  int lowest, highest;
};
inline constexpr AdapterColours adapter_colours[] = {{vga, 1, 14}, {cga, 1, 1}};

// What colour 0 is to a family: the colour it erases with, or a colour it never sets.
enum class ColourZero { erases, never_set };

// Runs `routine` for `movements` movements on each adapter of `adapter_colours`; expects it to
// start in the adapter's mode and to set only the adapter's colours (0 aside when the family
// erases with it). Returns how many drawing colours it set on each adapter, in the table's order.
std::vector<int> expect_colours_on_each_adapter(void (*routine)(), std::size_t movements,
                                                ColourZero zero);

// Runs `program` for six movements on VGA and on CGA with a `Check` watching the run (made from
// the run, the mode and the program; it counts the movements seen, the steps compared and the
// mismatches), and expects the run to end well after the six, with `compared_per_movement`
// steps of each compared and every one matching.
template <class Check, class Program>
void expect_every_step_matches(const Program& program, int compared_per_movement) {
  for (const Mode& mode : {vga, cga}) {
    SCOPED_TRACE(mode.name);
    HeadlessRun run(headless_settings(key_after(6), mode.adapter));
    Check check(run, mode, program);
    EXPECT_EQ(run.run(program.routine), 0);
    EXPECT_EQ(check.movement, 7u);
    EXPECT_EQ(check.compared, 6 * compared_per_movement);
    EXPECT_EQ(check.mismatches, 0);
  }
}

}  // namespace sweeps_test
