#pragma once

#include "detail/minmax_off.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "application.hpp"
#include "embedding.hpp"
#include "exceptions.hpp"
#include "gmap.hpp"
#include "output.hpp"

namespace talvik {

// ---------------------------------------------------------------------------
// RuleNodeMultiplicity: an ordered pair (min <= max).
// ---------------------------------------------------------------------------
class RuleNodeMultiplicity {
 public:
  // Stores the smaller value as the minimum and the larger as the maximum.
  constexpr RuleNodeMultiplicity(std::uint32_t a, std::uint32_t b)
      : min_(a < b ? a : b), max_(a < b ? b : a) {}
  constexpr std::uint32_t min() const { return min_; }
  constexpr std::uint32_t max() const { return max_; }
  friend constexpr bool operator==(RuleNodeMultiplicity const&, RuleNodeMultiplicity const&) = default;

  // "Multiplicity<min=..;max=..>".
  friend std::ostream& operator<<(std::ostream& os, RuleNodeMultiplicity const& m) {
    return os << "Multiplicity<min=" << m.min_ << ";max=" << m.max_ << '>';
  }

 private:
  std::uint32_t min_;
  std::uint32_t max_;
};

inline constexpr RuleNodeMultiplicity DEFAULT_MULTIPLICITY{1, 1};

namespace detail {
template <class T, std::size_t... K>
auto repeatTuple(std::index_sequence<K...>) -> ttuple<std::conditional_t<(K < NB_SLOTS), T, void>...>;
}  // namespace detail

// The 16 optional expression functions of a right node, in slot order.
template <class M>
using ExprFunction = std::function<typename M::value_type(ExprContext<M> const&)>;
template <class M>
using ExprTuple =
    decltype(detail::repeatTuple<std::optional<ExprFunction<M>>>(std::make_index_sequence<NB_SLOTS>{}));

// ---------------------------------------------------------------------------
// RuleNode: what left and right nodes share.
// ---------------------------------------------------------------------------
template <unsigned Dim>
class RuleNode {
 public:
  static constexpr unsigned NB_ARCS = Dim + 1;

  // A node with all explicit arcs unset.
  RuleNode(std::string name, std::uint32_t id, std::vector<int> orbit,
           RuleNodeMultiplicity mult = DEFAULT_MULTIPLICITY)
      : name_(std::move(name)), id_(id), orbit_(std::move(orbit)), multiplicity_(mult) {
    arcs_.fill(NULL_DART);
  }

  std::string const& name() const { return name_; }
  // The index of the node in its rule's list.
  std::uint32_t id() const { return id_; }
  // The implicit-arc labels, one per position of the hook's orbit.
  std::vector<int> const& orbit() const { return orbit_; }
  // The label at position p, -1 past the end of the list.
  int label(std::size_t p) const { return p < orbit_.size() ? orbit_[p] : -1; }
  RuleNodeMultiplicity multiplicity() const { return multiplicity_; }
  // The explicit arcs, entry i for dimension i (NULL_DART for none).
  std::array<std::uint32_t, NB_ARCS> const& arcs() const { return arcs_; }
  // Explicit arc dim; TalvikDimensionException above the dimension.
  std::uint32_t arc(std::uint32_t dim) const {
    if (dim >= NB_ARCS) throw TalvikDimensionException{};
    return arcs_[dim];
  }
  // Sets explicit arc dim only (no partner update); TalvikDimensionException above the dimension.
  void setArc(std::uint32_t dim, std::uint32_t node) {
    if (dim >= NB_ARCS) throw TalvikDimensionException{};
    arcs_[dim] = node;
  }

 protected:
  void writeOrbit(std::ostream& os) const {
    writeItems(os << ";orbit=", orbit_);
  }

 private:
  std::string name_;
  std::uint32_t id_;
  std::vector<int> orbit_;
  std::array<std::uint32_t, NB_ARCS> arcs_;
  RuleNodeMultiplicity multiplicity_;
};

template <class M>
class RuleNodeLeft : public RuleNode<M::dimension> {
 public:
  RuleNodeLeft(std::string name, std::uint32_t id, std::vector<int> orbit, bool hook = false,
               RuleNodeMultiplicity mult = DEFAULT_MULTIPLICITY)
      : RuleNode<M::dimension>(std::move(name), id, std::move(orbit), mult), hook_(hook) {}

  bool isHook() const { return hook_; }

