// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void bindEbdClasses(py::module_&) {}

}  // namespace talvikpy
