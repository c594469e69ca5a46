#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>

#include "test_support.hpp"

namespace talvik::test {
namespace {

using Ids = std::vector<std::uint32_t>;

// The square: 0-1 and 2-3 by alpha0, 1-2 and 3-0 by alpha1.
class OrbitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g.make_pdarts(4);
    g.link(0, 0, 1);
    g.link(0, 2, 3);
    g.link(1, 1, 2);
    g.link(1, 3, 0);
  }
  std::shared_ptr<Modeler> modeler = makeModeler();
  GMap& g = modeler->make_gmap();
};

// The labelling as a plain in-place propagation, run until a pass changes nothing:
// the reference the fast labelling must agree with.
Ids referenceLabels(GMap const& g, Ids labels, std::vector<int> const& items) {
  if (items.empty()) return labels;
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::uint32_t i = 0; i < labels.size(); ++i) {
      auto const& d = g.dart(i);
      if (!d.exists()) continue;
      std::uint32_t const old = labels[i];
      for (int k : items) {
        std::uint32_t const n = k >= 0 && k < 4 ? d.alpha(static_cast<std::uint32_t>(k)) : d.id();
        if (labels.at(n) < old) {
          labels[i] = labels[n];
          changed = true;
        }
      }
    }
  }
  return labels;
}

TEST(OrbitValue, TextFormsEqualityAndAccess) {
  EXPECT_EQ(Orbit({0, 1}).str(), "<0 1 >");
  EXPECT_EQ(Orbit().str(), "<>");
  EXPECT_EQ(Orbit({-42}).str(), "<-42 >");
  EXPECT_EQ(Islet({0, 1}).str(), "islet<0 1 >");
  EXPECT_EQ(Islet().str(), "islet<>");
  std::ostringstream os;
  os << Islet{2} << Orbit{7, -1};
  EXPECT_EQ(os.str(), "islet<2 ><7 -1 >");

  EXPECT_EQ(Orbit({0, 1}), Orbit({0, 1}));
  EXPECT_NE(Orbit({0, 1}), Orbit({1, 0}));
  EXPECT_NE(Orbit({0, 0}), Orbit({0}));
  EXPECT_NE(Islet({0, 0}), Islet({0}));
  EXPECT_EQ(Islet({3}), Islet(std::vector<int>{3}));

  Orbit const o{3, -42, 7};
  EXPECT_EQ(o.size(), 3u);
  EXPECT_EQ(std::vector<int>(o.begin(), o.end()), (std::vector<int>{3, -42, 7}));
  EXPECT_EQ(o[2], 7);
  EXPECT_EQ(o.at(1), -42);
  EXPECT_THROW(o.at(3), std::out_of_range);
  EXPECT_THROW(Islet().at(0), std::out_of_range);
  EXPECT_TRUE(o.contains(-42));
  EXPECT_TRUE(o.isEveryDart());
  EXPECT_FALSE(o.contains(0));
}

TEST_F(OrbitTest, WalkTable) {
  struct Case {
    std::vector<int> dims;
    std::uint32_t start;
    Ids expected;
  };
  Case const cases[] = {
      {{}, 2, {2}},          {{7}, 1, {1}},           {{-1, 4}, 3, {3}},   {{0}, 0, {0, 1}},
      {{0}, 3, {2, 3}},      {{1}, 0, {0, 3}},        {{0, 1}, 2, {0, 1, 2, 3}},
      {{2, 3}, 1, {1}},      {{-42}, 99, {0, 1, 2, 3}}, {{0, -42}, 4, {0, 1, 2, 3}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(Orbit(c.dims).str());
    EXPECT_EQ(Orbit(c.dims)(g, c.start), c.expected);
    EXPECT_EQ(orbitDarts(c.dims, g, c.start), c.expected);
  }
}

TEST_F(OrbitTest, WalkRejectsMissingDartsAndDeletedOnes) {
  EXPECT_THROW(Orbit()(g, 4), TalvikUnexistentDartException);
  EXPECT_THROW(Orbit({0})(g, 0xFFFFFFFFu), TalvikUnexistentDartException);

  g.remove(1);
  EXPECT_THROW(Orbit({0})(g, 0), TalvikUnexistentDartException);
  EXPECT_THROW(Orbit({7})(g, 1), TalvikUnexistentDartException);  // the deleted record reads 0xFFFFFFFF
  EXPECT_EQ(Orbit()(g, 1), (Ids{1}));
  EXPECT_EQ(Orbit({-42})(g, 1), (Ids{0, 2, 3}));

  // Links into darts dropped by a shrinking resize never index past the table.
  g.resize(3);
  EXPECT_THROW(Orbit({0})(g, 2), TalvikUnexistentDartException);
  EXPECT_THROW(Orbit({1})(g, 2), TalvikUnexistentDartException);  // 2's alpha1 names deleted 1
  g.darts()[2].setAlpha(1, 2);
  EXPECT_EQ(Orbit({1})(g, 2), (Ids{2}));

  GMap& empty = modeler->make_gmap();
  EXPECT_TRUE(Orbit({-42})(empty, 0).empty());
  EXPECT_THROW(Orbit()(empty, 0), TalvikUnexistentDartException);
}

TEST_F(OrbitTest, HandleWalkUsesTheGivenGMap) {
  GMap& other = modeler->make_gmap();
  other.make_pdarts(1);
  Handle const h(other, 1);  // a handle of another G-map: only its id counts
  auto const hs = Orbit({0})(g, h);
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0], Handle(g, 0));
  EXPECT_EQ(hs[1], Handle(g, 1));
  EXPECT_EQ(hs[0].gmapid(), g.id());
  EXPECT_EQ(orbitDarts({-42}, g, h).size(), 4u);
  EXPECT_THROW(Orbit({0})(g, Handle(g, 9)), TalvikUnexistentDartException);
}

