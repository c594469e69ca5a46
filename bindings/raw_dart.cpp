// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareRawDart3D(py::module_&) {}
void bindRawDart3D(py::module_&) {}

}  // namespace talvikpy
