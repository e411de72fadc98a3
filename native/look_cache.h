// The terminal display's cache of cells' looks: what libchafa made of a cell, found by the
// cell's pixels (a fixed number of bytes). A fixed number of entries in one block, found
// through an open-addressed index of twice as many slots, each holding a part of its key's
// hash, so that most slots that do not match are passed over without reading their entry.
// Full, it is emptied and fills again with the looks in use. Nothing is allocated after it is
// made, however many looks come and go.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pc {

template <std::size_t KeyBytes, typename Look>
class LookCache {
  static_assert(KeyBytes % 8 == 0, "keys are hashed a 64-bit word at a time");

 public:
  using Key = std::array<std::uint8_t, KeyBytes>;

  // `capacity` is a power of two.
  explicit LookCache(std::size_t capacity) : entries_(capacity), slots_(2 * capacity) {}

  // The look kept for `key`, or nullptr.
  const Look* find(const Key& key) const {
    const std::uint64_t hashed = hash(key);
    const auto tag = static_cast<std::uint32_t>(hashed >> 32);
    for (std::size_t at = hashed & mask();; at = (at + 1) & mask()) {
      const Slot& slot = slots_[at];
      if (slot.entry == 0) return nullptr;
      if (slot.tag == tag && entries_[slot.entry - 1].key == key)
        return &entries_[slot.entry - 1].look;
    }
  }

  // Adds a look, emptying the cache first when it is full. A key added twice takes a second
  // entry, never found.
  void insert(const Key& key, const Look& look) {
    if (used_ == entries_.size()) clear();
    entries_[used_] = {key, look};
    const std::uint64_t hashed = hash(key);
    std::size_t at = hashed & mask();
    // At most half the slots are in use: an empty one is always found.
    while (slots_[at].entry != 0) at = (at + 1) & mask();
    slots_[at] = {static_cast<std::uint32_t>(used_ + 1), static_cast<std::uint32_t>(hashed >> 32)};
    ++used_;
  }

  void clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    used_ = 0;
  }

  std::size_t size() const { return used_; }

 private:
  struct Entry {
    Key key{};
    Look look{};
  };
  struct Slot {
    std::uint32_t entry = 0;  // one more than the entry's place; 0 for an empty slot
    std::uint32_t tag = 0;    // the high half of the entry's key's hash
  };

  std::size_t mask() const { return slots_.size() - 1; }

  // Mixes the key a word at a time (a multiply and a shift each); equal keys are found by
  // comparing them whole, so the hash need only spread them.
  static std::uint64_t hash(const Key& key) {
    std::uint64_t hashed = 0x9e3779b97f4a7c15u;
    for (std::size_t at = 0; at < KeyBytes; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, key.data() + at, 8);
      hashed = (hashed ^ word) * 0xff51afd7ed558ccdu;
      hashed ^= hashed >> 32;
    }
    return hashed;
  }

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace pc
