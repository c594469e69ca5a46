#include "identity_registry.hpp"

#include <algorithm>
#include <vector>

namespace talvikpy {

namespace {

// The object a weak reference names, or null once it is dying or dead.
py::object referent(py::handle ref) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* obj = nullptr;
  if (PyWeakref_GetRef(ref.ptr(), &obj) < 0) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(obj);
#else
  PyObject* obj = PyWeakref_GetObject(ref.ptr());  // borrowed
  // An object being deallocated still answers its weak references until they
  // are cleared; taking a reference to it then would bring it back from the dead.
  if (!obj || obj == Py_None || Py_REFCNT(obj) == 0) return {};
  return py::reinterpret_borrow<py::object>(obj);
#endif
}

}  // namespace

py::object IdentityRegistry::live(Key const& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  return referent(it->second);
}

void IdentityRegistry::store(Key const& key, py::object ref) {
  // Declared first so that they are released last, once the table is consistent.
  py::object replaced;
  std::vector<py::object> swept;
  replaced = std::exchange(entries_[key], std::move(ref));
  if (entries_.size() < sweepAt_) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (referent(it->second)) {
      ++it;
    } else {
      swept.push_back(std::move(it->second));
      it = entries_.erase(it);
    }
  }
  sweepAt_ = std::max<std::size_t>(64, 2 * entries_.size());
}

}  // namespace talvikpy
