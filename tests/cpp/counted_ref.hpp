#pragma once

// A counted reference laid out as a Python object reference (one pointer): the stand-in for the
// module's dictionaries where no interpreter runs. Its slots are made on first use, as theirs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "talvik/embedding_table.hpp"

namespace talvik::test {

struct CountedObj {
  std::size_t refs = 1;
  int made = 0;  // for tests: the how-many-th value its maker made
  std::array<double, 3> position{};  // for the benchmark: a dictionary holding a point
};

struct CountedRef {
  CountedObj* p;
  CountedRef() : p(new CountedObj) {}
  explicit CountedRef(CountedObj* o) : p(o) {}
  CountedRef(CountedRef const& o) : p(o.p) { ++p->refs; }
  CountedRef(CountedRef&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  CountedRef& operator=(CountedRef o) noexcept {
    std::swap(p, o.p);
    return *this;
  }
  ~CountedRef() {
    if (p && --p->refs == 0) delete p;
  }
};

}  // namespace talvik::test

template <>
struct talvik::CountedValue<talvik::test::CountedRef> {
  using Ref = talvik::test::CountedRef;
  using Obj = talvik::test::CountedObj;
  static constexpr bool enabled = true;
  static std::uintptr_t release(Ref&& v) noexcept {
    return reinterpret_cast<std::uintptr_t>(std::exchange(v.p, nullptr));
  }
  static Ref borrow(std::uintptr_t p) {
    addRefs(p, 1);
    return Ref(reinterpret_cast<Obj*>(p));
  }
  static void addRefs(std::uintptr_t p, std::size_t n) noexcept { reinterpret_cast<Obj*>(p)->refs += n; }
  static void dropRef(std::uintptr_t p) noexcept { Ref discard(reinterpret_cast<Obj*>(p)); }
};
