// Rule3D: building a rule node by node, linking, compiling and querying it.
#include <unordered_map>

#include "identity_registry.hpp"
#include "registration.hpp"
#include "rules.hpp"

namespace talvikpy {
namespace {

using Multiplicity = talvik::RuleNodeMultiplicity;
using Hooks = talvik::AtomicInputHooks;
// Copied while each item is converted: a sequence may hand out objects that die
// right after (None in it fails the conversion like any argument that does not convert).
using Exprs = std::vector<Expression3D>;

// How many applications of each rule are running; touched only with the
// interpreter lock held, so no lock of its own.
std::unordered_map<Rule const*, std::uint64_t>& applying() {
  static std::unordered_map<Rule const*, std::uint64_t> running;
  return running;
}

// Maps a Python index to a left-node index. Only the low 32 bits are kept, so i = 4294967297 (2^32
// + 1) becomes 1 and passes whenever the rule has at least two left nodes.
std::uint32_t leftIndex(Rule const& rule, std::uint64_t i) {
  // The index's low 32 bits address the list, as node ids are 32-bit.
  auto const index = static_cast<std::uint32_t>(i);
  // The bound is leftsize(), so a rule with no left nodes rejects every index with IndexError.
  if (index >= rule.leftsize()) throw py::index_error("Index out of range");
  return index;
}

// Same as leftIndex, but checked against rightsize(); e.g. with three right nodes, 3 raises
// IndexError and 2 passes.
std::uint32_t rightIndex(Rule const& rule, std::uint64_t i) {
  auto const index = static_cast<std::uint32_t>(i);
  if (index >= rule.rightsize()) throw py::index_error("Index out of range");
  return index;
}

// The reference object of each node; the index tells the side in its top bits.
IdentityRegistry& nodeObjects() {
  // Allocated with new and never deleted, so the registry is not destroyed at program exit. One
  // registry serves both node sides of every rule; the key keeps them apart.
  static auto* registry = new IdentityRegistry;
  return *registry;
}

}  // namespace

// Returns the Python object for one node of one rule. The key pairs the rule's address with side
// << 32 | index: right node 3 gives 4294967299 and left node 3 gives 3, so the two sides never
// share a key. The lambda is how the registry makes the object for a key.
template <class Node>
NodeObject<Node> nodeObject(std::shared_ptr<Rule> const& rule, std::uint32_t index) {
  std::uint64_t const side = std::is_same_v<Node, RightNode> ? 1 : 0;
  return NodeObject<Node>{nodeObjects().get({rule.get(), side << 32 | index}, [&] {
    // The rule's own Python object; keep_alive_impl pins it to the node object, so the rule stays
    // alive while any node object taken from it exists.
    py::object parent = py::cast(rule);
    // The NodeRef refers to the rule by index rather than owning a node, so it always reads the
    // rule's current node. It is moved into the new Python object.
    py::object obj = py::cast(NodeRef<Node>::reference(rule, index), py::return_value_policy::move);
    py::detail::keep_alive_impl(obj, parent);
    return obj;
  })};
}

// Explicit instantiations let other files call nodeObject through the declaration in rules.hpp;
// only these two node kinds are defined.
template NodeObject<LeftNode> nodeObject<LeftNode>(std::shared_ptr<Rule> const&, std::uint32_t);
template NodeObject<RightNode> nodeObject<RightNode>(std::shared_ptr<Rule> const&, std::uint32_t);

// The count nests: two overlapping applications of one rule give 2, and the rule stays locked
// until both have ended.
void beginApplying(Rule const& rule) { ++applying()[&rule]; }

// Erasing at zero keeps the map holding only rules that are running, which is what ensureEditable
// tests with count(). An end with no matching begin finds no entry and does nothing.
void endApplying(Rule const& rule) {
  auto& running = applying();
  auto it = running.find(&rule);
  if (it != running.end() && --it->second == 0) running.erase(it);
}

void ensureEditable(Rule const& rule) {
  if (applying().count(&rule) != 0) throw std::runtime_error("Rule3D cannot be changed while it is being applied");
}

// Registers the class with no members; bindRule3D later looks it up by name through classOf and
// adds them.
void declareRule3D(py::module_& m) {
  RuleClass(m, "Rule3D",
            "A class representing a 3D transformation rule - defines how to transform topology and geometry in "
            "accordance with a specific modeling operation");
}

void bindRule3D(py::module_& m) {
  auto cls = classOf<RuleClass>(m, "Rule3D");
  // Both constructors return shared_ptr, matching the holder type of RuleClass. A copied rule has
  // a new address, so its nodes get node objects of their own rather than the source's.
  cls.def(py::init([](std::string name, std::string category) {
            return std::make_shared<Rule>(std::move(name), std::move(category));
          }),
          py::arg("name"), py::arg("category") = "", "Constructor for a rule")
      .def(py::init([](Rule const& rule) { return std::make_shared<Rule>(rule); }), py::arg("rule"),
           "copy constructor")
      .def("__repr__", &textOf<Rule>, "")
      .def("__str__", &textOf<Rule>, "")
      .def_property_readonly("name", &Rule::name, "returns the name of the rule (read-only)")
      .def_property_readonly("category", &Rule::category, "returns the module of the rule (read-only)")
      .def_property_readonly("isCompiled", &Rule::isCompiled, "returns true if the rule is compiled (read-only)")
      .def_property_readonly("createdRightNodesID", &Rule::createdRightNodesID,
                             "returns right node corresponding to created darts (read-only)")
      .def_property_readonly("keptRightNodesID", &Rule::keptRightNodesID,
                             "returns right node corresponding to kept darts (read-only)")
      .def_property_readonly("deletedLeftNodesID", &Rule::deletedLeftNodesID,
                             "returns left node corresponding to deleted darts (read-only)")
      .def_property_readonly("countHooks", &Rule::countHooks, "returns the number of hooks in the rule (read-only)")
      .def_property_readonly("hooks", &Rule::searchHooks, "returns the list of hooks in the rule (read-only)")
      .def_property_readonly("sizeCreated", &Rule::sizeCreated, "returns the size of the created darts (read-only)")
      .def_property_readonly("sizeKept", &Rule::sizeKept, "returns the size of the kept darts (read-only)")
      .def_property_readonly("sizeDeleted", &Rule::sizeDeleted, "returns the size of the deleted darts (read-only)")
      .def(
          "isCreated", [](Rule const& r, std::uint32_t i) { return r.isCreated(i); },
          "returns true if the rule is created (read-only)")
      .def(
          "isKept", [](Rule const& r, std::uint32_t i) { return r.isKept(i); },
          "returns true if the rule is kept (read-only)")
      .def(
          "isDeleted", [](Rule const& r, std::uint32_t i) { return r.isDeleted(i); },
          "returns true if the rule is deleted (read-only)")
      .def(
          "assoc", [](Rule const& r, std::uint32_t i) { return r.assoc(i); },
          "returns the association right node to left node of the rule (read-only)")
      .def(
          "leftnode",
          [](std::shared_ptr<Rule> const& r, std::uint64_t i) { return nodeObject<LeftNode>(r, leftIndex(*r, i)); },
          "returns the left node of the rule (read-only)")
      .def(
          "rightnode",
          [](std::shared_ptr<Rule> const& r, std::uint64_t i) { return nodeObject<RightNode>(r, rightIndex(*r, i)); },
          "returns the right node of the rule (read-only)")
      .def(
          "leftnode",
          [](std::shared_ptr<Rule> const& r, std::string const& name) {
            // An unknown name gives Rule::NONE, which becomes the library's not-found exception,
            // not an IndexError as an integer index would.
            std::uint32_t const i = r->findLeft(name);
            if (i == Rule::NONE) throw talvik::TalvikUnfoundLeftNodeExpcetion{};
            return nodeObject<LeftNode>(r, i);
          },
          "returns the left node of the rule (read-only)")
      .def(
          "rightnode",
          [](std::shared_ptr<Rule> const& r, std::string const& name) {
            std::uint32_t const i = r->findRight(name);
            if (i == Rule::NONE) throw talvik::TalvikUnfoundRightNodeExpcetion{};
            return nodeObject<RightNode>(r, i);
          },
          "returns the right node of the rule (read-only)")
      .def_property_readonly(
          "leftnodes",
          [](Rule const& r) {
            // Unlike leftnode(i), each entry owns a copy of its node and is tied to no rule.
            // Setting its arcs therefore leaves the rule unchanged and skips the edit check.
            std::vector<LeftNodeRef> out;
            out.reserve(r.leftnodes().size());
            for (auto const& n : r.leftnodes()) out.push_back(LeftNodeRef::copy(n));
            return out;
          },
          "returns the list of left nodes of the rule (read-only)")
      .def_property_readonly(
          "rightnodes",
          [](Rule const& r) {
            // Copies, as in leftnodes: changes made through these entries never reach the rule.
            std::vector<RightNodeRef> out;
            out.reserve(r.rightnodes().size());
            for (auto const& n : r.rightnodes()) out.push_back(RightNodeRef::copy(n));
            return out;
          },
          "returns the list of right nodes of the rule (read-only)")
      .def_property_readonly("leftsize", &Rule::leftsize, "returns the size of the left nodes (read-only)")
      .def_property_readonly("rightsize", &Rule::rightsize, "returns the size of the right nodes (read-only)")
      .def(
          "linkLeftNodes",
          [](Rule& r, std::uint32_t dim, LeftNodeRef const& a, LeftNodeRef const& b) {
            // Refused while the rule is being applied, before any link is made. The arguments may
            // be rule nodes or free-standing copies; the link uses the nodes that get() resolves
            // them to.
            ensureEditable(r);
            r.linkLeftNodes(dim, a.get(), b.get());
          },
          py::arg("dim"), py::arg("lid1"), py::arg("lid2"), "link two left nodes along dimension dim")
      .def(
          "linkLeftNodes",
          [](Rule& r, std::uint32_t dim, LeftNodeRef const& a) {
            // One-node form: links the node to itself along dim, under the same edit check.
            ensureEditable(r);
            r.linkLeftNodes(dim, a.get());
          },
          py::arg("dim"), py::arg("lid"), "make a loop on a left node along dimension dim")
      .def(
          "linkRightNodes",
          [](Rule& r, std::uint32_t dim, RightNodeRef const& a, RightNodeRef const& b) {
            // Right-side counterpart of linkLeftNodes, with the same edit check.
            ensureEditable(r);
            r.linkRightNodes(dim, a.get(), b.get());
          },
          py::arg("dim"), py::arg("rid1"), py::arg("rid2"), "link two right nodes along dimension dim")
      .def(
          "linkRightNodes",
          [](Rule& r, std::uint32_t dim, RightNodeRef const& a) {
            // Self-loop on a right node, with the same edit check.
            ensureEditable(r);
            r.linkRightNodes(dim, a.get());
          },
          py::arg("dim"), py::arg("rightnode"), "make a loop on a right node along dimension dim")
      .def(
          "match", [](Rule const& r, Hooks const& hooks) { return r.match(hooks); }, py::arg("hooks"),
          "returns the match of the rule with the given hooks")
      .def(
          "compile",
          [](Rule& r) {
            // The edit check applies only when the rule is not yet compiled, so calling compile on
            // a compiled rule is allowed even during an application.
            if (!r.isCompiled()) ensureEditable(r);
            r.compile();
          },
          "compiles the rule")
      .def(
          "make_leftnode",
          [](Rule& r, std::string name, std::vector<int> list, bool isHook, Multiplicity mult) {
            // Returns a copy of the new node, not a live reference; later edits to the rule's node
            // do not show in it.
            ensureEditable(r);
            return LeftNodeRef::copy(r.make_leftnode(std::move(name), std::move(list), isHook, mult));
          },
          py::arg("name"), py::arg("list"), py::arg("isHook") = false, py::arg("mult") = talvik::DEFAULT_MULTIPLICITY,
          "creates a left node")
      .def(
          "make_rightnode",
          [](Rule& r, std::string name, std::vector<int> orbit, Exprs const& exprs, Multiplicity mult) {
            ensureEditable(r);
            // Checked before the node is made: a failure leaves the rule as it was.
            if (r.isCompiled()) throw talvik::TalvikRuleAlreadyCompiled{};
            // The expressions are converted before make_rightnode runs, so if prepare_all_exprs
            // throws, no node is added.
            ExprTuple tuple;
            prepare_all_exprs(tuple, exprs);
            return RightNodeRef::copy(r.make_rightnode(std::move(name), std::move(orbit), std::move(tuple), mult));
          },
          py::arg("name"), py::arg("orbit"), py::arg_v("exprs", py::list(), "[]"),
          py::arg("mult") = talvik::DEFAULT_MULTIPLICITY, "creates a right node");
}

}  // namespace talvikpy
