// RawDart3D: a dart record seen from Python, and the registry that gives one
// Python object per live record reference.
#include <algorithm>
#include <functional>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "registration.hpp"

namespace talvikpy {

namespace {

using Key = std::pair<GMap const*, std::uint32_t>;

struct KeyHash {
  std::size_t operator()(Key const& k) const noexcept {
    return std::hash<void const*>{}(k.first) * 31u + k.second;
  }
};

// One live reference-mode object per (G-map, record index). The entry holds a
// weak reference to it (strongly, so that its callback runs) and the parents
// it already keeps alive. The registry is never destroyed: releasing Python
// objects after the interpreter is gone would crash at exit.
struct Entry {
  PyObject* weakref;               // owned
  std::vector<PyObject*> parents;  // kept alive by the object itself
};

struct Registry {
  std::unordered_map<Key, Entry, KeyHash> byKey;
  std::unordered_map<PyObject*, Key> byWeakref;
  PyObject* callback = nullptr;  // owned, made on first use
  std::vector<PyObject*> spent;  // weak references whose callback ran, released later
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// Runs when a registered object dies: forgets it, unless a newer object took its place.
void forget(py::handle wr) {
  Registry& r = registry();
  auto it = r.byWeakref.find(wr.ptr());
  if (it == r.byWeakref.end()) return;
  auto e = r.byKey.find(it->second);
  if (e != r.byKey.end() && e->second.weakref == wr.ptr()) r.byKey.erase(e);
  r.byWeakref.erase(it);
  // Not released here: the weak reference is the argument of the running call.
  r.spent.push_back(wr.ptr());
}

PyObject* callbackObject() {
  Registry& r = registry();
  if (!r.callback) r.callback = py::cpp_function(&forget).release().ptr();
  return r.callback;
}


void keepParent(py::handle obj, Entry& entry, py::handle parent, bool fresh) {
  if (!parent || parent.is_none() || parent.ptr() == obj.ptr()) return;
  // A record reached again from another record is not tied to it: two records
  // keeping each other alive could never be released.
  if (!fresh && isRawDart3D(parent.ptr())) return;
  if (std::find(entry.parents.begin(), entry.parents.end(), parent.ptr()) != entry.parents.end()) return;
  py::detail::keep_alive_impl(obj, parent);
  entry.parents.push_back(parent.ptr());
}

std::uint32_t link(RawDartRef& r, std::uint32_t dim) { return r.record().alpha(dim); }

// Copy of the record after a one-sided write; only the copy's own table slot is touched.
RawDartRef writeLink(RawDartRef& r, std::uint32_t dim, std::uint32_t did) {
  Dart& d = r.record();
  d.setAlpha(dim, did);
  return RawDartRef{r.gmap, r.index, d};
}

// The Python object that `self` was loaded from.
RawDartObject selfObject(RawDartRef& self) {
  return RawDartObject(py::cast(&self, py::return_value_policy::reference));
}

RawDartObject neighbour(RawDartRef& r, std::uint32_t dim) {
  Dart const& d = r.record();
  if (dim >= talvik::NB_ALPHAS) return selfObject(r);
  std::uint32_t const n = d.alpha(dim);
  if (n >= r.gmap->size()) throw talvik::TalvikUnexistentDartException{};
  return rawDartObject(*r.gmap, n, selfObject(r));
}

RawDartObject linkWith(RawDartRef& r, std::uint32_t dim, RawDartRef& other) {
  std::uint32_t const a = r.record().id();
  std::uint32_t const b = other.record().id();
  // The G-map checks both ids and every former partner before it writes anything.
  r.gmap->link(dim, a, b);
  return selfObject(r);
}

template <class Op>
void bindComparison(RawDartClass& cls, const char* name, const char* withDart, const char* withId, Op op) {
  cls.def(
         name, [op](RawDartRef& self, RawDartRef& other) { return op(self.record().id(), other.record().id()); },
         withDart)
      .def(
          name, [op](RawDartRef& self, std::uint32_t other) { return op(self.record().id(), other); }, withId);
}

}  // namespace

bool isRawDart3D(PyObject* obj) { return py::isinstance<RawDartRef>(obj); }

RawDartObject rawDartObject(GMap& g, std::uint32_t index, py::handle parent) {
  Registry& r = registry();
  for (PyObject* wr : std::exchange(r.spent, {})) Py_DECREF(wr);
  Key const key{&g, index};
  auto it = r.byKey.find(key);
  if (it != r.byKey.end()) {
    PyObject* live = PyWeakref_GetObject(it->second.weakref);  // borrowed
    if (live && live != Py_None) {
      py::object obj = py::reinterpret_borrow<py::object>(live);
      keepParent(obj, it->second, parent, false);
      return RawDartObject(std::move(obj));
    }
  }
  py::object obj = py::cast(RawDartRef{&g, index, std::nullopt}, py::return_value_policy::move);
  PyObject* wr = PyWeakref_NewRef(obj.ptr(), callbackObject());
  if (!wr) throw py::error_already_set();
  if (it != r.byKey.end()) {
    // The former object is dying but its callback has not run yet; it will find
    // itself replaced and leave this entry alone.
    it->second = Entry{wr, {}};
  } else {
    it = r.byKey.emplace(key, Entry{wr, {}}).first;
  }
  r.byWeakref[wr] = key;
  keepParent(obj, it->second, parent, true);
  return RawDartObject(std::move(obj));
}

void declareRawDart3D(py::module_& m) {
  RawDartClass(m, "RawDart3D",
               "A class representing a raw dart in a GMap - contains the basic information about a dart without "
               "any additional functionality or safety checks (be careful of references)");
}

void bindRawDart3D(py::module_& m) {
  auto cls = classOf<RawDartClass>(m, "RawDart3D");
  auto text = [](RawDartRef& self) { return "Dart<" + std::to_string(self.record().id()) + ">"; };
  cls.def("__repr__", text, "returns a string representation of the dart")
      .def("__str__", text, "returns a string representation of the dart")
      .def(
          "__int__", [](RawDartRef& self) { return static_cast<std::int32_t>(self.record().id()); },
          "returns the id of the dart as an integer")
      .def(
          "isFree", [](RawDartRef& self, std::uint32_t dim) { return self.record().isFree(dim); },
          "returns true if the dart is free along the given dimension (make a loop)")
      .def_property_readonly(
          "id", [](RawDartRef& self) { return self.record().id(); }, "returns the id of the dart (read-only)")
      .def(
          "exists", [](RawDartRef& self) { return self.record().exists(); },
          "returns true if the dart exists, false otherwise")
      .def(
          "delete", [](RawDartRef& self) { self.record().markDeleted(); },
          "deletes the current dart, making loop for all dimensions");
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
  cls.def("__call__", &link, py::arg("dim"), "returns the dart id of the neighbor dart for a given dimension")
      .def("__getitem__", &link, py::arg("dim"), "returns the dart id of the neighbor dart for a given dimension")
      .def("__setitem__", &writeLink, py::arg("dim"), py::arg("did"),
           "sets the given dart id as the neighbor dart for a given dimension")
      .def("alpha", &link, "returns the dart id of the neighbor dart for a given dimension")
      .def("a", &neighbour, py::arg("dim"), "returns the neighbor dart object for a given dimension")
      .def("set", &linkWith, py::arg("dim"), py::arg("dart"),
           "sets the given dart object as the neighbor dart for a given dimension");
  bindRawDartEmbeddingMembers(cls);
}

}  // namespace talvikpy
