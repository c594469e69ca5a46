// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareOrbit(py::module_&) {}
void declareIslet(py::module_&) {}
void bindOrbit(py::module_&) {}
void bindIslet(py::module_&) {}
void bindTraversalFunctions(py::module_&) {}

}  // namespace talvikpy
