// Module entry: attributes, the class objects, then every member in a fixed order.
#include "registration.hpp"
#include "version_guard.hpp"

using namespace talvikpy;

// pybind11 allocates a missing value lazily while loading, so the pointer alone
// says nothing; a value is registered once a constructor or a cast has set it.
void talvikpy::refuseUnconstructed(py::handle src) {
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  for (auto vh : py::detail::values_and_holders(inst)) {
    if (vh.instance_registered()) continue;
    py::handle cls = py::type::handle_of(src);
    throw py::type_error(py::str("{}.{}: No constructor defined!")
                             .format(cls.attr("__module__"), cls.attr("__qualname__")));
  }
}

static py::module_::module_def talvikpyModuleDef;
static void pybind11_init_talvikpy_bin(py::module_& m);

// The module's entry: what pybind11's module macro does, with the version guard
// written out so that the same rule can be tested on its own.
extern "C" PYBIND11_EXPORT PyObject* PyInit_talvikpy_bin() {
  const char* built = PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);
  const char* running = Py_GetVersion();
  if (!versionAccepted(built, running)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, "
                 "but the interpreter version is incompatible: %s.",
                 built, running);
    return nullptr;
  }
  PYBIND11_ENSURE_INTERNALS_READY
  auto m = py::module_::create_extension_module("talvikpy_bin", nullptr, &talvikpyModuleDef);
  try {
    pybind11_init_talvikpy_bin(m);
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}

static void pybind11_init_talvikpy_bin(py::module_& m) {
  m.attr("__doc__") = "Python bindings for Talvik library.";
  m.attr("__version__") = "0.6.0a";
  m.attr("__author__") = "Talvik developers";

  declareOrbit(m);
  declareIslet(m);
  declareInputHooks(m);
  declareRawDart3D(m);
  declareDart3D(m);
  declareGMapDart3DIterator(m);
  declareGMap3D(m);
  declareModeler3D(m);
  declareContext3D(m);
  declareRuleNodeMultiplicity(m);
  declareRuleNodeLeft3D(m);
  declareRuleNodeRight3D(m);
  declareRuleResult(m);
  declareUserEbd(m);
  declareExpression3D(m);
  declareRule3D(m);
  declareRowPattern3D(m);
  declareAllExpressions3D(m);
  declareGeometryCommon(m);

  bindGeometryCommon(m);
  bindOrbit(m);
  bindIslet(m);
  bindEbdClasses(m);
  bindInputHooks(m);
  bindRawDart3D(m);
  bindDart3D(m);
  bindGMapDart3DIterator(m);
  bindGMap3D(m);
  bindModeler3D(m);
  bindContext3D(m);
  bindRuleNodeMultiplicity(m);
  bindRuleNodeLeft3D(m);
  bindRuleNodeRight3D(m);
  bindRuleResult(m);
  bindUserEbd(m);
  bindExpression3D(m);
  bindExpr3DClasses(m);
  bindRule3D(m);
  bindRowPattern3D(m);
  bindAllExpressions3D(m);
  bindApplyRuleFunction(m);
  bindTraversalFunctions(m);
}
