/*
 * Checks that in this build each listed encode type gives empty text and no decoded value, that
 * the name "zm" maps to etAuto, and that the xml form escapes a space.
 */
#include "common/UnitEncode.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ProgramCodecBuild, AbsentFormsAnswerLikeUnknownIds) {
  for (int type : {etZip, etZhb, etZBase64, etZm, etZ113hb, etAsn1, etAsn1Bare, etPlugin, etZh, etZHex}) {
    EXPECT_EQ(EncodeStream("AB", type), "") << type;
    EXPECT_FALSE(DecodeText("zm:/mime64:/QUI=", type, std::string("keep")).has_value()) << type;
  }
}

TEST(ProgramCodecBuild, ZmNamesRecognition) { EXPECT_EQ(EncodeTypeOfName("zm"), etAuto); }

TEST(ProgramCodecBuild, XmlFormIsPresent) {
  std::string result;
  ConvertByName("a b", "xml", true, result);
  EXPECT_EQ(result, "a&#x20;b");
}

}  // namespace
}  // namespace qv
