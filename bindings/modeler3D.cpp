// Module entry: attributes, the class objects, then every member in a fixed order.
#include "registration.hpp"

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

PYBIND11_MODULE(talvikpy_bin, m) {
  m.attr("__doc__") = "Python bindings for Talvik library.";
  m.attr("__version__") = "0.6.0a";
  m.attr("__author__") = "Hanna Talvikki";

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
  declareEbd(m);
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
  bindEbd(m);
  bindExpression3D(m);
  bindExpr3DClasses(m);
  bindRule3D(m);
  bindRowPattern3D(m);
  bindAllExpressions3D(m);
  bindApplyRuleFunction(m);
  bindTraversalFunctions(m);
}
