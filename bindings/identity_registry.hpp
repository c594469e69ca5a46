#pragma once

// One Python object per (owner, index): while the object that stands for an
// element of an owner (a record of a G-map, a node of a rule) lives, every
// look-up of that element gives back that very object.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "common.hpp"

namespace talvikpy {

// Python code can run inside any look-up: making the new object or its weak
// reference may start a collection, whose callbacks and finalizers may look
// elements up themselves. So entries are weak references without callbacks (the
// registry never runs code of its own and is never changed behind a caller's
// back), no iterator into the table outlives a step that can run Python code, and
// what the table drops is released only once it is consistent again. Dead entries
// go when their element is registered anew, or in a sweep once the table has
// doubled since the last one. Instances are never destroyed: releasing Python
// objects after the interpreter is gone would crash at exit.
class IdentityRegistry {
 public:
  struct Key {
    void const* owner;
    std::uint64_t index;
    bool operator==(Key const&) const = default;
  };

  // The element's live object, or else the one `make` builds (it may run Python
  // code), now registered. Should a look-up made meanwhile have registered an
  // object that still lives, that one stays the element's object and is returned.
  template <class Make>
  py::object get(Key const& key, Make&& make) {
    if (py::object obj = live(key)) return obj;
    py::object obj = std::forward<Make>(make)();
    py::object ref = py::reinterpret_steal<py::object>(PyWeakref_NewRef(obj.ptr(), nullptr));
    if (!ref) throw py::error_already_set();
    if (py::object other = live(key)) return other;
    store(key, std::move(ref));
    return obj;
  }

  // The element's object while it lives, else a null object. Runs no Python code.
  py::object live(Key const& key) const;

 private:
  struct KeyHash {
    std::size_t operator()(Key const& k) const noexcept {
      return std::hash<void const*>{}(k.owner) * 31u + std::hash<std::uint64_t>{}(k.index);
    }
  };

  void store(Key const& key, py::object ref);

  std::unordered_map<Key, py::object, KeyHash> entries_;  // weak references
  std::size_t sweepAt_ = 64;
};

}  // namespace talvikpy
