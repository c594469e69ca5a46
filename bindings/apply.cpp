// Rule application from Python: GMap3D.apply (three ways of giving the hooks)
// and the module function applyRule with its orbit-id table.
#include <algorithm>
#include <iostream>

#include "orbit_types.hpp"
#include "registration.hpp"
#include "rules.hpp"

namespace talvikpy {

// Bitmask of an orbit's dimensions 0 to 3; other values are ignored.
std::uint32_t oid(talvik::Orbit const& orbit) {
  std::uint32_t mask = 0;
  for (int d : orbit)
    if (d >= 0 && d <= 3) mask |= 1u << d;
  return mask;
}

// Writes "<d d > -> oid=n" for the orbit of the given dimensions.
template <std::uint64_t... Dims>
void displayOID() {
  talvik::Orbit const orbit{static_cast<int>(Dims)...};
  std::cout << orbit << " -> oid=" << oid(orbit) << std::endl;
}

namespace {

using Hooks = talvik::AtomicInputHooks;
using RulePtr = std::shared_ptr<Rule>;

// The orbit types of fewer than two dimensions through the Orbit text writer, the others
// through displayOID.
void printOrbitIds() {
  forEachOrbitType([]<std::size_t S>() {
    withDimsOf<S>([]<std::uint64_t... Dims>() {
      if constexpr (sizeof...(Dims) < 2) {
        talvik::Orbit const orbit{static_cast<int>(Dims)...};
        std::cout << orbit << " -> oid=" << oid(orbit) << std::endl;
      } else {
        displayOID<Dims...>();
      }
    });
  });
}

// The engine, with the rule closed to changes for as long as it runs; the session holds
// the modeler and the rule for the contexts that expressions may keep.
void run(std::shared_ptr<Modeler> const& modeler, GMap& gmap, std::shared_ptr<Rule> const& rule,
         talvik::InputHooks const& hooks) {
  ApplyingRule const guard(*rule);
  ExpressionSession const session(rule, modeler);
  talvik::applyRule(*modeler, gmap, *rule, hooks);
}

void applyOn(GMap& gmap, std::shared_ptr<Rule> const& rule, talvik::InputHooks const& hooks) {
  // Held for the whole call: an expression cannot destroy the modeler under the engine.
  std::shared_ptr<Modeler> const modeler = gmap.modeler();
  if (!modeler) throw talvik::TalvikUnexistentDartException{};
  run(modeler, gmap, rule, hooks);
}

// A conversion with every implicit conversion allowed; a refused value raises
// the binding library's cast error (RuntimeError in Python).
template <class T>
T convert(py::handle value) {
  py::detail::make_caster<T> caster;
  if (!caster.load(value, true))
    throw py::cast_error(
        "Unable to cast Python instance to C++ type (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug "
        "mode for details)");
  return py::detail::cast_op<T>(std::move(caster));
}

// One column per hook node, filled from the dictionary by left-node name. A key
// naming a left node that is no hook is accepted and ignored; a hook that no key
// names keeps NULL_DART, which the engine refuses before it changes anything.
Hooks hooksFromDict(Rule const& rule, py::dict const& given) {
  std::vector<std::uint32_t> const hookNodes = rule.searchHooks();
  std::vector<std::uint32_t> columns(hookNodes.size(), talvik::NULL_DART);
  // A snapshot with references of its own: converting a value may run Python
  // code that changes the dictionary.
  auto items = py::reinterpret_steal<py::list>(PyDict_Items(given.ptr()));
  if (!items) throw py::error_already_set();
  for (py::handle item : items) {
    auto const name = convert<std::string>(item[py::int_(0)]);
    std::uint32_t const node = rule.findLeft(name);
    if (node == Rule::NONE) throw talvik::TalvikUnfoundLeftNodeExpcetion{};
    auto const dart = convert<std::uint32_t>(item[py::int_(1)]);
    auto const it = std::lower_bound(hookNodes.begin(), hookNodes.end(), node);
    if (it != hookNodes.end() && *it == node) columns[static_cast<std::size_t>(it - hookNodes.begin())] = dart;
  }
  return Hooks(std::move(columns));
}

}  // namespace

void bindGMapApply(GMapClass& cls) {
  cls.def(
         "apply", [](GMap& g, RulePtr const& rule, Hooks const& hooks) { applyOn(g, rule, hooks); }, py::arg("rule"),
         py::arg_v("hooks", Hooks{}, "[]"), "apply a rule to the gmap")
      .def(
          "apply",
          [](GMap& g, RulePtr const& rule, std::vector<std::uint32_t> hooks) {
            applyOn(g, rule, Hooks(std::move(hooks)));
          },
          py::arg("rule"), py::arg("hooks"), "apply a rule to the gmap")
      .def(
          "apply",
          [](GMap& g, RulePtr const& rule, py::dict const& hooks) { applyOn(g, rule, hooksFromDict(*rule, hooks)); },
          py::arg("rule"), py::arg("hooks") = py::dict(), "apply a rule to the gmap with hooks as a dictionary");
}

void bindApplyRuleFunction(py::module_& m) {
  m.def(
      "applyRule",
      [](std::shared_ptr<Modeler> const& modeler, GMap& gmap, RulePtr const& rule, Hooks const& hooks) {
        run(modeler, gmap, rule, hooks);
        printOrbitIds();
      },
      "");
}

}  // namespace talvikpy
