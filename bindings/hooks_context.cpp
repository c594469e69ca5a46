// InputHooks (where a rule is applied) and Context3D (what an expression receives).
#include <stdexcept>
#include <utility>

#include "expressions.hpp"
#include "registration.hpp"

namespace talvikpy {
namespace {

using Hooks = talvik::AtomicInputHooks;
using HooksClass = py::class_<Hooks>;
using ContextClass = py::class_<Context3D>;

// "InputHooks<col=2;row0=1;row1=1>".
std::string hooksText(Hooks const& h) {
  std::ostringstream os;
  os << "InputHooks<col=" << h.sizeCol();
  // Each column adds ";row<i>=<rows>", so a hooks object with no column prints
  // "InputHooks<col=0>".
  for (std::uint64_t i = 0; i < h.sizeCol(); ++i) os << ";row" << i << '=' << h.sizeRow(i);
  os << '>';
  return os.str();
}

std::string contextText(Context3D const& c) {
  std::ostringstream os;
  // A context without a modeler prints "ExprContext<>" instead of failing.
  os << "ExprContext<" << (c.modeler ? c.modeler->name() : std::string()) << '>';
  return os.str();
}

GMap& contextGMap(Context3D const& c) {
  // The gmap, leftpattern, leftdart and rightdart properties all go through this check, so each of
  // them raises when the G-map is missing.
  if (!c.context.gmap) throw std::runtime_error("the G-map of this context is not available");
  return *c.context.gmap;
}

}  // namespace

void declareInputHooks(py::module_& m) {
  HooksClass(m, "InputHooks",
             "A class representing atomic input hooks for the Modeler3D - allows users to define where an "
             "operation should be applied in the model by specifying darts");
}

void declareContext3D(py::module_& m) {
  ContextClass(m, "Context3D",
               "A class representing the context in which 3D expressions are evaluated - contains information "
               "about the current state of the model and the gmap");
}

void bindInputHooks(py::module_& m) {
  auto cls = classOf<HooksClass>(m, "InputHooks");
  // pybind11 tries these in definition order: no argument, a list of Dart3D, then a list of
  // integer ids.
  cls.def(py::init<>(), "Constructor for a rule with no hook")
      .def(py::init([](std::vector<Handle> const& darts) {
             std::vector<std::uint32_t> ids;
             ids.reserve(darts.size());
             // The hooks keep only dart ids, so each handle is reduced to its id.
             for (auto const& d : darts) ids.push_back(d.id());
             return Hooks(std::move(ids));
           }),
           py::arg("darts"), "Constructor for a rule with a list of hooks")
      .def(py::init([](std::vector<std::uint32_t> ids) { return Hooks(std::move(ids)); }), py::arg("dartIDs"),
           "Constructor for a rule with a list of hooks")
      .def("__repr__", &hooksText)
      .def("__str__", &hooksText)
      .def(
          "__getitem__",
          [](Hooks const& h, std::pair<std::uint64_t, std::uint64_t> pair) { return h(pair.first, pair.second); },
          py::arg("pair"), "returns the dart at index col=pair.first and row=pair.second")
      .def("sizeCol", &Hooks::sizeCol, "returns the number of col in the hooks")
      .def("sizeRow", &Hooks::sizeRow, "returns the number of row in the hooks");
}

void bindContext3D(py::module_& m) {
  auto cls = classOf<ContextClass>(m, "Context3D");
  // The context owns its left darts and keeps its modeler and rule alive, so it stays
  // usable for as long as the script keeps it. G-maps are never released: the objects it
  // returns need not keep it alive.
  cls.def(py::init([](std::shared_ptr<Modeler> const& modeler, std::shared_ptr<Rule> const& rule, GMap& gmap,
                      std::vector<std::uint32_t> const& leftpattern, std::uint32_t rowid, std::uint32_t rnodeid,
                      std::uint32_t lid, std::uint32_t rid) {
            ExprContext c;
            // These raw pointers stay valid because Context3D receives the owning shared pointers
            // alongside them.
            c.modeler = modeler.get();
            c.rule = rule.get();
            c.gmap = &gmap;
            // This points at the converted argument, which lives only for this call. Context3D
            // copies the darts and keeps its own context's leftpattern null.
            c.leftpattern = &leftpattern;
            c.rowid = rowid;
            c.rnodeid = rnodeid;
            c.leftdart = lid;
            c.rightdart = rid;
            return Context3D(c, modeler, rule);
          }),
          py::arg("modeler"), py::arg("rule"), py::arg("gmap"), py::arg("leftpattern"), py::arg("rowid"),
          py::arg("rnodeid"), py::arg("lid"), py::arg("rid"))
      .def("__repr__", &contextText)
      .def("__str__", &contextText)
      .def_property_readonly("modeler",
                             [](Context3D const& c) {
                               // This is reached when the context was built without a modeler
                               // owner.
                               if (!c.modeler) throw std::runtime_error("the modeler of this context is not available");
                               return c.modeler;
                             })
      .def_property_readonly("gmap", &contextGMap, py::return_value_policy::reference)
      .def_property_readonly("rule",
                             [](Context3D const& c) {
                               if (!c.rule) throw std::runtime_error("the rule of this context is not available");
                               // The stored owner is const; the cast hands Python the same owner
                               // as a non-const Rule without copying it.
                               return std::const_pointer_cast<Rule>(c.rule);
                             })
      .def_property_readonly("rowid", [](Context3D const& c) { return c.context.rowid; })
      .def_property_readonly("rnodeid", [](Context3D const& c) { return c.context.rnodeid; })
      .def_property_readonly(
          "leftpattern",
          [](Context3D const& c) {
            // This reads the context's own copy of the darts. It raises without a G-map even when
            // that copy is empty.
            GMap& g = contextGMap(c);
            std::vector<Handle> darts;
            darts.reserve(c.leftpattern.size());
            // Each stored id is wrapped as a handle on the context's G-map, in the order the ids
            // are stored.
            for (std::uint32_t id : c.leftpattern) darts.emplace_back(g, id);
            return darts;
          },
          "returns the left pattern as a list of Dart3D")
      .def_property_readonly(
          "leftdart", [](Context3D const& c) { return Handle(contextGMap(c), c.context.leftdart); },
          "returns the left dart of the context")
      .def_property_readonly(
          "rightdart", [](Context3D const& c) { return Handle(contextGMap(c), c.context.rightdart); },
          "returns the right dart of the context");
}

}  // namespace talvikpy
