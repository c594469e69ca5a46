// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void bindExpr3DClasses(py::module_&) {}

}  // namespace talvikpy
