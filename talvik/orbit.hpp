#pragma once

#include "detail/minmax_off.hpp"

// The orbit types: Orbit (the darts reachable through a list of items) and Islet (a labelling
// of components over a list of items), their text forms, and free functions over a G-map and a
// dart id. The traversal lives in orbit_walk.hpp, the labelling in islet_labelling.hpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gmap.hpp"
#include "islet_labelling.hpp"
#include "orbit_walk.hpp"
#include "output.hpp"

namespace talvik {

// The orbit item that stands for every existing dart of a G-map.
inline constexpr int EVERY_DART = -42;

namespace detail {

// The items of an orbit or an islet, stored as given (no range or order check).
class ItemList {
 public:
  using const_iterator = std::vector<int>::const_iterator;

  ItemList() = default;
  explicit ItemList(std::vector<int> dims) : dims_(std::move(dims)) {}
  ItemList(std::initializer_list<int> dims) : dims_(dims) {}

  std::size_t size() const { return dims_.size(); }
  const_iterator begin() const { return dims_.begin(); }
  const_iterator end() const { return dims_.end(); }
  // Item i, unchecked.
  int operator[](std::size_t i) const { return dims_[i]; }
  // Item i; std::out_of_range("Index out of range") beyond the items.
  int at(std::size_t i) const {
    if (i >= dims_.size()) throw std::out_of_range("Index out of range");
    return dims_[i];
  }
  bool contains(int d) const { return std::find(dims_.begin(), dims_.end(), d) != dims_.end(); }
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

  // True when the orbit holds the every-dart marker -42.
  bool isEveryDart() const { return contains(EVERY_DART); }
  friend bool operator==(Orbit const& a, Orbit const& b) { return a.dims_ == b.dims_; }
  friend bool operator!=(Orbit const& a, Orbit const& b) { return !(a == b); }

  // Orbit walk: ascending ids of the darts reachable from start (every existing dart for -42).
  template <class G>
  std::vector<std::uint32_t> operator()(G const& g, std::uint32_t start) const {
    if (isEveryDart()) return detail::everyDart(g);
    return detail::walk(g, start, dims_);
  }
  // Orbit walk from a handle's dart id in g; results are handles of g's modeler and id.
  template <class M>
  std::vector<HDart<M>> operator()(IGMap<M> const& g, HDart<M> const& start) const {
    std::vector<std::uint32_t> const ids = (*this)(g, start.id());
    std::vector<HDart<M>> out;
    out.reserve(ids.size());
    for (std::uint32_t id : ids) out.emplace_back(g, id);
    return out;
  }

  // One representative (smallest id) per component of sub's involutions among this orbit's darts.
  template <class G>
  std::vector<std::uint32_t> sub(Orbit const& subOrbit, G const& g, std::uint32_t start) const {
    return detail::subOrbitRepresentatives(g, (*this)(g, start), subOrbit.dims_);
  }

  // Writes the text form "<0 1 >".
  friend std::ostream& operator<<(std::ostream& os, Orbit const& o) {
    return writeItems(os, o.dims_);
  }
  // The text form "<0 1 >".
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

  friend bool operator==(Islet const& a, Islet const& b) { return a.dims_ == b.dims_; }
  friend bool operator!=(Islet const& a, Islet const& b) { return !(a == b); }

  // Islet labelling: each dart takes the smallest initial label it reaches; labels is not changed.
  template <class G>
  std::vector<std::uint32_t> operator()(G const& g, std::vector<std::uint32_t> const& labels) const {
    return detail::labelDarts(g, labels, dims_);
  }
  // Whole-G-map labelling: each dart is named by the smallest dart id of its component.
  template <class G>
  std::vector<std::uint32_t> operator()(G const& g) const {
    return detail::labelDarts(g, detail::identityLabels(g), dims_);
  }

  // Writes the text form "islet<0 1 >".
  friend std::ostream& operator<<(std::ostream& os, Islet const& i) {
    return writeItems(os << "islet", i.dims_);
  }
  // The text form "islet<0 1 >".
  std::string str() const {
    std::ostringstream os;
    os << *this;
    return os.str();
  }
};

// ---------------------------------------------------------------------------
// Free functions over a G-map and a dart id, taking the items as a plain list.
// ---------------------------------------------------------------------------

// Orbit walk over dims from dart id start; ascending ids.
template <class G>
std::vector<std::uint32_t> orbitDarts(std::vector<int> const& dims, G const& g, std::uint32_t start) {
  // Same as Orbit(dims)(g, start), without copying the items.
  if (std::find(dims.begin(), dims.end(), EVERY_DART) != dims.end()) return detail::everyDart(g);
  return detail::walk(g, start, dims);
}
// Orbit walk from a handle's dart id in g; handles in ascending id.
template <class M>
std::vector<HDart<M>> orbitDarts(std::vector<int> const& dims, IGMap<M> const& g, HDart<M> const& start) {
  return Orbit(dims)(g, start);
}
// Sub-orbit representatives of orbit from start.
template <class G>
std::vector<std::uint32_t> subOrbitDarts(std::vector<int> const& orbit, std::vector<int> const& subOrbit,
                                         G const& g, std::uint32_t start) {
  return Orbit(orbit).sub(Orbit(subOrbit), g, start);
}
// Whole-G-map labelling over dims (label i for dart i to start with).
template <class G>
std::vector<std::uint32_t> isletLabels(std::vector<int> const& dims, G const& g) {
  return Islet(dims)(g);
}
// Islet labelling over dims from the given labels.
template <class G>
std::vector<std::uint32_t> isletLabels(std::vector<int> const& dims, G const& g,
                                       std::vector<std::uint32_t> const& labels) {
  return Islet(dims)(g, labels);
}

// Fixed labelling over the dimensions Dims (used with 0,1 / 0,1,3 / 1,2,3); one label per record.
template <int... Dims, class G>
std::vector<std::uint32_t> islet(G const& g) {
  static_assert(sizeof...(Dims) > 0, "islet needs at least one dimension");
  return detail::labelDarts(g, detail::identityLabels(g), std::vector<int>{Dims...});
}

}  // namespace talvik

#include "detail/minmax_restore.hpp"
