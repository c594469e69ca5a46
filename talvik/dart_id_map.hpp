#pragma once

#include "detail/minmax_off.hpp"

// Storage: a map from dart id to a 32-bit value that costs what it holds, not the G-map's size.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gmap.hpp"

namespace talvik::detail {

// Open addressing with linear probing; NULL_DART marks an empty slot, so it is no key.
class DartIdMap {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  // Value stored for id, or NONE.
  std::uint32_t find(std::uint32_t id) const {
    if (keys_.empty()) return NONE;
    for (std::size_t p = slot(id);; p = (p + 1) & mask_) {
      if (keys_[p] == id) return values_[p];
      if (keys_[p] == NULL_DART) return NONE;
    }
  }
  bool contains(std::uint32_t id) const { return find(id) != NONE; }
  // Inserts id -> value unless id is present; true when inserted.
  bool insert(std::uint32_t id, std::uint32_t value = 0) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    for (std::size_t p = slot(id);; p = (p + 1) & mask_) {
      if (keys_[p] == id) return false;
      if (keys_[p] == NULL_DART) {
        keys_[p] = id;
        values_[p] = value;
        ++count_;
        return true;
      }
    }
  }

 private:
  std::size_t slot(std::uint32_t id) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void grow() {
    std::vector<std::uint32_t> oldKeys = std::move(keys_), oldValues = std::move(values_);
    std::size_t const cap = oldKeys.empty() ? 16 : oldKeys.size() * 2;
    keys_.assign(cap, NULL_DART);
    values_.assign(cap, 0);
    mask_ = cap - 1;
    count_ = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i)
      if (oldKeys[i] != NULL_DART) insert(oldKeys[i], oldValues[i]);
  }

  std::vector<std::uint32_t> keys_, values_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace talvik::detail

#include "detail/minmax_restore.hpp"
