// The version enumeration over records of the system's versions.
#include <gtest/gtest.h>

#include "engine/UnitWindowsVersion.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Each row pairs a record with the number VersionFromRecord must return for it; the name only
// labels the instantiated case through RowName.
struct TVersionRow {
  const char* name;
  TVersionRecord record;
  uint8_t value;
};

// Rows whose first four fields match, such as vista and server2008 or w7 and server2008r2, differ
// only in the last field and get different values. The text field separates w98 (" B ") from w98se
// (" A "), while "A" without spaces gives w98's 2. Combinations not listed, and the row with first
// field 3, give 0.
const TVersionRow kVersionRows[] = {
    {"w95", {1, 4, 0, "", 0}, 1},
    {"w98", {1, 4, 10, " B ", 0}, 2},
    {"w98se", {1, 4, 10, " A ", 0}, 3},
    {"w98_short_pack", {1, 4, 10, "A", 0}, 2},
    {"me", {1, 4, 90, "", 0}, 4},
    {"nine_x_other", {1, 5, 0, "", 0}, 0},
    {"nt351", {2, 3, 51, "", 1}, 5},
    {"nt4", {2, 4, 0, "", 1}, 5},
    {"w2000", {2, 5, 0, "", 1}, 6},
    {"xp", {2, 5, 1, "", 1}, 7},
    {"nt52", {2, 5, 2, "", 1}, 0},
    {"vista", {2, 6, 0, "", 1}, 8},
    {"server2008", {2, 6, 0, "", 3}, 9},
    {"w7", {2, 6, 1, "", 1}, 10},
    {"server2008r2", {2, 6, 1, "", 2}, 11},
    {"w8", {2, 6, 2, "", 1}, 12},
    {"server2012", {2, 6, 2, "", 3}, 13},
    {"nt63", {2, 6, 3, "", 1}, 0},
    {"nt10", {2, 10, 0, "", 1}, 0},
    {"other_platform", {3, 6, 0, "", 1}, 0},
};

class Version : public testing::TestWithParam<TVersionRow> {};
TEST_P(Version, Value) { EXPECT_EQ(VersionFromRecord(GetParam().record), GetParam().value); }
INSTANTIATE_TEST_SUITE_P(Rows, Version, testing::ValuesIn(kVersionRows), qvtest::RowName{});

// A query that yields no record maps to 0, and GetWindowsVersion on the host running the tests
// also gives 0.
TEST(Version, FailedQueryAndThisSystemGiveZero) {
  EXPECT_EQ(VersionFromRecord(std::nullopt), 0);
  EXPECT_EQ(GetWindowsVersion(), 0);
}

}  // namespace
}  // namespace qv
