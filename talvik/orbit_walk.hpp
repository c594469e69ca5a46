#pragma once

#include "detail/minmax_off.hpp"

// Traversal: the orbit walk, the darts reachable from a start dart through a list of items,
// read by the alpha read rule. Only reads the G-map; every id is checked before it indexes a table.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dart_marks.hpp"
#include "exceptions.hpp"
#include "gmap.hpp"

namespace talvik::detail {

// Every existing dart id, ascending: what an orbit holding the every-dart marker stands for.
template <class G>
std::vector<std::uint32_t> everyDart(G const& g) {
  std::vector<std::uint32_t> out;
  auto const& darts = g.darts();
  for (std::size_t i = 0; i < darts.size(); ++i)
    if (darts[i].exists()) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// Depth-first walk from start through items; ascending result. A start, or a dart taken off the
// stack, that names no record throws TalvikUnexistentDartException.
template <class G>
std::vector<std::uint32_t> walk(G const& g, std::uint32_t start, std::vector<int> const& items) {
  std::uint64_t const size = g.size();
  if (start >= size) throw TalvikUnexistentDartException{};
  // Walks call no user code, so one table per thread is never used by two walks at once.
  // The darts found gather in a reused buffer too: the result is allocated once, at its size.
  thread_local DartMarks marks;
  thread_local std::vector<std::uint32_t> stack, found;
  marks.ensure(size);
  struct Clear {
    ~Clear() {
      for (std::uint32_t d : found) marks.reset(d);
      found.clear();
      stack.clear();
    }
  } clear;
  auto const& darts = g.darts();
  std::uint32_t lo = start, hi = start;
  stack.push_back(start);
  while (!stack.empty()) {
    std::uint32_t const b = stack.back();
    stack.pop_back();
    if (b >= size) throw TalvikUnexistentDartException{};
    if (marks.test(b)) continue;
    found.push_back(b);  // first: a dart marked but not listed would stay marked for good
    marks.set(b);
    lo = std::min(lo, b);
    hi = std::max(hi, b);
    auto const& rec = darts[b];
    for (int k : items) {
      std::uint32_t const n = rec.alphaItem(k);
      if (n >= size || !marks.test(n)) stack.push_back(n);
    }
  }
  std::vector<std::uint32_t> result(found.size());
  std::size_t const firstWord = lo >> 6, lastWord = hi >> 6;
  if (lastWord - firstWord < found.size()) {
    // The darts lie in a narrow id range (usual for cells built together): read them back
    // in order from the mark bits, which clears them too, instead of sorting.
    std::size_t k = 0;
    for (std::size_t w = firstWord; w <= lastWord; ++w)
      for (std::uint64_t bits = marks.take(w); bits != 0; bits &= bits - 1)
        result[k++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    found.clear();
    return result;
  }
  std::sort(found.begin(), found.end());
  std::copy(found.begin(), found.end(), result.begin());
  return result;
}

}  // namespace talvik::detail

#include "detail/minmax_restore.hpp"
