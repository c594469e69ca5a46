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
#include <utility>
#include <vector>

#include "talvik/talvik.hpp"

namespace py = pybind11;

// A dictionary is one counted reference: its embedding slots take one pointer each. Declared
// before anything instantiates a slot of dictionaries.
template <>
struct talvik::CountedValue<py::dict> {
  static constexpr bool enabled = true;
  static std::uintptr_t release(py::dict&& v) noexcept { return reinterpret_cast<std::uintptr_t>(v.release().ptr()); }
  static py::dict borrow(std::uintptr_t p) { return py::reinterpret_borrow<py::dict>(reinterpret_cast<PyObject*>(p)); }
  static void addRefs(std::uintptr_t p, std::size_t n) noexcept {
    auto* o = reinterpret_cast<PyObject*>(p);
#if defined(Py_GIL_DISABLED) || defined(Py_REF_DEBUG)  // counts kept per thread, or a total to keep
    for (std::size_t i = 0; i < n; ++i) Py_INCREF(o);
#else
    Py_SET_REFCNT(o, Py_REFCNT(o) + static_cast<Py_ssize_t>(n));  // the n references at once
#endif
  }
  static void dropRef(std::uintptr_t p) noexcept { Py_DECREF(reinterpret_cast<PyObject*>(p)); }
};

namespace talvikpy {

using Modeler = talvik::Modeler3D<py::dict>;
using GMap = Modeler::GMap;
using Dart = GMap::Dart;
using Handle = Modeler::Handle;
using EbdRecord = Modeler::EbdRecord;
static_assert(sizeof(EbdRecord) == 16 * sizeof(PyObject*), "a dart's record is 16 pointers");

// An element of an owner's growable list as Python sees it: either the owner and
// the element's index, looked up on every use so that it can never point into
// storage the list gave up, or a detached copy of its own. `At` finds element
// `index` of an owner, const or not.
template <class Owner, class Value, class At>
class ElementRef {
 public:
  static ElementRef reference(Owner owner, std::uint32_t index) { return ElementRef(std::move(owner), index, {}); }
  // A copy has no index; it may keep its owner, for members that still address the owner's list.
  static ElementRef copy(Value value, Owner owner = {}) { return ElementRef(std::move(owner), 0, std::move(value)); }

  Value& get() { return copy_ ? *copy_ : At{}(*owner_, index_); }
  Value const& get() const { return copy_ ? *copy_ : At{}(std::as_const(*owner_), index_); }
  bool isCopy() const { return copy_.has_value(); }
  Owner const& owner() const { return owner_; }

 private:
  ElementRef(Owner owner, std::uint32_t index, std::optional<Value> copy)
      : owner_(std::move(owner)), index_(index), copy_(std::move(copy)) {}

  Owner owner_;
  std::uint32_t index_;
  std::optional<Value> copy_;
};

struct RecordAt {
  template <class G>
  auto& operator()(G& gmap, std::uint32_t index) const {
    return gmap.dart(index);
  }
};

// A dart record seen from Python: a record of a G-map, or in copy mode a detached
// record that keeps its G-map.
using RawDartRef = ElementRef<GMap*, Dart, RecordAt>;

// Dart ids returned to Python as a set of ints, built straight from the list (repeats
// collapse in the set) without an intermediate std::set.
struct IdSet {
  std::vector<std::uint32_t> ids;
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
void refuseUnconstructed(py::handle src);

template <class T>
class CheckedCaster : public py::detail::type_caster_base<T> {
  using Base = py::detail::type_caster_base<T>;

 public:
  bool load(py::handle src, bool convert) {
    // The module registers no implicit conversion and no module-local class, so
    // only instances of the class itself can load; testing that first keeps a
    // failing overload cheap (pybind11 would look for foreign classes by name).
    if (!this->typeinfo || !PyObject_TypeCheck(src.ptr(), this->typeinfo->type)) return false;
    if (!Base::load(src, convert)) return false;
    refuseUnconstructed(src);
    return true;
  }
};

// The same for parameters and `self` taken through a shared owner.
template <class T>
class CheckedHolderCaster : public py::detail::copyable_holder_caster<T, std::shared_ptr<T>> {
  using Base = py::detail::copyable_holder_caster<T, std::shared_ptr<T>>;

 public:
  bool load(py::handle src, bool convert) {
    if (src.is_none() || !py::isinstance<T>(src)) return false;
    refuseUnconstructed(src);
    return Base::load(src, convert);
  }
};

}  // namespace talvikpy

// Declares, right after a bound type's definition, that it loads through CheckedCaster.
#define TALVIKPY_CHECKED_CLASS(...)                                                           \
  namespace pybind11::detail {                                                                \
  template <>                                                                                 \
  class type_caster<__VA_ARGS__> : public ::talvikpy::CheckedCaster<__VA_ARGS__> {};         \
  }

#define TALVIKPY_CHECKED_HOLDER(...)                                                          \
  namespace pybind11::detail {                                                                \
  template <>                                                                                 \
  class type_caster<std::shared_ptr<__VA_ARGS__>>                                             \
      : public ::talvikpy::CheckedHolderCaster<__VA_ARGS__> {};                               \
  }

namespace pybind11::detail {
template <>
struct type_caster<talvikpy::IdSet> {
  PYBIND11_TYPE_CASTER(talvikpy::IdSet, const_name("set[int]"));
  bool load(handle, bool) { return false; }  // only ever returned
  static handle cast(talvikpy::IdSet const& src, return_value_policy, handle) {
    set out;
    for (std::uint32_t id : src.ids) out.add(int_(id));
    return out.release();
  }
};
}  // namespace pybind11::detail

TALVIKPY_CHECKED_CLASS(talvikpy::Modeler)
TALVIKPY_CHECKED_CLASS(talvikpy::GMap)
TALVIKPY_CHECKED_CLASS(talvikpy::Handle)
TALVIKPY_CHECKED_CLASS(talvikpy::RawDartRef)
TALVIKPY_CHECKED_CLASS(talvik::Orbit)
TALVIKPY_CHECKED_CLASS(talvik::Islet)
TALVIKPY_CHECKED_CLASS(talvik::AtomicInputHooks)
TALVIKPY_CHECKED_CLASS(talvik::RuleNodeMultiplicity)
TALVIKPY_CHECKED_CLASS(talvik::RuleResult)
TALVIKPY_CHECKED_CLASS(talvik::RowPattern<talvikpy::Modeler>)
TALVIKPY_CHECKED_CLASS(talvik::IRule<talvikpy::Modeler>)
TALVIKPY_CHECKED_CLASS(talvik::ExprTuple<talvikpy::Modeler>)
TALVIKPY_CHECKED_HOLDER(talvikpy::Modeler)
TALVIKPY_CHECKED_HOLDER(talvik::IRule<talvikpy::Modeler>)

namespace pybind11::detail {
template <int... Dims>
class type_caster<talvik::ebd<pybind11::dict, Dims...>>
    : public ::talvikpy::CheckedCaster<talvik::ebd<pybind11::dict, Dims...>> {};
}  // namespace pybind11::detail
