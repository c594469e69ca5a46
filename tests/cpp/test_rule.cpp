/*
 * Tests the rule type over plain shared maps, from multiplicity bounds and node building through
 * compilation to the helpers used when a rule is applied. Nodes are added to the left and right
 * lists, and compile pairs them by name into the leftassoc and rightassoc vectors, from which the
 * kept, created and deleted queries are answered. After compile, adding nodes throws. Throughout
 * these tests, 0xFFFFFFFF is the answer for an absent association, an unlinked arc, a missing hook
 * and an unfilled result cell.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.hpp"

namespace talvik::test {
namespace {

using Rule = IRule<Modeler>;

// Renders any value through its operator<< so that the text forms can be compared as whole
// strings.
template <class T>
std::string text(T const& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// The bounds may be given in either order: (5, 2) is kept as min 2 and max 5, and it compares
// equal to (2, 5). The default multiplicity is 1 to 1.
TEST(Multiplicity, OrdersItsBoundsAndCompares) {
  RuleNodeMultiplicity m(5, 2);
  EXPECT_EQ(m.min(), 2u);
  EXPECT_EQ(m.max(), 5u);
  EXPECT_EQ(m, RuleNodeMultiplicity(2, 5));
  EXPECT_NE(m, DEFAULT_MULTIPLICITY);
  EXPECT_EQ(DEFAULT_MULTIPLICITY.min(), 1u);
  EXPECT_EQ(DEFAULT_MULTIPLICITY.max(), 1u);
  EXPECT_EQ(text(m), "Multiplicity<min=2;max=5>");
}

// A rule built from a name alone has an empty category, and assoc answers 0xFFFFFFFF for any
// index.
TEST(Rule, NewRuleAnswersEveryQueryEmpty) {
  Rule r("r");
  EXPECT_FALSE(r.isCompiled());
  EXPECT_EQ(r.countHooks(), 0u);
  EXPECT_EQ(r.leftsize(), 0u);
  EXPECT_EQ(r.rightsize(), 0u);
  EXPECT_EQ(r.sizeCreated() + r.sizeKept() + r.sizeDeleted(), 0u);
  EXPECT_TRUE(r.searchHooks().empty());
  EXPECT_EQ(r.assoc(0), 0xFFFFFFFFu);
  EXPECT_EQ(text(r), "Rule<name=r;cat=;compiled=0;hooks=0;leftsize=0;rightsize=0>");
}

TEST(Rule, CompilePairsByNameAndFillsEveryQuery) {
  Rule r("r", "cat");
  r.make_leftnode("a", {0, 1}, true);
  r.make_leftnode("b", {});
  r.make_rightnode("a", {});
  r.make_rightnode("c", {});
  EXPECT_EQ(r.sizeCreated() + r.sizeKept() + r.sizeDeleted(), 0u);  // not compiled yet
  // Before compilation a missing association entry reads as -1, as assoc does.
  EXPECT_EQ(r.createdRightNodesID(), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(r.keptRightNodesID().empty());
  // With no associations yet, left node 0 reads as deleted and right node 0 reads as created, and
  // neither reads as kept.
  EXPECT_TRUE(r.isCreated(0));
  EXPECT_FALSE(r.isKept(0));
  EXPECT_TRUE(r.isDeleted(0));
  // Left "a" and right "a" share index 0, so they pair; left "b" and right "c" have no partner and
  // read as -1. The result is one kept node, one created node and one deleted node, and
  // searchHooks lists only left node 0, which was made as a hook.
  r.compile();
  EXPECT_EQ(r.rightassoc(), (std::vector<std::int32_t>{0, -1}));
  EXPECT_EQ(r.leftassoc(), (std::vector<std::int32_t>{0, -1}));
  EXPECT_EQ(r.keptRightNodesID(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(r.createdRightNodesID(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(r.deletedLeftNodesID(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(r.sizeKept(), 1u);
  EXPECT_EQ(r.sizeCreated(), 1u);
  EXPECT_EQ(r.sizeDeleted(), 1u);
  EXPECT_EQ(r.assoc(1), 0xFFFFFFFFu);
  EXPECT_EQ(r.assoc(7), 0xFFFFFFFFu);
  EXPECT_TRUE(r.isKept(0));
  EXPECT_TRUE(r.isCreated(1));
  EXPECT_TRUE(r.isDeleted(1));
  // An index past both lists, such as 99, reads as created and deleted but never as kept.
  EXPECT_FALSE(r.isKept(99));
  EXPECT_TRUE(r.isCreated(99));
  EXPECT_TRUE(r.isDeleted(99));
  EXPECT_EQ(r.searchHooks(), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(text(r), "Rule<name=r;cat=cat;compiled=1;hooks=1;leftsize=2;rightsize=2>");

  // A compiled rule refuses new nodes and leaves both lists at their size, and compiling it again
  // gives the same associations.
  EXPECT_THROW(r.make_leftnode("z", {}), TalvikRuleAlreadyCompiled);
  EXPECT_THROW(r.make_rightnode("z", {}), TalvikRuleAlreadyCompiled);
  EXPECT_EQ(r.leftsize(), 2u);
  EXPECT_EQ(r.rightsize(), 2u);
  r.compile();
  EXPECT_EQ(r.rightassoc(), (std::vector<std::int32_t>{0, -1}));

  // The copy owns its nodes, so setting an arc on the copy leaves the original's arc unlinked.
  Rule copy(r);
  EXPECT_TRUE(copy.isCompiled());
  EXPECT_EQ(copy.leftassoc(), r.leftassoc());
  copy.leftnode(0).setArc(0, 1);
  EXPECT_EQ(r.leftnode(0).arc(0), 0xFFFFFFFFu);
}

// Both right "x" nodes pair with left 0, the first "x", and the second left "x" pairs with right
// 0. The empty names pair with each other at index 2.
TEST(Rule, RepeatedAndEmptyNamesPairWithTheFirstOfTheirName) {
  Rule r("r");
  r.make_leftnode("x", {});
  r.make_leftnode("x", {});
  r.make_leftnode("", {});
  r.make_rightnode("x", {});
  r.make_rightnode("x", {});
  r.make_rightnode("", {});
  r.compile();
  EXPECT_EQ(r.rightassoc(), (std::vector<std::int32_t>{0, 0, 2}));
  EXPECT_EQ(r.leftassoc(), (std::vector<std::int32_t>{0, 0, 2}));
}

// A lookup by name returns the first node with that name. An index past the list throws, and so
// does one wider than 32 bits.
TEST(Rule, LookupsByIndexAndNameAreChecked) {
  Rule r("r");
  r.make_leftnode("a", {});
  r.make_leftnode("a", {1});
  r.make_rightnode("b", {});
  EXPECT_EQ(r.leftnode("a").id(), 0u);
  EXPECT_EQ(r.rightnode("b").id(), 0u);
  EXPECT_EQ(r.leftnode(1).orbit(), (std::vector<int>{1}));
  EXPECT_THROW(r.leftnode("zz"), TalvikUnfoundLeftNodeExpcetion);
  EXPECT_THROW(r.rightnode("zz"), TalvikUnfoundRightNodeExpcetion);
  EXPECT_THROW(r.leftnode(2), TalvikUnfoundLeftNodeExpcetion);
  EXPECT_THROW(r.rightnode(1), TalvikUnfoundRightNodeExpcetion);
  EXPECT_THROW(r.leftnode(0xFFFFFFFFFFull), TalvikUnfoundLeftNodeExpcetion);
}

// Linking a to c unlinks b, whose arc 0 falls back to itself (1), while a and c point at each
// other. The node that make_leftnode returned is a copy and keeps its unlinked arc.
TEST(Rule, LinkingFreesFormerPartners) {
  Rule r("r");
  auto a = r.make_leftnode("a", {});
  auto b = r.make_leftnode("b", {});
  auto c = r.make_leftnode("c", {});
  r.linkLeftNodes(0, a, b);
  r.linkLeftNodes(0, a, c);
  EXPECT_EQ(r.leftnode(1).arc(0), 1u);
  EXPECT_EQ(r.leftnode(0).arc(0), 2u);
  EXPECT_EQ(r.leftnode(2).arc(0), 0u);
  EXPECT_EQ(a.arc(0), 0xFFFFFFFFu);  // the copy is unchanged

  // The one-node form links a to itself on dimension 1, and b, its former partner, then loops to
  // itself.
  r.linkLeftNodes(1, a, b);
  r.linkLeftNodes(1, a);
  EXPECT_EQ(r.leftnode(0).arc(1), 0u);
  EXPECT_EQ(r.leftnode(1).arc(1), 1u);
  r.linkLeftNodes(2, r.leftnode(0), r.leftnode(0));  // references into the list itself
  EXPECT_EQ(r.leftnode(0).arc(2), 0u);
}

// Dimension 3 is accepted and 4 is refused. Nodes whose id is not in the rule, and a partner arc
// naming no node (42), make the link throw. In each case x's arcs still equal the copy taken
// before, and y keeps 42.
TEST(Rule, LinkingRefusesBadDimensionsAndNodesWithoutChange) {
  Rule r("r");
  auto x = r.make_rightnode("x", {});
  auto y = r.make_rightnode("y", {});
  r.linkRightNodes(3, x, y);
  auto const before = r.rightnode(0).arcs();
  EXPECT_THROW(r.linkRightNodes(4, x, y), TalvikDimensionException);
  EXPECT_THROW(r.linkRightNodes(4, x), TalvikDimensionException);
  RuleNodeRight<Modeler> stray("s", 9, {});
  EXPECT_THROW(r.linkRightNodes(0, x, stray), TalvikUnfoundRightNodeExpcetion);
  RuleNodeLeft<Modeler> strayLeft("s", 5, {});
  EXPECT_THROW(r.linkLeftNodes(0, strayLeft), TalvikUnfoundLeftNodeExpcetion);
  r.rightnode(1).setArc(0, 42);  // an arc naming no node
  EXPECT_THROW(r.linkRightNodes(0, x, y), TalvikUnfoundRightNodeExpcetion);
  EXPECT_EQ(r.rightnode(0).arcs(), before);
  EXPECT_EQ(r.rightnode(1).arc(0), 42u);
  EXPECT_THROW(r.rightnode(0).arc(4), TalvikDimensionException);
  EXPECT_THROW(r.rightnode(0).setArc(4, 0), TalvikDimensionException);
}

// "hook" appears only for a hook node, and each orbit entry is followed by a space. A right node
// with no expression set still prints exprs=16, and a left node built without a multiplicity gets
// the default.
TEST(Rule, NodeTextForms) {
  RuleNodeLeft<Modeler> left("a", 0, {0, -1, 2}, true);
  EXPECT_EQ(text(left), "RuleNodeLeft<id=0;hook;name=a;orbit=<0 -1 2 >>");
  RuleNodeLeft<Modeler> plain("p", 3, {});
  EXPECT_EQ(text(plain), "RuleNodeLeft<id=3;name=p;orbit=<>>");
  RuleNodeRight<Modeler> right("b", 1, {});
  EXPECT_EQ(text(right), "RuleNodeRight<id=1;name=b;exprs=16;orbit=<>>");
  EXPECT_FALSE(right.hasExprs());
  EXPECT_EQ(left.multiplicity(), DEFAULT_MULTIPLICITY);
}

// Nodes a and b are hooks, and c takes each case's multiplicity. In these cases, match is true
// exactly when both hooks get a column and c's range contains 1: (1,1) and (0,1) pass, while
// (2,3), (0,0) and fewer than two columns fail.
TEST(Rule, MatchCountsHooksAndMultiplicities) {
  struct Case {
    RuleNodeMultiplicity mult;
    std::vector<std::uint32_t> hooks;
    bool expected;
  };
  Case const cases[] = {
      {DEFAULT_MULTIPLICITY, {1, 2}, true},
      {DEFAULT_MULTIPLICITY, {1}, false},
      {DEFAULT_MULTIPLICITY, {}, false},
      {RuleNodeMultiplicity(2, 3), {1, 2}, false},
      {RuleNodeMultiplicity(0, 1), {1, 2}, true},
      {RuleNodeMultiplicity(0, 0), {1, 2}, false},
  };
  for (auto const& c : cases) {
    Rule r("r");
    r.make_leftnode("a", {}, true);
    r.make_leftnode("b", {}, true);
    r.make_leftnode("c", {}, false, c.mult);
    // The streamed text names the failing case, since the loop runs every case under one test.
    EXPECT_EQ(r.match(AtomicInputHooks(c.hooks)), c.expected)
        << c.mult << " with " << c.hooks.size() << " columns";
  }
}

// Only slots 3 and 12 hold an expression, and the copy keeps each slot set or empty exactly as it
// was.
TEST(Rule, ExpressionTupleIsCopiedSlotBySlot) {
  Rule::Exprs exprs;
  exprs.at(3) = [](ExprContext<Modeler> const&) { return Dict{}; };
  exprs.at(12) = [](ExprContext<Modeler> const&) { return Dict{}; };
  Rule r("r");
  r.make_rightnode("n", {}, exprs);
  Rule copy(r);
  for (std::size_t k = 0; k < NB_SLOTS; ++k)
    EXPECT_EQ(copy.rightnode(0).exprs().at(k).has_value(), k == 3 || k == 12) << k;
  EXPECT_TRUE(copy.rightnode(0).hasExprs());
}

// Each value given becomes a one-row column, so {5, 7} holds 7 at column 1, row 0. Any missing
// column or row reads as 0xFFFFFFFF with size 0, and [] on a missing column gives an empty vector.
TEST(Application, AtomicInputHooksAnswerOutsideTheirColumns) {
  AtomicInputHooks none;
  EXPECT_EQ(none.sizeCol(), 0u);
  EXPECT_EQ(none(0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(none.sizeRow(0), 0u);
  EXPECT_TRUE(none[0].empty());
  AtomicInputHooks two({5, 7});
  InputHooks const& h = two;
  EXPECT_EQ(h(1, 0), 7u);
  EXPECT_EQ(h(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(h(2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(h.sizeRow(1), 1u);
  EXPECT_EQ(h.sizeRow(2), 0u);
  EXPECT_EQ(h[0], (std::vector<std::uint32_t>{5}));
}

// node counts the left darts first and then the right darts: with 3 left darts, node(3) is
// rightDarts[0], and 5 is past both lists. rightdart returns a reference that can be written.
TEST(Application, RowNodeIndexAddressesLeftThenRightDarts) {
  RowPattern<Modeler> row;
  row.leftDarts = {10, 11, 12};
  row.rightDarts = {20, 21};
  EXPECT_EQ(row.node(3), 20u);
  EXPECT_EQ(row.node(4), 21u);
  EXPECT_EQ(row.node(1), 11u);
  EXPECT_THROW(row.node(5), std::out_of_range);
  EXPECT_THROW(row.leftdart(3), std::out_of_range);
  row.rightdart(1) = 7;
  EXPECT_EQ(row.rightDarts[1], 7u);
}

// Cells are rows times columns, all set to 0xFFFFFFFF, and the first index is the row, so row 2 of
// 2 throws. Zero rows keep the column count. Sizes whose product is 2^62 throw, and so do sizes
// whose product, 2^64, wraps to 0 in 64 bits.
TEST(Application, RuleResultCells) {
  RuleResult r(2, 3);
  EXPECT_EQ(r.cells().size(), 6u);
  for (auto c : r.cells()) EXPECT_EQ(c, 0xFFFFFFFFu);
  EXPECT_EQ(r(1, 2), 0xFFFFFFFFu);
  EXPECT_THROW(r(2, 0), std::out_of_range);
  RuleResult empty(0, 5);
  EXPECT_TRUE(empty.cells().empty());
  EXPECT_EQ(empty.cols(), 5u);
  EXPECT_THROW(RuleResult(1ull << 31, 1ull << 31), std::length_error);
  EXPECT_THROW(RuleResult(1ull << 32, 1ull << 32), std::length_error);
}

}  // namespace
}  // namespace talvik::test
