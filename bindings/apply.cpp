// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void bindApplyRuleFunction(py::module_&) {}
void bindGMapApply(GMapClass&) {}

}  // namespace talvikpy
