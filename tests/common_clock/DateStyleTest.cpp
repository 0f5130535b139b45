/*
 * Fixes the zone bias at 180 minutes and checks the stamp layouts: style 0 matches the default
 * style 1, style 4 adds "Z+180", and the node's date accessors use style 0's text.
 */
#include "common/UnitDateUtils.h"

#include <gtest/gtest.h>

#include "common/UnitXmlDoc.h"
#include "platform/PlatformClock.h"

namespace qv {
namespace {

// The clock's build writes local times without a zone suffix by default.
TEST(ClockDateStyleTest, StyleZeroIsTheFullLayoutWithoutSuffix) {
  platform::FixTimeZoneBias(180);
  ReloadTzBias();
  EXPECT_EQ(DefaultStampStyle(), 1);
  double v = 0;
  ASSERT_TRUE(TryEncodeDateTime({2024, 3, 5, 7, 8, 9, 10}, v));
  EXPECT_EQ(FormatStamp(0, v), "2024-03-05 07:08:09.010");
  EXPECT_EQ(FormatStamp(0, v), FormatStamp(1, v));
  EXPECT_EQ(FormatStamp(4, v), "2024-03-05 07:08:09.010 Z+180");
  EXPECT_EQ(ParseStamp("2024-03-05 07:08:09.010"), v);
  // The Z text is three hours later than the local text, which is the 180-minute bias, so both
  // parse to the same value.
  EXPECT_EQ(ParseStamp("2024-03-05 10:08:09.010 Z"), v);

  TXmlDoc doc("Moment");
  doc.SetAsDateTime(v);
  EXPECT_EQ(doc.Value(), "2024-03-05 07:08:09.010");
  EXPECT_EQ(doc.AsDateTime(), v);
}

}  // namespace
}  // namespace qv
