// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareRule3D(py::module_&) {}
void bindRule3D(py::module_&) {}

}  // namespace talvikpy
