// The embedding table over each kind of value it holds: the module's Python dictionaries (made on
// first use and counted by the interpreter), the counted stand-in of the other C++ tests, and
// plain shared maps (made with their records). Whatever the kind, darts share and own the same
// values, and every value's count is the number of slots that hold it plus the test's own.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/common.hpp"
#include "counted_ref.hpp"
#include "test_support.hpp"

namespace talvik::test {
namespace {

struct PythonDicts {
  using Value = py::dict;
  static Value make(int tag) {
    py::dict d;
    d["made"] = tag;
    return d;
  }
  static int tagOf(Value const& v) { return v["made"].cast<int>(); }
  static void const* identity(Value const& v) { return v.ptr(); }
  static std::size_t refs(Value const& v) { return static_cast<std::size_t>(Py_REFCNT(v.ptr())); }
};

struct CountedRefs {
  using Value = CountedRef;
  static Value make(int tag) { return Value(new CountedObj{1, tag}); }
  static int tagOf(Value const& v) { return v.p->made; }
  static void const* identity(Value const& v) { return v.p; }
  static std::size_t refs(Value const& v) { return v.p->refs; }
};

struct PlainDicts {
  using Value = Dict;
  static Value make(int tag) { return std::make_shared<std::map<std::string, int>>(std::map<std::string, int>{{"made", tag}}); }
  static int tagOf(Value const& v) { return v->at("made"); }
  static void const* identity(Value const& v) { return v.get(); }
  static std::size_t refs(Value const& v) { return static_cast<std::size_t>(v.use_count()); }
};

struct KindNames {
  template <class T>
  static std::string GetName(int) {
    if constexpr (std::is_same_v<T, PythonDicts>) return "PythonDicts";
    if constexpr (std::is_same_v<T, CountedRefs>) return "CountedRefs";
    return "PlainDicts";
  }
};

template <class Kind>
class EmbeddingTableTest : public ::testing::Test {
 protected:
  using Value = typename Kind::Value;
  using M = Modeler3D<Value>;
  using G = typename M::GMap;
  using Table = typename G::Embeddings;

  int made = 0;  // values the descriptors have made; each value carries its number
  std::shared_ptr<M> modeler = M::create("m", "p", M::descriptorsFrom([this] { return Kind::make(++made); }));
  G& g = modeler->make_gmap();

  static void const* id(Value const& v) { return Kind::identity(v); }
  static std::size_t refs(Value const& v) { return Kind::refs(v); }
  void const* idAt(std::uint32_t d, std::size_t k) { return id(g.ebd(d, k)); }