  // "RuleNodeLeft<id=..[;hook];name=..;orbit=<l l >>".
  friend std::ostream& operator<<(std::ostream& os, RuleNodeLeft const& n) {
    os << "RuleNodeLeft<id=" << n.id();
    if (n.hook_) os << ";hook";
    os << ";name=" << n.name();
    n.writeOrbit(os);
    return os << '>';
  }

 private:
  bool hook_;
};

template <class M>
class RuleNodeRight : public RuleNode<M::dimension> {
 public:
  using Exprs = ExprTuple<M>;

  RuleNodeRight(std::string name, std::uint32_t id, std::vector<int> orbit, Exprs exprs = {},
                RuleNodeMultiplicity mult = DEFAULT_MULTIPLICITY)
      : RuleNode<M::dimension>(std::move(name), id, std::move(orbit), mult), exprs_(std::move(exprs)) {}

  // The 16 optional expression functions, in slot order.
  Exprs const& exprs() const { return exprs_; }
  // True when at least one slot holds a function.
  bool hasExprs() const {
    for (std::size_t k = 0; k < NB_SLOTS; ++k)
      if (exprs_.at(k)) return true;
    return false;
  }

  // "RuleNodeRight<id=..;name=..;exprs=16;orbit=<l l >>".
  friend std::ostream& operator<<(std::ostream& os, RuleNodeRight const& n) {
    os << "RuleNodeRight<id=" << n.id() << ";name=" << n.name() << ";exprs=" << Exprs::size;
    n.writeOrbit(os);
    return os << '>';
  }

 private:
  Exprs exprs_;
};

// ---------------------------------------------------------------------------
// IRule: left and right patterns, paired by name at compilation.
// Nodes lie by value in growable lists; callers that must survive growth hold
// the rule and an index (leftnode(i) / rightnode(i)), never a node address.
// ---------------------------------------------------------------------------
template <class M>
class IRule {
 public:
  using Modeler = M;
  using LeftNode = RuleNodeLeft<M>;
  using RightNode = RuleNodeRight<M>;
  using Exprs = ExprTuple<M>;
  static constexpr std::uint32_t NONE = NULL_DART;

  // A rule without nodes, not compiled.
  explicit IRule(std::string name, std::string category = "")
      : name_(std::move(name)), category_(std::move(category)) {}

  // Appends a left node; TalvikRuleAlreadyCompiled once compiled.
  LeftNode& make_leftnode(std::string name, std::vector<int> orbit, bool hook = false,
                          RuleNodeMultiplicity mult = DEFAULT_MULTIPLICITY) {
    if (compiled_) throw TalvikRuleAlreadyCompiled{};
    auto id = static_cast<std::uint32_t>(left_.size());
    return left_.emplace_back(std::move(name), id, std::move(orbit), hook, mult);
  }
  // Appends a right node; TalvikRuleAlreadyCompiled once compiled.
  RightNode& make_rightnode(std::string name, std::vector<int> orbit, Exprs exprs = {},
                            RuleNodeMultiplicity mult = DEFAULT_MULTIPLICITY) {
    if (compiled_) throw TalvikRuleAlreadyCompiled{};
    auto id = static_cast<std::uint32_t>(right_.size());
    return right_.emplace_back(std::move(name), id, std::move(orbit), std::move(exprs), mult);
  }

  // Links the left nodes at the ids of a and b along dim; their former partners become loops.
  void linkLeftNodes(std::uint32_t dim, LeftNode const& a, LeftNode const& b) {
    linkNodes<TalvikUnfoundLeftNodeExpcetion>(left_, dim, a.id(), b.id());
  }
  // Makes the left node at the id of a a loop along dim; its former partner becomes a loop.
  void linkLeftNodes(std::uint32_t dim, LeftNode const& a) {
    linkNodes<TalvikUnfoundLeftNodeExpcetion>(left_, dim, a.id(), a.id());
  }
  // Links the right nodes at the ids of a and b along dim; their former partners become loops.
  void linkRightNodes(std::uint32_t dim, RightNode const& a, RightNode const& b) {
    linkNodes<TalvikUnfoundRightNodeExpcetion>(right_, dim, a.id(), b.id());
  }
  // Makes the right node at the id of a a loop along dim; its former partner becomes a loop.
  void linkRightNodes(std::uint32_t dim, RightNode const& a) {
    linkNodes<TalvikUnfoundRightNodeExpcetion>(right_, dim, a.id(), a.id());
  }

