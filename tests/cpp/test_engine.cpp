#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <utility>
#include <stdexcept>

#include "test_support.hpp"

namespace talvik::test {
namespace {

using Rule = IRule<Modeler>;
using Ctx = ExprContext<Modeler>;

// The hook's <0 1> orbit gets a copy of itself sewn to it along alpha3.
Rule copyAlongAlpha3(std::string name, std::string node) {
  Rule r(std::move(name));
  r.make_leftnode(node, {0, 1}, true);
  auto a = r.make_rightnode(node, {0, 1});
  auto b = r.make_rightnode(node + "Copy", {0, 1});
  r.linkRightNodes(3, a, b);
  r.compile();
  return r;
}

struct Output {
  std::string out, err;
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    std::istringstream is(out);
    for (std::string l; std::getline(is, l);) v.push_back(l);
    return v;
  }
};

// Everything a rule application could change: links, ids and slot dictionaries.
struct Snapshot {
  std::vector<std::array<std::uint32_t, 5>> darts;
  std::vector<std::array<Dict, 16>> ebds;
  bool operator==(Snapshot const&) const = default;
};

class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<Modeler> modeler = makeModeler();
  GMap& g = modeler->make_gmap();

  Snapshot snapshot() const {
    Snapshot s;
    for (std::uint32_t d = 0; d < g.size(); ++d) {
      auto const& r = g.darts()[d];
      s.darts.push_back({r.id(), r.alpha(0), r.alpha(1), r.alpha(2), r.alpha(3)});
      std::array<Dict, 16> e;
      for (std::size_t k = 0; k < 16; ++k) e[k] = g.ebds(d).at(k);
      s.ebds.push_back(e);
    }
    return s;
  }

  // Applies the rule, capturing both streams; rethrows what the engine threw.
  Output apply(Rule const& rule, std::vector<std::uint32_t> hooks) {
    return apply(rule, AtomicInputHooks(std::move(hooks)));
  }
  Output apply(Rule const& rule, InputHooks const& hooks) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Output o;
    try {
      applyRule(*modeler, g, rule, hooks);
    } catch (...) {
      o.out = ::testing::internal::GetCapturedStdout();
      o.err = ::testing::internal::GetCapturedStderr();
      last = o;
      throw;
    }
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    last = o;
    return o;
  }

  template <class E>
  void expectRefusedUnchanged(Rule const& rule, std::vector<std::uint32_t> hooks) {
    Snapshot const before = snapshot();
    EXPECT_THROW(apply(rule, std::move(hooks)), E);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(last.out.find("make_darts"), std::string::npos) << last.out;
  }

  Output last;
};

TEST_F(EngineTest, NotEnoughHooksWritesOnlyTheFirstLine) {
  g.make_pdarts(2);
  Rule r("r");
  r.make_leftnode("a", {}, true);
  r.make_leftnode("b", {}, true);
  r.compile();
  expectRefusedUnchanged<TalvikInputHookWrongSizeException>(r, {0});
  EXPECT_EQ(last.err, "ERROR NOT ENOUGH HOOKS!!\n");
  EXPECT_EQ(last.out, "[DEBUG ENGINE] Apply rule r on gmap 0\n");
  expectRefusedUnchanged<TalvikInputHookWrongSizeException>(r, {0, 1, 1});
}