  // Checks that the embedding table covers the dart table, and returns what `add` printed.
  template <class Add>
  static std::string printed(G& gmap, Add&& add) {
    ::testing::internal::CaptureStdout();
    add();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(gmap.embeddings().size(), gmap.size());
    return out;
  }
  template <class Add>
  std::string printed(Add&& add) {
    return printed(g, std::forward<Add>(add));
  }
  static std::string makeDartsLines(std::uint64_t n, std::uint64_t first) {
    std::string const size = std::to_string(first + n);
    return "[DEBUG ENGINE] make_darts: " + std::to_string(n) + "\n[DEBUG ENGINE] first index: " +
           std::to_string(first) + "\n[DEBUG ENGINE] resize darts : " + size + "\n[DEBUG ENGINE] resize ebds : " +
           size + "\n[DEBUG ENGINE] size of created darts: " + std::to_string(n) +
           "\n[DEBUG ENGINE] last index: " + size + "\n[DEBUG ENGINE] end fill new darts. \n";
  }
};

using ValueKinds = ::testing::Types<PythonDicts, CountedRefs, PlainDicts>;
TYPED_TEST_SUITE(EmbeddingTableTest, ValueKinds, KindNames);

TYPED_TEST(EmbeddingTableTest, EbddefvalueAsksEachDescriptorOnceInSlotOrder) {
  int const before = this->made;
  std::vector<typename TestFixture::Value> values;
  {
    auto const record = this->modeler->ebddefvalue();
    EXPECT_EQ(this->made, before + 16);
    for (std::size_t k = 0; k < 16; ++k) {
      values.push_back(record.at(k).value());
      EXPECT_EQ(TypeParam::tagOf(values.back()), before + 1 + static_cast<int>(k)) << k;
      EXPECT_EQ(this->refs(values.back()), 2u) << k;  // the record's and this one
    }
  }
  for (auto const& v : values) EXPECT_EQ(this->refs(v), 1u);
}

// The darts that one resize, one make_darts or one rule application adds share one value per
// slot, apart from the darts already there and from the other slots.
TYPED_TEST(EmbeddingTableTest, DartsOfOneAdditionShareOneValuePerSlot) {
  using M = typename TestFixture::M;
  IRule<M> three("three");
  for (char const* node : {"x", "y", "z"}) three.make_rightnode(node, {});
  three.compile();
  enum Way { Resize, MakeDarts, Apply };
  for (Way way : {Resize, MakeDarts, Apply}) {
    SCOPED_TRACE(way);
    auto& g = this->modeler->make_gmap();
    g.make_pdarts(1);
    auto v0 = g.ebd(0, 5);  // dart 0's record is written before the others are added
    std::string const out = this->printed(g, [&] {
      if (way == Resize) g.resize(4);
      if (way == MakeDarts) g.make_darts(3);
      if (way == Apply) applyRule(*this->modeler, g, three, AtomicInputHooks(std::vector<std::uint32_t>{}));
    });
    if (way != Resize) {
      EXPECT_NE(out.find(this->makeDartsLines(3, 1)), std::string::npos) << out;
    }
    auto const v = g.ebd(2, 5);
    for (std::uint32_t d : {1u, 3u}) EXPECT_EQ(this->id(g.ebd(d, 5)), this->id(v)) << d;
    EXPECT_NE(this->id(v0), this->id(v));
    EXPECT_NE(this->id(g.ebd(2, 6)), this->id(v));
    EXPECT_EQ(this->refs(v), 4u);
    EXPECT_EQ(this->refs(v0), 2u);
  }
}

TYPED_TEST(EmbeddingTableTest, MakePdartsGivesEachDartValuesOfItsOwn) {
  this->printed([&] { this->g.make_pdarts(3); });
  std::vector<typename TestFixture::Value> values;
  for (std::uint32_t d = 0; d < 3; ++d) values.push_back(this->g.ebd(d, 3));
  for (std::uint32_t d = 0; d < 3; ++d) {
    EXPECT_EQ(this->refs(values[d]), 2u);
    EXPECT_EQ(this->idAt(d, 3), this->id(values[d]));
    for (std::uint32_t e = 0; e < d; ++e) EXPECT_NE(this->id(values[e]), this->id(values[d]));
  }
}

TYPED_TEST(EmbeddingTableTest, WritingOneDartOfASharedRunLeavesTheOthersSharing) {
  auto& g = this->g;
  g.resize(4);
  auto const v = g.ebd(0, 9);
  auto const w = TypeParam::make(-1);
  auto old = g.exchangeEbd(2, 9, w);
  ASSERT_TRUE(old);
  EXPECT_EQ(this->id(*old), this->id(v));
  old.reset();
  auto expectSlots = [&](std::size_t sharing) {
    EXPECT_EQ(this->idAt(2, 9), this->id(w));
    for (std::uint32_t d = 0; d < sharing + 1; ++d)
      if (d != 2) {
        EXPECT_EQ(this->idAt(d, 9), this->id(v)) << d;
      }
    EXPECT_EQ(this->refs(v), sharing + 1);
    EXPECT_EQ(this->refs(w), 2u);
  };
  expectSlots(3);
  this->printed([&] { g.make_pdarts(1); });
  (void)g.ebd(4, 0);  // writes out the records before dart 4's, the written value moving into its own
  expectSlots(3);
  g.resize(3);
  expectSlots(2);
  g.resize(2);
  EXPECT_EQ(this->refs(w), 1u);
  EXPECT_EQ(this->refs(v), 3u);
}

TYPED_TEST(EmbeddingTableTest, ShrinkingAndGrowingBackGivesNewSharedValues) {
  auto& g = this->g;
  g.resize(5);
  auto const first = g.ebd(4, 7);
  g.resize(3);
  EXPECT_EQ(this->refs(first), 4u);  // darts 0 to 2 and this one
  g.resize(5);
  EXPECT_EQ(g.embeddings().size(), 5u);
  auto const second = g.ebd(3, 7);
  EXPECT_NE(this->id(second), this->id(first));
  EXPECT_EQ(this->idAt(4, 7), this->id(second));
  EXPECT_EQ(this->idAt(2, 7), this->id(first));
  EXPECT_EQ(this->refs(second), 3u);
  EXPECT_EQ(this->refs(first), 4u);
}

TYPED_TEST(EmbeddingTableTest, ClearReleasesEveryValue) {
  auto& g = this->g;
  g.make_pdarts(2);
  g.resize(5);
  this->printed([&] { g.make_darts(2); });
  std::vector<typename TestFixture::Value> held{g.ebd(0, 1), g.ebd(1, 1), g.ebd(3, 1), g.ebd(6, 15)};
  held.push_back(TypeParam::make(-1));
  g.setEbd(5, 15, held.back());
  g.clear();
  for (auto const& v : held) EXPECT_EQ(this->refs(v), 1u);
  EXPECT_EQ(g.embeddings().size(), 0u);
  EXPECT_EQ(g.nextId(), 0u);
  EXPECT_EQ(g.make_pdarts(1), 0u);
}

// The make_darts lines give both tables' sizes, whichever records were written out before.
TYPED_TEST(EmbeddingTableTest, MakeDartsLinesGiveTheTableSizes) {
  auto& g = this->g;
  EXPECT_EQ(this->printed([&] { g.make_darts(2); }), this->makeDartsLines(2, 0));
  g.make_pdarts(3);
  (void)g.ebd(2, 0);
  EXPECT_EQ(this->printed([&] { g.make_darts(2); }), this->makeDartsLines(2, 5));
  EXPECT_EQ(this->printed([&] { g.make_darts(0); }), this->makeDartsLines(0, 7));
}

// What a shrink lets go is released when the caller lets the result go, not before.
TYPED_TEST(EmbeddingTableTest, DroppedValuesGoWithTheDroppedResult) {
  using M = typename TestFixture::M;
  auto descriptors = std::make_shared<typename M::Descriptors const>(this->modeler->ebds());
  typename TestFixture::Table t(descriptors);
  t.reserveToAppend(5);
  t.appendOwn(2);
  t.appendShared(3);
  EXPECT_EQ(t.size(), 5u);
  auto const own = t.get(1, 4), shared = t.get(3, 4);
  {
    auto const dropped = t.dropFrom(1);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(this->refs(own), 2u);
    EXPECT_EQ(this->refs(shared), 4u);
  }
  EXPECT_EQ(this->refs(own), 1u);
  EXPECT_EQ(this->refs(shared), 1u);
  EXPECT_THROW(t.get(1, 0), TalvikUnexistentDartException);
  EXPECT_THROW(t.get(0, 16), std::out_of_range);
  EXPECT_THROW(t.exchange(0, 16, TypeParam::make(-1)), std::out_of_range);
}

}  // namespace
}  // namespace talvik::test
