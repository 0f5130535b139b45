#include "common/UnitRandomUtils.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/PlatformClock.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

double At(int y, int mo, int d, int h, int mi, int s, int ms) {
  double v = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, v));
  return v;
}

bool IsBase36(const std::string& s) { return s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos; }

TEST(NewIdTest, GuidFormIs32UpperCaseHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string id = NewId(true);
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
  // Python's uuid module reads it as a version 4 UUID of the RFC variant.
  const std::string id = NewId(true);
  const qvtest::CommandResult r = qvtest::RunShell(
      "python3 -c 'import uuid,sys; u=uuid.UUID(hex=sys.argv[1]); print(u.version, u.variant == uuid.RFC_4122)' " + id);
  EXPECT_EQ(r.output, "4 True\n");
}

TEST(NewIdTest, TimeFormFieldsAndCounter) {
  const double moment = At(2000, 1, 1, 0, 0, 1, 5);
  const std::string a = NewId(false, moment);
  const std::string b = NewId(false, moment);
  ASSERT_EQ(a.size(), 12u);
  EXPECT_TRUE(IsBase36(a)) << a;
  EXPECT_EQ(a.substr(0, 9), "000000105");
  EXPECT_EQ(a.substr(9, 2), "00");
  EXPECT_EQ(b.substr(0, 11), "00000010501");
  // Only the millisecond part is compared: a whole second later still counts up.
  EXPECT_EQ(NewId(false, At(2000, 1, 1, 0, 0, 2, 5)).substr(0, 11), "00000020502");
  EXPECT_EQ(NewId(false, At(2000, 1, 1, 0, 0, 2, 6)).substr(7, 4), "0600");
  // The counter field shows the counter modulo 1296.
  const double other = At(2000, 1, 1, 0, 0, 1, 7);
  EXPECT_EQ(NewId(false, other).substr(9, 2), "00");
  for (int i = 2; i <= 1296; ++i) EXPECT_EQ(NewId(false, other).size(), 12u);
  EXPECT_EQ(NewId(false, other).substr(9, 2), "00");  // the 1297th
  EXPECT_EQ(NewId(false, other).substr(9, 2), "01");
}

TEST(NewIdTest, SecondsCountFromTheYear2000) {
  struct Case {
    double moment;
    const char* head;  // the seconds and milliseconds fields
  };
  const Case cases[] = {
      {At(2024, 3, 5, 7, 8, 9, 10), nullptr},
      {At(2000, 1, 2, 0, 0, 0, 999), "0001UO0RR"},
      {At(2136, 2, 7, 6, 28, 15, 0), "1Z141Z300"},  // 2^32 - 1 seconds
      {At(1999, 12, 31, 23, 59, 59, 0), "1Z141Z300"},  // one second before 2000 wraps
      {At(1999, 12, 31, 23, 59, 59, 500), "1Z141Z3DW"},
      {At(1900, 1, 1, 0, 0, 0, 0), nullptr},
  };
  for (const Case& c : cases) {
    const std::string id = NewId(false, c.moment);
    SCOPED_TRACE(id);
    ASSERT_EQ(id.size(), 12u);
    EXPECT_TRUE(IsBase36(id));
    if (c.head) {
      EXPECT_EQ(id.substr(0, 9), c.head);
    }
  }
  // Python's int(..., 36) is the oracle for the seconds field.
  const std::string id = NewId(false, At(2024, 3, 5, 7, 8, 9, 10));
  const qvtest::CommandResult r = qvtest::RunShell(
      "python3 -c 'import sys,datetime as d; print(int(sys.argv[1][:7], 36) == "
      "(d.datetime(2024,3,5,7,8,9) - d.datetime(2000,1,1)) // d.timedelta(seconds=1), int(sys.argv[1][7:9], 36))' " +
      id);
  EXPECT_EQ(r.output, "True 10\n");
}

TEST(NewIdTest, LaterMomentsSortAfterEarlierOnes) {
  std::string previous;
  double moment = At(2010, 6, 1, 12, 0, 0, 0);
  for (int i = 0; i < 300; ++i) {
    moment += (1 + i * 7919 % 100000) / 86400000.0;
    const std::string id = NewId(false, moment);
    EXPECT_LT(previous.substr(0, 9), id.substr(0, 9));
    previous = id;
  }
}

TEST(NewIdTest, MomentZeroIsNow) {
  platform::FixClock(1709633289010);  // 2024-03-05 10:08:09.010 UTC
  platform::FixTimeZoneBias(180);
  const std::string id = NewId(false);
  EXPECT_EQ(id.substr(0, 9), NewId(false, At(2024, 3, 5, 7, 8, 9, 10)).substr(0, 9));
  platform::FixClock(std::nullopt);
  platform::FixTimeZoneBias(std::nullopt);
}

// A child made in any way (with or without the C library's fork handlers) makes identifiers of its
// own, never the ones its parent makes next.
class IdsInChildren : public ::testing::TestWithParam<qvtest::ChildWayRow> {};

TEST_P(IdsInChildren, AreUniqueAcrossTheParentAndItsChildren) {
  const auto ids = qvtest::DrawInChildren(GetParam().way, 60, [] { return NewId(true); });
  for (const std::string& id : ids) ASSERT_EQ(id.size(), 32u) << "a child failed";
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, IdsInChildren, ::testing::ValuesIn(qvtest::kChildWays), qvtest::RowName{});

}  // namespace
}  // namespace qv