TEST_F(EngineTest, RuleWithoutLeftNodesMakesOneRowAndLinksItsDarts) {
  Rule r("create");
  auto x = r.make_rightnode("x", {});
  auto y = r.make_rightnode("y", {});
  r.linkRightNodes(2, x, y);
  r.compile();
  Output o = apply(r, {});
  EXPECT_EQ(o.err, "");
  auto lines = o.lines();
  ASSERT_EQ(lines.size(), 23u) << o.out;
  std::vector<std::string> const fixed = {
      "[DEBUG ENGINE] Apply rule create on gmap 0",
      "[DEBUG ENGINE] preparation of right pattern ",
      "[DEBUG ENGINE] size of left pattern: 1",
      "[DEBUG ENGINE] size of created darts: 2",
      "[DEBUG ENGINE] size of kept darts: 0",
      "[DEBUG ENGINE] size of deleted darts: 0",
      "[DEBUG ENGINE] make_darts: 2",
      "[DEBUG ENGINE] first index: 0",
      "[DEBUG ENGINE] resize darts : 2",
      "[DEBUG ENGINE] resize ebds : 2",
      "[DEBUG ENGINE] size of created darts: 2",
      "[DEBUG ENGINE] last index: 2",
      "[DEBUG ENGINE] end fill new darts. ",
      "[DEBUG ENGINE] created darts: 2",
  };
  EXPECT_EQ(lines[0], fixed[0]);
  for (std::size_t i = 1; i < fixed.size(); ++i) EXPECT_EQ(lines[i + 3], fixed[i]) << i;
  // The nine timed lines, in order, with their exact texts and never decreasing times.
  std::vector<std::pair<std::size_t, std::string>> const timed = {
      {1, "[DEBUG ENGINE] Check hook and prepare first row: "},
      {2, "[DEBUG ENGINE] end preparation first row of left pattern: "},
      {3, "[DEBUG ENGINE] end search left pattern : "},
      {17, "[DEBUG ENGINE] end preparation right pattern : "},
      {18, "[DEBUG ENGINE] compute ebd values for every darts : "},
      {19, "[DEBUG ENGINE] end compute ebd values for every darts : "},
      {20, "[DEBUG ENGINE] end linkage the whole right pattern : "},
      {21, "[DEBUG ENGINE] end update ebd values : "},
      {22, "[DEBUG ENGINE] Rule completly applied : "},
  };
  double previous = 0.0;
  for (auto const& [index, prefix] : timed) {
    std::string const& line = lines[index];
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    std::string const suffix = index == 18 ? " ms " : " ms";
    ASSERT_GE(line.size(), prefix.size() + suffix.size());
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
    std::string const number = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    double const t = std::stod(number);
    EXPECT_GE(t, previous) << line;
    previous = t;
  }
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(g.alpha(0, 2), 1u);
  EXPECT_EQ(g.alpha(1, 2), 0u);
  EXPECT_TRUE(g.dart(0).isFree(0));
}

TEST_F(EngineTest, SquareFaceRowsAreFoundDepthFirstAndAdjacencyIsComplete) {
  makeSquareFace(g);
  Rule r("mirror");
  r.make_leftnode("a", {0, 1}, true);
  // Right: keep a, create b beside it along alpha2; b repeats the face (labels 0, 1).
  Rule::Exprs exprs;
  std::vector<std::array<std::uint32_t, 4>> seen;  // rowid, leftdart, rightdart, leftpattern[0]
  exprs.at(0) = [&seen](Ctx const& c) {
    seen.push_back({c.rowid, c.leftdart, c.rightdart, c.leftpattern->at(0)});
    EXPECT_EQ(c.rnodeid, 1u);
    return Dict{};
  };
  auto a = r.make_rightnode("a", {0, 1});
  auto b = r.make_rightnode("b", {0, 1}, exprs);
  r.linkRightNodes(2, a, b);
  r.compile();
  Snapshot const before = snapshot();
  Output o = apply(r, {0});
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("[DEBUG ENGINE] size of left pattern: 8\n"), std::string::npos);
  // Depth first: the row found last is searched first.
  std::vector<std::uint32_t> const order = {0, 1, 7, 6, 5, 4, 3, 2};
  ASSERT_EQ(seen.size(), 8u);
  for (std::uint32_t row = 0; row < 8; ++row) {
    EXPECT_EQ(seen[row][0], row);
    EXPECT_EQ(seen[row][1], 0xFFFFFFFFu);  // b is created
    EXPECT_EQ(seen[row][2], 8 + row);
    EXPECT_EQ(seen[row][3], order[row]);
  }
  // The old face kept its links; each new dart mirrors its row's dart, which checks
  // every adjacent entry of every row (a missing one would have been refused).
  ASSERT_EQ(g.size(), 16u);
  std::vector<std::uint32_t> rowOf(8);
  for (std::uint32_t row = 0; row < 8; ++row) rowOf[order[row]] = row;
  for (std::uint32_t d = 0; d < 8; ++d) {
    EXPECT_EQ(g.alpha(d, 0), before.darts[d][1]);
    EXPECT_EQ(g.alpha(d, 1), before.darts[d][2]);
    std::uint32_t const nd = 8 + rowOf[d];
    EXPECT_EQ(g.alpha(d, 2), nd);
    EXPECT_EQ(g.alpha(nd, 2), d);
    EXPECT_EQ(g.alpha(nd, 0), 8 + rowOf[g.alpha(d, 0)]);
    EXPECT_EQ(g.alpha(nd, 1), 8 + rowOf[g.alpha(d, 1)]);
  }
}

