// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareRuleNodeMultiplicity(py::module_&) {}
void declareRuleNodeLeft3D(py::module_&) {}
void declareRuleNodeRight3D(py::module_&) {}
void bindRuleNodeMultiplicity(py::module_&) {}
void bindRuleNodeLeft3D(py::module_&) {}
void bindRuleNodeRight3D(py::module_&) {}

}  // namespace talvikpy
