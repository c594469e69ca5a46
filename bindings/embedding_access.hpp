#pragma once

// Reading and writing embedding dictionaries by orbit and by user embedding.
#include "common.hpp"
#include "user_ebd.hpp"

namespace talvikpy {

// The dictionary of dart `did` in the slot that `orbit` selects; "Invalid orbit ID"
// when it selects none, the missing-dart error when `did` names no live dart.
py::dict helperEmbedding(GMap& gmap, std::uint32_t did, talvik::Orbit const& orbit);

// The value under the embedding's name in its slot of the handle's dart, or None
// when the orbit selects no slot or the name is not there.
py::object helperEmbeddingDart(Handle const& dart, UserEbd const& uebd);

// Stores `value` under the embedding's name in its slot of the handle's dart;
// does nothing when the orbit selects no slot.
void helperEmbeddingDartSet(Handle const& dart, UserEbd const& uebd, py::object const& value);

}  // namespace talvikpy
