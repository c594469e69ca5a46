#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "talvik/detail/pod_table.hpp"

namespace talvik::test {
namespace {

using Table = detail::PodTable<std::uint32_t>;

bool holdsIota(Table const& t, std::size_t n) {
  if (t.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (t[i] != i) return false;
  return true;
}

// Growing one item at a time runs through small blocks and through blocks the C library maps
// on their own (tens of megabytes), which realloc moves rather than copies: the items survive both.
TEST(PodTableTest, GrowthKeepsTheItems) {
  Table t;
  std::size_t const n = std::size_t{12} << 20;  // 48 MB
  std::size_t moves = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto const* before = t.data();
    t.resize(i + 1, static_cast<std::uint32_t>(i));
    if (t.data() != before) ++moves;
  }
  EXPECT_TRUE(holdsIota(t, n));
  EXPECT_LT(moves, 40u);  // the room doubles
}

TEST(PodTableTest, ResizeFillsNewItemsAndShrinks) {
  Table t;
  t.resize(5, 7);
  t.resize(2, 9);  // shrinking keeps the first items
  t.resize(4, 9);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], 7u);
  EXPECT_EQ(t[1], 7u);
  EXPECT_EQ(t[2], 9u);
  EXPECT_EQ(t[3], 9u);
  t.reserve(100);
  EXPECT_EQ(t.capacity(), 100u);
  t.shrink_to_fit();
  EXPECT_EQ(t.capacity(), 4u);
  EXPECT_EQ(t[3], 9u);
  t.clear();
  t.shrink_to_fit();
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.capacity(), 0u);
}

// The value to fill with may be an item of the table itself, read before the table moves.
TEST(PodTableTest, ResizeFillsWithAnItemOfItsOwnAcrossAMove) {
  Table t;
  t.resize(1, 42);
  t.resize(std::size_t{1} << 20, t[0]);
  EXPECT_EQ(t[(std::size_t{1} << 20) - 1], 42u);
}

// A request beyond what can be addressed fails before anything changes.
TEST(PodTableTest, ImpossibleGrowthThrowsAndKeepsTheTable) {
  Table t;
  for (std::uint32_t i = 0; i < 3; ++i) t.resize(i + 1, i);
  EXPECT_THROW(t.reserve(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
  EXPECT_THROW(t.extend(static_cast<std::size_t>(-1)), std::bad_alloc);
  EXPECT_TRUE(holdsIota(t, 3));
}

}  // namespace
}  // namespace talvik::test
