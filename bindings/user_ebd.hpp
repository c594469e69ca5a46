#pragma once

// A user embedding: one named value in the dictionary of the orbit type that
// its orbit selects. Bound to Python as the class Ebd.
#include <ostream>
#include <string>

#include "common.hpp"

namespace talvikpy {

struct UserEbd {
  std::string name;
  talvik::Orbit orbit;

  // "Ebd: name=pos, orbit=<0 1 >".
  friend std::ostream& operator<<(std::ostream& os, UserEbd const& e) {
    return os << "Ebd: name=" << e.name << ", orbit=" << e.orbit;
  }
};

}  // namespace talvikpy

TALVIKPY_CHECKED_CLASS(talvikpy::UserEbd)
