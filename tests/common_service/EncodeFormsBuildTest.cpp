// The byte-to-text forms in the service and clock build of the codec family.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitEncode.h"
#include "common/UnitEncodeForms.h"

namespace qv {
namespace {

TEST(ProgramEncodeForms, PresentFormsAreReached) {
  // A quote, a tab and a byte above 0x7F make each form deal with characters it may escape.
  const std::string bytes("a\"b\t\xE9", 5);
  for (int type : {etQvn64, etHexBin, etHexBin2, etBase64, etMime64, etHex, etHexLoose, etJson}) {
    const std::string text = EncodeStream(bytes, type);
    ASSERT_FALSE(text.empty()) << type;
    const TDecoded back = DecodeText(text, type);
    ASSERT_TRUE(back.has_value()) << type;
    EXPECT_EQ(*back, bytes) << type;
  }
}

TEST(ProgramEncodeForms, ZmWritesHexbin2AndReadsByRecognition) {
  std::string result;
  ConvertByName("a\tb", "zm", true, result);
  EXPECT_EQ(result, "hexbin2:/a#09b");
  // Decoding with zm recognizes the mime64 and qvn64 prefixes of the text.
  ConvertByName("mime64:/YWJj", "zm", false, result);
  EXPECT_EQ(result, "abc");
  ConvertByName("qvn64:0/HF9S", "zm", false, result);
  EXPECT_EQ(result, "abc");
  // A zm:/ prefix is not recognized, so the result is empty, and encoding with etZm itself gives
  // nothing.
  ConvertByName("zm:/hexbin:/41", "zm", false, result);
  EXPECT_EQ(result, "");
  EXPECT_EQ(EncodeStream("abc", etZm), "");
}

TEST(ProgramEncodeForms, HtmlWordUsesTheBuildsTable) {
  std::string result;
  ConvertByName("\xC1\xE2\r\n", "html", true, result);
  EXPECT_EQ(result, "&aacute;&aacirc;\r\n");
  // Entity names match ignoring case, so &Aacirc; gives 0xE2, while &acirc; is not in the table
  // and stays.
  ConvertByName("&Aacirc;&acirc;", "html", false, result);
  EXPECT_EQ(result, "\xE2&acirc;");
}

}  // namespace
}  // namespace qv
