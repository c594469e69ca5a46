// RawDart3D: a dart record seen from Python, and the registry that gives one
// Python object per live record reference.
#include <functional>
#include <utility>

#include "identity_registry.hpp"
#include "registration.hpp"

namespace talvikpy {

namespace {

IdentityRegistry& rawDarts() {
  // A function-local static is initialised once, on the first call. The pointer is never deleted,
  // so no destructor releases Python objects at process exit.
  static auto* registry = new IdentityRegistry;
  return *registry;
}

// Returns the neighbour's id as a plain integer; `a` returns the neighbour as a RawDart3D instead.
std::uint32_t link(RawDartRef& r, std::uint32_t dim) { return r.get().alpha(dim); }

// Copy of the record after a one-sided write; only the copy's own table slot is touched.
RawDartRef writeLink(RawDartRef& r, std::uint32_t dim, std::uint32_t did) {
  Dart& d = r.get();
  // Only this record's own link is written; the partner's link back is left as it was.
  d.setAlpha(dim, did);
  return RawDartRef::copy(d, r.owner());
}

// The Python object that `self` was loaded from.
RawDartObject selfObject(RawDartRef& self) {
  // pybind11 finds `self` among its registered instances and returns that existing wrapper, so no
  // second Python object or copy is made.
  return RawDartObject(py::cast(&self, py::return_value_policy::reference));
}

RawDartObject neighbour(RawDartRef& r, std::uint32_t dim) {
  Dart const& d = r.get();
  // A dimension past the last alpha returns the dart itself instead of raising.
  if (dim >= talvik::NB_ALPHAS) return selfObject(r);
  std::uint32_t const n = d.alpha(dim);
  // The stored id is checked against the owner's record count before the registry is asked. For
  // example, alpha 5 in a map of 3 records raises the library's missing-dart error.
  if (n >= r.owner()->size()) throw talvik::TalvikUnexistentDartException{};
  // Passing `self` as the parent keeps the starting dart alive as long as the neighbour object
  // obtained through it.
  return rawDartObject(*r.owner(), n, selfObject(r));
}

RawDartObject linkWith(RawDartRef& r, std::uint32_t dim, RawDartRef& other) {
  std::uint32_t const a = r.get().id();
  std::uint32_t const b = other.get().id();
  // The G-map checks both ids and every former partner before it writes anything.
  r.owner()->link(dim, a, b);
  // Returning `self` allows calls to be chained, such as `d.set(1, e).set(2, f)`.
  return selfObject(r);
}

template <class Op>
void bindComparison(RawDartClass& cls, const char* name, const char* withDart, const char* withId, Op op) {
  cls.def(
         name, [op](RawDartRef& self, RawDartRef& other) { return op(self.get().id(), other.get().id()); },
         withDart)
      .def(
          name, [op](RawDartRef& self, std::uint32_t other) { return op(self.get().id(), other); }, withId);
}

}  // namespace

// This is the type check RawDartObject uses when converting a Python value. Instances of
// subclasses of RawDart3D pass it as well.
bool isRawDart3D(PyObject* obj) { return py::isinstance<RawDartRef>(obj); }

RawDartObject rawDartObject(GMap& g, std::uint32_t index, py::handle parent) {
  // Identity is keyed by the G-map's address and the record index. `make` runs only when no live
  // object is registered for that key.
  return RawDartObject(rawDarts().get({&g, index}, [&] {
    py::object obj = py::cast(RawDartRef::reference(&g, index), py::return_value_policy::move);
    // Only the object it is first obtained from is kept alive: a look-up that
    // finds it again (a loop over `g[0].dart()`) must not pile up handles.
    if (parent && !parent.is_none()) py::detail::keep_alive_impl(obj, parent);
    return obj;
  }));
}

void declareRawDart3D(py::module_& m) {
  RawDartClass(m, "RawDart3D",
               "A class representing a raw dart in a GMap - contains the basic information about a dart without "
               "any additional functionality or safety checks (be careful of references)");
}

void bindRawDart3D(py::module_& m) {
  auto cls = classOf<RawDartClass>(m, "RawDart3D");
  auto text = [](RawDartRef& self) { return "Dart<" + std::to_string(self.get().id()) + ">"; };
  // `repr` and `str` print the same text; for example, record 12 shows as Dart<12>.
  cls.def("__repr__", text, "returns a string representation of the dart")
      .def("__str__", text, "returns a string representation of the dart")
      .def(
          "__int__", [](RawDartRef& self) { return static_cast<std::int32_t>(self.get().id()); },
          "returns the id of the dart as an integer")
      .def(
          "isFree", [](RawDartRef& self, std::uint32_t dim) { return self.get().isFree(dim); },
          "returns true if the dart is free along the given dimension (make a loop)")
      .def_property_readonly(
          "id", [](RawDartRef& self) { return self.get().id(); }, "returns the id of the dart (read-only)")
      .def(
          "exists", [](RawDartRef& self) { return self.get().exists(); },
          "returns true if the dart exists, false otherwise")
      .def(
          "delete", [](RawDartRef& self) { self.get().markDeleted(); },
          "deletes the current dart, making loop for all dimensions");
  // Ordering operators compare ids, so sorting a list of RawDart3D sorts by id.
  bindComparison(cls, "__eq__", "compare two darts for equality", "compare a dart and a dart id for equality",
                 std::equal_to<std::uint32_t>{});
  bindComparison(cls, "__ne__", "compare two darts for inequality", "compare a dart and a dart id for inequality",
                 std::not_equal_to<std::uint32_t>{});
  bindComparison(cls, "__lt__", "compare two darts for less than", "compare a dart and a dart id for less than",
                 std::less<std::uint32_t>{});
  bindComparison(cls, "__le__", "compare two darts for less than or equal to",
                 "compare a dart and a dart id for less than or equal to", std::less_equal<std::uint32_t>{});
  bindComparison(cls, "__gt__", "compare two darts for greater than",
                 "compare a dart and a dart id for greater than", std::greater<std::uint32_t>{});
  bindComparison(cls, "__ge__", "compare two darts for greater than or equal to",
                 "compare a dart and a dart id for greater than or equal to", std::greater_equal<std::uint32_t>{});
  // `__call__`, `__getitem__` and `alpha` all return the neighbour's id. `__setitem__` writes one
  // side only, while `set` links both darts through the G-map.
  cls.def("__call__", &link, py::arg("dim"), "returns the dart id of the neighbor dart for a given dimension")
      .def("__getitem__", &link, py::arg("dim"), "returns the dart id of the neighbor dart for a given dimension")
      .def("__setitem__", &writeLink, py::arg("dim"), py::arg("did"),
           "sets the given dart id as the neighbor dart for a given dimension")
      .def("alpha", &link, "returns the dart id of the neighbor dart for a given dimension")
      .def("a", &neighbour, py::arg("dim"), "returns the neighbor dart object for a given dimension")
      .def("set", &linkWith, py::arg("dim"), py::arg("dart"),
           "sets the given dart object as the neighbor dart for a given dimension");
  // The embedding members are added after the link members, keeping the class's fixed member
  // order.
  bindRawDartEmbeddingMembers(cls);
}

}  // namespace talvikpy
