// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareRuleResult(py::module_&) {}
void declareRowPattern3D(py::module_&) {}
void declareAllExpressions3D(py::module_&) {}
void bindRuleResult(py::module_&) {}
void bindRowPattern3D(py::module_&) {}
void bindAllExpressions3D(py::module_&) {}

}  // namespace talvikpy
