// The byte-to-text forms reached through the codec family: numbers, recognition and words.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitEncode.h"
#include "common/UnitEncodeForms.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Pairs a codec id with the encoder it should dispatch to.
struct IdCase {
  int type;
  std::string (*encode)(std::string_view);
};

// Encoding by id must equal the direct encoder, and decoding by the same id must restore the
// bytes. etAuto encodes as hexbin2.
TEST(EncodeFormsDispatch, EachIdReachesItsForm) {
  const IdCase cases[] = {{etQvn64, EncodeQvn64}, {etHexBin, EncodeHexBin}, {etHexBin2, EncodeHexBin2},
                          {etBase64, EncodeBase64}, {etMime64, EncodeMime64}, {etHex, EncodeHex},
                          {etHexLoose, EncodeHexLoose}, {etHtml, EncodeHtml},  {etJson, EncodeJson}};
  // The explicit length of 16 keeps the embedded NUL and the bytes after it; without it the string
  // would stop at the NUL.
  const std::string bytes("say \"hi\"\t\\/\r\n\x00\xE9#", 16);
  for (const IdCase& c : cases) {
    const std::string text = EncodeStream(bytes, c.type);
    EXPECT_EQ(text, c.encode(bytes)) << c.type;
    if (c.type == etHtml) continue;  // not reversible: CR is dropped
    const TDecoded back = DecodeText(text, c.type);
    ASSERT_TRUE(back.has_value()) << c.type;
    EXPECT_EQ(*back, bytes) << c.type;
  }
  EXPECT_EQ(EncodeStream(bytes, etAuto), EncodeHexBin2(bytes));
}

struct RecognitionCase {
  const char* label;
  std::string text;
  bool present;
  std::string bytes;
};

class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

// With etAuto, only a known prefix is recognized; bare hex, base64, HTML or JSON text gives no
// value. Once a prefix matches, undecodable content gives an empty value instead of no value.
TEST_P(Recognition, ByPrefix) {
  const RecognitionCase& c = GetParam();
  const TDecoded result = DecodeText(c.text, etAuto);
  ASSERT_EQ(result.has_value(), c.present);
  if (c.present) {
    EXPECT_EQ(*result, c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Recognition,
    ::testing::Values(RecognitionCase{"hexbin", "hexbin:/4142", true, "AB"},
                      RecognitionCase{"hexbin2", "hexbin2:/a#09b", true, "a\tb"},
                      RecognitionCase{"mime64", "mime64:/YQ==", true, "a"},
                      RecognitionCase{"qvn64", "qvn64:0/HF9S", true, "abc"},
                      RecognitionCase{"bare_hex", "4142", false, ""},
                      RecognitionCase{"bare_base64", "YQ==", false, ""},
                      RecognitionCase{"html", "S&atilde;o", false, ""},
                      RecognitionCase{"json", "a\\/b", false, ""},
                      RecognitionCase{"prefix_alone", "hexbin:/", false, ""},
                      // The prefix matches but gives no bytes: recognition goes on, ending with no bytes.
                      RecognitionCase{"empty_result", "hexbin:/4", true, ""},
                      RecognitionCase{"mime64_junk", "mime64:/!!", true, ""},
                      RecognitionCase{"qvn64_short_for_pad", "qvn64:2/AB", true, ""}),
    qvtest::RowName{});

// A bad qvn64 pad digit throws EDecodeError, both through recognition and by id, instead of
// returning no value.
TEST(EncodeFormsDispatch, RecognitionRaisesForBadQvn64PadDigit) {
  EXPECT_THROW(DecodeText("qvn64:x/HF9S", etAuto), EDecodeError);
  EXPECT_THROW(DecodeString("qvn64:7/HF9S", etQvn64), EDecodeError);
}

// Without a prefix, hex must be exact, loose hex skips other characters, and base64 skips blanks
// and line breaks. mime64 by id still needs its prefix. When the prefixed text is empty, the third
// argument comes back as the result. Transcode decodes with the first id and encodes with the
// second.
TEST(EncodeFormsDispatch, ByIdWithoutPrefixAndWithTarget) {
  EXPECT_EQ(DecodeString("4142", etHex), "AB");
  EXPECT_EQ(DecodeString("0a-1B zz", etHexLoose), "\x0A\x1B");
  EXPECT_EQ(DecodeString("YW Jj\r\n", etBase64), "abc");
  const TDecoded kept = DecodeText("mime64:/", etMime64, std::string("keep"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, "keep");
  EXPECT_FALSE(DecodeText("YQ==", etMime64).has_value());
  EXPECT_EQ(Transcode("hexbin:/616263", etHexBin, etMime64), "mime64:/YWJj");
  EXPECT_EQ(Transcode("qvn64:0/HF9S", etAuto, etJson), "abc");
}

// Words are matched regardless of case. true encodes and false decodes, and encoding must match
// EncodeStream with the id the word maps to.
TEST(EncodeFormsDispatch, WordsReachTheForms) {
  // The length of 18 keeps the NUL and the byte after it.
  const std::string bytes("C:\\Users\\x \"q\"\t\xE9\x00/", 18);
  for (const char* word : {"hexbin", "HexBin", "mime64", "MIME64", "qvn64", "json", "Json"}) {
    std::string text;
    ConvertByName(bytes, word, true, text);
    EXPECT_EQ(text, EncodeStream(bytes, EncodeTypeOfName(word))) << word;
    EXPECT_NE(text, bytes) << word;
    std::string back;
    ConvertByName(text, word, false, back);
    EXPECT_EQ(back, bytes) << word;
  }
  std::string html;
  // The HTML form writes byte E3 as an entity and CRLF as <br/>. Decoding gives only LF back, so
  // this case is checked apart from the round trip above.
  ConvertByName("S\xE3o Paulo\r\n", "html", true, html);
  EXPECT_EQ(html, "S&atilde;o Paulo<br/>");
  // The same string serves as input and output.
  ConvertByName(html, "HTML", false, html);
  EXPECT_EQ(html, "S\xE3o Paulo\n");
}

// A decode that throws leaves the previous result in place.
TEST(EncodeFormsDispatch, WordDecodingErrorKeepsResult) {
  std::string result = "before";
  ConvertByName("qvn64:x/HF9S", "qvn64", false, result);
  EXPECT_EQ(result, "before");
  // A text without the form's prefix has no result, which reads as ''.
  ConvertByName("4142", "hexbin", false, result);
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace qv
