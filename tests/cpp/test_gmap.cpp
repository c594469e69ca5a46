/*
 * Checks the G-map dart table, handles, modeler copies and per-dart values. Each test gets a
 * modeler from makeModeler and a G-map from it, then drives additions (make_darts, make_pdarts,
 * resize), links, removals and shrinks. After each step it checks sizes, next ids, links, and
 * which darts share the value in a slot. It also covers the errors: throws for ids that name no
 * record, for counts past 32 bits and for tables too big for memory. These errors, and a
 * descriptor that throws, leave the tables as they were.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.hpp"

namespace talvik::test {
namespace {

// modeler is declared before g, so it is built first and make_gmap is never called on an empty
// pointer.
class GMapTest : public ::testing::Test {
 protected:
  std::shared_ptr<Modeler> modeler = makeModeler();
  GMap& g = modeler->make_gmap();
};

TEST_F(GMapTest, MakeDartsPrintsItsLinesAndSharesOneRecord) {
  ::testing::internal::CaptureStdout();
  auto ids = g.make_darts(2);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1}));
  // "last index" reports 2, one past the last new id, and the lines are printed even though the
  // darts are all returned.
  EXPECT_EQ(out,
            "[DEBUG ENGINE] make_darts: 2\n[DEBUG ENGINE] first index: 0\n"
            "[DEBUG ENGINE] resize darts : 2\n[DEBUG ENGINE] resize ebds : 2\n"
            "[DEBUG ENGINE] size of created darts: 2\n[DEBUG ENGINE] last index: 2\n"
            "[DEBUG ENGINE] end fill new darts. \n");
  for (std::uint32_t d = 0; d < 4; ++d) EXPECT_TRUE(g.dart(0).isFree(d));
  // Both darts of one make_darts call hold the same value in slot 0, while slots 0 and 1 of one
  // dart hold different values.
  EXPECT_EQ(g.ebds(0).at(0), g.ebds(1).at(0));
  EXPECT_NE(g.ebds(0).at(0), g.ebds(0).at(1));
}

TEST_F(GMapTest, MakeDartsOfZeroStillPrintsSevenLines) {
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(g.make_darts(0).empty());
  std::string out = ::testing::internal::GetCapturedStdout();
  // Even with nothing to add, all seven lines are printed, each ending in a newline.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7);
  EXPECT_EQ(g.size(), 0u);
}

TEST_F(GMapTest, MakePdartsGivesEachDartItsOwnRecordSilently) {
  ::testing::internal::CaptureStdout();
  // make_pdarts returns only the first new id, here 0, and nextId moves on to 2.
  EXPECT_EQ(g.make_pdarts(2), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(g.nextId(), 2u);
  EXPECT_NE(g.ebds(0).at(0), g.ebds(1).at(0));
}

TEST_F(GMapTest, ResizeDropsAndReaddsFreeDarts) {
  g.make_pdarts(5);
  g.link(0, 2, 3);
  g.resize(3);
  EXPECT_EQ(g.size(), 3u);
  // After growing back to 5, darts 3 and 4 come back free, sharing one slot-7 value made by that
  // resize and not dart 2's.
  EXPECT_EQ(g.dart(2).alpha(0), 3u);  // links into dropped darts stay as written
  g.resize(5);
  EXPECT_EQ(g.nextId(), 5u);
  EXPECT_TRUE(g.dart(3).isFree(0));
  EXPECT_EQ(g.ebds(3).at(7), g.ebds(4).at(7));
  EXPECT_NE(g.ebds(3).at(7), g.ebds(2).at(7));
}

TEST_F(GMapTest, ClearEmptiesAndRestartsIds) {
  g.make_pdarts(3);
  g.clear();
  EXPECT_EQ(g.size(), 0u);
  EXPECT_EQ(g.make_pdarts(1), 0u);
}

TEST_F(GMapTest, LinkFreesFormerPartners) {
  g.make_pdarts(3);
  g.link(2, 0, 1);
  // Relinking dart 1 to dart 2 frees its former partner 0, which must not keep pointing at 1.
  g.link(2, 1, 2);
  EXPECT_TRUE(g.dart(0).isFree(2));
  EXPECT_EQ(g.dart(1).alpha(2), 2u);
  EXPECT_EQ(g.dart(2).alpha(2), 1u);
  // Dimensions above 3 are ignored by link and unlink: dart 1 keeps its alpha2 partner 2.
  g.link(4, 0, 1);
  g.unlink(7, 1);
  EXPECT_EQ(g.dart(1).alpha(2), 2u);
  g.unlink(2, 1);
  EXPECT_TRUE(g.dart(1).isFree(2));
  EXPECT_TRUE(g.dart(2).isFree(2));
}

TEST_F(GMapTest, AlphaAboveThreeReadsTheDartItself) {
  g.make_pdarts(2);
  // Reading a dimension above 3 gives back the dart's own id, so it counts as free.
  EXPECT_EQ(g.dart(1).alpha(7), 1u);
  EXPECT_TRUE(g.dart(1).isFree(7));
}

TEST_F(GMapTest, IdsNamingNoRecordThrowAndChangeNothing) {
  g.make_pdarts(3);
  g.link(1, 0, 1);
  g.remove(2);
  // A deleted dart links to 0xFFFFFFFF, which names no record.
  EXPECT_THROW(g.link(1, 2, 0), TalvikUnexistentDartException);
  EXPECT_THROW(g.link(1, 0, 7), TalvikUnexistentDartException);
  EXPECT_THROW(g.unlink(0, 2), TalvikUnexistentDartException);
  // After four failed calls the 0-1 alpha1 link is unchanged, so no call changed anything before
  // throwing.
  EXPECT_THROW(g.remove(9), TalvikUnexistentDartException);
  EXPECT_EQ(g.dart(0).alpha(1), 1u);
  EXPECT_EQ(g.dart(1).alpha(1), 0u);
}

TEST_F(GMapTest, DeleteMarksOnlyTheRecord) {
  g.make_pdarts(2);
  g.link(0, 0, 1);
  g.remove(1);
  Handle h(g, 1);
  EXPECT_FALSE(g.dart(1).exists());
  EXPECT_FALSE(h.exists());
  EXPECT_FALSE(g.exists(1));
  // A deleted dart reads as not free in every dimension, including 4 and 5, while dart 0 still
  // names it and the size stays 2.
  for (std::uint32_t d = 0; d < 6; ++d) EXPECT_FALSE(h.isFree(d));
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(g.dart(0).alpha(0), 1u);
}

TEST_F(GMapTest, CountsBeyondThirtyTwoBitsAreLengthErrors) {
  g.make_pdarts(1);
  EXPECT_THROW(g.resize(std::uint64_t{1} << 33), std::length_error);
  EXPECT_THROW(g.reserve(std::uint64_t{1} << 40), std::length_error);
  // One dart plus 0xFFFFFFFF more would reach 2^32, one past the 32-bit id range.
  EXPECT_THROW(g.make_pdarts(0xFFFFFFFFu), std::length_error);
  EXPECT_EQ(g.size(), 1u);
}

TEST(HandleTest, NullHandleAndDestroyedModeler) {
  Handle null;
  EXPECT_FALSE(null.exists());
  EXPECT_THROW(null.isFree(0), TalvikUnexistentDartException);
  auto m = makeModeler();
  m->make_gmap().make_pdarts(1);
  Handle h(*m->findGMap(0), 0);
  EXPECT_TRUE(h.exists());
  EXPECT_THROW(Handle(*m->findGMap(0), 1).isFree(0), TalvikUnexistentDartException);
  m.reset();
  // The handle does not keep the modeler alive: once it is reset, exists turns false and isFree
  // throws.
  EXPECT_FALSE(h.exists());
  EXPECT_THROW(h.isFree(0), TalvikUnexistentDartException);
}

TEST(ModelerTest, CopySharesGMapsAndKeepsItsSourceAlive) {
  auto m = makeModeler("m1", "p");
  m->make_gmap();
  m->make_gmap();
  std::ostringstream os;
  os << *m;
  EXPECT_EQ(os.str(), "Modeler<dim: 3 - sizeGMap: 2 - sizeEbds: 16>(m1,p)");
  auto c = Modeler::copy(*m);
  EXPECT_EQ(c->sizeGMaps(), 2u);
  // The copy numbers its new G-map 2, after the two it shares, yet the source still counts only
  // two.
  EXPECT_EQ(c->make_gmap().id(), 2u);
  EXPECT_EQ(m->sizeGMaps(), 2u);
  GMap* shared = c->findGMap(0);
  m.reset();
  // The shared G-map still reaches the modeler that made it.
  EXPECT_EQ(shared->make_pdarts(1), 0u);
  EXPECT_EQ(c->findGMap(9), nullptr);
}

TEST(EbdTest, DefaultValuesAndStoredDefault) {
  auto gen = [] { return std::make_shared<std::map<std::string, int>>(); };
  ebd<Dict, 0, 1, 3> e(gen);
  // Each call runs the generator, giving a new map, so two calls differ until useStoredDefault
  // makes them return the one stored map.
  EXPECT_NE(e.defaultValue(), e.defaultValue());
  ebd<Dict, 0, 1, 3> copy(e);
  EXPECT_EQ(copy.storedDefault(), e.storedDefault());
  copy.useStoredDefault();
  EXPECT_EQ(copy.defaultValue(), copy.defaultValue());
  // Construction itself throws when the generator is empty.
  EXPECT_THROW(ebd<Dict>(std::function<Dict()>{}), std::bad_function_call);
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

TEST(MemoryTest, TablesBeyondPhysicalMemoryAreRefusedUpFront) {
  auto m = makeModeler();
  GMap& g = m->make_gmap();
  g.make_pdarts(2);
  // Within the 32-bit id range, yet far more than any machine here holds.
  EXPECT_THROW(g.resize(0xFFFFFFFEu), std::bad_alloc);
  EXPECT_THROW(g.reserve(0xFFFFFFFEu), std::bad_alloc);
  // After all three refusals the table is still 2 darts long and ids go on from 2.
  EXPECT_THROW(RuleResult(std::uint64_t{1} << 40, 1), std::bad_alloc);
  EXPECT_EQ(g.size(), 2u);
  EXPECT_EQ(g.make_pdarts(1), 2u);
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

TEST(GrowthTest, ManySmallAdditionsReallocateRarely) {
  auto m = makeModeler();
  GMap& g = m->make_gmap();
  std::size_t reallocations = 0;
  for (int k = 0; k < 4096; ++k) {
    auto const* before = g.darts().data();
    if (k % 2) g.make_pdarts(1); else g.resize(g.size() + 1);
    if (g.darts().data() != before) ++reallocations;
  }
  EXPECT_EQ(g.size(), 4096u);
  // With 4096 single additions, fewer than 20 moves of the data are allowed only if capacity grows
  // geometrically.
  EXPECT_LT(reallocations, 20u);
  g.reserve(10000);  // an explicit reserve still asks for exactly what it is given
  EXPECT_GE(g.darts().capacity(), 10000u);
}

// The tables move when they grow and are cut when they shrink: darts, links and shared records
// survive both, one after the other.
TEST(GrowthTest, TablesKeepTheirDartsAcrossMoves) {
  auto m = makeModeler();
  GMap& g = m->make_gmap();
  g.make_pdarts(1000);
  // Even d links to d + 1, so every partner is d ^ 1. The last dart at each size reads itself in
  // alpha2, being free there, e.g. 39999 at 40000.
  for (std::uint32_t d = 0; d + 1 < 1000; d += 2) g.link(0, d, d + 1);
  for (std::uint64_t size : {std::uint64_t{40000}, std::uint64_t{120000}, std::uint64_t{1000}, std::uint64_t{60000}}) {
    g.resize(size);
    ASSERT_EQ(g.size(), size);
    for (std::uint32_t d = 0; d < 1000; ++d) EXPECT_EQ(g.alpha(d, 0), d ^ 1u);
    EXPECT_EQ(g.alpha(static_cast<std::uint32_t>(size - 1), 2), size - 1);
  }
  ::testing::internal::CaptureStdout();
  g.make_darts(70000);
  ::testing::internal::GetCapturedStdout();
  // Darts 1000..59999 came from the single resize back up from 1000, and 60000..129999 from
  // make_darts.
  EXPECT_EQ(g.ebd<3>(1000), g.ebd<3>(59999));  // one resize: one shared value per slot
  EXPECT_NE(g.ebd<3>(60000), g.ebd<3>(1000));
  EXPECT_EQ(g.ebd<3>(60000), g.ebd<3>(129999));
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

// A descriptor that fails while darts are added leaves both tables as they were, whichever call
// adds them: a dart table longer than the record table would let a later shrink read past it.
TEST(GrowthTest, FailingDescriptorAddsNoDart) {
  auto const failing = std::make_shared<bool>(false);
  auto gen = [failing] {
    if (*failing) throw std::runtime_error("descriptor");
    return std::make_shared<std::map<std::string, int>>();
  };
  auto m = Modeler::create("m", "p", Modeler::descriptorsFrom(gen));
  GMap& g = m->make_gmap();
  g.make_pdarts(3);
  *failing = true;
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(g.make_darts(2), std::runtime_error);
  ::testing::internal::GetCapturedStdout();
  EXPECT_THROW(g.make_pdarts(2), std::runtime_error);
  EXPECT_THROW(g.resize(6), std::runtime_error);
  // The dart table, the record table and the next id all stay at 3 after each failure.
  EXPECT_EQ(g.size(), 3u);
  EXPECT_EQ(g.records().size(), 3u);
  EXPECT_EQ(g.nextId(), 3u);
  g.resize(2);
  EXPECT_EQ(g.records().size(), 2u);
  *failing = false;
  // With the generator working again, ids go on from 2, the size after the shrink.
  EXPECT_EQ(g.make_pdarts(1), 2u);
}

}  // namespace
}  // namespace talvik::test
