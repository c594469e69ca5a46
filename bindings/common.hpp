#pragma once

// What every binding file shares: the one instantiation of the library for
// Python dictionaries, and the Python class types that files pass to each other.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "talvik/talvik.hpp"

namespace py = pybind11;

namespace talvikpy {

using Modeler = talvik::Modeler3D<py::dict>;
using GMap = Modeler::GMap;
using Dart = GMap::Dart;
using Handle = Modeler::Handle;
using EbdRecord = Modeler::EbdRecord;

// A dart record seen from Python. In reference mode it is the owning G-map and
// the record's index, resolved on every use so that it can never point into a
// reallocated table; in copy mode it owns a detached copy of a record.
struct RawDartRef {
  GMap* gmap;
  std::uint32_t index;
  std::optional<Dart> copy;

  Dart& record() { return copy ? *copy : gmap->dart(index); }
};

// G-maps are never released, so no Python object may ever delete one.
using ModelerClass = py::class_<Modeler, std::shared_ptr<Modeler>>;
using GMapClass = py::class_<GMap, std::unique_ptr<GMap, py::nodelete>>;
using DartClass = py::class_<Handle>;
using RawDartClass = py::class_<RawDartRef>;

// The Python class object registered under `name`, to add members to it.
template <class Class>
Class classOf(py::module_& m, const char* name) {
  return py::reinterpret_borrow<Class>(m.attr(name));
}

// Text form of anything that has a stream output operator.
template <class T>
std::string textOf(T const& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

}  // namespace talvikpy
