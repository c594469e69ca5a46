// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void declareGeometryCommon(py::module_&) {}
void bindGeometryCommon(py::module_&) {}

}  // namespace talvikpy
