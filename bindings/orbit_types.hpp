#pragma once

// The 16 orbit types, in the order in which the module registers everything that comes once per
// orbit type: the descriptor classes, the expression classes, the slot accessors of GMap3D, Dart3D
// and RawDart3D, and the orbit-id table that applyRule prints. The slot of an orbit type is the
// bitmask of its dimensions (talvik::slotOf); every per-orbit-type list derives from this one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "common.hpp"

namespace talvikpy {

// Registration order, as slots: the dart itself, then one, two, three and four dimensions.
inline constexpr std::array<std::size_t, talvik::NB_SLOTS> orbitTypeSlots = {0, 1,  2,  4,  8,  3,  5,  9,
                                                                           6, 10, 12, 7, 11, 13, 14, 15};

// The descriptor type of slot S in the modeler's descriptor set; it names the slot's dimensions.
template <std::size_t S>
using DescriptorAt = std::remove_cvref_t<decltype(std::declval<Modeler::Descriptors const&>().template get<S>())>;

// Calls f.template operator()<S>() for the slot S of every orbit type, in registration order.
template <class F>
void forEachOrbitType(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f.template operator()<orbitTypeSlots[I]>(), ...);
  }(std::make_index_sequence<orbitTypeSlots.size()>{});
}

// Calls f.template operator()<D...>() with the dimensions of slot S, ascending.
template <std::size_t S, class F>
decltype(auto) withDimsOf(F&& f) {
  using E = DescriptorAt<S>;
  return [&]<std::size_t... J>(std::index_sequence<J...>) -> decltype(auto) {
    return f.template operator()<static_cast<std::uint64_t>(E::dims[J])...>();
  }(std::make_index_sequence<E::nbDims>{});
}

// The dimensions of a slot as text, ascending, separated by sep: "013", or "0,1,3".
inline std::string dimsText(std::size_t slot, const char* sep = "") {
  std::string out;
  for (unsigned d = 0; d < talvik::NB_ALPHAS; ++d) {
    if (!(slot >> d & 1u)) continue;
    if (!out.empty()) out += sep;
    out += static_cast<char>('0' + d);
  }
  return out;
}

}  // namespace talvikpy
