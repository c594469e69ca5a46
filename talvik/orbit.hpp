#pragma once

// Orbits (sets of darts reachable through a list of involutions) and islets
// (component labellings over a list of involutions). Everything here only reads
// a G-map; every id taken from a caller, a link or a label list is checked
// before it indexes a table.

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <memory>
#include <new>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exceptions.hpp"
#include "gmap.hpp"

namespace talvik {

// The orbit item that stands for every existing dart of a G-map.
inline constexpr int EVERY_DART = -42;

namespace detail {

// Open-addressing map from dart id to a 32-bit value. Walks use it instead of
// one mark per dart so that they cost what they visit, not the table size.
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

// Neighbour of dart d (an index below the table size) by item k, per the alpha read rule.
template <class G>
std::uint32_t neighbour(G const& g, std::uint32_t d, int k) {
  auto const& rec = g.darts()[d];
  return (k >= 0 && k < static_cast<int>(NB_ALPHAS)) ? rec.alpha(static_cast<std::uint32_t>(k)) : rec.id();
}

// For a directed graph of n nodes with at most deg out-edges each (edge(v, j)
// gives the target or NONE), returns for every node the smallest init value over
// the nodes it reaches, itself included. Iterative Tarjan: linear in n x deg,
// whatever the numbering, where plain repeated propagation may need many passes.
template <class Edge>
std::vector<std::uint32_t> minOverReach(std::vector<std::uint32_t> const& init, std::size_t deg, Edge edge) {
  constexpr std::uint32_t NONE = DartIdMap::NONE;
  std::size_t const n = init.size();
  std::vector<std::uint32_t> result(init);
  std::vector<std::uint32_t> order(n, NONE), low(n, 0);
  std::vector<std::uint8_t> state(n, 0);  // 0 unseen, 1 on the component stack, 2 done
  std::vector<std::uint32_t> members;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;  // node, next edge position
  std::uint32_t counter = 0;
  auto enter = [&](std::uint32_t v) {
    order[v] = low[v] = counter++;
    state[v] = 1;
    members.push_back(v);
    calls.emplace_back(v, 0);
  };
  for (std::uint32_t s = 0; s < n; ++s) {
    if (state[s] != 0) continue;
    enter(s);
    while (!calls.empty()) {
      auto& [v, j] = calls.back();
      if (j < deg) {
        std::uint32_t const w = edge(v, j++);
        if (w == NONE || w == v) continue;
        if (state[w] == 0) {
          enter(w);
        } else if (state[w] == 1) {
          low[v] = std::min(low[v], order[w]);
        }
        continue;
      }
      std::uint32_t const done = v;
      calls.pop_back();
      if (low[done] == order[done]) {
        // done roots a component: its members lie on top of the stack.
        auto first = std::find(members.rbegin(), members.rend(), done).base() - 1;
        std::uint32_t m = NONE;
        bool any = false;
        for (auto it = first; it != members.end(); ++it) {
          std::uint32_t const u = *it;
          if (!any || init[u] < m) m = init[u];
          any = true;
          for (std::size_t e = 0; e < deg; ++e) {
            std::uint32_t const w = edge(u, e);
            if (w != NONE && state[w] == 2 && result[w] < m) m = result[w];
          }
        }
        for (auto it = first; it != members.end(); ++it) {
          result[*it] = m;
          state[*it] = 2;
        }
        members.erase(first, members.end());
      }
      if (!calls.empty()) {
        std::uint32_t const p = calls.back().first;
        low[p] = std::min(low[p], low[done]);
      }
    }
  }
  return result;
}

// minOverReach for the usual case of a graph whose edges all go both ways: reach is then
// the connected component, found by one plain traversal at a fraction of the cost of the
// strongly-connected-component pass. twoWay(v, w, j) tells whether edge j leads back from
// w to v; at the first one-way edge this returns false and the caller falls back.
template <class Edge, class TwoWay>
bool minOverComponents(std::vector<std::uint32_t> const& init, std::size_t deg, Edge edge, TwoWay twoWay,
                       std::vector<std::uint32_t>& result) {
  std::size_t const n = init.size();
  result = init;
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<std::uint32_t> members;
  for (std::uint32_t s = 0; s < n; ++s) {
    if (seen[s]) continue;
    seen[s] = 1;
    members.clear();
    members.push_back(s);
    std::uint32_t m = init[s];
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::uint32_t const v = members[i];
      if (init[v] < m) m = init[v];
      for (std::size_t j = 0; j < deg; ++j) {
        std::uint32_t const w = edge(v, j);
        if (w == DartIdMap::NONE) continue;
        if (!twoWay(v, w, j)) return false;
        if (!seen[w]) {
          seen[w] = 1;
          members.push_back(w);
        }
      }
    }
    for (std::uint32_t v : members) result[v] = m;
  }
  return true;
}

// Labelling over items: each position i below labels.size() takes the smallest
// label among the darts it reaches; deleted darts keep their label and pass
// nothing on. A position or link naming no label throws before any work.
template <class G>
std::vector<std::uint32_t> labelDarts(G const& g, std::vector<std::uint32_t> labels, std::vector<int> const& items) {
  if (items.empty() || labels.empty()) return labels;
  std::size_t const count = labels.size();
  if (count > g.size()) throw TalvikUnexistentDartException{};
  auto const& darts = g.darts();
  auto edge = [&](std::uint32_t v, std::size_t j) -> std::uint32_t {
    return darts[v].exists() ? neighbour(g, v, items[j]) : DartIdMap::NONE;
  };
  // Involutive links between existing darts (the usual case): one plain traversal.
  std::vector<std::uint32_t> result;
  // A live dart's link of 0xFFFFFFFF names no label either: only deleted darts have no edges.
  auto checked = [&](std::uint32_t v, std::size_t j) -> std::uint32_t {
    if (!darts[v].exists()) return DartIdMap::NONE;
    std::uint32_t const w = neighbour(g, v, items[j]);
    if (w >= count) throw TalvikUnexistentDartException{};
    return w;
  };
  auto twoWay = [&](std::uint32_t v, std::uint32_t w, std::size_t j) {
    return darts[w].exists() && neighbour(g, w, items[j]) == v;
  };
  if (minOverComponents(labels, items.size(), checked, twoWay, result)) return result;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!darts[i].exists()) continue;
    for (int k : items)
      if (neighbour(g, i, k) >= count) throw TalvikUnexistentDartException{};
  }
  return minOverReach(labels, items.size(), edge);
}

