#pragma once

// The module is filled in two phases: every class object is created first, so
// that every signature can name every class, then the members are registered in
// a fixed order. Each family file provides its declare and bind functions.
#include "common.hpp"

namespace talvikpy {

void declareOrbit(py::module_& m);
void declareIslet(py::module_& m);
void declareInputHooks(py::module_& m);
void declareRawDart3D(py::module_& m);
void declareDart3D(py::module_& m);
void declareGMapDart3DIterator(py::module_& m);
void declareGMap3D(py::module_& m);
void declareModeler3D(py::module_& m);
void declareContext3D(py::module_& m);
void declareRuleNodeMultiplicity(py::module_& m);
void declareRuleNodeLeft3D(py::module_& m);
void declareRuleNodeRight3D(py::module_& m);
void declareRuleResult(py::module_& m);
void declareUserEbd(py::module_& m);
void declareExpression3D(py::module_& m);
void declareRule3D(py::module_& m);
void declareRowPattern3D(py::module_& m);
void declareAllExpressions3D(py::module_& m);
void declareGeometryCommon(py::module_& m);

void bindGeometryCommon(py::module_& m);
void bindOrbit(py::module_& m);
void bindIslet(py::module_& m);
void bindEbdClasses(py::module_& m);
void bindInputHooks(py::module_& m);
void bindRawDart3D(py::module_& m);
void bindDart3D(py::module_& m);
void bindGMapDart3DIterator(py::module_& m);
void bindGMap3D(py::module_& m);
void bindModeler3D(py::module_& m);
void bindContext3D(py::module_& m);
void bindRuleNodeMultiplicity(py::module_& m);
void bindRuleNodeLeft3D(py::module_& m);
void bindRuleNodeRight3D(py::module_& m);
void bindRuleResult(py::module_& m);
void bindUserEbd(py::module_& m);
void bindExpression3D(py::module_& m);
void bindExpr3DClasses(py::module_& m);
void bindRule3D(py::module_& m);
void bindRowPattern3D(py::module_& m);
void bindAllExpressions3D(py::module_& m);
void bindApplyRuleFunction(py::module_& m);
void bindTraversalFunctions(py::module_& m);

// Members that other families register inside a class's own order.
void bindRawDartEmbeddingMembers(RawDartClass& cls);  // the 16 ebd properties
void bindDartEmbeddingMembers(DartClass& cls);        // e, get, e, set, the 16 ebd properties
void bindGMapEmbeddingMembers(GMapClass& cls);        // e (2), the 16 ebd methods
void bindGMapApply(GMapClass& cls);                   // apply (3)

bool isRawDart3D(PyObject* obj);

// A RawDart3D object handed back as it is (the registry's own object, or `self`);
// its own type lets signatures name the class instead of "object".
class RawDartObject : public py::object {
 public:
  PYBIND11_OBJECT_DEFAULT(RawDartObject, py::object, isRawDart3D)
};

// The RawDart3D of record `index` of `g` in reference mode, keeping `parent` alive.
// While a record's RawDart3D lives, this returns that very object.
RawDartObject rawDartObject(GMap& g, std::uint32_t index, py::handle parent);

}  // namespace talvikpy

template <>
struct pybind11::detail::handle_type_name<talvikpy::RawDartObject> {
  static constexpr auto name = const_name("talvikpy_bin.RawDart3D");
};
