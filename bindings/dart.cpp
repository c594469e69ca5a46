// Dart3D: a dart handle (modeler, G-map id, dart id) seen from Python.
#include <set>
#include <typeinfo>
#include <vector>

#include "registration.hpp"

namespace talvikpy {

namespace {

using talvik::Orbit;

// A handle of the same modeler and G-map id as h, on dart id.
Handle sibling(Handle const& h, std::uint32_t id) {
  // The result carries this handle's modeler reference and address and its G-map id, so it
  // addresses the same G-map; only the dart id changes.
  return Handle(h.modelerRef(), h.modelerAddress(), h.gmapid(), id);
}

// The id stored at the handle's neighbour by the alpha read rule; both ids are checked.
Handle neighbour(Handle const& h, std::uint32_t dim) { return sibling(h, h.gmap().neighbour(h.id(), dim)); }

// Only the dart id of `other` is used: its modeler and G-map id are never read, so the link is
// made inside h's G-map.
void linkTo(Handle const& h, std::uint32_t dim, Handle const& other) {
  // The G-map checks both darts and both former partners before it writes.
  h.gmap().link(dim, h.id(), other.id());
}

// Bound as Dart3D.delete; the dart goes from h's G-map, and the handle itself stays usable as a
// value.
void deleteDart(Handle const& h) {
  GMap& g = h.gmap();
  // Ids at or past the table size are skipped, so deleting through a handle whose id lies beyond
  // the table does nothing instead of raising.
  if (h.id() < g.size()) g.remove(h.id());
}

// The orbit walks from the handle's dart inside its G-map; IdSet turns the ids into a Python set,
// so a dart reached twice appears once.
IdSet orbitOf(Handle const& h, Orbit const& o) { return IdSet{o(h.gmap(), h.id())}; }

// For G-map 2, dart 7 this gives "Dart(2, 7)"; it is bound first as both __str__ and __repr__, so
// it answers before the later overloads of those names.
std::string shortText(Handle const& h) {
  return "Dart(" + std::to_string(h.gmapid()) + ", " + std::to_string(h.id()) + ")";
}

}  // namespace

// Makes the class with no members so that other binding files can name Dart3D; it must run before
// bindDart3D, which finds the class again by name.
void declareDart3D(py::module_& m) {
  DartClass(m, "Dart3D", "Handle to a dart in a GMap - allows manipulation without copying the whole GMap");
}

void bindDart3D(py::module_& m) {
  // classOf borrows the class object registered by declareDart3D, so the members below land on
  // that same Python type.
  auto cls = classOf<DartClass>(m, "Dart3D");
  // The copy keeps the same modeler, G-map id and dart id, so it compares equal to its source.
  cls.def(py::init([](Handle const& h) { return h; }), py::arg("hdart"), "Copy constructor")
      .def("delete", &deleteDart, "Deletes the dart, making loop for all dimensions")
      .def_property_readonly(
          "modeler", [](Handle const& h) { return h.modeler(); },
          // The shared owner finds the Modeler3D object that already stands for it.
          "Returns the modeler (read-only)")
      .def_property_readonly("gmapid", [](Handle const& h) { return h.gmapid(); }, "Returns the GMap ID (read-only)")
      .def_property_readonly("id", [](Handle const& h) { return h.id(); }, "Returns the dart ID (read-only)")
      .def("__str__", &shortText, "")
      .def("__repr__", &shortText, "")
      .def(
          "dart",
          [](Handle const& h) {
            GMap& g = h.gmap();
            g.dart(h.id());  // a dart id beyond the table raises here
            // The record keeps alive the Python object of this handle, found again from `h`.
            return rawDartObject(g, h.id(), py::cast(&h, py::return_value_policy::reference));
          },
          "Returns the dart object")
      .def("__call__", &neighbour, py::arg("dim"), "Returns Dart3D neighbor in given dimension")
      .def("alpha", &neighbour, py::arg("dim"), "Returns Dart3D neighbor in given dimension")
      .def("a", &neighbour, py::arg("dim"), "Returns Dart3D neighbor in given dimension (short form)")
      .def("setAlpha", &linkTo, py::arg("dim"), py::arg("hdart"), "Sets the neighbor Dart3D in given dimension")
      .def("set", &linkTo, py::arg("dim"), py::arg("hdart"), "Sets the neighbor Dart3D in given dimension")
      .def("exists", [](Handle const& h) { return h.exists(); }, "Returns true if the dart exists")
      .def(
          "isFree", [](Handle const& h, std::uint32_t dim) { return h.isFree(dim); }, py::arg("dim"),
          "Returns true if the dart is free in given dimension");
  // Adds e, get and the two-argument set for user embeddings, plus the ebd slot properties; the
  // set bound just above, taking (dim, hdart), is tried first, and the call falls through to the
  // embedding overload when the arguments do not load as an int and a Dart3D.
  bindDartEmbeddingMembers(cls);
  // The first __eq__ compares whole handles; the second, reached when the argument is no Dart3D,
  // compares only the dart id, so a handle on dart 7 equals 7 in any G-map, which matches __hash__
  // returning the id.
  cls.def(
         "__eq__", [](Handle const& a, Handle const& b) { return a == b; }, py::arg("other"),
         "Equality comparison with another Dart3D")
      .def(
          "__eq__", [](Handle const& a, std::uint32_t b) { return a.id() == b; }, py::arg("other"),
          "Equality comparison with another DartID")
      .def(
          "__ne__", [](Handle const& a, Handle const& b) { return !(a == b); }, py::arg("other"),
          "Inequality comparison with another Dart3D")
      // Never reached (the overloads above answer every call); they show in the help text.
      .def(
          "__repr__",
          [](Handle const& h) {
            return "Dart3D(modeler=" + h.modeler()->name() + ", gmapid=" + std::to_string(h.gmapid()) +
                   ", dartid=" + std::to_string(h.id()) + ")";
          },
          "String representation of Dart3D")
      .def(
          "__str__",
          [](Handle const& h) {
            return "Dart3D(" + std::to_string(h.gmapid()) + ":" + std::to_string(h.id()) + ")";
          },
          "String representation of Dart3D")
      .def("__int__", [](Handle const& h) { return h.id(); }, "returns the id of the dart as an integer")
      .def("__hash__", [](Handle const& h) { return h.id(); }, "returns the hash of the dart id")
      .def("__bool__", [](Handle const& h) { return h.exists(); }, "returns True if the dart exists, False otherwise")
      .def(
          "__lt__", [](Handle const& a, Handle const& b) { return a.id() < b.id(); },
          "less than comparison based on dart id")
      .def(
          "__le__", [](Handle const& a, Handle const& b) { return a.id() <= b.id(); },
          "less than or equal comparison based on dart id")
      .def(
          "__gt__", [](Handle const& a, Handle const& b) { return a.id() > b.id(); },
          "greater than comparison based on dart id")
      .def(
          "__ge__", [](Handle const& a, Handle const& b) { return a.id() >= b.id(); },
          "greater than or equal comparison based on dart id")
      .def("__getitem__", &neighbour, py::arg("dim"),
           "returns the dart id of the neighbor dart for a given dimension")
      .def("__setitem__", &linkTo, py::arg("dim"), py::arg("other"),
           "sets the given dart as the neighbor dart for a given dimension")
      .def(
          "orbit", [](Handle const& h, Orbit const& o) { return orbitOf(h, o); }, py::arg("orbit"),
          "returns the orbit of the dart for a given orbit")
      .def(
          "orbit", [](Handle const& h, std::vector<int> dims) { return orbitOf(h, Orbit(std::move(dims))); },
          py::arg("orbit"), "returns the orbit of the dart for a given orbit as an array of dimensions");
}

}  // namespace talvikpy
