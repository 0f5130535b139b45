// OID arcs, UTF-16 hex and readable string values of element trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Text.h"
#include "tests/crypto/Asn1TestSupport.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// One row of the OIDIsUnder table: the dotted OID, the arc it is tested against, and the answer
// expected; name labels the row.
struct UnderCase {
  const char* name;
  const char* oid;
  const char* arc;
  bool under;
};

class OidIsUnderTest : public ::testing::TestWithParam<UnderCase> {};

// Each row calls OIDIsUnder with its OID and arc and compares the result with under.
TEST_P(OidIsUnderTest, Answers) { EXPECT_EQ(OIDIsUnder(GetParam().oid, GetParam().arc), GetParam().under); }

INSTANTIATE_TEST_SUITE_P(Table, OidIsUnderTest,
                         ::testing::Values(UnderCase{"Child", "2.16.76.1.3.1", "2.16.76.1", true},
                                           UnderCase{"ItselfIsNotUnder", "2.16.76.1", "2.16.76.1", false},
                                           UnderCase{"SiblingWithLongerArc", "2.16.76.10", "2.16.76.1", false},
                                           UnderCase{"ChildTrailingDot", "2.16.76.1.3.1", "2.16.76.1.", true},
                                           UnderCase{"ItselfTrailingDot", "2.16.76.1", "2.16.76.1.", false},
                                           UnderCase{"SiblingTrailingDot", "2.16.76.10", "2.16.76.1.", false},
                                           UnderCase{"Grandchild", "1.2.3.4.5", "1.2.3", true},
                                           UnderCase{"LongerFirstArc", "1.2.30", "1.2.3", false},
                                           UnderCase{"EmptyArc", "1.2", "", false},
                                           UnderCase{"EmptyOid", "", "1", false},
                                           UnderCase{"ShortOid", "1", "1.2", false}),
                         qvtest::RowName{});

// A row pairing single-byte text with the hex of its UTF-16 code units, each unit written low byte
// first in upper-case digits, so "A" (0x0041) is "4100".
struct Utf16Case {
  const char* name;
  std::string text;
  const char* hex;
};

class Utf16HexTest : public ::testing::TestWithParam<Utf16Case> {};

// Both directions use the same row, so every row is also a round trip that must come back
// unchanged.
TEST_P(Utf16HexTest, ConvertsBothWays) {
  EXPECT_EQ(TextToUtf16Hex(GetParam().text), GetParam().hex);
  EXPECT_EQ(Utf16HexToText(GetParam().hex), GetParam().text);
}

// Byte 0x80 widens to U+20AC and is written "AC20"; 0x81, which has no code-page character, keeps
// its own number as "8100"; bytes E9 and FF map to the code points of the same number.
INSTANTIATE_TEST_SUITE_P(Table, Utf16HexTest,
                         ::testing::Values(Utf16Case{"Letter", "A", "4100"}, Utf16Case{"Two", "AP", "41005000"},
                                           Utf16Case{"Empty", "", ""}, Utf16Case{"Euro", "\x80", "AC20"},
                                           Utf16Case{"UndefinedByte", "\x81", "8100"},
                                           Utf16Case{"Latin1", "\xE9\xFF", "E900FF00"},
                                           Utf16Case{"Controls", "\x10\x01", "10000100"}),
                         qvtest::RowName{});

// A row for reading only, where the hex is not what TextToUtf16Hex would write.
struct ToTextCase {
  const char* name;
  const char* hex;
  std::string text;
};

class Utf16HexToTextTest : public ::testing::TestWithParam<ToTextCase> {};

TEST_P(Utf16HexToTextTest, Reads) { EXPECT_EQ(Utf16HexToText(GetParam().hex), GetParam().text); }

// Reading is lenient. A zero unit is dropped whether it ends the hex or sits inside it
// ("410000004200" gives "AB"), and a unit with no code-page character (0x043A) becomes '?'. An
// incomplete last unit of fewer than four digits is ignored, and lower-case digits are read like
// upper-case ones.
INSTANTIATE_TEST_SUITE_P(Table, Utf16HexToTextTest,
                         ::testing::Values(ToTextCase{"TrailingNul", "41000000", "A"},
                                           ToTextCase{"NulInside", "410000004200", "AB"},
                                           ToTextCase{"NoCodePageChar", "41003A04", "A?"},
                                           ToTextCase{"ShortTailDropped", "4100420", "A"},
                                           ToTextCase{"LowerCaseDigits", "ac20", "\x80"}),
                         qvtest::RowName{});

// Every byte comes back, and the widening agrees with python's code page table (which leaves the five
// undefined bytes out; Windows maps them to the control character of the same number).
TEST(Utf16HexTest, AllBytesAgreeWithPythonAndComeBack) {
  // Byte zero is left out, since zero units are dropped on reading and it could not come back.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string hex = TextToUtf16Hex(all);
  EXPECT_EQ(Utf16HexToText(hex), all);
  // Python builds the expected hex independently: it decodes each byte as cp1252, falls back to
  // the character of the same number where decoding fails, and writes the UTF-16-LE bytes as
  // upper-case hex, concatenated in byte order.
  const qvtest::CommandResult py = qvtest::RunShell(
      "python3 -c \"import sys\n"
      "out=''\n"
      "for b in range(1,256):\n"
      "  try: u=bytes([b]).decode('cp1252')\n"
      "  except UnicodeDecodeError: u=chr(b)\n"
      "  out+=u.encode('utf-16-le').hex().upper()\n"
      "sys.stdout.write(out)\"");
  ASSERT_EQ(py.exitCode, 0);
  EXPECT_EQ(hex, py.output);
}

