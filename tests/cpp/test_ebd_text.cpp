// Text form of the modeler's 16 descriptors, which the descriptor classes print.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <typeinfo>

#include "test_support.hpp"

namespace talvik::test {
namespace {

// "<a0, a1, a3>" for slot 0b1011: the dimensions of the slot's bits, ascending.
std::string dimsOfSlot(std::size_t slot) {
  std::ostringstream os;
  const char* sep = "";
  os << '<';
  for (unsigned d = 0; d < 4; ++d) {
    if (!(slot & (1u << d))) continue;
    os << sep << 'a' << d;
    sep = ", ";
  }
  os << '>';
  return os.str();
}

TEST(EbdTextTest, EveryDescriptorOfAModelerPrintsItsNameDimensionsAndValueType) {
  auto m = makeModeler();
  const std::string type = typeid(Dict).name();
  std::size_t seen = 0;
  forEachSlot(m->ebds(), [&](auto k, auto const& e) {
    std::ostringstream actual, expected;
    actual << e;
    expected << "ebd<" << type << " - " << dimsOfSlot(k) << " - " << type << '>';
    EXPECT_EQ(actual.str(), expected.str()) << "slot " << k;
    ++seen;
  });
  EXPECT_EQ(seen, 16u);
  EXPECT_EQ(dimsOfSlot(0), "<>");
  EXPECT_EQ(dimsOfSlot(11), "<a0, a1, a3>");
}

}  // namespace
}  // namespace talvik::test
