// GMap3D and its lazy dart iterator.
#include <algorithm>
#include <set>
#include <typeinfo>
#include <vector>

#include "registration.hpp"

// Walks a G-map's dart table by index. It stops at the end captured when it was
// made, or earlier if the table shrank since: it never reads past the table.
struct GMapDart3DIterator {
  talvikpy::GMap* gmap;
  std::uint64_t position;
  std::uint64_t end;

  GMapDart3DIterator& iter() { return *this; }
  talvikpy::Handle next() {
    if (position >= std::min(end, gmap->size())) throw py::stop_iteration();
    auto const id = static_cast<std::uint32_t>(position++);
    return talvikpy::Handle(*gmap, gmap->dart(id).id());
  }
};

TALVIKPY_CHECKED_CLASS(GMapDart3DIterator)

namespace talvikpy {
namespace {

using talvik::Orbit;
using IteratorClass = py::class_<GMapDart3DIterator>;

// A handle on the dart whose id is stored in record `id`; the id is checked first.
Handle handleAt(GMap const& g, std::uint32_t id) {
  std::uint32_t const stored = g.dart(id).id();
  return Handle(g, stored);
}

Handle neighbour(GMap const& g, std::uint32_t id, std::uint32_t dim) { return Handle(g, g.neighbour(id, dim)); }

Handle path(GMap const& g, std::uint32_t id, std::vector<std::uint32_t> const& dims) {
  g.dart(id);  // the start must name a record even when there is no step to take
  std::uint32_t current = id;
  for (std::uint32_t d : dims) current = g.neighbour(current, d);
  return Handle(g, current);
}

std::vector<Handle> makeDarts(GMap& g, std::uint64_t n) {
  std::uint32_t const first = g.make_pdarts(n);
  std::vector<Handle> out;
  out.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) out.emplace_back(g, first + static_cast<std::uint32_t>(k));
  return out;
}

std::vector<Handle> toDarts(GMap const& g) {
  std::vector<Handle> out;
  out.reserve(g.size());
  for (auto const& d : g.darts()) out.emplace_back(g, d.id());
  return out;
}

IdSet orbitOf(GMap const& g, std::uint32_t id, Orbit const& o) { return IdSet{o(g, id)}; }

std::string text(GMap const& g) {
  return "GMap<" + std::to_string(g.id()) + " - size: " + std::to_string(g.size()) + ">";
}

}  // namespace

void declareGMapDart3DIterator(py::module_& m) {
  IteratorClass(m, "GMapDart3DIterator",
                "An iterator for traversing darts in a GMap3D structure in lazy evaluation style (in order to avoid "
                "memory issues with pybind11 and Python)");
}

void declareGMap3D(py::module_& m) {
  GMapClass(m, "GMap3D",
            "A 3D generalized map - a combinatorial structure used to represent 3D objects and their relationships");
}

void bindGMapDart3DIterator(py::module_& m) {
  auto cls = classOf<IteratorClass>(m, "GMapDart3DIterator");
  cls.def("__iter__", &GMapDart3DIterator::iter, py::return_value_policy::reference_internal, "")
      .def("__next__", &GMapDart3DIterator::next, "");
}

void bindGMap3D(py::module_& m) {
  auto cls = classOf<GMapClass>(m, "GMap3D");
  cls.def_property_readonly("id", [](GMap const& g) { return g.id(); }, "returns the id of the gmap (read-only)")
      .def(
          "resize", [](GMap& g, std::uint64_t n) { g.resize(n); }, py::arg("size"),
          "resize the gmap to the given size (add or remove darts if needed)")
      .def(
          "clear", [](GMap& g) { g.clear(); }, "clear the gmap (remove all darts)")
      .def(
          "linkAlpha", [](GMap& g, std::uint32_t d, std::uint32_t a, std::uint32_t b) { g.link(d, a, b); },
          py::arg("dim"), py::arg("a"), py::arg("b"),
          "link two darts ids in the gmap along a given dimension. This function impact old neighbors of the darts")
      .def(
          "linkAlpha", [](GMap& g, std::uint32_t d, std::uint32_t a) { g.unlink(d, a); }, py::arg("dim"), py::arg("a"),
           "make a loop for dart id in the gmap along a given dimension. This function impact old neighbors of the "
           "dart")
      .def(
          "__len__", [](GMap const& g) { return g.size(); }, "returns the size of the gmap")
      .def(
          "__hash__", [](GMap const& g) { return g.id(); }, "returns the hash of the gmap id")
      .def(
          "size", [](GMap const& g) { return g.size(); }, "returns the size of the gmap")
      .def("get", &handleAt, py::arg("id"), "returns the dart object for a given dart id")
      .def("__getitem__", &handleAt, py::arg("id"), "returns the dart object for a given dart id")
      .def("a", &neighbour, py::arg("id"), py::arg("dim"),
           "returns the dart id of the neighbor dart for a given dimension")
      .def("alpha", &neighbour, py::arg("id"), py::arg("dim"),
           "returns the dart id of the neighbor dart for a given dimension")
      .def("path", &path, py::arg("id"), py::arg("dims"),
           "returns the dart id of the neighbor dart for a given path of dimensions")
      .def(
          "reserve", [](GMap& g, std::uint64_t n) { g.reserve(n); }, "reserve space for the given number of darts")
      .def("make_darts", &makeDarts, py::arg("n"), "make n darts in the gmap")
      .def("toDarts", &toDarts, "returns a list of Dart3D objects in the gmap")
      .def(
          "exists", [](GMap const& g, std::uint32_t id) { return g.exists(id); },
          "returns true if the dart exists, false otherwise")
      .def(
          "__iter__", [](GMap& g) { return GMapDart3DIterator{&g, 0, g.size()}; }, py::keep_alive<0, 1>(), "")
      .def("__str__", &text, "")
      .def("__repr__", &text, "");
  bindGMapEmbeddingMembers(cls);
  bindGMapApply(cls);
  cls.def(
         "extractFaces2D", [](GMap const& g) { return talvik::extractFaces2D(g); },
         "extracts 2D faces from the given list of dart ids")
      .def(
          "extractFaces3D", [](GMap const& g) { return talvik::extractFaces3D(g); },
          "extracts 3D faces from the given list of dart ids")
      .def(
          "extractGeometryCompacted3D", [](GMap const& g) { return talvik::extractGeometryCompacted3D(g); },
          "extracts compacted 3D geometry from the given gmap, it gives a map of dart ids to indices and a vector "
          "of faces represented by dart ids in new vertices indices")
      .def(
          "orbit", [](GMap const& g, std::uint32_t id, Orbit const& o) { return orbitOf(g, id, o); },
          py::arg("id"), py::arg("orbit"),
           "returns the set of dart ids in the orbit of the given dart id and orbit")
      .def(
          "orbit",
          [](GMap const& g, std::uint32_t id, std::vector<int> dims) { return orbitOf(g, id, Orbit(std::move(dims))); },
          py::arg("id"), py::arg("uorbit"),
          "returns the set of dart ids in the orbit of the given dart id and user orbit");
}

}  // namespace talvikpy
