/*
 * Tests of the xml form and of the name and id dispatch. EncodeString and DecodeString with etXml
 * are checked against tables and against a reference writer that works one byte at a time, and
 * XmlDecodeTo and EDecodeError are checked on bad escapes. Further checks cover ConvertByName's
 * case-insensitive form words and how it keeps its result on error, EncodeTypeOfName's table, and
 * how EncodeStream, DecodeText and Transcode treat ids outside the table and texts with no result.
 * DecodeText returns a TDecoded: empty when there is no result, or the fallback target when one is
 * passed.
 */
#include "common/UnitEncode.h"
#include "tests/support/QvTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace qv {
namespace {

struct XmlCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class XmlFormTest : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlFormTest, EncodesAndDecodes) {
  const XmlCase& c = GetParam();
  EXPECT_EQ(EncodeString(c.bytes, etXml), c.text);
  EXPECT_EQ(DecodeString(c.text, etXml), c.bytes);
}

// Every byte outside the pass set, including space, "&" and NUL, becomes "&#x" plus two upper-case
// hex digits and ";".
INSTANTIATE_TEST_SUITE_P(
    Table, XmlFormTest,
    ::testing::Values(XmlCase{"Escapes", "a b&<", "a&#x20;b&#x26;&#x3C;"}, XmlCase{"Empty", "", ""},
                      XmlCase{"PassSet", "!$()*-.09@AZ_az", "!$()*-.09@AZ_az"},
                      XmlCase{"OtherPunctuation", "#%+,:;?", "&#x23;&#x25;&#x2B;&#x2C;&#x3A;&#x3B;&#x3F;"},
                      XmlCase{"HighAndControlBytes", std::string("\x7F\x80\xFF\x01", 4), "&#x7F;&#x80;&#xFF;&#x01;"},
                      XmlCase{"Nul", std::string("a\0b", 3), "a&#x00;b"}),
    qvtest::RowName{});

struct XmlDecodeCase {
  const char* name;
  std::string text;
  std::string bytes;
};

class XmlDecodeTest : public ::testing::TestWithParam<XmlDecodeCase> {};

TEST_P(XmlDecodeTest, Decodes) { EXPECT_EQ(DecodeString(GetParam().text, etXml), GetParam().bytes); }

// The decoder reads the two characters after "&" plus two as hex digits, so "&xx41;" still gives
// "A", and decoding ends at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, XmlDecodeTest,
    ::testing::Values(XmlDecodeCase{"MixedCaseDigits", "&#x41;&#x6a;", "Aj"},
                      XmlDecodeCase{"OnlyFourthAndFifthCount", "&xx41;", "A"},
                      XmlDecodeCase{"StopsAtNul", std::string("ab\0&#x41;", 9), "ab"},
                      XmlDecodeCase{"RawBytesPass", "a b<", "a b<"}),
    qvtest::RowName{});

// Bad digits, a cut escape and a lone "&" each throw from DecodeString, while XmlDecodeTo reports
// the same failure as false.
TEST(XmlForm, BadOrShortEscapeRaises) {
  for (const char* text : {"&#xZZ;", "&#x4", "x&", "&#x4G;"}) {
    EXPECT_THROW(DecodeString(text, etXml), EDecodeError) << text;
    std::string out;
    EXPECT_FALSE(XmlDecodeTo(text, out)) << text;
  }
}

// All 256 byte values, NUL included, must survive encoding followed by decoding.
TEST(XmlForm, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(DecodeString(EncodeString(all, etXml), etXml), all);
}

// The xml form one byte at a time, as the rule reads: the bytes of the pass set as they are, every
// other one as its six-character escape.
std::string XmlFormByTheRule(std::string_view Bytes) {
  // The only bytes written as they are; every other byte gets an escape.
  const std::string_view pass = "!$()*-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  std::string text;
  for (const char c : Bytes) {
    if (pass.find(c) != std::string_view::npos) {
      text += c;
    } else {
      const char* const digits = "0123456789ABCDEF";
      const auto b = static_cast<uint8_t>(c);
      // For example, byte 0x3C gives "&#x3C;".
      text += std::string("&#x") + digits[b >> 4] + digits[b & 15] + ";";
    }
  }
  return text;
}

// Every byte value after a run of bytes that pass, of every length up to a few blocks, with more
// after it: wherever a byte stands, the writer makes of it what the rule says.
TEST(XmlForm, EveryByteAfterEveryRunLengthAsTheRuleSays) {
  const std::string_view runs[] = {
      "0123456789ABCDEF",                                      // hex
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",  // letters and digits
      "a!b$c(d)e*f-g.h@i_j",                                   // with the punctuation that passes
  };
  // Runs of 0 to 50 passing bytes put the escaped byte at every offset. The tail run.substr(0,
  // length % 19) varies what follows it.
  for (const std::string_view alphabet : runs) {
    for (size_t length = 0; length <= 50; ++length) {
      std::string run;
      for (size_t i = 0; i < length; ++i) run += alphabet[i % alphabet.size()];
      for (int b = 0; b < 256; ++b) {
        const std::string bytes = run + static_cast<char>(b) + run.substr(0, length % 19);
        ASSERT_EQ(EncodeString(bytes, etXml), XmlFormByTheRule(bytes))
            << "run of " << length << " from " << alphabet << ", then byte " << b;
        std::string appended = "kept";
        // XmlEncodeAppend must keep the existing content and add the same text that EncodeString
        // writes.
        XmlEncodeAppend(bytes, appended);
        ASSERT_EQ(appended, "kept" + XmlFormByTheRule(bytes)) << "appended, run of " << length << ", byte " << b;
      }
    }
  }
}

