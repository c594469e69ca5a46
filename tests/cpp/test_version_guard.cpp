#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bindings/version_guard.hpp"

namespace talvikpy {
namespace {

struct VersionCase {
  const char* name;
  const char* built;
  const char* running;
  bool accepted;
};

// Test names and failure output from the texts, not gtest's dump of the struct's bytes
// (pointers and padding), so that CTest sees the same names on every build.
void PrintTo(VersionCase const& c, std::ostream* os) { *os << c.built << " vs \"" << c.running << '"'; }

class VersionGuardTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionGuardTest, AcceptsOnlyItsOwnMajorMinor) {
  auto const& c = GetParam();
  EXPECT_EQ(versionAccepted(c.built, c.running), c.accepted) << c.built << " vs " << c.running;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionGuardTest,
    ::testing::Values(VersionCase{"Same", "3.14", "3.14", true}, VersionCase{"Patch", "3.14", "3.14.0", true},
                      VersionCase{"BuildDetails", "3.14", "3.14.0 (main, Oct  7 2025) [GCC]", true},
                      VersionCase{"MinorWithMoreDigits", "3.14", "3.140", false},
                      VersionCase{"OtherMinor", "3.14", "3.12.1 (main)", false},
                      VersionCase{"ShorterText", "3.12", "3.1", false}, VersionCase{"EmptyText", "3.12", "", false},
                      VersionCase{"OlderBuild", "3.11", "3.11.7 (main)", true}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace talvikpy
