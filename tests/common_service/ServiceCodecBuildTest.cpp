// The programs' build of the codec family seen from its callers: recognition and documents.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"

namespace qv {
namespace {

using namespace std::string_literals;

TEST(ServiceCodecBuild, FormZeroWritesHexbin2) { EXPECT_EQ(EncodeStream("a\tb", etAuto), "hexbin2:/a#09b"); }

TEST(ServiceCodecBuild, RecognitionKnowsOnlyThePrefixedFormsOfThisBuild) {
  const std::string bytes = "A\0\xFFz"s;
  for (int type : {etHexBin, etHexBin2, etMime64, etQvn64}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(DecodeText(EncodeStream(bytes, type), etAuto), bytes);
  }
  for (const char* text : {"zm:/eJxLTEoGAAJNASc=", "zip:/00", "asn1:/0500", "zh:/00", "zhb:/00", "z113hb:/00", "abc"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(DecodeText(text, etAuto).has_value());
  }
}

TEST(ServiceCodecBuild, DocumentsWriteValuesWithTheBuildsForms) {
  TXmlDoc doc("a");
  doc.SetValue("\xE2", "html");
  EXPECT_EQ(doc.XML(), "<a _enctype=\"html\">&aacirc;</a>\r\n");
  TXmlDoc back;
  back.SetXML(doc.XML());
  EXPECT_EQ(back.Value(), "\xE2");
  doc.SetValue("a\tb", "zm");
  EXPECT_EQ(doc.XML(), "<a _enctype=\"zm\">hexbin2:/a#09b</a>\r\n");
  back.SetXML(doc.XML());
  EXPECT_EQ(back.Value(), "a\tb");
}

}  // namespace
}  // namespace qv
