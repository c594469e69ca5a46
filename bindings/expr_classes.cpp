// The 16 expression classes that fix the orbit of an Expression3D, one per
// orbit type; all come from one class template and one binder.
#include <cstdint>
#include <string>
#include <utility>

#include "expressions.hpp"
#include "orbit_types.hpp"
#include "registration.hpp"

namespace talvikpy {

extern const char Expr3DEbdDartName[] = "Expr3DEbdDart";
extern const char Expr3DEbd0Name[] = "Expr3DEbd0";
extern const char Expr3DEbd1Name[] = "Expr3DEbd1";
extern const char Expr3DEbd2Name[] = "Expr3DEbd2";
extern const char Expr3DEbd3Name[] = "Expr3DEbd3";
extern const char Expr3DEbd01Name[] = "Expr3DEbd01";
extern const char Expr3DEbd02Name[] = "Expr3DEbd02";
extern const char Expr3DEbd03Name[] = "Expr3DEbd03";
extern const char Expr3DEbd12Name[] = "Expr3DEbd12";
extern const char Expr3DEbd13Name[] = "Expr3DEbd13";
extern const char Expr3DEbd23Name[] = "Expr3DEbd23";
extern const char Expr3DEbd012Name[] = "Expr3DEbd012";
extern const char Expr3DEbd013Name[] = "Expr3DEbd013";
extern const char Expr3DEbd023Name[] = "Expr3DEbd023";
extern const char Expr3DEbd123Name[] = "Expr3DEbd123";
extern const char Expr3DEbd0123Name[] = "Expr3DEbd0123";

// The class-name constants by slot.
constexpr const char* exprClassNames[talvik::NB_SLOTS] = {
    Expr3DEbdDartName, Expr3DEbd0Name,  Expr3DEbd1Name,  Expr3DEbd01Name,  Expr3DEbd2Name,  Expr3DEbd02Name,
    Expr3DEbd12Name,   Expr3DEbd012Name, Expr3DEbd3Name,  Expr3DEbd03Name,  Expr3DEbd13Name, Expr3DEbd013Name,
    Expr3DEbd23Name,   Expr3DEbd023Name, Expr3DEbd123Name, Expr3DEbd0123Name};

// An Expression3D whose orbit is fixed by the class: Name is its Python class
// name, Dims its dimensions in ascending order.
template <const char* Name, std::uint64_t... Dims>
class Expr3DHelper : public Expression3D {
 public:
  static constexpr const char* className = Name;

  Expr3DHelper(std::string const& name, py::object fct)
      : Expression3D(name, talvik::Orbit{static_cast<int>(Dims)...}, std::move(fct)) {}
};

}  // namespace talvikpy

namespace pybind11::detail {
template <const char* Name, std::uint64_t... Dims>
class type_caster<talvikpy::Expr3DHelper<Name, Dims...>>
    : public ::talvikpy::CheckedCaster<talvikpy::Expr3DHelper<Name, Dims...>> {};
}  // namespace pybind11::detail

namespace talvikpy {

template <class Helper>
void bindExpr3D(py::module_& m) {
  py::class_<Helper, Expression3D>(m, Helper::className, "expression for a specific orbit.")
      // py::function only accepts objects that pass the interpreter's callable test.
      .def(py::init([](std::string const& name, py::function fct) { return Helper(name, std::move(fct)); }),
           py::arg("name"), py::arg("fct"), "creates an expression with an ebdname and a function")
      .def_property_readonly("name", &Helper::name, "returns the ebdname of the expression (read-only)")
      .def_property_readonly("orbit", &Helper::orbit, "returns the orbit of the expression (read-only)")
      .def_property_readonly(
          "fct", [](Helper const& e) { return e.fct(); }, "returns the function of the expression (read-only)")
      .def("__repr__", [](Helper const& e) { return textOf<Expression3D>(e); })
      .def("__str__", [](Helper const& e) { return textOf<Expression3D>(e); });
}

void bindExpr3DClasses(py::module_& m) {
  forEachOrbitType([&]<std::size_t S>() {
    withDimsOf<S>([&]<std::uint64_t... Dims>() { bindExpr3D<Expr3DHelper<exprClassNames[S], Dims...>>(m); });
  });
}

}  // namespace talvikpy
