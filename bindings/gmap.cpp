// GMap3D and its lazy dart iterator.
#include <algorithm>
#include <memory>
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
// Handles on darts of one G-map, handed to Python as a list of Dart3D.
struct HandleList {
  GMap const* gmap;
  std::vector<std::uint32_t> ids;
};
}  // namespace talvikpy

namespace pybind11::detail {
template <>
struct type_caster<talvikpy::HandleList> {
  PYBIND11_TYPE_CASTER(talvikpy::HandleList,
                       const_name("list[") + make_caster<talvikpy::Handle>::name + const_name("]"));
  bool load(handle, bool) { return false; }  // only ever returned
  // The objects are made straight into the list with the class looked up once: the generic
  // cast looks it up again for every object, which was most of what making many darts cost.
  using Holder = talvikpy::DartClass::holder_type;
  static_assert(std::is_same_v<Holder, std::unique_ptr<talvikpy::Handle>>, "Dart3D holds its handle alone");

  // Each object is registered as the library registers its own: that is what makes a second
  // __init__ on it do nothing.
  static handle cast(talvikpy::HandleList const& src, return_value_policy, handle) {
    type_info* const tinfo = get_type_info(typeid(talvikpy::Handle), true);
    list out(src.ids.size());
#if !defined(Py_GIL_DISABLED)
    // Room in the library's instance registry at once, rather than rehashing it as it grows, for a
    // call that at least doubles it. Smaller calls leave it to grow by doubling: reserving just
    // enough at every call rehashed the whole registry at every few calls.
    auto& registry = get_internals().registered_instances;
    if (src.ids.size() >= registry.size()) registry.reserve(registry.size() + src.ids.size());
#endif
    for (std::size_t k = 0; k < src.ids.size(); ++k) {
      // Not make_new_instance, which reads the new object before testing that there is one.
      auto obj = reinterpret_steal<object>(tinfo->type->tp_alloc(tinfo->type, 0));
      if (!obj) throw error_already_set();
      auto* inst = reinterpret_cast<instance*>(obj.ptr());
      inst->allocate_layout();
      // What the class's init_instance does, without looking the class up again.
      value_and_holder v_h = inst->get_value_and_holder(tinfo);
      v_h.value_ptr() = new talvikpy::Handle(*src.gmap, src.ids[k]);
      inst->owned = true;
      register_instance(inst, v_h.value_ptr(), tinfo);
      v_h.set_instance_registered();
      new (std::addressof(v_h.holder<Holder>())) Holder(v_h.value_ptr<talvikpy::Handle>());
      v_h.set_holder_constructed();
      PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(k), obj.release().ptr());
    }
    return out.release();
  }
};
}  // namespace pybind11::detail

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

// What one Dart3D handed back costs: the object, its handle and the binding library's entry for it
// (each a heap block with its header), the entry's bucket, and its place in the list.
std::uint64_t handleBytes() {
  auto const* type = py::detail::get_type_info(typeid(Handle), true)->type;
  std::uint64_t const block = 2 * sizeof(void*);
  return static_cast<std::uint64_t>(type->tp_basicsize) + sizeof(Handle) + 4 * sizeof(void*) + 2 * block +
         sizeof(PyObject*);
}

HandleList makeDarts(GMap& g, std::uint64_t n) {
  // Refused before anything is made: the darts with their handles are what the caller gets.
  if (n <= talvik::MAX_DARTS - g.size()) talvik::requireMemory(n, GMap::bytesPerDart + handleBytes());
  std::uint32_t const first = g.make_pdarts(n);
  HandleList out{&g, std::vector<std::uint32_t>(n)};
  for (std::uint64_t k = 0; k < n; ++k) out.ids[k] = first + static_cast<std::uint32_t>(k);
  return out;
}

HandleList toDarts(GMap const& g) {
  talvik::requireMemory(g.size(), handleBytes());
  HandleList out{&g, {}};
  out.ids.reserve(g.size());
  for (auto const& d : g.darts()) out.ids.push_back(d.id());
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
