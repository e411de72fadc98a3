// The C runtime's random generator, pinned by literal values: the first draws after srand for
// two seeds, worked out by hand from the generator's recurrence (the state becomes
// state * 1103515245 + 12345 modulo 2^32, and rand yields its bits 16..30). Seed 1 gives the
// sequence of the C standard's example generator, 16838, 5758, 10113, ... The programs' figures
// and the tests' model of the generator (tests/support/random_draws.h) both rest on these.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pc/services.h"
#include "tests/support/headless_run.h"
#include "tests/support/random_draws.h"

namespace {

struct SeedCase {
  std::uint16_t seed;
  std::array<int, 8> first_draws;
};

const SeedCase seed_cases[] = {
    {1, {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419}},
    // The tests' fixed clock, so the seed of most of their runs.
    {1000, {28322, 7943, 4653, 8133, 31660, 22230, 1785, 18381}},
};

TEST(RandomGenerator, FirstDrawsOfTwoSeedsAndTheSameAgainAfterReseeding) {
  for (const SeedCase& c : seed_cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    sweeps_test::HeadlessRun run;
    // Seeded twice: srand sets the whole state, whatever the draws before left in it.
    for (int round = 0; round < 2; ++round) {
      pc::srand(c.seed);
      for (const int expected : c.first_draws) EXPECT_EQ(pc::rand(), expected);
    }
    sweeps_test::Draws model{nullptr, 0, c.seed};
    for (const int expected : c.first_draws) EXPECT_EQ(model(), expected) << "the tests' model";
  }
}

}  // namespace
