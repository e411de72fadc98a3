/*
 * Recovers the random numbers a run received by taking the first result of each traced rand call.
 */
#include "tests/support/random_draws.h"

#include "tests/support/headless_run.h"

namespace sweeps_test {

std::vector<int> draws_of(const std::vector<std::string>& trace) {
  std::vector<int> draws;
  for (const std::string& call : calls_named(trace, "rand"))
    draws.push_back(static_cast<int>(results_of(call)[0]));
  return draws;
}

}  // namespace sweeps_test
