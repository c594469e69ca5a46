// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareGMapDart3DIterator(py::module_&) {}
void declareGMap3D(py::module_& m) {
  GMapClass(m, "GMap3D",
            "A 3D generalized map - a combinatorial structure used to represent 3D objects and their relationships");
}
void bindGMapDart3DIterator(py::module_&) {}
void bindGMap3D(py::module_&) {}

}  // namespace talvikpy
