#pragma once

#include "detail/minmax_off.hpp"

// Labelling of a G-map's darts over a list of items: islets, the fixed labellings of the
// extraction and sub-orbit representatives. Only reads the G-map; a followed link that names
// no label throws TalvikUnexistentDartException before anything is returned.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "component_labelling.hpp"
#include "dart_id_map.hpp"
#include "exceptions.hpp"
#include "gmap.hpp"

namespace talvik::detail {

// Label i for dart i, one per record.
template <class G>
std::vector<std::uint32_t> identityLabels(G const& g) {
  std::vector<std::uint32_t> labels(static_cast<std::size_t>(g.size()));
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::uint32_t>(i);
  return labels;
}

// Each position i below labels.size() takes the smallest label among the darts it reaches
// through items; deleted darts keep their label and pass nothing on.
template <class G>
std::vector<std::uint32_t> labelDarts(G const& g, std::vector<std::uint32_t> labels, std::vector<int> const& items) {
  if (items.empty() || labels.empty()) return labels;
  std::size_t const count = labels.size();
  if (count > g.size()) throw TalvikUnexistentDartException{};
  auto const& darts = g.darts();
  // A live dart's link of 0xFFFFFFFF names no label either: only deleted darts have no edges.
  auto edge = [&](std::uint32_t v, std::size_t j) -> std::uint32_t {
    if (!darts[v].exists()) return NO_NODE;
    std::uint32_t const w = darts[v].alphaItem(items[j]);
    if (w >= count) throw TalvikUnexistentDartException{};
    return w;
  };
  return minOverReach(labels, items.size(), edge, [&](std::uint32_t v) { return darts[v].exists(); });
}

// One representative (smallest id) per component that items form among the darts ds, each once,
// ascending. Labels only what items reach from ds: the same labels as the whole-G-map labelling,
// at a cost of what is visited.
template <class G>
std::vector<std::uint32_t> subOrbitRepresentatives(G const& g, std::vector<std::uint32_t> const& ds,
                                                   std::vector<int> const& items) {
  auto const& darts = g.darts();
  std::uint64_t const size = g.size();
  DartIdMap local;  // dart id -> node
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t d : ds)
    if (local.insert(d, static_cast<std::uint32_t>(nodes.size()))) nodes.push_back(d);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::uint32_t const d = nodes[i];
    if (!darts[d].exists()) continue;
    for (int k : items) {
      std::uint32_t const n = darts[d].alphaItem(k);
      if (n >= size) throw TalvikUnexistentDartException{};
      if (local.insert(n, static_cast<std::uint32_t>(nodes.size()))) nodes.push_back(n);
    }
  }
  auto const hasEdges = [&](std::uint32_t v) { return darts[nodes[v]].exists(); };
  auto const edge = [&](std::uint32_t v, std::size_t j) -> std::uint32_t {
    return hasEdges(v) ? local.find(darts[nodes[v]].alphaItem(items[j])) : NO_NODE;
  };
  std::vector<std::uint32_t> const labels = minOverReach(nodes, items.size(), edge, hasEdges);
  std::vector<std::uint32_t> out;
  out.reserve(ds.size());
  for (std::uint32_t d : ds) out.push_back(labels[local.find(d)]);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace talvik::detail

#include "detail/minmax_restore.hpp"
