// The terminal display's cache of cells' looks: every look added is found by its key until the
// cache fills, a key never added is not found however full the index, and once full the cache
// keeps the looks met lately and drops those unmet for a generation.
#include "terminal/look_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

using Cache = terminal::LookCache<16, int>;

// A key of its own for each number; keys differ in one byte only, as cells' pixels often do.
Cache::Key key(std::size_t number) {
  Cache::Key key{};
  key[5] = static_cast<std::uint8_t>(number);
  key[11] = static_cast<std::uint8_t>(number >> 8);
  return key;
}

TEST(LookCache, FindsEveryLookAddedUntilFull) {
  for (const std::size_t capacity : {1u, 8u, 1024u}) {
    Cache cache(capacity);
    for (std::size_t n = 0; n < capacity; ++n) cache.insert(key(n), static_cast<int>(n) + 7);
    EXPECT_EQ(cache.size(), capacity);
    for (std::size_t n = 0; n < capacity; ++n) {
      const int* look = cache.find(key(n));
      ASSERT_NE(look, nullptr) << "key " << n << " of " << capacity;
      EXPECT_EQ(*look, static_cast<int>(n) + 7);
    }
    // Keys never added, beside those that were (the index is as full as it gets).
    for (std::size_t n = capacity; n < 2 * capacity + 50; ++n)
      EXPECT_EQ(cache.find(key(n)), nullptr) << "key " << n << " of " << capacity;
  }
}

// Once the cache is full, a look stays while it is met (found) within a generation, as many
// looks added as the cache's capacity, and goes once a generation passes without it; clearing
// empties both generations.
TEST(LookCache, KeepsTheLooksMetAndDropsThoseUnmetForAGeneration) {
  constexpr std::size_t capacity = 64;
  Cache cache(capacity);
  for (std::size_t n = 0; n < capacity; ++n) cache.insert(key(n), static_cast<int>(n));
  // Full: half a generation more, and the first quarter met meanwhile.
  for (std::size_t n = 0; n < capacity / 2; ++n) {
    cache.insert(key(1000 + n), static_cast<int>(1000 + n));
    if (n < capacity / 4) {
      const int* look = cache.find(key(n));
      ASSERT_NE(look, nullptr) << n;
      EXPECT_EQ(*look, static_cast<int>(n));
    }
  }
  // Enough more to fill the newer generation and start another.
  for (std::size_t n = 0; n <= capacity / 4; ++n) cache.insert(key(2000 + n), 1);
  for (std::size_t n = capacity / 4; n < capacity; ++n)
    EXPECT_EQ(cache.find(key(n)), nullptr) << "key " << n << " was not met";
  for (std::size_t n = 0; n < capacity / 4; ++n) {
    const int* look = cache.find(key(n));
    ASSERT_NE(look, nullptr) << n;
    EXPECT_EQ(*look, static_cast<int>(n));
  }
  for (std::size_t n = 0; n < capacity / 2; ++n) {
    const int* look = cache.find(key(1000 + n));
    ASSERT_NE(look, nullptr) << n;
    EXPECT_EQ(*look, static_cast<int>(1000 + n));
  }
  ASSERT_NE(cache.find(key(2000 + capacity / 4)), nullptr);
  EXPECT_LE(cache.size(), 2 * capacity);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find(key(0)), nullptr);
  EXPECT_EQ(cache.find(key(1000)), nullptr);
}

}  // namespace
