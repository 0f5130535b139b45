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

// Texts of this build's forms that would not read back: hexbin2 leaves "<" as it is, and the html
// form gives a capital letter the entity of the small one.
TEST(ServiceCodecBuild, DocumentValuesReadBackUnderEveryWord) {
  const struct {
    const char* word;
    std::string value;
    std::string element;
  } rows[] = {
      {"zm", "a<b", "<a _enctype=\"zm\" _length=\"3\">a<b</a>\r\n"},
      {"html", "\xC2", "<a _enctype=\"html\" _length=\"1\">\xC2</a>\r\n"},
      {"html", "S\xE3o\n", "<a _enctype=\"html\" _length=\"4\">S\xE3o\n</a>\r\n"},
      {"qvn64", "0", "<a _enctype=\"qvn64\">qvn64:2/&#x3C;000</a>\r\n"},
  };
  for (const auto& row : rows) {
    TXmlDoc doc("a");
    doc.SetValue(row.value, row.word);
    EXPECT_EQ(doc.XML(), row.element) << row.word;
    TXmlDoc back;
    back.SetXML(doc.XML());
    EXPECT_EQ(back.Value(), row.value) << row.word;
  }
}

}  // namespace
}  // namespace qv
