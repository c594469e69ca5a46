#pragma once

#include "minmax_off.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace talvik::detail {

// A growable array of plain items (darts, dart ids) that grows with realloc. For a large table
// the C library moves the pages to a larger mapping instead of copying them into fresh memory,
// which std::vector cannot do: a table of tens of megabytes then grows without a copy and
// without touching its old pages again.
template <class T>
class PodTable {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "items are moved by realloc and never destroyed");
  static_assert(alignof(T) <= alignof(std::max_align_t), "realloc aligns for the fundamental types only");

 public:
  using value_type = T;

  PodTable() = default;
  PodTable(PodTable const&) = delete;
  PodTable& operator=(PodTable const&) = delete;
  ~PodTable() { std::free(data_); }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  T const* data() const { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  T const& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  T const* begin() const { return data_; }
  T const* end() const { return data_ + size_; }

  // Room for n items, exactly; never shrinks. Throws std::bad_alloc and keeps the table as it
  // was when the memory is not there.
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // The size becomes n; new items are copies of v. Growing one item at a time doubles the room.
  void resize(std::size_t n, T const& v) {
    if (n > size_) {
      T const item = v;  // v may be an item of this table, which extend may move
      T* const first = extend(n - size_);
      std::uninitialized_fill(first, data_ + n, item);
    }
    size_ = n;
  }
  // Appends n items left for the caller to construct before it reads them; returns the first.
  T* extend(std::size_t n) {
    if (n > capacity_ - size_) {
      if (n > static_cast<std::size_t>(-1) - size_) throw std::bad_alloc();
      reallocate(std::max(size_ + n, 2 * capacity_));
    }
    T* const first = data_ + size_;
    size_ += n;
    return first;
  }
  void clear() { size_ = 0; }
  void shrink_to_fit() {
    if (size_ == 0) {
      std::free(std::exchange(data_, nullptr));
      capacity_ = 0;
    } else if (size_ < capacity_) {
      reallocate(size_);
    }
  }

 private:
  void reallocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* const p = std::realloc(data_, n * sizeof(T));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = n;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace talvik::detail

#include "minmax_restore.hpp"
