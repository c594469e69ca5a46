#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "talvik/talvik.hpp"

namespace talvik::test {

// A plain C++ stand-in for the Python dictionary: a shared, mutable map.
using Dict = std::shared_ptr<std::map<std::string, int>>;
using Modeler = Modeler3D<Dict>;
using GMap = Modeler::GMap;
using Handle = Modeler::Handle;

inline std::shared_ptr<Modeler> makeModeler(std::string name = "m", std::string module = "p") {
  auto gen = [] { return std::make_shared<std::map<std::string, int>>(); };
  return Modeler::create(std::move(name), std::move(module), Modeler::descriptorsFrom(gen));
}

// An isolated square face on 8 new darts b..b+7: alpha0 joins (b,b+1)(b+2,b+3)..., alpha1 joins
// (b+1,b+2)...(b+7,b). Returns b. Any G-map type: the tests build one in dimension 2 too.
template <class G>
std::uint32_t makeSquareFace(G& g) {
  std::uint32_t const b = g.make_pdarts(8);
  for (std::uint32_t i = 0; i < 8; i += 2) g.link(0, b + i, b + i + 1);
  for (std::uint32_t i = 1; i < 8; i += 2) g.link(1, b + i, b + (i + 1) % 8);
  return b;
}

// An open chain of n new darts b..b+n-1, walked along alpha0 and alpha1 in turn: alpha0 joins
// (b,b+1)(b+2,b+3)..., alpha1 joins (b+1,b+2)(b+3,b+4)... Returns b.
inline std::uint32_t makeChain(GMap& g, std::uint32_t n) {
  std::uint32_t const b = g.make_pdarts(n);
  for (std::uint32_t i = 0; i + 1 < n; i += 2) g.link(0, b + i, b + i + 1);
  for (std::uint32_t i = 1; i + 1 < n; i += 2) g.link(1, b + i, b + i + 1);
  return b;
}

}  // namespace talvik::test
