// Values made on first use, with a counted stand-in for the module's Python dictionaries whose
// reference counts show what the tables hold.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

  // The reference counts of values, in the order given.
  static std::vector<std::size_t> refs(std::initializer_list<Ref const*> values) {
    std::vector<std::size_t> out;
    for (Ref const* v : values) out.push_back(v->p->refs);
    return out;
  }
  using Counts = std::vector<std::size_t>;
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

// Darts added in bulk wait for their records; what any dart reads must not depend on whether
// its record was written out, and every dart dropped lets its values go.
TEST_F(LazyValuesTest, DartsWaitingForTheirRecordsShareAndCountAsWrittenOnes) {
  g.resize(4);
  Ref const v = g.ebd<5>(3);  // read before any record is written
  EXPECT_EQ(v.p->refs, 5u);   // four darts and v
  Ref const mine(new Obj);
  auto old = g.exchangeEbd(1, 5, mine);  // dart 1 leaves the shared value, still without a record
  ASSERT_TRUE(old);
  EXPECT_EQ(old->p, v.p);
  old.reset();
  EXPECT_EQ(g.records().size(), 0u);
  EXPECT_EQ(v.p->refs, 4u);
  EXPECT_EQ(g.ebd<5>(1).p, mine.p);
  EXPECT_EQ(g.ebd<5>(0).p, v.p);
  EXPECT_FALSE(g.exchangeEbd(2, 6, Ref(new Obj)));  // a shared value never made: nothing to hand back
  g.make_pdarts(1);
  Ref const own = g.ebd<5>(4);  // a value of dart 4's own: the records up to it are written out
  EXPECT_EQ(g.records().size(), 5u);
  EXPECT_EQ(g.ebd<5>(1).p, mine.p);
  EXPECT_EQ(g.ebd<5>(3).p, v.p);
  EXPECT_EQ(mine.p->refs, 2u);
  EXPECT_EQ(v.p->refs, 4u);
  ::testing::internal::CaptureStdout();
  g.make_darts(2);
  ::testing::internal::GetCapturedStdout();
  Ref const w = g.ebd<5>(6);
  g.setEbd(5, 7, Ref(new Obj));
  EXPECT_NE(w.p, v.p);
  EXPECT_EQ(w.p->refs, 3u);
  g.resize(3);  // below the written records; drops the second run too
  EXPECT_EQ(refs({&v, &w, &own}), (Counts{3, 1, 1}));
  g.clear();
  EXPECT_EQ(refs({&v, &mine}), (Counts{1, 1}));
}

// Values written to darts that still wait for their records go with those darts.
TEST_F(LazyValuesTest, ValuesWrittenToWaitingDartsAreReleasedWithThem) {
  ::testing::internal::CaptureStdout();
  g.make_darts(4);
  ::testing::internal::GetCapturedStdout();
  Ref const shared = g.ebd<9>(0);
  Ref const a(new Obj), b(new Obj);
  g.setEbd(1, 9, a);
  g.setEbd(3, 9, b);
  g.setEbd(3, 9, b);  // written again: the dart held it already
  EXPECT_EQ(g.ebd<9>(3).p, b.p);
  EXPECT_EQ(shared.p->refs, 3u);  // darts 0 and 2, and shared
  g.resize(2);  // cuts the run short: dart 3's value and dart 2's share go
  EXPECT_EQ(refs({&b, &shared, &a}), (Counts{1, 2, 2}));
  g.clear();
  EXPECT_EQ(refs({&a, &shared}), (Counts{1, 1}));
}

TEST_F(LazyValuesTest, ADartWithValuesOfItsOwnKeepsTheValueMadeWhileWaiting) {
  g.make_pdarts(3);
  g.make_pdarts(2);
  Ref const a = g.ebd<3>(4);
  EXPECT_EQ(g.ebd<3>(4).p, a.p);
  EXPECT_NE(g.ebd<3>(3).p, a.p);
  EXPECT_EQ(a.p->refs, 2u);
  g.resize(4);
  EXPECT_EQ(a.p->refs, 1u);
}

