#pragma once

// Reads faces and compacted geometry back out of a G-map. A face is a component
// under alpha0, alpha1 (and alpha3 in 3D, which joins the two sides of a face);
// a vertex is a component under alpha1, alpha2, alpha3.
//
// Deleted darts are treated as absent: a link into a deleted dart reads as free,
// so they neither name nor join faces or vertices. A followed link naming no record
// throws TalvikUnexistentDartException. A walk along links that are not
// involutions stops after as many steps as the G-map has darts.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "exceptions.hpp"
#include "gmap.hpp"
#include "orbit.hpp"

namespace talvik {

/// Default orientation test: every face is walked from its label dart.
struct AlwaysOriented {
  bool operator()(std::uint32_t const&) const { return true; }
};

namespace detail {

// The extraction's view of a G-map: checked once, then links read without bounds checks.
template <class G>
class FaceView {
 public:
  // Only the dimensions in followed (bit k for alpha_k) are checked, and only they may be read:
  // a dangling link in a dimension that the caller never follows does not concern it.
  FaceView(G const& g, unsigned followed) : darts_(g.darts()) {
    std::size_t const size = darts_.size();
    for (std::size_t i = 0; i < size; ++i) {
      if (!darts_[i].exists()) continue;
      for (std::uint32_t k = 0; k < NB_ALPHAS; ++k)
        if ((followed >> k & 1u) && darts_[i].alpha(k) >= size) throw TalvikUnexistentDartException{};
    }
  }

  std::size_t size() const { return darts_.size(); }
  bool exists(std::uint32_t d) const { return darts_[d].exists(); }
  // alpha_k of an existing dart; a link into a deleted dart reads as free.
  std::uint32_t alpha(std::uint32_t d, std::uint32_t k) const {
    std::uint32_t const n = darts_[d].alpha(k);
    return darts_[n].exists() ? n : d;
  }
  std::uint32_t step(std::uint32_t d) const { return alpha(alpha(d, 0), 1); }

  // Smallest dart id per component over dims; deleted darts keep their own id.
  std::vector<std::uint32_t> labels(std::vector<std::uint32_t> const& dims) const {
    std::vector<std::uint32_t> init(darts_.size());
    for (std::size_t i = 0; i < init.size(); ++i) init[i] = static_cast<std::uint32_t>(i);
    return minOverReach(init, dims.size(), [&](std::uint32_t v, std::size_t j) -> std::uint32_t {
      return darts_[v].exists() ? alpha(v, dims[j]) : DartIdMap::NONE;
    });
  }

  // Distinct labels of existing darts, ascending.
  std::vector<std::uint32_t> distinct(std::vector<std::uint32_t> const& labels) const {
    std::vector<std::uint8_t> seen(labels.size(), 0);
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (darts_[i].exists()) seen[labels[i]] = 1;
    std::vector<std::uint32_t> out;
    for (std::size_t l = 0; l < seen.size(); ++l)
      if (seen[l]) out.push_back(static_cast<std::uint32_t>(l));
    return out;
  }

  // The usual case, where every link over dims is an involution: one traversal gives the
  // distinct labels (ascending: a component is first met at its smallest id) and, for every
  // dart, the index of its component among them. False at the first one-way link.
  bool components(std::vector<std::uint32_t> const& dims, std::vector<std::uint32_t>& starts,
                  std::vector<std::uint32_t>& ordinal) const {
    constexpr std::uint32_t NONE = DartIdMap::NONE;
    ordinal.assign(darts_.size(), NONE);
    return traverse(dims, starts, [&](std::uint32_t d) { return ordinal[d] != NONE; },
                    [&](std::uint32_t d, std::uint32_t c) { ordinal[d] = c; });
  }
  // The same, giving the distinct labels only: one byte per dart instead of an index.
  bool components(std::vector<std::uint32_t> const& dims, std::vector<std::uint32_t>& starts) const {
    std::vector<std::uint8_t> seen(darts_.size(), 0);
    return traverse(dims, starts, [&](std::uint32_t d) { return seen[d] != 0; },
                    [&](std::uint32_t d, std::uint32_t) { seen[d] = 1; });
  }