TEST_F(EngineTest, KeptNodesTakeTheirOwnLeftPartnerAndDeletedDartsStay) {
  g.make_pdarts(3);
  g.link(0, 0, 1);
  g.link(1, 0, 2);
  Rule r("r");
  auto la = r.make_leftnode("a", {}, true);
  auto lb = r.make_leftnode("b", {});
  auto lc = r.make_leftnode("c", {});
  r.linkLeftNodes(0, la, lb);
  r.linkLeftNodes(1, la, lc);
  std::vector<std::uint32_t> rightDartOfC;
  Rule::Exprs exprs;
  exprs.at(1) = [&](Ctx const& c) {
    rightDartOfC.push_back(c.rightdart);
    EXPECT_EQ(c.leftdart, c.rightdart);
    EXPECT_EQ(*c.leftpattern, (std::vector<std::uint32_t>{0, 1, 2}));
    return std::make_shared<std::map<std::string, int>>(std::map<std::string, int>{{"new", 1}});
  };
  r.make_rightnode("a", {});
  r.make_rightnode("c", {}, exprs);
  r.compile();
  g.ebds(2).at(1)->emplace("old", 0);
  Output o = apply(r, {0});
  EXPECT_NE(o.out.find("[DEBUG ENGINE] size of deleted darts: 1\n"), std::string::npos);
  EXPECT_EQ(rightDartOfC, (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(g.exists(1));
  EXPECT_EQ(g.alpha(1, 0), 0u);  // b's dart keeps its links
  EXPECT_EQ(g.alpha(0, 0), 1u);
  // The computed dictionary replaces the slot whole: "old" is gone.
  EXPECT_EQ(*g.ebds(2).at(1), (std::map<std::string, int>{{"new", 1}}));
}

TEST_F(EngineTest, NotIsomorphHooksLeaveTheGMapUnchanged) {
  g.make_pdarts(3);
  g.link(0, 0, 1);  // dart 2 stays free in alpha0
  Rule r("r");
  r.make_leftnode("a", {0}, true);
  r.make_leftnode("b", {0}, true);
  r.make_rightnode("a", {0});
  r.make_rightnode("b", {0});
  r.compile();
  expectRefusedUnchanged<TalvikRefoldPatternException>(r, {0, 2});
  EXPECT_EQ(last.err, "ERROR NOT ISOMORPH HOOKS!!\n");
}

TEST_F(EngineTest, ThrowingExpressionLeavesNewDartsFreeAndNothingWritten) {
  makeSquareFace(g);
  Rule r("r");
  r.make_leftnode("a", {0, 1}, true);
  Rule::Exprs exprs;
  int calls = 0;
  exprs.at(0) = [&calls](Ctx const&) -> Dict {
    if (++calls == 3) throw std::runtime_error("boom");
    return std::make_shared<std::map<std::string, int>>();
  };
  auto a = r.make_rightnode("a", {0, 1});
  auto b = r.make_rightnode("b", {0, 1}, exprs);
  r.linkRightNodes(2, a, b);
  r.compile();
  Snapshot const before = snapshot();
  EXPECT_THROW(apply(r, {0}), std::runtime_error);
  auto const lines = last.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("[DEBUG ENGINE] compute ebd values for every darts : ", 0), 0u);
  ASSERT_EQ(g.size(), 16u);
  for (std::uint32_t d = 0; d < 8; ++d) EXPECT_EQ(snapshot().darts[d], before.darts[d]);
  for (std::uint32_t d = 8; d < 16; ++d) {
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(g.dart(d).isFree(i));
    EXPECT_EQ(g.ebds(d).at(0), g.ebds(8).at(0));  // the shared defaults
  }
}

// Releasing a value may run user code (in the module, a Python __del__): the values an application
// replaces, and the results of one that fails, go row by row, nodes in order, last slot first.
TEST_F(EngineTest, ValuesAreReleasedRowByRowNodesInOrderLastSlotFirst) {
  std::vector<int> released;
  auto tagged = [&released](int tag) {
    return Dict(new std::map<std::string, int>{{"tag", tag}}, [&released, tag](std::map<std::string, int>* p) {
      released.push_back(tag);
      delete p;
    });
  };
  int failAtRow = -1;
  Rule r("r");
  r.make_leftnode("a", {0, 1}, true);
  Rule::Exprs exprs;
  for (int k : {0, 1})
    exprs.at(k) = [&, k](Ctx const& c) {
      if (static_cast<int>(c.rowid) == failAtRow && c.rnodeid == 1) throw std::runtime_error("boom");
      return tagged(static_cast<int>(c.rowid * 100 + c.rnodeid * 10) + k);
    };
  auto a = r.make_rightnode("a", {0, 1}, exprs);
  auto b = r.make_rightnode("b", {0, 1}, exprs);
  r.linkRightNodes(2, a, b);
  r.compile();

  makeSquareFace(g);  // darts 0..7, rows in the order below
  for (std::uint32_t d = 0; d < 8; ++d)
    for (int k : {0, 1}) g.ebds(d).set(k, tagged(static_cast<int>(1000 + d * 10) + k));
  apply(r, {0});
  std::vector<int> expected;
  for (int d : {0, 1, 7, 6, 5, 4, 3, 2}) expected.insert(expected.end(), {1000 + d * 10 + 1, 1000 + d * 10});
  EXPECT_EQ(released, expected);

  makeSquareFace(g);  // darts 16..23
  released.clear();
  failAtRow = 2;
  EXPECT_THROW(apply(r, {16}), std::runtime_error);
  EXPECT_EQ(released, (std::vector<int>{1, 0, 11, 10, 101, 100, 111, 110, 201, 200}));
}

// Cases the engine refuses before it makes any dart.
TEST_F(EngineTest, HookDartsThatAreNoLiveDartAreRefused) {
  g.make_pdarts(3);
  g.remove(1);
  Rule r("r");
  r.make_leftnode("a", {}, true);
  r.make_rightnode("a", {});
  r.make_rightnode("n", {});
  r.compile();
  for (std::uint32_t hook : {1u, 3u, 1000u, 0xFFFFFFFFu})
    expectRefusedUnchanged<TalvikUnexistentDartException>(r, {hook});

  // A hook node that an arc from another hook fills while the first row is closed
  // still had no live dart of its own: refused all the same.
  g.link(0, 0, 2);
  Rule two("two");
  auto a = two.make_leftnode("a", {}, true);
  auto b = two.make_leftnode("b", {}, true);
  two.linkLeftNodes(0, a, b);
  two.make_rightnode("a", {});
  two.make_rightnode("b", {});
  two.make_rightnode("n", {});
  two.compile();
  for (std::uint32_t hook : {1u, 3u, 0xFFFFFFFFu})
    expectRefusedUnchanged<TalvikUnexistentDartException>(two, {0, hook});
}

TEST_F(EngineTest, KeptNodeWithoutDartIsRefused) {
  g.make_pdarts(1);
  Rule r("r");
  auto a = r.make_leftnode("a", {}, true);
  auto b = r.make_leftnode("b", {});
  r.linkLeftNodes(0, a, b);  // dart 0 is free in alpha0: b finds no dart
  r.make_rightnode("a", {});
  r.make_rightnode("b", {});
  r.compile();
  expectRefusedUnchanged<TalvikRefoldPatternException>(r, {0});
}

TEST_F(EngineTest, UnknownAdjacentRowUnderALinkingLabelIsRefused) {
  g.make_pdarts(2);
  g.link(2, 0, 1);
  Rule r("r");
  auto a = r.make_leftnode("a", {2}, true);
  auto b = r.make_leftnode("b", {-1});
  r.linkLeftNodes(2, a, b);  // b takes dart 1, so position 0 finds no row
  r.make_rightnode("a", {2});
  r.compile();
  expectRefusedUnchanged<TalvikRefoldPatternException>(r, {0});

  Rule quiet("quiet");  // the same search without a linking label applies
  auto qa = quiet.make_leftnode("a", {2}, true);
  auto qb = quiet.make_leftnode("b", {-1});
  quiet.linkLeftNodes(2, qa, qb);
  quiet.make_rightnode("a", {-1});
  quiet.compile();
  EXPECT_NO_THROW(apply(quiet, {0}));
}

TEST_F(EngineTest, ArcsNamingNoNodeAreRefused) {
  g.make_pdarts(1);
  Rule left("l");
  left.make_leftnode("a", {}, true);
  left.leftnode(0).setArc(1, 5);
  left.compile();
  expectRefusedUnchanged<TalvikUnfoundLeftNodeExpcetion>(left, {0});
  Rule right("r");
  right.make_leftnode("a", {}, true);
  right.make_rightnode("a", {});
  right.rightnode(0).setArc(3, 2);
  right.compile();
  expectRefusedUnchanged<TalvikUnfoundRightNodeExpcetion>(right, {0});
}

TEST_F(EngineTest, LinksIntoDeletedOrDroppedDartsAreReadSafely) {
  g.make_pdarts(3);
  g.link(0, 0, 1);
  g.remove(1);  // dart 0 still names 1 in alpha0
  Rule walk("walk");
  walk.make_leftnode("a", {0}, true);
  walk.make_rightnode("a", {-1});
  walk.compile();
  Output o = apply(walk, {0});
  EXPECT_NE(o.out.find("size of left pattern: 1\n"), std::string::npos);

  Rule relink("relink");  // would link along alpha0 through the deleted dart's row: refused
  relink.make_leftnode("a", {0}, true);
  relink.make_rightnode("a", {0});
  relink.compile();
  expectRefusedUnchanged<TalvikRefoldPatternException>(relink, {0});

  g.link(1, 0, 2);
  g.resize(2);  // dart 0 now names dropped dart 2 in alpha1
  Rule grow("grow");
  grow.make_leftnode("a", {}, true);
  auto ra = grow.make_rightnode("a", {});
  auto rn = grow.make_rightnode("n", {});
  grow.linkRightNodes(1, ra, rn);
  grow.compile();
  expectRefusedUnchanged<TalvikUnexistentDartException>(grow, {0});
  Rule other("other");  // the same dart linked in another dimension is fine
  other.make_leftnode("a", {}, true);
  auto oa = other.make_rightnode("a", {});
  auto on = other.make_rightnode("n", {});
  other.linkRightNodes(3, oa, on);
  other.compile();
  EXPECT_NO_THROW(apply(other, {0}));
  EXPECT_EQ(g.alpha(0, 3), 2u);
  EXPECT_EQ(g.alpha(0, 1), 2u);
}

TEST_F(EngineTest, ExpressionThatShrinksTheGMapCannotBreakTheLinks) {
  g.make_pdarts(2);
  Rule r("r");
  r.make_leftnode("a", {}, true);
  Rule::Exprs exprs;
  exprs.at(0) = [this](Ctx const&) {
    g.resize(1);
    return Dict{};
  };
  auto a = r.make_rightnode("a", {});
  auto n = r.make_rightnode("n", {}, exprs);
  r.linkRightNodes(0, a, n);
  r.compile();
  EXPECT_THROW(apply(r, {0}), TalvikUnexistentDartException);
  EXPECT_TRUE(g.dart(0).isFree(0));
}

TEST_F(EngineTest, ManyRowsWithoutExpressions) {
  // A long chain of edges walked along alpha1, then alpha0.
  std::uint32_t const n = 20000;
  makeChain(g, n);
  Output o = apply(copyAlongAlpha3("r", "a"), {0});
  EXPECT_NE(o.out.find("size of left pattern: 20000\n"), std::string::npos);
  ASSERT_EQ(g.size(), 2u * n);
  for (std::uint32_t d = 0; d < n; ++d) {
    std::uint32_t const m = g.alpha(d, 3);
    ASSERT_GE(m, n);
    EXPECT_EQ(g.alpha(g.alpha(d, 0), 3), g.alpha(m, 0));
    EXPECT_EQ(g.alpha(g.alpha(d, 1), 3), g.alpha(m, 1));
  }
}

// Hooks whose reading applies another rule, as a script behind them could: the inner
// application's search must neither see nor clear what the outer one has taken.
class ApplyingHooks : public AtomicInputHooks {
 public:
  ApplyingHooks(std::vector<std::uint32_t> darts, std::function<void()> inner)
      : AtomicInputHooks(std::move(darts)), inner_(std::move(inner)) {}
  std::uint32_t operator()(std::uint64_t col, std::uint64_t row) const override {
    if (col == 1 && inner_) std::exchange(inner_, nullptr)();
    return AtomicInputHooks::operator()(col, row);
  }

 private:
  mutable std::function<void()> inner_;
};

// A rule with two hooks that each walk a square face and keep it as it is.
Rule twoSquaresRule() {
  Rule both("both");
  both.make_leftnode("a", {0, 1}, true);
  both.make_leftnode("b", {0, 1}, true);
  both.make_rightnode("a", {0, 1});
  both.make_rightnode("b", {0, 1});
  both.compile();
  return both;
}

// Every dart of the squares 0..7 and 8..15 has the links makeSquareFace gave it.
void expectSquaresKeptTheirLinks(GMap const& g) {
  for (std::uint32_t base : {0u, 8u})
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(g.alpha(base + i, 0), base + (i ^ 1u));
      EXPECT_EQ(g.alpha(base + i, 1), base + (i % 2 ? (i + 1) % 8 : (i + 7) % 8));
    }
}

