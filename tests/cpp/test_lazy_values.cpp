// Values made on first use, with a counted stand-in for the module's Python dictionaries whose
// reference counts show what the tables hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "counted_ref.hpp"
#include "talvik/talvik.hpp"

namespace talvik::test {
namespace {

using Obj = CountedObj;
using Ref = CountedRef;

using LModeler = Modeler3D<Ref>;
using LGMap = LModeler::GMap;

class LazyValuesTest : public ::testing::Test {
 protected:
  int made = 0;
  std::shared_ptr<LModeler> modeler = LModeler::create(
      "m", "p", LModeler::descriptorsFrom([this] { return Ref(new Obj{1, ++made}); }));
  LGMap& g = modeler->make_gmap();
  int const atStart = made;  // each descriptor made its stored default
};

TEST_F(LazyValuesTest, RecordsArePointersAndMakingDartsMakesNoValue) {
  static_assert(sizeof(LGMap::Record) == 16 * sizeof(void*));
  g.make_darts(3);
  g.make_pdarts(2);
  g.resize(8);
  EXPECT_EQ(made, atStart);
}

TEST_F(LazyValuesTest, SharedValuesAreMadeOnceAndCountedPerDart) {
  ::testing::internal::CaptureStdout();
  g.make_darts(3);
  ::testing::internal::GetCapturedStdout();
  Ref const v = g.ebd<5>(2);
  EXPECT_EQ(made, atStart + 1);
  EXPECT_EQ(v.p->refs, 4u);  // three darts and v
  EXPECT_EQ(g.ebd<5>(0).p, v.p);
  EXPECT_NE(g.ebd<6>(0).p, v.p);
  g.resize(1);
  EXPECT_EQ(v.p->refs, 2u);
  g.setEbd(0, 5, Ref(new Obj));
  EXPECT_EQ(v.p->refs, 1u);
}

TEST_F(LazyValuesTest, OwnValuesAreMadeOncePerDartAndReleasedWithTheTable) {
  g.make_pdarts(2);
  Ref const a = g.ebds(0).at(3), b = g.ebds(1).at(3);
  EXPECT_NE(a.p, b.p);
  EXPECT_EQ(g.ebds(0).at(3).p, a.p);
  EXPECT_EQ(made, atStart + 2);
  auto old = g.exchangeEbd(1, 3, Ref(new Obj));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->p, b.p);
  EXPECT_FALSE(g.exchangeEbd(1, 4, Ref(new Obj)));  // never made: nothing to hand back
  g.clear();
  EXPECT_EQ(a.p->refs, 1u);
}

TEST_F(LazyValuesTest, AValueMadeAfterTheModelerIsGoneUsesItsDescriptors) {
  g.make_pdarts(1);
  modeler.reset();
  EXPECT_EQ(g.ebd<0>(0).p->made, atStart + 1);
}

}  // namespace
}  // namespace talvik::test