  // Left node i; TalvikUnfoundLeftNodeExpcetion beyond the list.
  LeftNode& leftnode(std::uint64_t i) { return nodeAt<TalvikUnfoundLeftNodeExpcetion>(left_, i); }
  LeftNode const& leftnode(std::uint64_t i) const { return nodeAt<TalvikUnfoundLeftNodeExpcetion>(left_, i); }
  // Right node i; TalvikUnfoundRightNodeExpcetion beyond the list.
  RightNode& rightnode(std::uint64_t i) { return nodeAt<TalvikUnfoundRightNodeExpcetion>(right_, i); }
  RightNode const& rightnode(std::uint64_t i) const {
    return nodeAt<TalvikUnfoundRightNodeExpcetion>(right_, i);
  }
  // First left node named name; TalvikUnfoundLeftNodeExpcetion when none.
  LeftNode& leftnode(std::string const& name) {
    return left_[indexOfNamed<TalvikUnfoundLeftNodeExpcetion>(left_, name)];
  }
  LeftNode const& leftnode(std::string const& name) const {
    return left_[indexOfNamed<TalvikUnfoundLeftNodeExpcetion>(left_, name)];
  }
  // First right node named name; TalvikUnfoundRightNodeExpcetion when none.
  RightNode& rightnode(std::string const& name) {
    return right_[indexOfNamed<TalvikUnfoundRightNodeExpcetion>(right_, name)];
  }
  RightNode const& rightnode(std::string const& name) const {
    return right_[indexOfNamed<TalvikUnfoundRightNodeExpcetion>(right_, name)];
  }
  // Index of the first left node named name, NONE when there is none.
  std::uint32_t findLeft(std::string const& name) const { return findNamed(left_, name); }
  // Index of the first right node named name, NONE when there is none.
  std::uint32_t findRight(std::string const& name) const { return findNamed(right_, name); }

  // Pairs nodes by name (first same-named node of the other side) and closes the node lists.
  void compile() {
    if (compiled_) return;
    std::vector<std::int32_t> la(left_.size(), -1), ra(right_.size(), -1);
    for (auto const& r : right_) ra[r.id()] = static_cast<std::int32_t>(findNamed(left_, r.name()));
    for (auto const& l : left_) la[l.id()] = static_cast<std::int32_t>(findNamed(right_, l.name()));
    leftassoc_ = std::move(la);
    rightassoc_ = std::move(ra);
    compiled_ = true;
  }

  // True when the hooks have one column per hook node and every left multiplicity admits 1.
  bool match(InputHooks const& hooks) const {
    if (countHooks() != hooks.sizeCol()) return false;
    return std::all_of(left_.begin(), left_.end(), [](LeftNode const& n) {
      return n.multiplicity().min() <= 1 && n.multiplicity().max() >= 1;
    });
  }

  std::string const& name() const { return name_; }
  std::string const& category() const { return category_; }
  bool isCompiled() const { return compiled_; }
  std::uint64_t countHooks() const {
    auto const isHook = [](LeftNode const& n) { return n.isHook(); };
    return static_cast<std::uint64_t>(std::count_if(left_.begin(), left_.end(), isHook));
  }
  // Ids of the hook nodes, in left-node order.
  std::vector<std::uint32_t> searchHooks() const {
    std::vector<std::uint32_t> h;
    for (std::size_t i = 0; i < left_.size(); ++i)
      if (left_[i].isHook()) h.push_back(static_cast<std::uint32_t>(i));
    return h;
  }
  std::uint64_t leftsize() const { return left_.size(); }
  std::uint64_t rightsize() const { return right_.size(); }
  // Number of right nodes without a left partner (0 before compilation).
  std::uint64_t sizeCreated() const {
    return static_cast<std::uint64_t>(std::count(rightassoc_.begin(), rightassoc_.end(), -1));
  }
  // Number of right nodes with a left partner.
  std::uint64_t sizeKept() const { return rightassoc_.size() - sizeCreated(); }
  // Number of left nodes without a right partner (0 before compilation).
  std::uint64_t sizeDeleted() const {
    return static_cast<std::uint64_t>(std::count(leftassoc_.begin(), leftassoc_.end(), -1));
  }

  // The id lists and the role tests read a missing association entry (uncompiled
  // rule, index beyond the list) as -1, exactly as assoc() does.

