// Checks on a program's trace that every family's tests make, as assertion results:
//
//   EXPECT_TRUE(started_in(run.trace(), vga));        // the mode started and its limits read
//   EXPECT_TRUE(ended_without_adapter(run.trace()));  // the reason printed, nothing drawn
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/line_reference.h"

namespace sweeps_test {

// Graphics started in `mode` by detection, and the program read its screen limits.
::testing::AssertionResult started_in(const std::vector<std::string>& trace, const Mode& mode);

// A run without a display adapter: the reason on the console, no draws, colours, lines or key
// tests, and exit 0 last.
::testing::AssertionResult ended_without_adapter(const std::vector<std::string>& trace);

}  // namespace sweeps_test
