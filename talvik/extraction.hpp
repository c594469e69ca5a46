#pragma once

#include "detail/minmax_off.hpp"

// Reads faces and compacted geometry back out of a G-map. A face is a component
// under alpha0, alpha1 (and alpha3 in 3D, which joins the two sides of a face);
// a vertex is a component under alpha1, alpha2, alpha3.
//
// Deleted darts are treated as absent: a link into a deleted dart reads as free,
// so they neither name nor join faces or vertices. A followed link naming no record
// throws TalvikUnexistentDartException. A walk along links that are not
// involutions stops after as many steps as the G-map has darts.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "exceptions.hpp"
#include "gmap.hpp"
#include "component_labelling.hpp"
#include "islet_labelling.hpp"

namespace talvik {

// Default orientation test: every face is walked from its label dart.
struct AlwaysOriented {
  bool operator()(std::uint32_t const&) const { return true; }
};

namespace detail {

// The extraction's view of a G-map: links checked once, then read unchecked, a link into a
// deleted dart reading as free.
template <class G>
class FaceView {
 public:
  // Only the dimensions in followed (bit k for alpha_k) are checked, and only they may be read:
  // a dangling link in a dimension that the caller never follows does not concern it.
  FaceView(G const& g, unsigned followed) : g_(g) {
    auto const size = static_cast<std::uint32_t>(g.size());
    for (std::uint32_t i = 0; i < size; ++i)
      if (g.darts()[i].exists() && !g.linksNameRecords(i, followed)) throw TalvikUnexistentDartException{};
  }

  std::size_t size() const { return g_.darts().size(); }

  // The fallback labelling, for links over dims that are not all involutions: smallest dart id per
  // component, deleted darts keeping their own id.
  std::vector<std::uint32_t> labels(std::vector<std::uint32_t> const& dims) const {
    return minOverStrongComponents(identityLabels(g_), dims.size(), edgeOver(dims));
  }

  // Distinct labels of existing darts, ascending.
  std::vector<std::uint32_t> distinct(std::vector<std::uint32_t> const& labels) const {
    auto const& darts = g_.darts();
    std::vector<std::uint8_t> seen(labels.size(), 0);
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (darts[i].exists()) seen[labels[i]] = 1;
    std::vector<std::uint32_t> out;
    for (std::size_t l = 0; l < seen.size(); ++l)
      if (seen[l]) out.push_back(static_cast<std::uint32_t>(l));
    return out;
  }

  // The usual case, where every link over dims is an involution: one search gives the distinct
  // labels of existing darts (ascending: a component is met at its smallest id) and, for every
  // existing dart, the index of its component among them. False at the first one-way link.
  bool components(std::vector<std::uint32_t> const& dims, std::vector<std::uint32_t>& starts,
                  std::vector<std::uint32_t>& ordinal) const {
    ordinal.assign(size(), NO_NODE);
    starts.clear();
    auto const component = [&](std::vector<std::uint32_t> const& c) {
      auto const k = static_cast<std::uint32_t>(starts.size());
      starts.push_back(c.front());
      for (std::uint32_t d : c) ordinal[d] = k;
    };
    return searchTwoWayComponents(size(), dims.size(), liveEdgeOver(dims), component, isLive());
  }
  // The same, giving the distinct labels only.
  bool components(std::vector<std::uint32_t> const& dims, std::vector<std::uint32_t>& starts) const {
    starts.clear();
    auto const component = [&](std::vector<std::uint32_t> const& c) { starts.push_back(c.front()); };
    return searchTwoWayComponents(size(), dims.size(), liveEdgeOver(dims), component, isLive());
  }

  // Face walk from label L, each step going to alpha1(alpha0(d)); record(d) gives the value
  // written for dart d.
  template <class Orient, class Record>
  std::vector<std::uint32_t> walkFace(std::uint32_t label, Orient& orientTest, Record record) const {
    std::uint32_t const start = orientTest(label) ? label : g_.liveNeighbourUnchecked(label, 1);
    std::vector<std::uint32_t> face;
    std::uint32_t d = start;
    do {
      face.push_back(record(d));
      d = g_.liveNeighbourUnchecked(g_.liveNeighbourUnchecked(d, 0), 1);
    } while (d != start && face.size() < size());
    return face;
  }

 private:
  // The rule for following links over dims: deleted darts have no links.
  auto edgeOver(std::vector<std::uint32_t> const& dims) const {
    return [this, &dims](std::uint32_t v, std::size_t j) -> std::uint32_t {
      return g_.darts()[v].exists() ? g_.liveNeighbourUnchecked(v, dims[j]) : NO_NODE;
    };
  }
  // The same rule where only existing darts are ever asked about: a search that starts at
  // existing darts only reaches existing darts, as links into deleted darts read as free.
  auto liveEdgeOver(std::vector<std::uint32_t> const& dims) const {
    std::array<std::uint32_t, NB_ALPHAS> k{};
    std::copy(dims.begin(), dims.end(), k.begin());
    return [&g = g_, k](std::uint32_t v, std::size_t j) { return g.liveNeighbourUnchecked(v, k[j]); };
  }
  auto isLive() const {
    return [&g = g_](std::uint32_t d) { return g.darts()[d].exists(); };
  }

  G const& g_;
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

// Faces under alpha0, alpha1 as cycles of dart ids, in ascending label order.
template <class G, class Orient = AlwaysOriented>
std::vector<std::vector<std::uint32_t>> extractFaces2D(G const& g, Orient orientTest = {}) {
  return detail::extractFaces(g, orientTest, {0, 1});
}

// Faces under alpha0, alpha1, alpha3 (each shared face once) as cycles of dart ids.
template <class G, class Orient = AlwaysOriented>
std::vector<std::vector<std::uint32_t>> extractFaces3D(G const& g, Orient orientTest = {}) {
  return detail::extractFaces(g, orientTest, {0, 1, 3});
}

// Ascending vertex labels, and the 3D faces as lists of indices into them.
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

#include "detail/minmax_restore.hpp"