  // Right node indices whose association is -1, ascending.
  std::vector<std::uint32_t> createdRightNodesID() const { return indicesWhere(right_.size(), rightassoc_, true); }
  // Right node indices with a left partner, ascending.
  std::vector<std::uint32_t> keptRightNodesID() const { return indicesWhere(right_.size(), rightassoc_, false); }
  // Left node indices whose association is -1, ascending.
  std::vector<std::uint32_t> deletedLeftNodesID() const { return indicesWhere(left_.size(), leftassoc_, true); }
  // Left partner of right node i, NONE for none or beyond the list.
  std::uint32_t assoc(std::uint64_t i) const { return static_cast<std::uint32_t>(entry(rightassoc_, i)); }
  // Right partner of left node i, NONE for none or beyond the list.
  std::uint32_t leftAssoc(std::uint64_t i) const { return static_cast<std::uint32_t>(entry(leftassoc_, i)); }
  bool isKept(std::uint64_t i) const { return entry(rightassoc_, i) != -1; }
  bool isCreated(std::uint64_t i) const { return entry(rightassoc_, i) == -1; }
  bool isDeleted(std::uint64_t i) const { return entry(leftassoc_, i) == -1; }

  std::vector<LeftNode> const& leftnodes() const { return left_; }
  std::vector<RightNode> const& rightnodes() const { return right_; }
  // The left-to-right association list (empty before compilation).
  std::vector<std::int32_t> const& leftassoc() const { return leftassoc_; }
  // The right-to-left association list (empty before compilation).
  std::vector<std::int32_t> const& rightassoc() const { return rightassoc_; }

  // "Rule<name=..;cat=..;compiled=0|1;hooks=..;leftsize=..;rightsize=..>".
  friend std::ostream& operator<<(std::ostream& os, IRule const& r) {
    return os << "Rule<name=" << r.name_ << ";cat=" << r.category_ << ";compiled=" << (r.compiled_ ? 1 : 0)
              << ";hooks=" << r.countHooks() << ";leftsize=" << r.leftsize() << ";rightsize=" << r.rightsize()
              << '>';
  }

 private:
  static std::int32_t entry(std::vector<std::int32_t> const& list, std::uint64_t i) {
    return i < list.size() ? list[i] : -1;
  }
  static std::vector<std::uint32_t> indicesWhere(std::size_t n, std::vector<std::int32_t> const& list,
                                                 bool unpaired) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i)
      if ((entry(list, i) == -1) == unpaired) out.push_back(static_cast<std::uint32_t>(i));
    return out;
  }
  template <class Node>
  static std::uint32_t findNamed(std::vector<Node> const& list, std::string const& name) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].name() == name) return static_cast<std::uint32_t>(i);
    return NONE;
  }
  template <class Missing, class Node>
  static std::size_t indexOfNamed(std::vector<Node> const& list, std::string const& name) {
    std::uint32_t i = findNamed(list, name);
    if (i == NONE) throw Missing{};
    return i;
  }
  template <class Missing, class List>
  static auto& nodeAt(List& list, std::uint64_t i) {
    if (i >= list.size()) throw Missing{};
    return list[i];
  }
  // Every index is checked before any arc changes: a node id or a former partner
  // that names no node of the list throws Missing and leaves the arcs as they were.
  template <class Missing, class Node>
  static void linkNodes(std::vector<Node>& list, std::uint32_t dim, std::uint32_t a, std::uint32_t b) {
    if (dim > M::dimension) throw TalvikDimensionException{};
    if (a >= list.size() || b >= list.size()) throw Missing{};
    std::uint32_t const pa = list[a].arc(dim), pb = list[b].arc(dim);
    if ((pa != NONE && pa >= list.size()) || (pb != NONE && pb >= list.size())) throw Missing{};
    if (pa != NONE) list[pa].setArc(dim, pa);
    if (pb != NONE) list[pb].setArc(dim, pb);
    list[a].setArc(dim, b);
    list[b].setArc(dim, a);
  }

  std::string name_;
  std::string category_;
  bool compiled_ = false;
  std::vector<LeftNode> left_;
  std::vector<RightNode> right_;
  std::vector<std::int32_t> leftassoc_;
  std::vector<std::int32_t> rightassoc_;
};

}  // namespace talvik

#include "detail/minmax_restore.hpp"