TEST_F(EngineTest, SearchesStartCleanAfterARefusalAndInsideAnotherApplication) {
  // Two isolated squares (0..7 and 8..15) and a free dart 16.
  makeSquareFace(g);
  makeSquareFace(g);
  g.make_pdarts(1);
  Rule const both = twoSquaresRule();
  // Refused: the free dart does not walk like the square.
  expectRefusedUnchanged<TalvikRefoldPatternException>(both, {0, 16});

  Rule const inner = copyAlongAlpha3("inner", "x");
  bool innerRan = false;
  ApplyingHooks hooks({0, 8}, [&] {
    std::ostringstream sink;
    auto* saved = std::cout.rdbuf(sink.rdbuf());
    applyRule(*modeler, g, inner, AtomicInputHooks({16}));
    std::cout.rdbuf(saved);
    innerRan = sink.str().find("size of left pattern: 1\n") != std::string::npos;
  });
  ::testing::internal::CaptureStdout();
  applyRule(*modeler, g, both, hooks);
  std::string const out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(innerRan);
  EXPECT_NE(out.find("size of left pattern: 8\n"), std::string::npos) << out;
  ASSERT_EQ(g.size(), 18u);
  EXPECT_EQ(g.alpha(16, 3), 17u);
  // Every dart of both squares kept its links.
  expectSquaresKeptTheirLinks(g);
}

