// Modeler3D: the factory of the 16 descriptors, and the G-maps it makes.
#include <algorithm>
#include <stdexcept>

#include "registration.hpp"

namespace talvikpy {
namespace {

std::shared_ptr<Modeler> makeModeler(std::string name, std::string module) {
  // py::dict() raises "Could not allocate dict object!" when the interpreter cannot make one.
  return Modeler::create(std::move(name), std::move(module),
                         Modeler::descriptorsFrom([] { return py::dict(); }));
}

GMap& gmapAt(Modeler const& m, std::uint32_t gid) {
  GMap* g = m.findGMap(gid);
  if (!g) throw py::index_error("Index out of range");
  return *g;
}

// Walks the G-map list by index and stops at the end captured when it was made,
// or earlier if the list no longer reaches it: it never reads past the list.
struct GMapCursor {
  Modeler const* modeler;
  std::size_t index;

  GMap& operator*() const { return gmapAt(*modeler, static_cast<std::uint32_t>(index)); }
  GMapCursor& operator++() {
    ++index;
    return *this;
  }
  bool operator==(GMapCursor const& end) const {
    return index >= std::min(end.index, modeler->sizeGMaps());
  }
};

}  // namespace

void declareModeler3D(py::module_& m) {
  ModelerClass(m, "Modeler3D",
               "The main class for creating and manipulating 3D models using the Talvik library");
}

void bindModeler3D(py::module_& m) {
  auto cls = classOf<ModelerClass>(m, "Modeler3D");
  cls.def(py::init(&makeModeler), py::arg("name") = "talvikmodeler", py::arg("module") = "talvikpy")
      .def(py::init([](Modeler const& other) { return Modeler::copy(other); }), py::arg("modeler"))
      .def("__repr__", &textOf<Modeler>)
      .def("__str__", &textOf<Modeler>)
      .def_property_readonly("name", &Modeler::name, "returns the name of the modeler")
      .def_property_readonly("module", &Modeler::module, "returns the module of the modeler")
      .def("sizeEbds", [](Modeler const&) { return Modeler::sizeEbds(); }, "returns the size of the ebds")
      .def("sizeGMaps", &Modeler::sizeGMaps, "returns the size of the gmaps")
      .def("gmap", &gmapAt, py::arg("gid"), py::return_value_policy::reference_internal,
           "returns the gmap object for a given gmap id")
      .def("make_gmap", &Modeler::make_gmap, py::return_value_policy::reference_internal,
           "creates a new gmap and returns it")
      .def_property_readonly("dim", [](Modeler const&) { return Modeler::dimension; },
                             "returns the dimension of the modeler")
      .def("__len__", &Modeler::sizeGMaps, "returns the size of the modeler")
      .def("__getitem__", &gmapAt, py::arg("gid"), py::return_value_policy::reference_internal,
           "returns the gmap object for a given gmap id")
      .def(
          "__iter__",
          [](Modeler const& self) {
            return py::make_iterator<py::return_value_policy::reference_internal>(
                GMapCursor{&self, 0}, GMapCursor{&self, self.sizeGMaps()});
          },
          py::keep_alive<0, 1>());
}

}  // namespace talvikpy
