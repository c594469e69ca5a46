#include <gtest/gtest.h>

#include <algorithm>

#include "test_support.hpp"

namespace talvik::test {
namespace {

using Ids = std::vector<std::uint32_t>;
using Faces = std::vector<Ids>;

auto const never = [](std::uint32_t const&) { return false; };

class ExtractionTest : public ::testing::Test {
 protected:
  // A closed face of 2 * edges darts taken from ids: alpha0 joins ids[2i], ids[2i+1];
  // alpha1 joins ids[2i+1], ids[2i+2] and closes on ids[0].
  void face(Ids const& ids) {
    for (std::size_t i = 0; i + 1 < ids.size(); i += 2) g.link(0, ids[i], ids[i + 1]);
    for (std::size_t i = 1; i < ids.size(); i += 2) g.link(1, ids[i], ids[(i + 1) % ids.size()]);
  }
  // A new G-map holding one square face on darts 0..7.
  GMap& squareMap() {
    GMap& sq = modeler->make_gmap();
    makeSquareFace(sq);
    return sq;
  }
  std::shared_ptr<Modeler> modeler = makeModeler();
  GMap& g = modeler->make_gmap();
};

TEST_F(ExtractionTest, EmptyAndSingleDart) {
  EXPECT_TRUE(extractFaces2D(g).empty());
  EXPECT_TRUE(extractFaces3D(g).empty());
  auto const [v0, f0] = extractGeometryCompacted3D(g);
  EXPECT_TRUE(v0.empty());
  EXPECT_TRUE(f0.empty());

  g.make_pdarts(1);
  EXPECT_EQ(extractFaces2D(g), (Faces{{0}}));
  EXPECT_EQ(extractFaces3D(g, never), (Faces{{0}}));
  auto const [v1, f1] = extractGeometryCompacted3D(g);
  EXPECT_EQ(v1, (Ids{0}));
  EXPECT_EQ(f1, (Faces{{0}}));
}

TEST_F(ExtractionTest, OpenEdgeWhateverTheOrientation) {
  g.make_pdarts(2);
  g.link(0, 0, 1);
  EXPECT_EQ(extractFaces2D(g), (Faces{{0, 1}}));
  EXPECT_EQ(extractFaces2D(g, never), (Faces{{0, 1}}));
  EXPECT_EQ(extractFaces3D(g, never), (Faces{{0, 1}}));
  auto const [v, f] = extractGeometryCompacted3D(g, never);
  EXPECT_EQ(v, (Ids{0, 1}));
  EXPECT_EQ(f, (Faces{{0, 1}}));
}

TEST_F(ExtractionTest, SquareBothOrientations) {
  g.make_pdarts(8);
  face({0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(extractFaces2D(g), (Faces{{0, 2, 4, 6}}));
  EXPECT_EQ(extractFaces3D(g), (Faces{{0, 2, 4, 6}}));
  EXPECT_EQ(extractFaces2D(g, never), (Faces{{7, 5, 3, 1}}));
  EXPECT_EQ(extractFaces3D(g, never), (Faces{{7, 5, 3, 1}}));
  auto const [v, f] = extractGeometryCompacted3D(g);
  EXPECT_EQ(v, (Ids{0, 1, 3, 5}));
  EXPECT_EQ(f, (Faces{{0, 1, 2, 3}}));
  auto const [vr, fr] = extractGeometryCompacted3D(g, never);
  EXPECT_EQ(vr, (Ids{0, 1, 3, 5}));
  EXPECT_EQ(fr, (Faces{{0, 3, 2, 1}}));
}

TEST_F(ExtractionTest, SquareNumberedAwayFromZeroStartsAtItsSmallestId) {
  g.make_pdarts(11);
  face({9, 4, 6, 10, 3, 8, 5, 7});  // smallest id 3 is the fifth dart of the cycle
  // The face walks from 3: 3 -a0-> 10 -a1-> 6 ... one dart per edge.
  Faces const faces = extractFaces2D(g);
  ASSERT_EQ(faces.size(), 4u);  // darts 0, 1, 2 are lone faces
  EXPECT_EQ(faces[0], (Ids{0}));
  EXPECT_EQ(faces[3], (Ids{3, 5, 9, 6}));
  EXPECT_EQ(extractFaces3D(g), faces);
}

TEST_F(ExtractionTest, TwoSquaresJoinedByAlpha2) {
  g.make_pdarts(16);
  face({0, 1, 2, 3, 4, 5, 6, 7});
  face({8, 9, 10, 11, 12, 13, 14, 15});
  g.link(2, 2, 9);
  g.link(2, 3, 8);
  Faces const expected{{0, 2, 4, 6}, {8, 10, 12, 14}};
  EXPECT_EQ(extractFaces2D(g), expected);
  EXPECT_EQ(extractFaces3D(g), expected);
  auto const [v, f] = extractGeometryCompacted3D(g);
  // 2 and 9 share a vertex (label 1 through 1-2), 3 and 8 too (label 3 through 3-4).
  EXPECT_EQ(v, (Ids{0, 1, 3, 5, 11, 13}));
  EXPECT_EQ(f, (Faces{{0, 1, 2, 3}, {2, 1, 4, 5}}));
}

TEST_F(ExtractionTest, Alpha3JoinsTheTwoSidesOfAFace) {
  g.make_pdarts(16);
  face({8, 9, 10, 11, 12, 13, 14, 15});
  face({0, 1, 2, 3, 4, 5, 6, 7});
  for (std::uint32_t i = 0; i < 8; ++i) g.link(3, i, i + 8);
  EXPECT_EQ(extractFaces2D(g), (Faces{{0, 2, 4, 6}, {8, 10, 12, 14}}));
  EXPECT_EQ(extractFaces3D(g), (Faces{{0, 2, 4, 6}}));
  auto const [v, f] = extractGeometryCompacted3D(g);
  EXPECT_EQ(v, (Ids{0, 1, 3, 5}));
  EXPECT_EQ(f, (Faces{{0, 1, 2, 3}}));
}

TEST_F(ExtractionTest, OrientationIsAskedPerFaceLabel) {
  g.make_pdarts(16);
  face({0, 1, 2, 3, 4, 5, 6, 7});
  face({8, 9, 10, 11, 12, 13, 14, 15});
  std::vector<std::uint32_t> asked;
  auto flipSecond = [&asked](std::uint32_t const& label) {
    asked.push_back(label);
    return label != 8;
  };
  EXPECT_EQ(extractFaces2D(g, flipSecond), (Faces{{0, 2, 4, 6}, {15, 13, 11, 9}}));
  EXPECT_EQ(asked, (Ids{0, 8}));
}

TEST_F(ExtractionTest, DeletedDartsAreLeftOut) {
  g.make_pdarts(9);
  face({1, 2, 3, 4, 5, 6, 7, 8});
  g.link(2, 0, 1);
  g.remove(0);  // 1 still names 0 by alpha2
  EXPECT_EQ(extractFaces2D(g), (Faces{{1, 3, 5, 7}}));
  auto const [v, f] = extractGeometryCompacted3D(g);
  EXPECT_EQ(v, (Ids{1, 2, 4, 6}));
  EXPECT_EQ(f, (Faces{{0, 1, 2, 3}}));

  g.remove(3);  // the cycle is broken: 2 and 4 now read as free in alpha1 and alpha0
  Faces const faces = extractFaces2D(g, never);
  for (auto const& fc : faces)
    for (std::uint32_t d : fc) EXPECT_TRUE(g.exists(d));
}

TEST_F(ExtractionTest, DanglingLinksThrowAndBrokenCyclesStop) {
  g.make_pdarts(4);
  face({0, 1, 2, 3});
  g.resize(3);  // 2 still names 3 by alpha0
  EXPECT_THROW(extractFaces2D(g), TalvikUnexistentDartException);
  EXPECT_THROW(extractFaces3D(g), TalvikUnexistentDartException);
  EXPECT_THROW(extractGeometryCompacted3D(g), TalvikUnexistentDartException);

  // A dangling link in a dimension that a function never follows does not concern it:
  // faces read alpha0, alpha1 (and alpha3 in 3D), vertices alpha1, alpha2, alpha3.
  struct Case {
    std::uint32_t dim;
    bool faces2D, faces3D, compacted;
  };
  Case const cases[] = {{2, true, true, false}, {3, true, false, false}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.dim);
    GMap& sq = squareMap();
    sq.darts()[5].setAlpha(c.dim, 99);
    if (c.faces2D) EXPECT_EQ(extractFaces2D(sq), (Faces{{0, 2, 4, 6}}));
    else EXPECT_THROW(extractFaces2D(sq), TalvikUnexistentDartException);
    if (c.faces3D) EXPECT_EQ(extractFaces3D(sq), (Faces{{0, 2, 4, 6}}));
    else EXPECT_THROW(extractFaces3D(sq), TalvikUnexistentDartException);
    if (c.compacted) EXPECT_NO_THROW(extractGeometryCompacted3D(sq));
    else EXPECT_THROW(extractGeometryCompacted3D(sq), TalvikUnexistentDartException);
  }

  // A one-sided link met first does not hide a dangling link further in the table.
  {
    GMap& sq = squareMap();
    sq.darts()[0].setAlpha(2, 3);  // 3 does not lead back
    EXPECT_NO_THROW(extractGeometryCompacted3D(sq));
    sq.darts()[6].setAlpha(0, 99);
    EXPECT_THROW(extractGeometryCompacted3D(sq), TalvikUnexistentDartException);
    EXPECT_THROW(extractFaces3D(sq), TalvikUnexistentDartException);
  }

  // One-sided links that never lead back to the start: the walk stops at the table size.
  g.darts()[2].setAlpha(0, 2);
  g.darts()[0].setAlpha(1, 0);
  g.darts()[1].setAlpha(1, 2);
  g.darts()[2].setAlpha(1, 2);
  Faces const faces = extractFaces2D(g);
  ASSERT_FALSE(faces.empty());
  for (auto const& fc : faces) EXPECT_LE(fc.size(), g.size());
  EXPECT_EQ(faces[0], (Ids{0, 2, 2}));
}

}  // namespace
}  // namespace talvik::test
