// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareDart3D(py::module_&) {}
void bindDart3D(py::module_&) {}

}  // namespace talvikpy
