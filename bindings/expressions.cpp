// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareEbd(py::module_&) {}
void declareExpression3D(py::module_&) {}
void bindEbd(py::module_&) {}
void bindExpression3D(py::module_&) {}

}  // namespace talvikpy