// A row giving a tree in the templates' notation and the description expected after
// Asn1TextifyStrings.
struct TextifyCase {
  const char* name;
  const char* tree;
  const char* textified;
};

class Asn1TextifyTest : public ::testing::TestWithParam<TextifyCase> {};

// The tree is encoded before textifying; when that encoding succeeds, the textified tree must
// encode to exactly the same DER, so textifying changes only how values are held.
TEST_P(Asn1TextifyTest, TurnsHexIntoTextAndKeepsTheDer) {
  auto tree = qvtest::Tree(GetParam().tree);
  std::string before, after;
  const bool encodes = Asn1TreeToDer(*tree, before);
  Asn1TextifyStrings(*tree);
  EXPECT_EQ(qvtest::Describe(*tree), GetParam().textified);
  if (encodes) {
    EXPECT_TRUE(Asn1TreeToDer(*tree, after));
    EXPECT_EQ(after, before);
  }
}

// Only string elements marked Binary=1 change: their hex Value becomes the text and the Binary
// attribute goes, while other attributes such as Unused stay. Binary=0, unmarked strings, an
// INTEGER and an ENTITY keep their hex. Children of a string element are not visited, but elements
// nested in SET and SEQUENCE are.
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1TextifyTest,
    ::testing::Values(
        TextifyCase{"Example", "SEQUENCE[OCTETSTRING(Binary=1,Value=616263),INTEGER(Value=5)]",
                    "SEQUENCE[OCTETSTRING(Value=abc),INTEGER(Value=5)]"},
        TextifyCase{"BitStringKeepsUnused", "BITSTRING(Unused=0,Binary=1,Value=4142)", "BITSTRING(Unused=0,Value=AB)"},
        TextifyCase{"NotBinaryStays", "IA5STRING(Value=616263)", "IA5STRING(Value=616263)"},
        TextifyCase{"BinaryFalseStays", "UTF8STRING(Binary=0,Value=6162)", "UTF8STRING(Binary=0,Value=6162)"},
        TextifyCase{"IntegerHexStays", "INTEGER(Binary=1,Value=0102030405060708)",
                    "INTEGER(Binary=1,Value=0102030405060708)"},
        TextifyCase{"EntityStays", "ENTITY(Tag=26,Value=41)", "ENTITY(Tag=26,Value=41)"},
        TextifyCase{"StringsNotSearched", "OCTETSTRING(Value=x)[OCTETSTRING(Binary=1,Value=41)]",
                    "OCTETSTRING(Value=x)[OCTETSTRING(Binary=1,Value=41)]"},
        TextifyCase{"Nested", "SET[SEQUENCE[PRINTABLESTRING(Binary=1,Value=4142),NUMERICSTRING(Binary=1,Value=31)]]",
                    "SET[SEQUENCE[PRINTABLESTRING(Value=AB),NUMERICSTRING(Value=1)]]"},
        TextifyCase{"NoChildrenNoString", "NULL", "NULL"}),
    qvtest::RowName{});

// Every certificate of the CA bundle still writes the same DER once its strings are text.
TEST(Asn1TextifyTest, CertificatesKeepTheirDer) {
  // The bundle must give more than 100 certificates. Each is read into a tree, textified and
  // written back, and must match its original DER byte for byte; the index names the one that
  // differs.
  const std::vector<std::string> certificates = qvtest::BundleCertificates();
  ASSERT_GT(certificates.size(), 100u);
  for (size_t i = 0; i < certificates.size(); ++i) {
    TXmlDoc tree;
    // Asn1DerToTree must answer above zero for the certificate to count as read.
    ASSERT_GT(Asn1DerToTree(tree, certificates[i]), 0);
    Asn1TextifyStrings(tree);
    std::string der;
    EXPECT_TRUE(Asn1TreeToDer(tree, der) && der == certificates[i]) << "certificate " << i;
  }
}

// The chain is 5001 SEQUENCE elements deep, so a walk that recursed once per level would need that
// many stack frames.
TEST(Asn1TextifyTest, DeepTreeIsWalkedWithoutRecursion) {
  TXmlDoc root("SEQUENCE");
  TXmlDoc* node = &root;
  // New appends a child and returns it, so node ends at the innermost element.
  for (int i = 0; i < 5000; ++i) node = node->New("SEQUENCE");
  // The innermost element becomes a binary OCTETSTRING whose Value 41 textifies to "A", so the
  // check proves the walk reached the bottom.
  node->SetPropValue("Binary", "1");
  node->SetName("OCTETSTRING");
  node->SetPropValue("Value", "41");
  Asn1TextifyStrings(root);
  EXPECT_EQ(node->FindProperty("Value")->Value(), "A");
}

}  // namespace
}  // namespace qv
