// The machine's random numbers as the tests rebuild them: the draws a run made, read from its
// trace, or the runtime's generator computed here (srand sets the state; each rand steps it to
// state * 1103515245 + 12345 and yields bits 16..30), so that seeds can be scanned without
// running a program.
//
//   Draws recorded{&draws};            // draws = draws_of(run.trace()), or filled while it runs
//   Draws generator{nullptr, 0, 4242}; // the sequence after srand(4242)
//   int next = generator();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sweeps_test {

// A source of draws: those `recorded` from index `next` on (the vector may still grow while a run
// goes on), or, without a record, the generator from `state`.
struct Draws {
  const std::vector<int>* recorded = nullptr;
  std::size_t next = 0;
  std::uint32_t state = 0;

  int operator()() {
    if (recorded != nullptr) return recorded->at(next++);
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
};

// The results of a trace's rand calls, in order.
std::vector<int> draws_of(const std::vector<std::string>& trace);

// The first seed from 0 to FFFFh whose draw number `n` (counted from 1) satisfies `wanted`.
template <typename Wanted>
std::optional<std::uint16_t> first_seed_whose_draw(int n, Wanted wanted) {
  for (std::uint32_t seed = 0; seed <= 0xFFFF; ++seed) {
    Draws generator{nullptr, 0, seed};
    int draw = 0;
    for (int k = 0; k < n; ++k) draw = generator();
    if (wanted(draw)) return static_cast<std::uint16_t>(seed);
  }
  return std::nullopt;
}

}  // namespace sweeps_test