// Texts of every byte, mixed at random, long enough for many blocks.
TEST(XmlForm, RandomTextsAsTheRuleSays) {
  // A fixed seed makes each failing round reproducible.
  std::mt19937 random(47);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 300, '\0');
    // Mostly letters and digits, as the texts the writer meets, with any byte between.
    for (char& c : bytes) c = random() % 8 ? "0123456789ABCDEFabcxyz"[random() % 22] : static_cast<char>(random() % 256);
    ASSERT_EQ(EncodeString(bytes, etXml), XmlFormByTheRule(bytes)) << "round " << round;
  }
}

TEST(ConvertByName, WordsIgnoreCaseAndUnknownWordsCopy) {
  std::string result;
  // The form word is matched ignoring case, and true asks to encode.
  ConvertByName("a b", "XML", true, result);
  EXPECT_EQ(result, "a&#x20;b");
  ConvertByName("a&#x20;b", "Xml", false, result);
  EXPECT_EQ(result, "a b");
  // Unknown words and the empty word copy the input unchanged, and so do other form names such as
  // hexbin2 and base64.
  for (const char* word : {"length", "", "none", "hexbin2", "base64"}) {
    for (bool encode : {true, false}) {
      ConvertByName("a&b c", word, encode, result);
      EXPECT_EQ(result, "a&b c") << word;
    }
  }
}

// A decoding error is caught, and the previous result is kept.
TEST(ConvertByName, DecodingErrorKeepsResult) {
  std::string result = "before";
  ConvertByName("&#xZZ;", "xml", false, result);
  EXPECT_EQ(result, "before");
}

// Names match ignoring case; "hex" has no entry, so it maps to -1.
TEST(ConvertByName, NameTable) {
  EXPECT_EQ(EncodeTypeOfName("xml"), etXml);
  EXPECT_EQ(EncodeTypeOfName("HEXBIN"), etHexBin);
  EXPECT_EQ(EncodeTypeOfName("zm"), etZm);
  EXPECT_EQ(EncodeTypeOfName("mime64"), etMime64);
  EXPECT_EQ(EncodeTypeOfName("qvn64"), etQvn64);
  EXPECT_EQ(EncodeTypeOfName("html"), etHtml);
  EXPECT_EQ(EncodeTypeOfName("json"), etJson);
  EXPECT_EQ(EncodeTypeOfName("hex"), -1);
}

// Ids 21 and -1 encode to "", while etAuto encodes as etHexBin2. DecodeText gives no value for 21,
// -1 and etPlugin, even when a fallback is passed.
TEST(Dispatch, IdsOutsideTheTable) {
  EXPECT_EQ(EncodeStream("AB", 21), "");
  EXPECT_EQ(EncodeStream("AB", -1), "");
  EXPECT_EQ(EncodeStream("AB", etAuto), EncodeStream("AB", etHexBin2));
  for (int type : {21, -1, static_cast<int>(etPlugin)}) {
    EXPECT_FALSE(DecodeText("hexbin:/4142", type).has_value()) << type;
    EXPECT_FALSE(DecodeText("hexbin:/4142", type, std::string("keep")).has_value()) << type;
  }
}

// The xml form's prefix is empty, so empty text is no result. With a fallback the fallback comes
// back, and DecodeString turns no result into "".
TEST(Dispatch, NoResultGivesTargetBack) {
  // Empty text has nothing after the (empty) prefix of the xml form.
  EXPECT_FALSE(DecodeText("", etXml).has_value());
  TDecoded kept = DecodeText("", etXml, std::string("keep"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, "keep");
  EXPECT_EQ(DecodeString("", etXml), "");
}

// Recognition under etAuto skips forms without a prefix, so plain text is no result, and the
// fallback (here empty) is returned.
TEST(Dispatch, RecognitionIgnoresFormsWithoutPrefix) {
  EXPECT_FALSE(DecodeText("plain text", etAuto).has_value());
  TDecoded kept = DecodeText("plain text", etAuto, std::string());
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->empty());
}

// Transcoding text that gives no result yields "", while text that decodes is written back in the
// target form.
TEST(Dispatch, TranscodeWithoutResultIsEmpty) {
  EXPECT_EQ(Transcode("", etXml, etXml), "");
  EXPECT_EQ(Transcode("a&#x20;b", etXml, etXml), "a&#x20;b");
}

}  // namespace
}  // namespace qv