template <class G>
std::vector<std::uint32_t> identityLabels(G const& g) {
  std::vector<std::uint32_t> labels(static_cast<std::size_t>(g.size()));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::uint32_t>(i);
  return labels;
}

// Every existing dart id, ascending.
template <class G>
std::vector<std::uint32_t> everyDart(G const& g) {
  std::vector<std::uint32_t> out;
  auto const& darts = g.darts();
  for (std::size_t i = 0; i < darts.size(); ++i)
    if (darts[i].exists()) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

// One mark bit per dart id, kept by each thread between walks. A walk clears exactly the
// bits it set (its result lists them), so that a small walk in a large G-map allocates
// nothing and costs what it visits; the table grows, zeroed by the allocator, only when a
// larger G-map is walked.
class WalkMarks {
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

// Depth-first walk from start through items; ascending result.
template <class G>
std::vector<std::uint32_t> walk(G const& g, std::uint32_t start, std::vector<int> const& items) {
  std::uint64_t const size = g.size();
  if (start >= size) throw TalvikUnexistentDartException{};
  // Walks call no user code, so one table per thread is never used by two walks at once.
  // The darts found gather in a reused buffer too: the result is allocated once, at its size.
  thread_local WalkMarks marks;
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
      std::uint32_t const n =
          (k >= 0 && k < static_cast<int>(NB_ALPHAS)) ? rec.alpha(static_cast<std::uint32_t>(k)) : rec.id();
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

inline void writeItems(std::ostream& os, std::vector<int> const& items) {
  os << '<';
  for (int k : items) os << k << ' ';
  os << '>';
}

// The items of an orbit or an islet, stored as given (no range or order check).
class ItemList {
 public:
  using const_iterator = std::vector<int>::const_iterator;

  /// No items.
  ItemList() = default;
  /// A copy of the given items.
  explicit ItemList(std::vector<int> dims) : dims_(std::move(dims)) {}
  /// The listed items.
  ItemList(std::initializer_list<int> dims) : dims_(dims) {}

  /// Number of items.
  std::size_t size() const { return dims_.size(); }
  /// Iteration over the items in order.
  const_iterator begin() const { return dims_.begin(); }
  const_iterator end() const { return dims_.end(); }
  /// Item i, unchecked.
  int operator[](std::size_t i) const { return dims_[i]; }
  /// Item i; std::out_of_range("Index out of range") beyond the items.
  int at(std::size_t i) const {
    if (i >= dims_.size()) throw std::out_of_range("Index out of range");
    return dims_[i];
  }
  /// True when some item equals d.
  bool contains(int d) const { return std::find(dims_.begin(), dims_.end(), d) != dims_.end(); }
  /// The items as a list.
  std::vector<int> const& dims() const { return dims_; }

 protected:
  std::vector<int> dims_;
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Orbit: a list of alpha dimensions, stored as given (no range or order check).
// ---------------------------------------------------------------------------
class Orbit : public detail::ItemList {
 public:
  using detail::ItemList::ItemList;

  /// True when the orbit holds the every-dart marker -42.
  bool isEveryDart() const { return contains(EVERY_DART); }
  /// Same items in the same order.
  friend bool operator==(Orbit const& a, Orbit const& b) { return a.dims_ == b.dims_; }
  friend bool operator!=(Orbit const& a, Orbit const& b) { return !(a == b); }

  /// Orbit walk: ascending ids of the darts reachable from start (every existing dart for -42).
  template <class G>
  std::vector<std::uint32_t> operator()(G const& g, std::uint32_t start) const {
    if (isEveryDart()) return detail::everyDart(g);
    return detail::walk(g, start, dims_);
  }
  /// Orbit walk from a handle's dart id in g; results are handles of g's modeler and id.
  template <class M>
  std::vector<HDart<M>> operator()(IGMap<M> const& g, HDart<M> const& start) const {
    std::vector<std::uint32_t> const ids = (*this)(g, start.id());
    std::vector<HDart<M>> out;
    out.reserve(ids.size());
    for (std::uint32_t id : ids) out.emplace_back(g, id);
    return out;
  }

  /// One representative (smallest id) per component of sub's involutions among this orbit's darts.
  template <class G>
  std::vector<std::uint32_t> sub(Orbit const& subOrbit, G const& g, std::uint32_t start) const {
    std::vector<std::uint32_t> const ds = (*this)(g, start);
    std::vector<int> const& items = subOrbit.dims_;
    auto const& darts = g.darts();
    std::uint64_t const size = g.size();
    // Label only what the sub-orbit reaches from the orbit's darts: the same labels as the
    // whole-G-map labelling, at a cost of what is visited.
    detail::DartIdMap local;
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t d : ds)
      if (local.insert(d, static_cast<std::uint32_t>(nodes.size()))) nodes.push_back(d);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      std::uint32_t const d = nodes[i];
      if (!darts[d].exists()) continue;
      for (int k : items) {
        std::uint32_t const n = detail::neighbour(g, d, k);
        if (n >= size) throw TalvikUnexistentDartException{};
        if (local.insert(n, static_cast<std::uint32_t>(nodes.size()))) nodes.push_back(n);
      }
    }
    std::vector<std::uint32_t> const labels =
        detail::minOverReach(nodes, items.size(), [&](std::uint32_t v, std::size_t j) -> std::uint32_t {
          std::uint32_t const d = nodes[v];
          if (!darts[d].exists()) return detail::DartIdMap::NONE;
          return local.find(detail::neighbour(g, d, items[j]));
        });
    std::vector<std::uint32_t> out;
    out.reserve(ds.size());
    for (std::uint32_t d : ds) out.push_back(labels[local.find(d)]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  /// Writes the text form "<0 1 >".
  friend std::ostream& operator<<(std::ostream& os, Orbit const& o) {
    detail::writeItems(os, o.dims_);
    return os;
  }
  /// The text form "<0 1 >".
  std::string str() const {
    std::ostringstream os;
    os << *this;
    return os.str();
  }
};

// ---------------------------------------------------------------------------
// Islet: a list of alpha dimensions whose components are labelled by their
// smallest label. -42 has no special meaning here.
// ---------------------------------------------------------------------------
class Islet : public detail::ItemList {
 public:
  using detail::ItemList::ItemList;

  /// Same items in the same order.
  friend bool operator==(Islet const& a, Islet const& b) { return a.dims_ == b.dims_; }
  friend bool operator!=(Islet const& a, Islet const& b) { return !(a == b); }

  /// Islet labelling: each dart takes the smallest initial label it reaches; labels is not changed.
  template <class G>
  std::vector<std::uint32_t> operator()(G const& g, std::vector<std::uint32_t> const& labels) const {
    return detail::labelDarts(g, labels, dims_);
  }
  /// Whole-G-map labelling: each dart is named by the smallest dart id of its component.
  template <class G>
  std::vector<std::uint32_t> operator()(G const& g) const {
    return detail::labelDarts(g, detail::identityLabels(g), dims_);
  }

  /// Writes the text form "islet<0 1 >".
  friend std::ostream& operator<<(std::ostream& os, Islet const& i) {
    os << "islet";
    detail::writeItems(os, i.dims_);
    return os;
  }
  /// The text form "islet<0 1 >".
  std::string str() const {
    std::ostringstream os;
    os << *this;
    return os.str();
  }
};

// ---------------------------------------------------------------------------
// Free functions over (G-map, dart id) for the bindings.
// ---------------------------------------------------------------------------

/// Orbit walk over dims from dart id start; ascending ids.
template <class G>
std::vector<std::uint32_t> orbitDarts(std::vector<int> const& dims, G const& g, std::uint32_t start) {
  // Same as Orbit(dims)(g, start), without copying the items.
  if (std::find(dims.begin(), dims.end(), EVERY_DART) != dims.end()) return detail::everyDart(g);
  return detail::walk(g, start, dims);
}
/// Orbit walk from a handle's dart id in g; handles in ascending id.
template <class M>
std::vector<HDart<M>> orbitDarts(std::vector<int> const& dims, IGMap<M> const& g, HDart<M> const& start) {
  return Orbit(dims)(g, start);
}
/// Sub-orbit representatives of orbit from start.
template <class G>
std::vector<std::uint32_t> subOrbitDarts(std::vector<int> const& orbit, std::vector<int> const& subOrbit,
                                         G const& g, std::uint32_t start) {
  return Orbit(orbit).sub(Orbit(subOrbit), g, start);
}
/// Whole-G-map labelling over dims (label i for dart i to start with).
template <class G>
std::vector<std::uint32_t> isletLabels(std::vector<int> const& dims, G const& g) {
  return Islet(dims)(g);
}
/// Islet labelling over dims from the given labels.
template <class G>
std::vector<std::uint32_t> isletLabels(std::vector<int> const& dims, G const& g,
                                       std::vector<std::uint32_t> const& labels) {
  return Islet(dims)(g, labels);
}

/// Fixed labelling over the dimensions Dims (used with 0,1 / 0,1,3 / 1,2,3); one label per record.
template <int... Dims, class G>
std::vector<std::uint32_t> islet(G const& g) {
  static_assert(sizeof...(Dims) > 0, "islet needs at least one dimension");
  return detail::labelDarts(g, detail::identityLabels(g), std::vector<int>{Dims...});
}

}  // namespace talvik
