// The terminal display's cache of cells' looks: every look added is found by its key until the
// cache fills, a key never added is not found however full the index, and a full cache empties
// and fills again.
#include "native/look_cache.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace {

using Cache = pc::LookCache<16, int>;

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

TEST(LookCache, EmptiesWhenFullAndFillsAgain) {
  constexpr std::size_t capacity = 64;
  Cache cache(capacity);
  for (std::size_t n = 0; n < capacity; ++n) cache.insert(key(n), 1);
  // One more: the old looks go, the new one is kept.
  cache.insert(key(1000), 2);
  EXPECT_EQ(cache.size(), 1u);
  for (std::size_t n = 0; n < capacity; ++n) EXPECT_EQ(cache.find(key(n)), nullptr) << n;
  ASSERT_NE(cache.find(key(1000)), nullptr);
  EXPECT_EQ(*cache.find(key(1000)), 2);
  // Filled again with other keys, each is found with its own look.
  for (std::size_t n = 1; n < capacity; ++n) cache.insert(key(2000 + n), static_cast<int>(n));
  for (std::size_t n = 1; n < capacity; ++n) {
    const int* look = cache.find(key(2000 + n));
    ASSERT_NE(look, nullptr) << n;
    EXPECT_EQ(*look, static_cast<int>(n));
  }
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find(key(2001)), nullptr);
}

}  // namespace