// Making a shared value runs the descriptor, which may shrink the G-map under the read.
TEST(LazyValuesReentry, AValueMadeWhileItsDartsAreDroppedIsStillHandedOutAlone) {
  LGMap* gmap = nullptr;
  bool shrink = false;
  auto m = LModeler::create("m", "p", LModeler::descriptorsFrom([&] {
                              if (shrink && gmap) {
                                shrink = false;
                                gmap->clear();
                              }
                              return Ref(new Obj);
                            }));
  LGMap& g = m->make_gmap();
  gmap = &g;
  g.resize(3);
  shrink = true;
  Ref const v = g.ebd<7>(1);
  EXPECT_EQ(g.size(), 0u);
  EXPECT_EQ(v.p->refs, 1u);
}

// Random sequences of additions (own values or shared), shrinks, reads and writes, against a
// model of what each slot holds: every read returns the value the model says, and every value's
// count is the number of slots that hold it, whichever darts have their records written out.
TEST_F(LazyValuesTest, RandomSequencesAgreeWithAModelOfTheSlots) {
  struct SlotModel {
    int group = -1;      // >= 0: shares groups[group]
    Obj* own = nullptr;  // a value of the slot's own, once made or written
  };
  for (unsigned seed = 0; seed < 150; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::vector<std::array<SlotModel, 16>> darts;
    std::vector<Obj*> groups;
    std::map<Obj*, Ref> held;  // the model's own reference to every value it has seen
    g.clear();
    for (int step = 0; step < 60; ++step) {
      std::size_t const op = pick(6);
      if (op == 0 || (op == 1 && darts.size() < 12)) {
        std::size_t const n = 1 + pick(4);
        std::array<SlotModel, 16> added{};
        if (op == 1) {
          for (std::size_t k = 0; k < 16; ++k) {
            added[k].group = static_cast<int>(groups.size());
            groups.push_back(nullptr);
          }
          g.resize(g.size() + n);
        } else {
          g.make_pdarts(n);
        }
        darts.insert(darts.end(), n, added);
      } else if (op == 2 && !darts.empty()) {
        std::size_t const m = pick(darts.size() + 1);
        g.resize(m);
        darts.resize(m);
      } else if ((op == 3 || op == 4) && !darts.empty()) {
        std::size_t const d = pick(darts.size()), k = pick(16);
        SlotModel& slot = darts[d][k];
        Obj* const before = slot.own ? slot.own : slot.group >= 0 ? groups[slot.group] : nullptr;
        if (op == 3) {
          Ref const v = g.ebd(static_cast<std::uint32_t>(d), k);
          if (before) {
            ASSERT_EQ(v.p, before) << "seed " << seed << " step " << step;
          } else {
            (slot.group >= 0 ? groups[slot.group] : slot.own) = v.p;
            held.emplace(v.p, v);
          }
        } else {
          Ref const w(new Obj);
          held.emplace(w.p, w);
          auto old = g.exchangeEbd(static_cast<std::uint32_t>(d), k, w);
          ASSERT_EQ(old ? old->p : nullptr, before) << "seed " << seed << " step " << step;
          slot = {-1, w.p};
        }
      } else if (op == 5 && pick(4) == 0) {
        g.clear();
        darts.clear();
      }
      std::map<Obj*, std::size_t> holders;
      for (auto const& record : darts)
        for (SlotModel const& slot : record)
          if (Obj* const v = slot.own ? slot.own : slot.group >= 0 ? groups[slot.group] : nullptr) ++holders[v];
      for (auto const& [p, ref] : held)
        ASSERT_EQ(p->refs, 1 + holders[p]) << "seed " << seed << " step " << step;
    }
  }
}

}  // namespace
}  // namespace talvik::test
