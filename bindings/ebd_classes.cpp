// The 16 embedding descriptor classes, one per orbit type, from one generic binder.
#include <string>
#include <typeinfo>
#include <vector>

#include "orbit_types.hpp"
#include "registration.hpp"

namespace talvikpy {
namespace {

// Registers the descriptor class of type E under `name`: no constructor and no doc
// string, since descriptors live only inside a modeler.
template <class E>
void bindEbd(py::module_& m, std::string const& name) {
  py::class_<E>(m, name.c_str())
      .def_property_readonly("name", [](E const& e) { return e.name(); })
      // The orbit depends on the class only; every read makes a new Orbit.
      .def_property_readonly("orbit",
                             [](E const&) {
                               return talvik::Orbit(
                                   std::vector<int>(E::dims, E::dims + E::nbDims));
                             })
      .def_property_readonly("defValue", [](E const& e) { return e.defaultValue(); })
      .def("__repr__", [](E const& e) { return textOf(e); })
      .def("__str__", [](E const& e) { return textOf(e); });
}

}  // namespace

void bindEbdClasses(py::module_& m) {
  forEachOrbitType([&]<std::size_t S>() { bindEbd<DescriptorAt<S>>(m, "Ebd" + (S == 0 ? "Dart" : dimsText(S))); });
}

}  // namespace talvikpy