  // Face walk from label L; record(d) gives the value written for dart d.
  template <class Orient, class Record>
  std::vector<std::uint32_t> walkFace(std::uint32_t label, Orient& orientTest, Record record) const {
    std::uint32_t const start = orientTest(label) ? label : alpha(label, 1);
    std::vector<std::uint32_t> face;
    std::uint32_t d = start;
    do {
      face.push_back(record(d));
      d = step(d);
    } while (d != start && face.size() < darts_.size());
    return face;
  }

 private:
  template <class Seen, class Mark>
  bool traverse(std::vector<std::uint32_t> const& dims, std::vector<std::uint32_t>& starts, Seen seen,
                Mark mark) const {
    std::size_t const n = darts_.size();
    starts.clear();
    std::vector<std::uint32_t> stack;
    for (std::uint32_t s = 0; s < n; ++s) {
      if (seen(s) || !darts_[s].exists()) continue;
      auto const c = static_cast<std::uint32_t>(starts.size());
      starts.push_back(s);
      mark(s, c);
      stack.push_back(s);
      while (!stack.empty()) {
        std::uint32_t const v = stack.back();
        stack.pop_back();
        for (std::uint32_t k : dims) {
          std::uint32_t const w = alpha(v, k);
          if (alpha(w, k) != v) return false;
          if (!seen(w)) {
            mark(w, c);
            stack.push_back(w);
          }
        }
      }
    }
    return true;
  }

  std::vector<typename G::Dart> const& darts_;
};

template <class G, class Orient>
std::vector<std::vector<std::uint32_t>> extractFaces(G const& g, Orient& orientTest,
                                                     std::vector<std::uint32_t> const& dims) {
  unsigned followed = 0;
  for (std::uint32_t k : dims) followed |= 1u << k;
  FaceView<G> view(g, followed);
  std::vector<std::uint32_t> faceLabels;
  if (!view.components(dims, faceLabels)) faceLabels = view.distinct(view.labels(dims));
  std::vector<std::vector<std::uint32_t>> faces;
  faces.reserve(faceLabels.size());
  for (std::uint32_t l : faceLabels)
    faces.push_back(view.walkFace(l, orientTest, [](std::uint32_t d) { return d; }));
  return faces;
}

}  // namespace detail

/// Faces under alpha0, alpha1 as cycles of dart ids, in ascending label order.
template <class G, class Orient = AlwaysOriented>
std::vector<std::vector<std::uint32_t>> extractFaces2D(G const& g, Orient orientTest = {}) {
  return detail::extractFaces(g, orientTest, {0, 1});
}

/// Faces under alpha0, alpha1, alpha3 (each shared face once) as cycles of dart ids.
template <class G, class Orient = AlwaysOriented>
std::vector<std::vector<std::uint32_t>> extractFaces3D(G const& g, Orient orientTest = {}) {
  return detail::extractFaces(g, orientTest, {0, 1, 3});
}

/// Ascending vertex labels, and the 3D faces as lists of indices into them.
template <class G, class Orient = AlwaysOriented>
std::pair<std::vector<std::uint32_t>, std::vector<std::vector<std::uint32_t>>> extractGeometryCompacted3D(
    G const& g, Orient orientTest = {}) {
  detail::FaceView<G> view(g, 0b1111u);
  std::vector<std::uint32_t> vertices, vertexIndex, faceLabels;
  if (!view.components({1, 2, 3}, vertices, vertexIndex)) {
    std::vector<std::uint32_t> const vertexLabels = view.labels({1, 2, 3});
    vertices = view.distinct(vertexLabels);
    // Labels are dart ids, so a dense table replaces an ordered map for the look-up.
    std::vector<std::uint32_t> indexOf(view.size(), 0);
    for (std::size_t i = 0; i < vertices.size(); ++i) indexOf[vertices[i]] = static_cast<std::uint32_t>(i);
    vertexIndex.assign(view.size(), 0);
    for (std::size_t d = 0; d < view.size(); ++d) vertexIndex[d] = indexOf[vertexLabels[d]];
  }
  if (!view.components({0, 1, 3}, faceLabels)) faceLabels = view.distinct(view.labels({0, 1, 3}));
  std::vector<std::vector<std::uint32_t>> faces;
  faces.reserve(faceLabels.size());
  for (std::uint32_t l : faceLabels)
    faces.push_back(view.walkFace(l, orientTest, [&](std::uint32_t d) { return vertexIndex[d]; }));
  return {std::move(vertices), std::move(faces)};
}

}  // namespace talvik
