// The binding floor: trivial classes bound with the same binding library as talvikpy_bin,
// with the same call shapes as the members measured (argument and result conversions
// alike), so that a member's time over the floor's is the cost of its own work.
// Benchmark-only: never installed, never part of the package.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <set>
#include <vector>

#include "talvik/talvik.hpp"

namespace py = pybind11;

namespace {

struct FloorDart {
  std::uint32_t id = 0;
  std::uint32_t gmapid = 0;
  void* owner = nullptr;
  py::object slot = py::dict();
};

struct FloorMap {
  std::vector<std::uint32_t> links = std::vector<std::uint32_t>(1024 * 4, 0);
  std::set<std::uint32_t> orbitResult;
};

}  // namespace

// The module's own handle type, bound module-locally: the same call shape and the same C++
// type (with its long mangled name) as Dart3D.alpha, with no work in the body. Its time
// against FloorDart's isolates what the binding library spends on the type itself.
using SameHandle = talvik::Modeler3D<py::dict>::Handle;

PYBIND11_MODULE(bench_floor, m) {
  py::class_<SameHandle>(m, "SameTypeDart", py::module_local())
      .def(py::init<>())
      .def("alpha", [](SameHandle const& h, std::uint32_t) { return h; });
  py::class_<FloorDart>(m, "FloorDart")
      .def(py::init<>())
      // Same shape as Dart3D.alpha(dim): an int in, a new handle object out.
      .def("alpha",
           [](FloorDart const& d, std::uint32_t dim) { return FloorDart{d.id ^ dim, d.gmapid, d.owner, d.slot}; })
      // Same shape as Dart3D.ebd123: a property handing back a stored dictionary.
      .def_property_readonly("ebd123", [](FloorDart const& d) { return d.slot; });
  py::class_<FloorMap>(m, "FloorMap")
      .def(py::init<>())
      // Same shape as GMap3D.linkAlpha(dim, a, b): three ints in, a table write, None out.
      .def("linkAlpha",
           [](FloorMap& g, std::uint32_t dim, std::uint32_t a, std::uint32_t b) {
             g.links[(a & 1023) * 4 + (dim & 3)] = b;
             g.links[(b & 1023) * 4 + (dim & 3)] = a;
           })
      // Same shape as GMap3D.orbit(id, [dims]): an int and a list in, a set of k ints out.
      .def("setOrbitSize",
           [](FloorMap& g, std::uint32_t k) {
             g.orbitResult.clear();
             for (std::uint32_t i = 0; i < k; ++i) g.orbitResult.insert(i);
           })
      .def("orbit", [](FloorMap const& g, std::uint32_t, std::vector<int> const&) { return g.orbitResult; });
}