TEST_F(OrbitTest, SubOrbitRepresentatives) {
  struct Case {
    std::vector<int> orbit, sub;
    std::uint32_t start;
    Ids expected;
  };
  Case const cases[] = {
      {{0, 1}, {0}, 3, {0, 2}},        {{0, 1}, {0, 1}, 2, {0}},      {{0, 1}, {}, 1, {0, 1, 2, 3}},
      {{0, 1}, {-42}, 0, {0, 1, 2, 3}}, {{-42}, {1}, 77, {0, 1}},     {{0}, {1}, 2, {0, 1}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(Orbit(c.orbit).str() + Orbit(c.sub).str());
    EXPECT_EQ(Orbit(c.orbit).sub(Orbit(c.sub), g, c.start), c.expected);
    EXPECT_EQ(subOrbitDarts(c.orbit, c.sub, g, c.start), c.expected);
  }
  EXPECT_THROW(Orbit({0}).sub(Orbit({1}), g, 4), TalvikUnexistentDartException);
}

TEST_F(OrbitTest, IsletLabellingOnTheSquare) {
  EXPECT_EQ(Islet({0, 1})(g), (Ids{0, 0, 0, 0}));
  EXPECT_EQ(Islet({0})(g), (Ids{0, 0, 2, 2}));
  EXPECT_EQ(isletLabels({1}, g), (Ids{0, 1, 1, 0}));
  EXPECT_EQ(Islet({-42, 9})(g), (Ids{0, 1, 2, 3}));
  EXPECT_EQ((islet<0, 1>(g)), (Ids{0, 0, 0, 0}));
  EXPECT_EQ((islet<1, 2, 3>(g)), (Ids{0, 1, 1, 0}));
  EXPECT_EQ((islet<0, 1, 3>(g)), (Ids{0, 0, 0, 0}));

  Ids const given{9, 5, 7, 6};
  EXPECT_EQ(Islet({0})(g, given), (Ids{5, 5, 6, 6}));
  EXPECT_EQ(isletLabels({0, 1}, g, given), (Ids{5, 5, 5, 5}));
  EXPECT_EQ(given, (Ids{9, 5, 7, 6}));  // the argument is left alone
  EXPECT_TRUE(Islet({0})(g, Ids{}).empty());
  EXPECT_TRUE(Islet({0})(modeler->make_gmap()).empty());
}

TEST_F(OrbitTest, IsletLabelsThatNameNoDart) {
  Ids const longer{0, 1, 2, 3, 4, 5};
  EXPECT_EQ(Islet()(g, longer), longer);  // no items: no check at all
  EXPECT_THROW(Islet({0})(g, longer), TalvikUnexistentDartException);
  // A shorter list: dart 1's alpha0 link names position 1, which has no label.
  EXPECT_THROW(Islet({0})(g, Ids{4}), TalvikUnexistentDartException);
  EXPECT_THROW(Islet({1})(g, Ids{4, 8}), TalvikUnexistentDartException);
  EXPECT_EQ(Islet({2, 3})(g, Ids{4, 8}), (Ids{4, 8}));  // free links stay inside the list
}

TEST_F(OrbitTest, DeletedDartsKeepTheirLabelAndPassNothingOn) {
  g.remove(0);
  // 0 keeps 0; 1 still links to 0 and takes it; 3 links to 0 by alpha1 and takes it;
  // 2 reaches 0 only through 1 or 3, which are existing, so it takes 0 too.
  EXPECT_EQ(Islet({0, 1})(g), (Ids{0, 0, 0, 0}));
  EXPECT_EQ(Islet({0})(g), (Ids{0, 0, 2, 2}));
  g.remove(1);
  EXPECT_EQ(Islet({0})(g), (Ids{0, 1, 2, 2}));
  EXPECT_EQ(Islet({0, 1})(g, Ids{5, 1, 9, 9}), (Ids{5, 1, 1, 1}));
}

TEST_F(OrbitTest, DanglingLinksThrowInsteadOfReadingPastTheTable) {
  g.resize(3);  // dart 2 still names 3 by alpha0
  EXPECT_THROW(Islet({0})(g), TalvikUnexistentDartException);
  EXPECT_THROW((islet<0, 1>(g)), TalvikUnexistentDartException);
  EXPECT_EQ(Islet({2})(g), (Ids{0, 1, 2}));
  g.darts()[2].setAlpha(0, 0xFFFFFFFEu);
  EXPECT_THROW(Islet({0})(g, Ids{0, 1, 2}), TalvikUnexistentDartException);
  EXPECT_THROW(Orbit({0, 1}).sub(Orbit({0}), g, 1), TalvikUnexistentDartException);

  // A live dart whose link alone names no record, whether or not that value is the one
  // deleted darts hold, in a G-map whose other links are all involutions.
  for (std::uint32_t link : {3u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(link);
    GMap& lone = modeler->make_gmap();
    lone.make_pdarts(3);
    lone.link(1, 1, 2);
    lone.darts()[0].setAlpha(0, link);
    EXPECT_THROW(Islet({0})(lone), TalvikUnexistentDartException);
    EXPECT_THROW(Islet({1, 0})(lone, Ids{5, 6, 7}), TalvikUnexistentDartException);
    EXPECT_THROW((islet<0, 1>(lone)), TalvikUnexistentDartException);
    EXPECT_THROW(Orbit({0})(lone, 0), TalvikUnexistentDartException);
    EXPECT_THROW(Orbit({-42}).sub(Orbit({0}), lone, 0), TalvikUnexistentDartException);
    EXPECT_EQ(Islet({1})(lone), (Ids{0, 1, 1}));
  }
}

// Random maps with one-sided links and deleted darts: the fast labelling must give
// exactly the fixed point of the plain propagation.
TEST(IsletLabelling, AgreesWithPlainPropagation) {
  auto modeler = makeModeler();
  std::mt19937 rng(12345);
  std::vector<std::vector<int>> const itemSets{{0}, {0, 1}, {0, 1, 3}, {1, 2, 3}, {3, 7, -42, 0}};
  for (int round = 0; round < 60; ++round) {
    GMap& g = modeler->make_gmap();
    std::uint32_t const n = 1 + rng() % 40;
    g.make_pdarts(n);
    for (std::uint32_t e = 0; e < n * 2; ++e) {
      std::uint32_t const a = rng() % n, b = rng() % n, d = rng() % 4;
      if (rng() % 3 == 0)
        g.darts()[a].setAlpha(d, b);  // one-sided
      else if (g.exists(a) && g.exists(b))
        g.link(d, a, b);
    }
    for (std::uint32_t k = 0; k < n / 8; ++k) g.remove(rng() % n);
    Ids labels(n);
    for (auto& l : labels) l = rng() % 1000;
    for (auto const& items : itemSets) {
      SCOPED_TRACE(round);
      EXPECT_EQ(Islet(items)(g, labels), referenceLabels(g, labels, items));
      EXPECT_EQ(Islet(items)(g), referenceLabels(g, detail::identityLabels(g), items));
    }
  }
}

// A long chain numbered against the propagation order still labels in one go.
TEST(IsletLabelling, LongChainNumberedBackwards) {
  auto modeler = makeModeler();
  GMap& g = modeler->make_gmap();
  std::uint32_t const n = 200000;
  makeChain(g, n);
  Ids labels(n);
  for (std::uint32_t i = 0; i < n; ++i) labels[i] = n - i;
  Ids const out = Islet({0, 1})(g, labels);
  for (std::uint32_t i = 0; i < n; ++i) ASSERT_EQ(out[i], 1u);
  EXPECT_EQ(Orbit({0, 1}).sub(Orbit({0}), g, n / 2).size(), n / 2);
}

}  // namespace
}  // namespace talvik::test
