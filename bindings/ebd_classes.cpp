// The 16 embedding descriptor classes, one per orbit type, from one generic binder.
#include <string>
#include <typeinfo>
#include <type_traits>
#include <utility>
#include <vector>

#include "registration.hpp"

namespace talvikpy {
namespace {

// The descriptor type of slot K in the modeler's descriptor set.
template <std::size_t K>
using DescriptorAt =
    std::remove_cvref_t<decltype(std::declval<Modeler::Descriptors const&>().template get<K>())>;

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
  // Registration order; the slot of each class is the bitmask of its dimensions.
  bindEbd<DescriptorAt<0>>(m, "EbdDart");
  bindEbd<DescriptorAt<1>>(m, "Ebd0");
  bindEbd<DescriptorAt<2>>(m, "Ebd1");
  bindEbd<DescriptorAt<4>>(m, "Ebd2");
  bindEbd<DescriptorAt<8>>(m, "Ebd3");
  bindEbd<DescriptorAt<3>>(m, "Ebd01");
  bindEbd<DescriptorAt<5>>(m, "Ebd02");
  bindEbd<DescriptorAt<9>>(m, "Ebd03");
  bindEbd<DescriptorAt<6>>(m, "Ebd12");
  bindEbd<DescriptorAt<10>>(m, "Ebd13");
  bindEbd<DescriptorAt<12>>(m, "Ebd23");
  bindEbd<DescriptorAt<7>>(m, "Ebd012");
  bindEbd<DescriptorAt<11>>(m, "Ebd013");
  bindEbd<DescriptorAt<13>>(m, "Ebd023");
  bindEbd<DescriptorAt<14>>(m, "Ebd123");
  bindEbd<DescriptorAt<15>>(m, "Ebd0123");
}

}  // namespace talvikpy
