/*
 * Checks that an XML document writes a date-time as a text stamp carrying the zone bias and reads
 * it back from its own XML, from a stamp in Z and from a parsed child element.
 */
#include <gtest/gtest.h>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "platform/PlatformClock.h"

namespace qv {
namespace {

// Documents read and write date-time values as stamps in the build's default style.
TEST(XmlDocDateTest, AsDateTimeWritesAndReadsStamps) {
  // With the bias fixed at 180, the local 07:08:09.010 stamp is the same moment as 10:08:09.010 in
  // Z, as checked below.
  platform::FixTimeZoneBias(180);
  ReloadTzBias();
  double v = 0;
  ASSERT_TRUE(TryEncodeDateTime({2024, 3, 5, 7, 8, 9, 10}, v));
  TXmlDoc doc("Moment");
  doc.SetAsDateTime(v);
  EXPECT_EQ(doc.Value(), "2024-03-05 07:08:09.010 Z+180");
  EXPECT_EQ(doc.AsDateTime(), v);
  TXmlDoc copy({}, {}, nullptr, doc.XML());
  EXPECT_EQ(copy.AsDateTime(), v);

  doc.SetValue("2024-03-05 10:08:09.010 Z");
  EXPECT_EQ(doc.AsDateTime(), v);
  doc.SetValue("not a stamp");
  EXPECT_EQ(doc.AsDateTime(), 0);
  // Text that is not a stamp, and empty text, read as 0; writing 0 or MinDate gives an empty
  // value.
  doc.SetValue("");
  EXPECT_EQ(doc.AsDateTime(), 0);
  doc.SetAsDateTime(0);
  EXPECT_EQ(doc.Value(), "");
  doc.SetAsDateTime(MinDate);
  EXPECT_EQ(doc.Value(), "");

  TXmlDoc parsed({}, {}, nullptr, "<R><At>2024-03-05 07:08:09.010 Z+180</At></R>");
  EXPECT_EQ(parsed.GetNode("At")->AsDateTime(), v);
  platform::FixTimeZoneBias(std::nullopt);
}

}  // namespace
}  // namespace qv
