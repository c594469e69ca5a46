#pragma once

#include "detail/minmax_off.hpp"

// Labelling: for every node of a graph, the smallest initial label over the nodes it reaches.
// The graph is given by the rule for following links: nodes 0..n-1, at most `degree` out-edges
// each, edge(v, j) the target of v's edge j or NO_NODE. Orbits, islets, sub-orbits and the
// face and vertex extraction all label through this one core.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvik::detail {

// A target that names no node: no edge.
inline constexpr std::uint32_t NO_NODE = 0xFFFFFFFFu;

// The rule for graphs in which every node has its edges.
struct EveryNodeHasEdges {
  bool operator()(std::uint32_t) const { return true; }
};

// The plain search, for the usual graph whose every edge goes both ways (edge j of the target
// leads back), where reach is the connected component. A node has either all its edges or none
// (every edge(v, j) is NO_NODE, and hasEdges(v) is false): those form no component. Components
// are met in ascending order of their smallest node; component(members) is called once for each,
// with members[0] that node. Returns false at the first one-way edge: the caller then needs
// minOverStrongComponents.
template <class Edge, class Component, class HasEdges = EveryNodeHasEdges>
bool searchTwoWayComponents(std::size_t n, std::size_t degree, Edge edge, Component&& component,
                            HasEdges hasEdges = {}) {
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<std::uint32_t> members;
  for (std::uint32_t s = 0; s < n; ++s) {
    if (seen[s] || !hasEdges(s)) continue;
    seen[s] = 1;
    members.clear();
    members.push_back(s);
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::uint32_t const v = members[i];
      for (std::size_t j = 0; j < degree; ++j) {
        // v has edges: it starts the component, or w's edge j leads back to it.
        std::uint32_t const w = edge(v, j);
        if (edge(w, j) != v) return false;
        if (!seen[w]) {
          seen[w] = 1;
          members.push_back(w);
        }
      }
    }
    component(std::as_const(members));
  }
  return true;
}

// The fallback for any directed graph: iterative Tarjan, linear in n x degree whatever the
// numbering, where plain repeated propagation may need many passes. Returns, for every node,
// the smallest init value over the nodes it reaches, itself included.
template <class Edge>
std::vector<std::uint32_t> minOverStrongComponents(std::vector<std::uint32_t> const& init, std::size_t degree,
                                                   Edge const& edge) {
  std::size_t const n = init.size();
  std::vector<std::uint32_t> result(init);
  std::vector<std::uint32_t> order(n, NO_NODE), low(n, 0);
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
      if (j < degree) {
        std::uint32_t const w = edge(v, j++);
        if (w == NO_NODE || w == v) continue;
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
        std::uint32_t m = NO_NODE;
        bool any = false;
        for (auto it = first; it != members.end(); ++it) {
          std::uint32_t const u = *it;
          if (!any || init[u] < m) m = init[u];
          any = true;
          for (std::size_t e = 0; e < degree; ++e) {
            std::uint32_t const w = edge(u, e);
            if (w != NO_NODE && state[w] == 2 && result[w] < m) m = result[w];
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

// For every node, the smallest init value over the nodes it reaches: the plain search when every
// edge goes both ways, else the strongly-connected fallback. Nodes without edges (hasEdges false)
// keep their init value. An edge function that throws ends the labelling with its exception.
template <class Edge, class HasEdges = EveryNodeHasEdges>
std::vector<std::uint32_t> minOverReach(std::vector<std::uint32_t> const& init, std::size_t degree,
                                        Edge const& edge, HasEdges const& hasEdges = {}) {
  std::vector<std::uint32_t> result(init);
  auto const component = [&](std::vector<std::uint32_t> const& c) {
    std::uint32_t m = init[c.front()];
    for (std::uint32_t v : c) m = std::min(m, init[v]);
    for (std::uint32_t v : c) result[v] = m;
  };
  if (searchTwoWayComponents(init.size(), degree, edge, component, hasEdges)) return result;
  return minOverStrongComponents(init, degree, edge);
}

}  // namespace talvik::detail

#include "detail/minmax_restore.hpp"
