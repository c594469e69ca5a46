#pragma once

#include "detail/minmax_off.hpp"

#include <iostream>
#include <ostream>
#include <string_view>

namespace talvik {

// The engine's progress lines are part of its interface: each one is written
// whole and flushed at once so that it interleaves correctly with Python output.
inline constexpr std::string_view DEBUG_PREFIX = "[DEBUG ENGINE] ";

template <class... Args>
void debugLine(Args const&... args) {
  std::cout << DEBUG_PREFIX;
  (std::cout << ... << args);
  std::cout << '\n' << std::flush;
}

template <class... Args>
void errorLine(Args const&... args) {
  (std::cerr << ... << args);
  std::cerr << '\n' << std::flush;
}

// The text form of a list of orbit items: "<0 1 >", "<>". Orbits, islets, rule nodes, user
// embeddings and expressions all write their items this way.
template <class Items>
std::ostream& writeItems(std::ostream& os, Items const& items) {
  os << '<';
  for (int k : items) os << k << ' ';
  return os << '>';
}

}  // namespace talvik

#include "detail/minmax_restore.hpp"
