// The terminal display's cache of cells' looks: what libchafa made of a cell, found by the
// cell's pixels (a fixed number of bytes). Two generations of a fixed number of entries each, in
// one block apiece, each found through an open-addressed index of twice as many slots, each
// holding a part of its key's hash, so that most slots that do not match are passed over without
// reading their entry. Looks are added to the newer generation; when it is full, the older is
// emptied and becomes the newer. A look found only in the older generation is added to the newer
// again, so the looks in use stay however long a run lasts, while those not met for a
// generation go (emptying the whole cache instead would have every cell on the screen matched
// anew as it changes). Nothing is allocated after the cache is made, however many looks come
// and go.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace terminal {

template <std::size_t KeyBytes, typename Look>
class LookCache {
  static_assert(KeyBytes % 8 == 0, "keys are hashed a 64-bit word at a time");

 public:
  using Key = std::array<std::uint8_t, KeyBytes>;

  // `capacity`, the entries of each generation, is a power of two.
  explicit LookCache(std::size_t capacity) : newer_(capacity), older_(capacity) {}

  // The look kept for `key`, or nullptr. Valid until the next insert or find.
  const Look* find(const Key& key) {
    const std::uint64_t hashed = hash(key);
    if (const Look* look = newer_.find(key, hashed)) return look;
    const Look* const old = older_.find(key, hashed);
    if (old == nullptr) return nullptr;
    // Copied first: adding it may empty the generation it is in.
    const Look look = *old;
    return add(key, hashed, look);
  }

  // Adds a look. A key added twice takes a second entry, never found.
  void insert(const Key& key, const Look& look) { add(key, hash(key), look); }

  void clear() {
    newer_.clear();
    older_.clear();
  }

  // The looks kept, in both generations.
  std::size_t size() const { return newer_.size() + older_.size(); }

 private:
  // One generation.
  class Table {
   public:
    explicit Table(std::size_t capacity) : entries_(capacity), slots_(2 * capacity) {}

    const Look* find(const Key& key, std::uint64_t hashed) const {
      const auto tag = static_cast<std::uint32_t>(hashed >> 32);
      for (std::size_t at = hashed & mask();; at = (at + 1) & mask()) {
        const Slot& slot = slots_[at];
        if (slot.entry == 0) return nullptr;
        if (slot.tag == tag && entries_[slot.entry - 1].key == key)
          return &entries_[slot.entry - 1].look;
      }
    }

    bool full() const { return used_ == entries_.size(); }

    // Adds a look to a table that is not full.
    const Look* insert(const Key& key, std::uint64_t hashed, const Look& look) {
      entries_[used_] = {key, look};
      std::size_t at = hashed & mask();
      // At most half the slots are in use: an empty one is always found.
      while (slots_[at].entry != 0) at = (at + 1) & mask();
      slots_[at] = {static_cast<std::uint32_t>(used_ + 1),
                    static_cast<std::uint32_t>(hashed >> 32)};
      return &entries_[used_++].look;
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

    std::vector<Entry> entries_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };

  const Look* add(const Key& key, std::uint64_t hashed, const Look& look) {
    if (newer_.full()) {
      std::swap(newer_, older_);
      newer_.clear();
    }
    return newer_.insert(key, hashed, look);
  }

  // Mixes the key a word at a time (a multiply and a shift each), in four lanes of every fourth
  // word so that the lanes' multiplies overlap instead of each waiting for the last, then the
  // lanes together; equal keys are found by comparing them whole, so the hash need only spread
  // them.
  static std::uint64_t hash(const Key& key) {
    constexpr std::size_t lanes = 4;
    std::array<std::uint64_t, lanes> lane{0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu,
                                          0x165667b19e3779f9u, 0x27d4eb2f165667c5u};
    const auto mix = [](std::uint64_t hashed, std::uint64_t word) {
      hashed = (hashed ^ word) * 0xff51afd7ed558ccdu;
      return hashed ^ (hashed >> 32);
    };
    std::size_t at = 0;
    for (; at + 8 * lanes <= KeyBytes; at += 8 * lanes)
      for (std::size_t i = 0; i < lanes; ++i) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + at + 8 * i, 8);
        lane[i] = mix(lane[i], word);
      }
    for (std::size_t i = 0; at < KeyBytes; at += 8, ++i) {
      std::uint64_t word;
      std::memcpy(&word, key.data() + at, 8);
      lane[i] = mix(lane[i], word);
    }
    std::uint64_t hashed = lane[0];
    for (std::size_t i = 1; i < lanes; ++i) hashed = mix(hashed, lane[i]);
    return hashed;
  }

  Table newer_, older_;
};

}  // namespace terminal
