#include <gtest/gtest.h>

#include "bindings/version_guard.hpp"

namespace talvikpy {
namespace {

struct VersionCase {
  const char* built;
  const char* running;
  bool accepted;
};

class VersionGuardTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionGuardTest, AcceptsOnlyItsOwnMajorMinor) {
  auto const& c = GetParam();
  EXPECT_EQ(versionAccepted(c.built, c.running), c.accepted) << c.built << " vs " << c.running;
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionGuardTest,
                         ::testing::Values(VersionCase{"3.14", "3.14", true},
                                           VersionCase{"3.14", "3.14.0", true},
                                           VersionCase{"3.14", "3.14.0 (main, Oct  7 2025) [GCC]", true},
                                           VersionCase{"3.14", "3.140", false},
                                           VersionCase{"3.14", "3.12.1 (main)", false},
                                           VersionCase{"3.12", "3.1", false},
                                           VersionCase{"3.12", "", false},
                                           VersionCase{"3.11", "3.11.7 (main)", true}));

}  // namespace
}  // namespace talvikpy
