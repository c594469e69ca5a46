// RuleNodeMultiplicity, RuleNodeLeft3D and RuleNodeRight3D.
#include "registration.hpp"
#include "rules.hpp"

namespace talvikpy {
namespace {

using Multiplicity = talvik::RuleNodeMultiplicity;
using MultiplicityClass = py::class_<Multiplicity>;
using LeftClass = py::class_<LeftNodeRef>;
using RightClass = py::class_<RightNodeRef>;

// Prints the node the reference resolves to, whether it lives in a rule or is a free-standing
// copy.
template <class Ref>
std::string nodeText(Ref const& ref) {
  return textOf(ref.get());
}

// Explicit arc dim, nothing else; IndexError above the dimension.
template <class Ref>
std::uint32_t arc(Ref const& ref, std::uint32_t dim) {
  // dim may equal Modeler::dimension. With a dimension of 3, dims 0 to 3 are read and 4 raises
  // IndexError.
  if (dim > Modeler::dimension) throw py::index_error("Index out of range");
  return ref.get().arc(dim);
}

template <class Ref>
void setArc(Ref& ref, std::uint32_t dim, std::uint32_t node) {
  if (dim > Modeler::dimension) throw py::index_error("Index out of range");
  // Only a reference into a rule is checked against its owner; a copy owns its node, so writing
  // its arcs is never refused.
  if (!ref.isCopy()) ensureEditable(*ref.owner());
  // The write goes to the rule's current node, looked up by index, or to the copy's own node.
  ref.get().setArc(dim, node);
}

// The members both node classes share, in their registration order.
template <class Class>
void bindNodeCommon(Class& cls) {
  using Ref = typename Class::type;
  // name and id are read through get() on each access, so a rule node always reports its current
  // values.
  cls.def_property_readonly(
         "name", [](Ref const& r) { return r.get().name(); }, "returns the name of the rule node (read-only)")
      .def_property_readonly(
          "id", [](Ref const& r) { return r.get().id(); }, "returns the id of the rule node (read-only)");
}

template <class Class>
void bindNodeArcs(Class& cls) {
  using Ref = typename Class::type;
  // node[dim] reads an arc and node[dim] = id writes one, both with the bounds check of
  // arc/setArc. int(node) gives the id; ids below 2^31 keep their value.
  cls.def("__getitem__", &arc<Ref>, py::arg("dim"), "returns the value of the rule node for a given name")
      .def("__setitem__", &setArc<Ref>, py::arg("dim"), py::arg("rulenodeID"),
           "sets the value of the rule node for a given name")
      .def(
          "__int__", [](Ref const& r) { return static_cast<std::int32_t>(r.get().id()); },
          "returns the id of the rule node as an integer");
}

template <class Class>
void bindNodeMultiplicity(Class& cls) {
  using Ref = typename Class::type;
  // Read on each access, like name and id, through the resolved node.
  cls.def_property_readonly(
      "multiplicity", [](Ref const& r) { return r.get().multiplicity(); },
      "returns the multiplicity of the rule node (read-only)");
}

}  // namespace

// Each declare function only creates the class; the matching bind function finds it by name
// through classOf and adds members.
void declareRuleNodeMultiplicity(py::module_& m) {
  MultiplicityClass(m, "RuleNodeMultiplicity",
                    "A class representing the multiplicity of a rule node in the context of 3D modeling");
}

void declareRuleNodeLeft3D(py::module_& m) {
  LeftClass(m, "RuleNodeLeft3D",
            "A class representing the left-hand side of a rule node in the context of 3D modeling");
}

void declareRuleNodeRight3D(py::module_& m) {
  RightClass(m, "RuleNodeRight3D",
             "A class representing the right-hand side of a rule node in the context of 3D modeling");
}

void bindRuleNodeMultiplicity(py::module_& m) {
  auto cls = classOf<MultiplicityClass>(m, "RuleNodeMultiplicity");
  // min and max are passed to the constructor in that order; equality and inequality compare two
  // multiplicities through their own operators.
  cls.def(py::init<std::uint32_t, std::uint32_t>(), py::arg("min"), py::arg("max"), "Multiplicity of a rule node")
      .def("__repr__", &textOf<Multiplicity>, "")
      .def("__str__", &textOf<Multiplicity>, "")
      .def(
          "__eq__", [](Multiplicity const& a, Multiplicity const& b) { return a == b; },
          "compare two multiplicity for equality")
      .def(
          "__ne__", [](Multiplicity const& a, Multiplicity const& b) { return a != b; },
          "compare two multiplicity for inequality")
      .def("min", &Multiplicity::min, "returns the minimum")
      .def("max", &Multiplicity::max, "returns the maximum");
}

void bindRuleNodeLeft3D(py::module_& m) {
  auto cls = classOf<LeftClass>(m, "RuleNodeLeft3D");
  // Builds a free-standing left node that belongs to no rule; copy makes the reference own it, so
  // its arcs can be set freely. rid is passed straight to LeftNode.
  cls.def(py::init([](std::string name, std::uint32_t rid, std::vector<int> list, bool isHook, Multiplicity mult) {
            return LeftNodeRef::copy(LeftNode(std::move(name), rid, std::move(list), isHook, mult));
          }),
          py::arg("name"), py::arg("rid"), py::arg("list"), py::arg("isHook") = false,
          py::arg("mult") = talvik::DEFAULT_MULTIPLICITY, "Rule node left for 3D")
      .def("__repr__", &nodeText<LeftNodeRef>, "")
      .def("__str__", &nodeText<LeftNodeRef>, "");
  // The binding calls fix the member order: common members, then isHook, then multiplicity, then
  // arcs.
  bindNodeCommon(cls);
  cls.def_property_readonly(
      "isHook", [](LeftNodeRef const& r) { return r.get().isHook(); },
      "returns true if the rule node is a hook (read-only)");
  bindNodeMultiplicity(cls);
  bindNodeArcs(cls);
}

void bindRuleNodeRight3D(py::module_& m) {
  auto cls = classOf<RightClass>(m, "RuleNodeRight3D");
  // No constructor is bound here; right nodes come from Rule3D's make_rightnode, rightnode and
  // rightnodes.
  cls.def("__repr__", &nodeText<RightNodeRef>, "").def("__str__", &nodeText<RightNodeRef>, "");
  // Same member order as RuleNodeLeft3D, but without isHook.
  bindNodeCommon(cls);
  bindNodeMultiplicity(cls);
  bindNodeArcs(cls);
}

}  // namespace talvikpy
