// Orbit and Islet, and the module-level traversal functions built on them.
#include <set>
#include <vector>

#include "registration.hpp"

namespace talvikpy {
namespace {

using talvik::Islet;
using talvik::Orbit;
using HandleSet = std::set<Handle>;

IdSet idSet(std::vector<std::uint32_t> ids) { return IdSet{std::move(ids)}; }

// Builds one Handle per id, bound to `g`, in the order of `ids`. Duplicates are kept, and
// reserving first means the vector allocates only once.
std::vector<Handle> handlesOf(GMap const& g, std::vector<std::uint32_t> const& ids) {
  std::vector<Handle> out;
  out.reserve(ids.size());
  for (std::uint32_t id : ids) out.emplace_back(g, id);
  return out;
}

// The std::set drops repeated handles and orders the rest by Handle's own comparison, so callers
// get each dart once whatever order the traversal produced.
HandleSet handleSet(GMap const& g, std::vector<std::uint32_t> const& ids) {
  std::vector<Handle> const hs = handlesOf(g, ids);
  return HandleSet(hs.begin(), hs.end());
}

// Handle forms walk the handle's own G-map; a handle whose modeler or G-map is
// gone raises the library's missing-dart error instead of reaching freed memory.
HandleSet orbitOfHandle(Orbit const& o, Handle const& h) {
  GMap const& g = h.gmap();
  // The one G-map reference is used both for the walk and for binding the resulting handles, so
  // every handle in the result names a dart of the starting handle's map.
  return handleSet(g, o(g, h.id()));
}

// The suborbit dimensions arrive as a plain list and are turned into an Orbit here. Unlike
// orbitOfHandle, the result stays a vector, so the order and any repeats that `sub` returns reach
// Python unchanged.
std::vector<Handle> subOfHandle(Orbit const& o, std::vector<int> sorbit, Handle const& h) {
  GMap const& g = h.gmap();
  return handlesOf(g, o.sub(Orbit(std::move(sorbit)), g, h.id()));
}

std::vector<std::uint32_t> isletOfHandles(Orbit const& o, std::vector<Handle> const& darts) {
  // Without a handle there is no G-map, and the labelling of no labels is empty.
  if (darts.empty()) return {};
  std::vector<std::uint32_t> labels;
  labels.reserve(darts.size());
  // Labels keep the order of `darts`. The G-map comes from the first handle alone, and every label
  // is read against that map.
  for (Handle const& h : darts) labels.push_back(h.id());
  // The Islet is built from the orbit's dimensions only, so any Orbit with the same dims gives the
  // same labelling.
  return Islet(o.dims())(darts.front().gmap(), labels);
}

// Registers length, text and equality members for any Value with size(), operator== and
// operator!=. Orbit and Islet both use it, so the two classes get the same Python surface.
template <class Class, class Value>
void bindSequenceMembers(Class& cls, const char* what) {
  std::string const of = std::string(" of the ") + what;
  // `__len__` and `size` are bound to the same member, so len(x) and x.size() always agree.
  cls.def("__len__", &Value::size, ("returns the size" + of).c_str())
      .def("size", &Value::size, ("returns the size" + of).c_str())
      .def("__str__", &textOf<Value>, ("returns a string representation" + of).c_str())
      .def("__repr__", &textOf<Value>, ("returns a string representation" + of).c_str())
      // Plain methods, not operators: another type raises TypeError instead of NotImplemented.
      .def(
          "__eq__", [](Value const& a, Value const& b) { return a == b; },
          (std::string("compare two ") + what + "s for equality").c_str())
      .def(
          "__ne__", [](Value const& a, Value const& b) { return a != b; },
          (std::string("compare two ") + what + "s for inequality").c_str());
}

template <class Class, class Value>
void bindItemMembers(Class& cls, const char* what, const char* containsDoc) {
  std::string const of = std::string(" the ") + what;
  // Membership is bound twice, as `in` and as a named method. Indexing goes to Value::at.
  // keep_alive<0, 1> holds the Orbit or Islet while its iterator lives, because the iterator walks
  // the container's own begin/end.
  cls.def("__contains__", &Value::contains, ("check if" + of + " contains a dimension").c_str())
      .def("contains", &Value::contains, containsDoc)
      .def("__getitem__", &Value::at, ("get the i-th dimension in" + of).c_str())
      .def(
          "__iter__", [](Value const& v) { return py::make_iterator(v.begin(), v.end()); },
          py::keep_alive<0, 1>(), ("returns an iterator over dimension of" + of).c_str());
}

}  // namespace

void declareOrbit(py::module_& m) {
  // This only creates the class object. Constructors and members are added later by bindOrbit.
  py::class_<Orbit>(m, "Orbit",
                    "A class representing an orbit in a GMap - a set of darts that are connected through "
                    "specific involutions");
}

void declareIslet(py::module_& m) {
  py::class_<Islet>(m, "Islet",
                    "A class representing an islet in a GMap - a list of representative darts for each "
                    "connected component over a specific orbit");
}

void bindOrbit(py::module_& m) {
  auto cls = classOf<py::class_<Orbit>>(m, "Orbit");
  const char* const subDoc = "returns the suborbit in a gmap starting of a dart";
  // There are two constructors: from a list of dimension numbers, and a copy of another Orbit.
  cls.def(py::init<std::vector<int>>(), py::arg("items"), "creates an orbit from a list of items")
      .def(py::init<Orbit const&>(), py::arg("orbit"), "creates a copy of an orbit");
  bindSequenceMembers<decltype(cls), Orbit>(cls, "orbit");
  // The id forms return an IdSet of ids from the given G-map. pybind11 tries overloads in the
  // order they are registered here.
  cls.def(
         "__call__", [](Orbit const& o, GMap const& g, std::uint32_t dart) { return idSet(o(g, dart)); },
         py::arg("gmap"), py::arg("dart"), "returns the orbit in a gmap starting of a dart")
      .def(
          "sub",
          [](Orbit const& o, std::vector<int> sorbit, GMap const& g, std::uint32_t dart) {
            // The suborbit list becomes an Orbit before `sub`. Both the starting dart and the
            // result are plain ids of `g`.
            return idSet(o.sub(Orbit(std::move(sorbit)), g, dart));
          },
          py::arg("sorbit"), py::arg("gmap"), py::arg("dart"), subDoc)
      .def("sub", &subOfHandle, py::arg("sorbit"), py::arg("dart"), subDoc)
      // Shadowed by the overload above, which accepts the same arguments; kept for its signature.
      .def(
          "sub",
          [](Orbit const& o, std::vector<int> sorbit, Handle const& h) {
            GMap const& g = h.gmap();
            return idSet(o.sub(Orbit(std::move(sorbit)), g, h.id()));
          },
          py::arg("sorbit"), py::arg("dart"), subDoc);
  bindItemMembers<decltype(cls), Orbit>(cls, "orbit", "check if the orbit contains an dimension");
}

void bindIslet(py::module_& m) {
  auto cls = classOf<py::class_<Islet>>(m, "Islet");
  // The two `__call__` forms below are tried in order. A call with only a gmap cannot fill the
  // first form's `darts`, so it falls through to the whole-map form.
  cls.def(py::init<std::vector<int>>(), "creates an islet from a list of items");
  bindSequenceMembers<decltype(cls), Islet>(cls, "islet");
  cls.def(
         "__call__",
         [](Islet const& i, GMap const& g, std::vector<std::uint32_t> const& darts) { return i(g, darts); },
         py::arg("gmap"), py::arg("darts"), "returns the islet in a gmap starting of a dart")
      .def(
          "__call__", [](Islet const& i, GMap const& g) { return i(g); }, py::arg("gmap"),
          "returns the islet of a whole gmap");
  bindItemMembers<decltype(cls), Islet>(cls, "islet", "check if the islet contains a dimension");
}

void bindTraversalFunctions(py::module_& m) {
  // `wrap` and `unwrap` convert between ids and handles.
  m.def("wrap", [](GMap const& g, std::vector<std::uint32_t> const& ids) { return handlesOf(g, ids); });
  // Only the ids are kept, in order, so handles from different G-maps become indistinguishable
  // numbers.
  m.def("unwrap", [](std::vector<Handle> const& darts) {
    std::vector<std::uint32_t> ids;
    ids.reserve(darts.size());
    for (Handle const& h : darts) ids.push_back(h.id());
    return ids;
  });

  // Handle forms return a set of Handles, and G-map forms return an IdSet. Each pair takes either
  // an Orbit or a plain dimension list.
  m.def("orbit", [](Orbit const& o, Handle const& h) { return orbitOfHandle(o, h); });
  m.def("orbit", [](std::vector<int> dims, Handle const& h) { return orbitOfHandle(Orbit(std::move(dims)), h); });
  m.def("orbit", [](GMap const& g, Orbit const& o, std::uint32_t dart) { return idSet(o(g, dart)); });
  m.def("orbit", [](GMap const& g, std::vector<int> dims, std::uint32_t dart) {
    return idSet(Orbit(std::move(dims))(g, dart));
  });

  // Each islet form builds a fresh Islet from the given dimensions. Passing labels restricts it to
  // those darts, and the handle form takes its G-map from the first handle.
  m.def("islet", [](Orbit const& o, GMap const& g) { return Islet(o.dims())(g); });
  m.def("islet", [](std::vector<int> dims, GMap const& g) { return Islet(std::move(dims))(g); });
  m.def("islet", [](Orbit const& o, GMap const& g, std::vector<std::uint32_t> const& labels) {
    return Islet(o.dims())(g, labels);
  });
  m.def("islet", [](std::vector<int> dims, GMap const& g, std::vector<std::uint32_t> const& labels) {
    return Islet(std::move(dims))(g, labels);
  });
  m.def("islet", &isletOfHandles);

  const char* const sorbitDoc = "returns the suborbit in a gmap starting of a dart";
  // The first list is the orbit and the second is the suborbit walked within it. The handle form
  // returns Handles, and the G-map form returns ids.
  m.def(
      "sorbit",
      [](std::vector<int> orbit, std::vector<int> sorbit, Handle const& h) {
        return subOfHandle(Orbit(std::move(orbit)), std::move(sorbit), h);
      },
      py::arg("orbit"), py::arg("sorbit"), py::arg("dart"), sorbitDoc);
  m.def(
      "sorbit",
      [](std::vector<int> orbit, std::vector<int> sorbit, GMap const& g, std::uint32_t dart) {
        return idSet(Orbit(std::move(orbit)).sub(Orbit(std::move(sorbit)), g, dart));
      },
      py::arg("orbit"), py::arg("sorbit"), py::arg("gmap"), py::arg("dart"), sorbitDoc);
}

}  // namespace talvikpy
