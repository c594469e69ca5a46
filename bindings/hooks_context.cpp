// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareInputHooks(py::module_&) {}
void declareContext3D(py::module_&) {}
void bindInputHooks(py::module_&) {}
void bindContext3D(py::module_&) {}

}  // namespace talvikpy
