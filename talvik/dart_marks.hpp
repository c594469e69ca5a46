#pragma once

#include "detail/minmax_off.hpp"

// Storage: one mark bit per dart id, meant to be kept between traversals.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace talvik::detail {

// The owner clears exactly the bits it set, so a small traversal of a large G-map allocates
// nothing and costs what it visits; the table grows, zeroed by the allocator, only when a
// larger G-map is traversed.
class DartMarks {
 public:
  void ensure(std::uint64_t size) {
    std::size_t const words = static_cast<std::size_t>((size + 63) / 64);
    if (words <= words_) return;
    std::size_t const grown = std::max(words, words_ * 2);
    void* p = std::calloc(grown, sizeof(std::uint64_t));
    if (!p) throw std::bad_alloc();
    bits_.reset(static_cast<std::uint64_t*>(p));
    words_ = grown;
  }
  bool test(std::uint32_t id) const { return bits_[id >> 6] >> (id & 63) & 1u; }
  void set(std::uint32_t id) { bits_[id >> 6] |= std::uint64_t{1} << (id & 63); }
  void reset(std::uint32_t id) { bits_[id >> 6] &= ~(std::uint64_t{1} << (id & 63)); }
  // Word w of the table, cleared as it is read.
  std::uint64_t take(std::size_t w) { return std::exchange(bits_[w], 0); }

 private:
  struct Free {
    void operator()(std::uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint64_t[], Free> bits_;
  std::size_t words_ = 0;
};

}  // namespace talvik::detail

#include "detail/minmax_restore.hpp"
