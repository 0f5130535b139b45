// The ASN.1 forms of the codec family over real DER, with the document tree's DER seam installed as
// at engine start, and without it.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitEncode.h"
#include "common/UnitEncodeForms.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Reads the fixture's raw DER bytes from the pki folder under QV_FIXTURES_DIR;
// CertificatesRoundTrip asserts they are non-empty before using them.
std::string Certificate(const char* name) {
  return qvtest::ReadFileBytes(std::string(QV_FIXTURES_DIR) + "/pki/" + name);
}

TEST(Asn1EncodeForms, WithoutTheSeamNoResult) {
  // The hooks are shared globals. With both cleared, every encode returns an empty string and
  // every decode gives no value, even when etAuto sees the asn1:/ prefix.
  Asn1TreeToDerHook = nullptr;
  Asn1DerToTreeHook = nullptr;
  const std::string der = Certificate("ca.cer");
  EXPECT_EQ(EncodeStream(der, etAsn1), "");
  EXPECT_EQ(EncodeStream(der, etAsn1Bare), "");
  EXPECT_FALSE(DecodeText("asn1:/<NULL/>", etAsn1).has_value());
  EXPECT_FALSE(DecodeText("<NULL/>", etAsn1Bare).has_value());
  EXPECT_FALSE(DecodeText("asn1:/<NULL/>", etAuto).has_value());
}

TEST(Asn1EncodeForms, CertificatesRoundTrip) {
  // The hooks are reinstalled here because WithoutTheSeamNoResult may already have cleared them in
  // the same process.
  InstallAsn1Accessors();
  for (const char* name : {"ca.cer", "full.cer"}) {
    const std::string der = Certificate(name);
    ASSERT_FALSE(der.empty()) << name;
    TXmlDoc tree;
    ASSERT_GT(Asn1DerToTree(tree, EncodeHex(der)), 1) << name;
    const std::string text = EncodeStream(der, etAsn1);
    // The prefixed form is asn1:/ followed by the reader's XML, and the bare form is the XML
    // alone. The bare form is not recognised by etAuto, as checked below.
    EXPECT_EQ(text, "asn1:/" + tree.XML()) << name;
    EXPECT_EQ(EncodeStream(der, etAsn1Bare), tree.XML()) << name;
    for (int type : {static_cast<int>(etAsn1), static_cast<int>(etAuto)}) {
      const TDecoded back = DecodeText(text, type);
      ASSERT_TRUE(back.has_value()) << name << " " << type;
      EXPECT_EQ(*back, der) << name << " " << type;
    }
    EXPECT_EQ(DecodeString(tree.XML(), etAsn1Bare), der) << name;
    EXPECT_FALSE(DecodeText(tree.XML(), etAuto).has_value()) << "the bare form has no prefix";
    EXPECT_EQ(Transcode(text, etAsn1, etHex), EncodeHex(der)) << name;
    // A compressed form carries the ASN.1 text like any other bytes.
    EXPECT_EQ(DecodeString(DecodeString(EncodeStream(text, etZm), etAuto), etAuto), der) << name;
  }
}

TEST(Asn1EncodeForms, EdgeCases) {
  InstallAsn1Accessors();
  EXPECT_EQ(EncodeStream("", etAsn1), "asn1:/");
  EXPECT_EQ(EncodeStream("", etAsn1Bare), "");
  // Too short to hold an element: the reader reads none, so the prefix stands alone.
  EXPECT_EQ(EncodeStream("\x05", etAsn1), "asn1:/");
  // Each row cannot be decoded, so DecodeText returns its third argument in its place. The
  // prefix_alone row shows that the asn1:/ text made from empty input does not decode back to
  // empty.
  const struct {
    const char* label;
    std::string text;
    int type;
  } noResult[] = {
      {"prefix_alone", "asn1:/", etAsn1},
      {"no_prefix", "<NULL/>", etAsn1},
      {"empty_bare", "", etAsn1Bare},
      {"unknown_element", "asn1:/<BOGUS/>", etAsn1},
      {"not_a_document", "asn1:/plain words", etAsn1},
      {"bare_unknown_element", "<BOGUS/>", etAsn1Bare},
  };
  for (const auto& c : noResult) {
    const TDecoded kept = DecodeText(c.text, c.type, std::string("keep"));
    ASSERT_TRUE(kept.has_value()) << c.label;
    EXPECT_EQ(*kept, "keep") << c.label;
  }
  // 05 00 is a whole NULL element, so unlike the single byte above it survives encoding and
  // decoding.
  EXPECT_EQ(DecodeString(EncodeStream(std::string("\x05\x00", 2), etAsn1), etAsn1), std::string("\x05\x00", 2));
}

}  // namespace
}  // namespace qv
