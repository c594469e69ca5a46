#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
#include <sys/mman.h>
#define TALVIK_HUGE_TABLES 1
#else
#define TALVIK_HUGE_TABLES 0
#endif

namespace talvik::detail {

// The allocator of the G-map's dart and record tables. A rule that triples a large G-map spends
// most of its time in the kernel's page faults on the new tables; on Linux, large tables are
// mapped on 2 MiB boundaries and marked for huge pages, which takes one fault per 2 MiB instead
// of one per 4 KiB. Small tables and other systems (and sanitizer builds, whose checks only see
// the heap) use operator new.
template <class T>
struct TableAllocator {
  using value_type = T;

  TableAllocator() noexcept = default;
  template <class U>
  TableAllocator(TableAllocator<U> const&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
#if TALVIK_HUGE_TABLES
    std::size_t const bytes = n * sizeof(T);
    if (bytes >= HUGE_FROM) return static_cast<T*>(mapHuge(bytes));
#endif
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
  }
  void deallocate(T* p, std::size_t n) noexcept {
#if TALVIK_HUGE_TABLES
    std::size_t const bytes = n * sizeof(T);
    if (bytes >= HUGE_FROM) {
      munmap(p, roundUp(bytes));
      return;
    }
#endif
    ::operator delete(p, n * sizeof(T), std::align_val_t{alignof(T)});
  }

  friend bool operator==(TableAllocator const&, TableAllocator const&) noexcept { return true; }

 private:
#if TALVIK_HUGE_TABLES
  static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  static constexpr std::size_t HUGE_FROM = HUGE_PAGE;
  static std::size_t roundUp(std::size_t bytes) { return (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }
  // Maps bytes (rounded up to huge pages) at a huge-page boundary: one more huge page is
  // mapped and the unaligned ends are given back.
  static void* mapHuge(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * HUGE_PAGE) throw std::bad_alloc();
    std::size_t const size = roundUp(bytes), mapped = size + HUGE_PAGE;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto const start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t const aligned = (start + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1};
    if (aligned != start) munmap(raw, aligned - start);
    std::size_t const tail = start + mapped - (aligned + size);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: failing costs nothing
    return reinterpret_cast<void*>(aligned);
  }
#endif
};

}  // namespace talvik::detail