// Hooks that resize the G-map while they are read: grown, its dart table moves, and the search
// must read it where it is once the hooks are placed, not where it was when the application
// began; shrunk, the search must not read past its end.
TEST_F(EngineTest, HooksThatGrowTheGMapLeaveTheSearchOnTheMovedTable) {
  makeSquareFace(g);
  makeSquareFace(g);
  std::uint32_t const added = 1u << 20;  // far more than the table's room: it must move
  IDart const* before = nullptr;
  IDart const* after = nullptr;
  Output const out = apply(twoSquaresRule(), ApplyingHooks({0, 8}, [&] {
                             before = g.darts().data();
                             g.resize(g.size() + added);
                             after = g.darts().data();
                           }));
  EXPECT_NE(before, after);
  EXPECT_NE(out.out.find("size of left pattern: 8\n"), std::string::npos) << out.out;
  EXPECT_EQ(g.size(), 16u + added);
  expectSquaresKeptTheirLinks(g);
}

// Shrunk while read, the second square loses half its darts: its hook no longer walks like the
// first one, and the application is refused before anything else changes.
TEST_F(EngineTest, HooksThatShrinkTheGMapLeaveTheSearchWithinTheTable) {
  makeSquareFace(g);
  makeSquareFace(g);
  Snapshot kept = snapshot();
  kept.darts.resize(12);
  kept.ebds.resize(12);
  ApplyingHooks const cutting({0, 8}, [&] { g.resize(12); });
  EXPECT_THROW(apply(twoSquaresRule(), cutting), TalvikRefoldPatternException);
  EXPECT_EQ(snapshot(), kept);
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

// The engine over a G-map of dimension 2: rules read and link arcs 0 to 2 only, and a label
// above the dimension stands for the dart itself.
using Modeler2D = IModeler<2u, Descriptors3D<Dict>>;

// An explicit arc is read from both of its nodes; the second reading links nothing new unless
// a link in the same dimension came in between, which can free one of the pair's darts.
TEST(EnginePlan, ARepeatedArcIsLinkedOnceUnlessItsDimensionWasLinkedInBetween) {
  auto linksOf = [](Rule const& r) {
    detail::RulePlan<Modeler> plan(r);
    plan.planRightPattern(r);
    std::vector<std::array<std::uint32_t, 3>> out;
    for (auto const& l : plan.links) out.push_back({l.node, l.dim, l.implicit ? 100 + l.other : l.other});
    return out;
  };
  Rule plain("plain");
  plain.make_leftnode("a", {0, 1}, true);
  auto a = plain.make_rightnode("a", {0, -1});
  auto b = plain.make_rightnode("b", {0, -1});
  plain.linkRightNodes(1, a, b);
  using L = std::vector<std::array<std::uint32_t, 3>>;
  EXPECT_EQ(linksOf(plain), (L{{0, 1, 1}, {0, 0, 100}, {1, 0, 100}}));

  Rule between("between");  // a's implicit link in dimension 1 comes between the two readings
  between.make_leftnode("a", {0, 1}, true);
  auto c = between.make_rightnode("a", {-1, 1});
  auto d = between.make_rightnode("b", {0, -1});
  between.linkRightNodes(1, c, d);
  EXPECT_EQ(linksOf(between), (L{{0, 1, 1}, {0, 1, 101}, {1, 1, 0}, {1, 0, 100}}));
}

TEST(EngineDimension, InsertsAVertexInAFaceOfDimensionTwo) {
  auto gen = [] { return std::make_shared<std::map<std::string, int>>(); };
  auto modeler = Modeler2D::create("m2", "p", Modeler2D::descriptorsFrom(gen));
  auto& g = modeler->make_gmap();
  makeSquareFace(g);

  IRule<Modeler2D> r("insertVertexInFace");
  r.make_leftnode("n0", {0, 1, 2}, true);
  r.make_rightnode("n0", {0, -1, 2});
  r.make_rightnode("n1", {-1, 2, -1});
  // Label 3 names no dimension here: no link, whatever the position.
  r.make_rightnode("n2", {1, 2, 3});
  r.linkRightNodes(1, r.rightnode(0), r.rightnode(1));
  r.linkRightNodes(0, r.rightnode(1), r.rightnode(2));
  r.compile();

  ::testing::internal::CaptureStdout();
  applyRule(*modeler, g, r, AtomicInputHooks({0}));
  std::string const out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[DEBUG ENGINE] size of left pattern: 8\n"), std::string::npos) << out;

  ASSERT_EQ(g.size(), 24u);
  for (std::uint32_t d = 0; d < 24; ++d) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      EXPECT_NE(g.alpha(d, i), d) << d << ' ' << i;
      EXPECT_EQ(g.alpha(g.alpha(d, i), i), d) << d << ' ' << i;
    }
    EXPECT_EQ(g.alpha(d, 3), d) << d;
  }
  // Four triangles around the new vertex: 24 darts in 4 faces of 6.
  std::vector<std::uint32_t> const faces = isletLabels({0, 1}, g);
  std::uint64_t count = 0;
  for (std::uint32_t d = 0; d < 24; ++d) count += faces[d] == d;
  EXPECT_EQ(count, 4u);
}

}  // namespace
}  // namespace talvik::test
