#pragma once

// Rule3D and its nodes as Python sees them. A node object never points into a
// rule's node list: it holds the rule and the node's index and looks the node
// up on every use, or it owns a node of its own (copies, free-standing nodes).
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>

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

// The Python object of node `index` of `rule`: while one lives, every reference
// to that node is that very object. It keeps the rule's Python object alive.
template <class Node>
struct NodeObject {
  py::object object;
};
template <class Node>
NodeObject<Node> nodeObject(std::shared_ptr<Rule> const& rule, std::uint32_t index);

template <class Node>
struct NodeAt {
  template <class R>
  auto& operator()(R& rule, std::uint32_t index) const {
    if constexpr (std::is_same_v<Node, LeftNode>)
      return rule.leftnode(index);
    else
      return rule.rightnode(index);
  }
};

// A node of a rule, or a node of its own that belongs to no rule.
template <class Node>
using NodeRef = ElementRef<std::shared_ptr<Rule>, Node, NodeAt<Node>>;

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
