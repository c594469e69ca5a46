#pragma once

// Rule3D and its nodes as Python sees them. A node object never points into a
// rule's node list: it holds the rule and the node's index and looks the node
// up on every use, or it owns a node of its own (copies, free-standing nodes).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "expressions.hpp"

namespace talvikpy {

using LeftNode = Rule::LeftNode;
using RightNode = Rule::RightNode;
using RuleClass = py::class_<Rule, std::shared_ptr<Rule>>;

// While the engine applies a rule it holds references into its node lists and
// reads their arcs; an expression must not be able to change them under it.
// Nested applications of one rule are fine: they only read.
void beginApplying(Rule const& rule);
void endApplying(Rule const& rule);
// Throws std::runtime_error when the rule is being applied.
void ensureEditable(Rule const& rule);

class ApplyingRule {
 public:
  explicit ApplyingRule(Rule const& rule) : rule_(rule) { beginApplying(rule_); }
  ~ApplyingRule() { endApplying(rule_); }
  ApplyingRule(ApplyingRule const&) = delete;
  ApplyingRule& operator=(ApplyingRule const&) = delete;

 private:
  Rule const& rule_;
};

template <class Node>
class NodeRef;

// The Python object of node `index` of `rule`: while one lives, every reference
// to that node is that very object. It keeps the rule's Python object alive.
template <class Node>
struct NodeObject {
  py::object object;
};
template <class Node>
NodeObject<Node> nodeObject(std::shared_ptr<Rule> const& rule, std::uint32_t index);

template <class Node>
class NodeRef {
 public:
  NodeRef(NodeRef const&) = default;
  NodeRef(NodeRef&&) = default;
  NodeRef& operator=(NodeRef const&) = delete;
  NodeRef& operator=(NodeRef&&) = delete;

  // A node of its own, that belongs to no rule.
  static NodeRef owned(Node node) {
    NodeRef r;
    r.own_.emplace(std::move(node));
    return r;
  }
  // Node `index` of `rule`, resolved on every use.
  static NodeRef inRule(std::shared_ptr<Rule> rule, std::uint32_t index) {
    NodeRef r;
    r.rule_ = std::move(rule);
    r.index_ = index;
    return r;
  }

  Node const& get() const {
    if (own_) return *own_;
    if constexpr (std::is_same_v<Node, LeftNode>)
      return std::as_const(*rule_).leftnode(index_);
    else
      return std::as_const(*rule_).rightnode(index_);
  }

  // Explicit arc dim, nothing else; IndexError above the dimension.
  std::uint32_t arc(std::uint32_t dim) const {
    if (dim > Modeler::dimension) throw py::index_error("Index out of range");
    return get().arc(dim);
  }
  void setArc(std::uint32_t dim, std::uint32_t node) {
    if (dim > Modeler::dimension) throw py::index_error("Index out of range");
    if (own_) return own_->setArc(dim, node);
    ensureEditable(*rule_);
    if constexpr (std::is_same_v<Node, LeftNode>)
      rule_->leftnode(index_).setArc(dim, node);
    else
      rule_->rightnode(index_).setArc(dim, node);
  }

 private:
  NodeRef() = default;

  std::shared_ptr<Rule> rule_;
  std::uint32_t index_ = 0;
  std::optional<Node> own_;
};

using LeftNodeRef = NodeRef<LeftNode>;
using RightNodeRef = NodeRef<RightNode>;

}  // namespace talvikpy

namespace pybind11::detail {
template <class Node>
class type_caster<talvikpy::NodeRef<Node>> : public ::talvikpy::CheckedCaster<talvikpy::NodeRef<Node>> {};

// A node object already made: returned as it is, and named as its class in signatures.
template <class Node>
struct type_caster<talvikpy::NodeObject<Node>> {
  static constexpr auto name = make_caster<talvikpy::NodeRef<Node>>::name;
  static handle cast(talvikpy::NodeObject<Node> const& src, return_value_policy, handle) {
    return src.object.inc_ref();
  }
};
}  // namespace pybind11::detail
