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

// Loads an instance of a bound class for a parameter or `self`, refusing what
// pybind11 would otherwise let through as a null object: None (the overload
// fails, so the next one is tried) and an instance made by `Cls.__new__(Cls)`
// whose C++ value was never constructed (TypeError, as for a class without
// constructor). Every class of the module uses it, through TALVIKPY_CHECKED_CLASS.
template <class T>
class CheckedCaster : public py::detail::type_caster_base<T> {
  using Base = py::detail::type_caster_base<T>;

 public:
  bool load(py::handle src, bool convert) {
    if (src.is_none() || !Base::load(src, convert)) return false;
    if (!constructed(src)) {
      py::handle cls = py::type::handle_of(src);
      throw py::type_error(py::str("{}.{}: No constructor defined!")
                               .format(cls.attr("__module__"), cls.attr("__qualname__")));
    }
    return true;
  }

 private:
  // pybind11 allocates a missing value lazily while loading, so the pointer alone
  // says nothing; a value is registered once a constructor or a cast has set it.
  static bool constructed(py::handle src) {
    auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
    for (auto vh : py::detail::values_and_holders(inst))
      if (!vh.instance_registered()) return false;
    return true;
  }
};

}  // namespace talvikpy

// Declares, right after a bound type's definition, that it loads through CheckedCaster.
#define TALVIKPY_CHECKED_CLASS(...)                                                           \
  namespace pybind11::detail {                                                                \
  template <>                                                                                 \
  class type_caster<__VA_ARGS__> : public ::talvikpy::CheckedCaster<__VA_ARGS__> {};         \
  }

TALVIKPY_CHECKED_CLASS(talvikpy::Modeler)
TALVIKPY_CHECKED_CLASS(talvikpy::GMap)
TALVIKPY_CHECKED_CLASS(talvikpy::Handle)
TALVIKPY_CHECKED_CLASS(talvikpy::RawDartRef)
TALVIKPY_CHECKED_CLASS(talvik::Orbit)
TALVIKPY_CHECKED_CLASS(talvik::Islet)
