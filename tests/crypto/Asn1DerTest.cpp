// The DER reader and writer over element trees: tables of DER against trees, with reference DER from
// the openssl command line, hostile input and the writer's refusals.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "tests/crypto/Asn1TestSupport.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using qvtest::Describe;
using qvtest::Tree;

// On refusal the output stays "untouched", which no DER hex equals, so a failed write shows in the
// comparing EXPECT as well.
std::string ToDer(const TXmlDoc& Tree) {
  std::string der = "untouched";
  EXPECT_TRUE(Asn1TreeToDer(Tree, der)) << Describe(Tree);
  return der;
}

struct ReadCase {
  const char* name;
  const char* genstr;   // openssl's description of Hex, or "" for input openssl cannot make
  const char* hex;      // the DER read
  const char* tree;     // the tree it reads as
  // A written form is needed where reading normalises: lower-case hex comes back upper case,
  // indefinite or long-form lengths come back minimal, and dropped or trailing bytes are not
  // written.
  const char* written;  // what the tree writes back, "" when it is Hex itself
};

class Asn1ReadTest : public ::testing::TestWithParam<ReadCase> {
protected:
  qvtest::ScopedBias bias_{0};
};

// Each row makes three checks: openssl's genstr gives the same DER (skipped when genstr is empty),
// the reader builds the described tree with a positive element count, and writing gives back the
// input or the written form.
TEST_P(Asn1ReadTest, ReadsAndWritesBack) {
  const ReadCase& c = GetParam();
  if (*c.genstr) {
    EXPECT_EQ(qvtest::OpensslGenstr(c.genstr), c.hex);
  }
  TXmlDoc tree;
  EXPECT_GT(Asn1DerToTree(tree, c.hex), 0);
  EXPECT_EQ(Describe(tree), c.tree);
  EXPECT_EQ(ToDer(tree), *c.written ? c.written : c.hex);
}

// Integers: 127 fits in 7F, but 128 needs 0080 so the top bit does not read as a sign, and -129 is
// FF7F. Five content bytes read as decimal, six as Binary hex. Padded or empty integers, booleans
// other than 00 and FF, NULL with content and malformed OIDs or times become ENTITY with raw
// bytes. An OID's first byte holds 40 × first arc + second: 2.999 gives 1079, written 8837. A high
// tag number is the identifier octets read as one number: 9F8148 is 10453320. UTCTIME 49 is 2049
// and 50 is 1950.
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1ReadTest,
    ::testing::Values(
        ReadCase{"IntegerZero", "INTEGER:0", "020100", "INTEGER(Value=0)", ""},
        ReadCase{"Integer127", "INTEGER:127", "02017F", "INTEGER(Value=127)", ""},
        ReadCase{"Integer128", "INTEGER:128", "02020080", "INTEGER(Value=128)", ""},
        ReadCase{"IntegerMinusOne", "INTEGER:-1", "0201FF", "INTEGER(Value=-1)", ""},
        ReadCase{"IntegerMinus128", "INTEGER:-128", "020180", "INTEGER(Value=-128)", ""},
        ReadCase{"IntegerMinus129", "INTEGER:-129", "0202FF7F", "INTEGER(Value=-129)", ""},
        ReadCase{"IntegerFiveBytes", "INTEGER:0x7FFFFFFFFF", "02057FFFFFFFFF", "INTEGER(Value=549755813887)", ""},
        ReadCase{"IntegerFiveBytesNegative", "INTEGER:-549755813888", "02058000000000", "INTEGER(Value=-549755813888)",
                 ""},
        ReadCase{"IntegerSixBytesAsHex", "INTEGER:0x010203040506", "0206010203040506",
                 "INTEGER(Binary=1,Value=010203040506)", ""},
        ReadCase{"IntegerEmptyIsEntity", "", "0200", "ENTITY(Tag=2,Value=)", ""},
        ReadCase{"IntegerPaddedIsEntity", "", "02020001", "ENTITY(Tag=2,Value=0001)", ""},
        ReadCase{"IntegerPaddedNegativeIsEntity", "", "0202FF80", "ENTITY(Tag=2,Value=FF80)", ""},
        ReadCase{"IntegerLongPaddedIsEntity", "", "02070001020304050F", "ENTITY(Tag=2,Value=0001020304050F)", ""},
        ReadCase{"IntegerFFIsMinusOne", "", "0201FF", "INTEGER(Value=-1)", ""},
        ReadCase{"Integer00FFIs255", "", "020200FF", "INTEGER(Value=255)", ""},
        ReadCase{"BooleanTrue", "BOOLEAN:TRUE", "0101FF", "BOOLEAN(Value=1)", ""},
        ReadCase{"BooleanFalse", "BOOLEAN:FALSE", "010100", "BOOLEAN(Value=0)", ""},
        ReadCase{"BooleanOtherIsEntity", "", "010101", "ENTITY(Tag=1,Value=01)", ""},
        ReadCase{"BooleanEmptyIsEntity", "", "0100", "ENTITY(Tag=1,Value=)", ""},
        ReadCase{"BooleanTwoBytesIsEntity", "", "0102FFFF", "ENTITY(Tag=1,Value=FFFF)", ""},
        ReadCase{"Null", "NULL", "0500", "NULL", ""},
        ReadCase{"NullWithContentIsEntity", "", "050100", "ENTITY(Tag=5,Value=00)", ""},
        ReadCase{"Oid", "OID:1.2.840.113549.1.1.1", "06092A864886F70D010101", "OID(Value=1.2.840.113549.1.1.1)", ""},
        ReadCase{"OidLargeFirstArc", "OID:2.999.3", "0603883703", "OID(Value=2.999.3)", ""},
        ReadCase{"OidKeyUsage", "OID:2.5.29.15", "0603551D0F", "OID(Value=2.5.29.15)", ""},
        ReadCase{"OidUuidArc", "OID:2.25.329800735698586629295641978511506172918",
                 "06146983F09DA7EBCFDEE0C7A1A7B2C0948CC8F9D776",
                 "OID(Value=2.25.329800735698586629295641978511506172918)", ""},
        ReadCase{"OidEmptyIsEntity", "", "0600", "ENTITY(Tag=6,Value=)", ""},
        ReadCase{"OidCutShortIsEntity", "", "06022A86", "ENTITY(Tag=6,Value=2A86)", ""},
        ReadCase{"OidPaddedArcIsEntity", "", "06032A8001", "ENTITY(Tag=6,Value=2A8001)", ""},
        ReadCase{"OidPaddedFirstArcIsEntity", "", "0603802A01", "ENTITY(Tag=6,Value=802A01)", ""},
        ReadCase{"OidInnerZeroGroup", "OID:1.2.16511", "06042A81807F", "OID(Value=1.2.16511)", ""},
        ReadCase{"BitString", "FORMAT:BITLIST,BITSTRING:0,5,6", "03020186", "BITSTRING(Unused=1,Binary=1,Value=86)",
                 ""},
        ReadCase{"BitStringEmptyIsEntity", "", "0300", "ENTITY(Tag=3,Value=)", ""},
        ReadCase{"OctetString", "FORMAT:HEX,OCTETSTRING:616263", "0403616263", "OCTETSTRING(Binary=1,Value=616263)",
                 ""},
        ReadCase{"Ia5String", "IA5STRING:abc", "1603616263", "IA5STRING(Binary=1,Value=616263)", ""},
        ReadCase{"Utf8String", "UTF8String:abc", "0C03616263", "UTF8STRING(Value=abc)", ""},
        ReadCase{"NumericString", "NUMERICSTRING:123", "1203313233", "NUMERICSTRING(Value=123)", ""},
        ReadCase{"PrintableString", "PRINTABLESTRING:ab", "13026162", "PRINTABLESTRING(Value=ab)", ""},
        ReadCase{"Identifier0DIsEntity", "IMPLICIT:13U,OCTETSTRING:ab", "0D026162", "ENTITY(Tag=13,Value=6162)", ""},
        ReadCase{"VisibleStringIsEntity", "VISIBLESTRING:abc", "1A03616263", "ENTITY(Tag=26,Value=616263)", ""},
        ReadCase{"ContextUri", "IMPLICIT:6,IA5STRING:http://x", "8608687474703A2F2F78",
                 "ENTITY(Tag=134,Value=687474703A2F2F78)", ""},
        ReadCase{"UtcTime2049", "UTCTIME:491231235959Z", "170D3439313233313233353935395A",
                 "UTCTIME(Value=2049-12-31 23:59:59.000 Z)", ""},
        ReadCase{"UtcTime1950", "UTCTIME:500101000000Z", "170D3530303130313030303030305A",
                 "UTCTIME(Value=1950-01-01 00:00:00.000 Z)", ""},
        ReadCase{"UtcTimeWithOffsetIsEntity", "UTCTIME:491231235959+0300", "17113439313233313233353935392B30333030",
                 "ENTITY(Tag=23,Value=3439313233313233353935392B30333030)", ""},
        ReadCase{"GenTime", "GENTIME:20491231235959Z", "180F32303439313233313233353935395A",
                 "GENTIME(Value=2049-12-31 23:59:59.000 Z)", ""},
        ReadCase{"GenTimeFractionIsEntity", "GENTIME:20240101120000.5Z", "181132303234303130313132303030302E355A",
                 "ENTITY(Tag=24,Value=32303234303130313132303030302E355A)", ""},
        ReadCase{"UtcTimeNoStampIsEntity", "", "17015A", "ENTITY(Tag=23,Value=5A)", ""},
        ReadCase{"UtcTimeNonDigitsIsEntity", "", "170D3439313233CFCDCCCA3935395A",
                 "ENTITY(Tag=23,Value=3439313233CFCDCCCA3935395A)", ""},
        ReadCase{"UtcTimeFiveDigitsIsEntity", "", "17063335393539" "5A", "ENTITY(Tag=23,Value=3335393539" "5A)", ""},
        ReadCase{"UtcTimeMonth20IsEntity", "", "170D3931323030303033353935395A", "ENTITY(Tag=23,Value=3931323030303033353935395A)", ""},
        ReadCase{"UtcTimeWithoutSecondsIsEntity", "UTCTIME:4912312359Z", "170B343931323331323335395A",
                 "ENTITY(Tag=23,Value=343931323331323335395A)", ""},
        ReadCase{"GenTimeWithoutSecondsIsEntity", "GENTIME:202401011200Z", "180D3230323430313031313230305A",
                 "ENTITY(Tag=24,Value=3230323430313031313230305A)", ""},
        ReadCase{"UtcTimeNoMinutesIsEntity", "", "170934393132333132335A", "ENTITY(Tag=23,Value=34393132333132335A)",
                 ""},
        ReadCase{"UtcTimeNonDigitIsEntity", "", "170D3439313233933233353935395A",
                 "ENTITY(Tag=23,Value=3439313233933233353935395A)", ""},
        ReadCase{"UtcTimeOneSecondDigitIsEntity", "", "170C34393132333132333539355A",
                 "ENTITY(Tag=23,Value=34393132333132333539355A)", ""},
        ReadCase{"UtcTimeBadMonthIsEntity", "", "170D3439313333313233353935395A",
                 "ENTITY(Tag=23,Value=3439313333313233353935395A)", ""},
        ReadCase{"ExplicitContext", "EXPLICIT:0,INTEGER:1", "A003020101", "CONTEXT[INTEGER(Value=1)]", ""},
        ReadCase{"OtherConstructedByNumber", "EXPLICIT:1C,NULL", "A1020500", "161[NULL]", ""},
        ReadCase{"SequenceAndSet", "", "300A02010131050603551D0F",
                 "SEQUENCE[INTEGER(Value=1),SET[OID(Value=2.5.29.15)]]", ""},
        ReadCase{"ConstructedOctetString", "", "2406040261620400",
                 "36[OCTETSTRING(Binary=1,Value=6162),OCTETSTRING(Binary=1,Value=)]", ""},
        ReadCase{"Indefinite", "", "30800201010000", "SEQUENCE(Inexact=1)[INTEGER(Value=1)]", "3003020101"},
        ReadCase{"NestedIndefinite", "", "3080308002010100000000",
                 "SEQUENCE(Inexact=1)[SEQUENCE(Inexact=1)[INTEGER(Value=1)]]",
                 "30053003020101"},
        ReadCase{"IndefiniteThenSibling", "", "3009308002010100000500", "SEQUENCE[SEQUENCE(Inexact=1)[INTEGER(Value=1)],NULL]",
                 "300730030201010500"},
        ReadCase{"EndOfContentsInDefinite", "", "30080201010000020102", "SEQUENCE(Inexact=1)[INTEGER(Value=1)]",
                 "3003020101"},
        ReadCase{"IndefiniteWithoutEnd", "", "3080020101020102",
                 "SEQUENCE(Inexact=1)[INTEGER(Value=1),INTEGER(Value=2)]",
                 "3006020101020102"},
        ReadCase{"LowerCaseIdentifier", "", "a003020101", "CONTEXT[INTEGER(Value=1)]", "A003020101"},
        ReadCase{"LowerCaseLength", "", "040a00000000000000000000", "OCTETSTRING(Binary=1,Value=00000000000000000000)",
                 "040A00000000000000000000"},
        ReadCase{"LongFormLength", "", "0481030A0B0C", "OCTETSTRING(Binary=1,Value=0A0B0C,Inexact=1)", "04030A0B0C"},
        ReadCase{"LongFormWithLeadingZero", "", "048200810102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F8081",
                 "OCTETSTRING(Binary=1,Value=0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F8081,Inexact=1)",
                 "0481810102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5F606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7F8081"},
        ReadCase{"LengthBeyondInput", "", "04847FFFFFFF00AB", "OCTETSTRING(Binary=1,Value=00AB,Inexact=1)", "040200AB"},
        ReadCase{"FifteenLengthOctets", "", "048FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFAB",
                 "OCTETSTRING(Binary=1,Value=AB,Inexact=1)", "0401AB"},
        ReadCase{"LengthByteAbove8FIsLiteral", "", "0490AB", "OCTETSTRING(Binary=1,Value=AB,Inexact=1)", "0401AB"},
        ReadCase{"ShortRemainderDropped", "", "3004020101AB", "SEQUENCE(Inexact=1)[INTEGER(Value=1)]", "3003020101"},
        ReadCase{"HighTagNumberIsEntity", "IMPLICIT:31,NULL", "9F1F00", "ENTITY(Tag=40735,Value=)", ""},
        ReadCase{"HighTagNumberTwoOctets", "IMPLICIT:200,OCTETSTRING:ab", "9F8148026162", "ENTITY(Tag=10453320,Value=6162)", ""},
        ReadCase{"HighTagNumberConstructed", "EXPLICIT:40,NULL", "BF28020500", "ENTITY(Tag=48936,Value=0500)", ""},
        ReadCase{"HighTagNumberPaddedIsInexact", "", "9F80010100", "ENTITY(Tag=10452993,Value=00,Inexact=1)", ""},
        ReadCase{"TrailingBytesAreCounted", "", "0500FFFF", "NULL(Trailing=2)", "0500"}),
    qvtest::RowName{});

// What openssl shows as a bad object reads as no OID: kept as bytes, never as some other identifier.
TEST(Asn1ReaderTest, OidsOpensslCallsBadStayEntities) {
  // The contents are empty, cut after a continuation byte (86), an arc padded with 80, and a
  // padded first arc; each must read as one ENTITY with tag 6 and write back unchanged.
  for (const char* content : {"", "2A86", "2A8001", "802A01", "2A03808001"}) {
    // Asn1EncodeLength takes a byte count, and two hex digits make one byte.
    const std::string der = "06" + Asn1EncodeLength(std::string_view(content).size() / 2) + content;
    // xxd -r -p turns the hex into bytes and asn1parse shows how openssl reads them.
    const qvtest::CommandResult shown = qvtest::RunShell("xxd -r -p | openssl asn1parse -inform DER", der);
    EXPECT_NE(shown.output.find("BAD OBJECT"), std::string::npos) << content << ": " << shown.output;
    TXmlDoc tree;
    EXPECT_EQ(Asn1DerToTree(tree, der), 1);
    EXPECT_EQ(Describe(tree), std::string("ENTITY(Tag=6,Value=") + content + ")");
    EXPECT_EQ(ToDer(tree), der);
  }
}

// openssl refuses to make a time whose fields name no moment; such content stays an ENTITY and its
// bytes come back.
TEST(Asn1ReaderTest, TimesOpensslRefusesStayEntities) {
  qvtest::ScopedBias bias(0);
  // The rows have day 32, day 0, 29 February in 2023 and 2100 (not leap years), hour 24, minute
  // 60, second 60, and month 13 or 0.
  const struct {
    const char* type;
    const char* id;
    const char* text;
  } rows[] = {
      {"UTCTIME", "17", "491232235959Z"},   {"UTCTIME", "17", "491200235959Z"},   {"UTCTIME", "17", "230229120000Z"},
      {"UTCTIME", "17", "491231240000Z"},   {"UTCTIME", "17", "491231236059Z"},   {"UTCTIME", "17", "491231235960Z"},
      {"UTCTIME", "17", "491331235959Z"},   {"UTCTIME", "17", "490001000000Z"},   {"GENTIME", "18", "20240230120000Z"},
      {"GENTIME", "18", "21000229000000Z"}, {"GENTIME", "18", "20241301000000Z"},
  };
  for (const auto& row : rows) {
    // openssl's genstr gives nothing for each of these times.
    EXPECT_EQ(qvtest::OpensslGenstr(std::string(row.type) + ":" + row.text), "") << row.text;
    const std::string content = cryptotest::HexOfBytes(row.text);
    const std::string der = row.id + Asn1EncodeLength(content.size() / 2) + content;
    TXmlDoc tree;
    EXPECT_EQ(Asn1DerToTree(tree, der), 1);
    // An id ending in 7 is UTCTIME, tag 23; the other id here is GENTIME, tag 24.
    EXPECT_EQ(Describe(tree), std::string("ENTITY(Tag=") + (row.id[1] == '7' ? "23" : "24") + ",Value=" + content + ")")
        << row.text;
    EXPECT_EQ(ToDer(tree), der) << row.text;
  }
}

// "300" has three digits, fewer than the four an identifier and a length need, so nothing is read,
// 0 comes back and the root keeps its name "keep".
TEST(Asn1ReaderTest, CountsElementsAndNeedsFourDigits) {
  TXmlDoc tree("keep");
  EXPECT_EQ(Asn1DerToTree(tree, "300"), 0);
  EXPECT_EQ(tree.Name(), "keep");
  EXPECT_EQ(Asn1DerToTree(tree, ""), 0);
  TXmlDoc full, cut;
  // The count is of elements: the outer SEQUENCE, INTEGER, inner SEQUENCE and NULL make 4.
  EXPECT_EQ(Asn1DerToTree(full, "300702010130020500"), 4);
  // The INTEGER is read; "300" cannot make an element, so the SEQUENCE is marked Inexact and the
  // count is 2.
  EXPECT_EQ(Asn1DerToTree(cut, "3006020101300"), 2);  // content cut short, its last digits too few
  EXPECT_EQ(Describe(cut), "SEQUENCE(Inexact=1)[INTEGER(Value=1)]");
}

// The view loses the element it read from its front; the return counts elements inside it too, so
// an indefinite SEQUENCE with one INTEGER gives 2 and its 0000 end is consumed.
TEST(Asn1ReaderTest, ParseElementAdvancesPastOneElement) {
  std::string_view input = "0201050500";
  TXmlDoc first, second;
  EXPECT_EQ(Asn1ParseElement(first, input), 1);
  EXPECT_EQ(input, "0500");
  EXPECT_EQ(Asn1ParseElement(second, input), 1);
  EXPECT_EQ(input, "");
  EXPECT_EQ(Describe(second), "NULL");
  std::string_view indefinite = "308002010100000500";
  EXPECT_EQ(Asn1ParseElement(first, indefinite), 2);
  EXPECT_EQ(indefinite, "0500");
}

// Nesting beyond the limit is kept whole: the stack stays flat and the bytes come back.
TEST(Asn1ReaderTest, DeepNestingIsKeptAsEntity) {
  std::string der = "0500";
  // Each pass wraps the previous DER in another SEQUENCE header whose length is the inner byte
  // count.
  for (int i = 0; i < 10000; ++i) der = "30" + Asn1EncodeLength(der.size() / 2) + der;
  TXmlDoc tree;
  // kAsn1MaxDepth sequences are read, and the remainder becomes one ENTITY that counts as one more
  // element.
  EXPECT_EQ(Asn1DerToTree(tree, der), kAsn1MaxDepth + 1);
  const TXmlDoc* node = &tree;
  for (int depth = 1; depth <= kAsn1MaxDepth; ++depth) {
    ASSERT_EQ(node->Name(), "SEQUENCE") << depth;
    ASSERT_EQ(node->NodeCount(), 1);
    node = node->Nodes()[0];
  }
  EXPECT_EQ(node->Name(), "ENTITY");
  EXPECT_EQ(node->NodeCount(), 0);
  // The ENTITY's raw bytes let the writer rebuild the whole input exactly.
  EXPECT_EQ(ToDer(tree), der);
}

TEST(Asn1ReaderTest, DeepIndefiniteNestingEndsAtItsEndOfContents) {
  std::string inner;
  for (int i = 0; i < 100; ++i) inner += "3080";
  inner += "0500";
  for (int i = 0; i < 100; ++i) inner += "0000";
  TXmlDoc tree;
  // Past the limit, the nested part still ends at its own 0000 markers, so INTEGER 7 after it is
  // read as the outer SEQUENCE's second member.
  EXPECT_EQ(Asn1DerToTree(tree, "3080" + inner + "0201070000"), kAsn1MaxDepth + 2);
  ASSERT_EQ(tree.NodeCount(), 2);
  EXPECT_EQ(Describe(*tree.Nodes()[1]), "INTEGER(Value=7)");
}

TEST(Asn1ReaderTest, HugeIndefiniteNestingFinishes) {
  std::string der;
  // A quarter million indefinite openings with no end; reading must stop at the depth limit, and
  // the result must still write.
  for (int i = 0; i < 250000; ++i) der += "3080";
  TXmlDoc tree;
  EXPECT_EQ(Asn1DerToTree(tree, der), kAsn1MaxDepth + 1);
  std::string out;
  EXPECT_TRUE(Asn1TreeToDer(tree, out));
}

// An arc of more than 128 bytes is kept as bytes; the writer refuses such an arc in dotted form.
TEST(Asn1ReaderTest, HugeOidArcIsKeptAsEntity) {
  // 127 bytes FF then 7F: an arc 128 bytes long, which still reads as an OID.
  const std::string arc128 = std::string(2 * 127, 'F') + "7F";
  TXmlDoc fits, huge;
  // 2A is the first byte for 1.2, since 40 × 1 + 2 = 42.
  const std::string fitting = "06" + Asn1EncodeLength(1 + 128) + "2A" + arc128;
  EXPECT_EQ(Asn1DerToTree(fits, fitting), 1);
  EXPECT_EQ(fits.Name(), "OID");
  EXPECT_EQ(ToDer(fits), fitting);
  // An arc of 1001 bytes is over the limit, so the element stays an ENTITY and writes back byte
  // for byte.
  const std::string content = "2A" + std::string(2 * 1000, 'F') + "7F";
  const std::string der = "06" + Asn1EncodeLength(content.size() / 2) + content;
  EXPECT_EQ(Asn1DerToTree(huge, der), 1);
  EXPECT_EQ(Describe(huge), "ENTITY(Tag=6,Value=" + content + ")");
  EXPECT_EQ(ToDer(huge), der);
  TXmlDoc dotted("OID");
  // In dotted form, 271 nines in one arc are refused and 270 are written.
  dotted.SetPropValue("Value", "1.2." + std::string(271, '9'));
  std::string out = "untouched";
  EXPECT_FALSE(Asn1TreeToDer(dotted, out));
  dotted.SetPropValue("Value", "1.2." + std::string(270, '9'));
  EXPECT_TRUE(Asn1TreeToDer(dotted, out));
}

TEST(Asn1ReaderTest, RootKeepsOtherAttributes) {
  auto root = Tree("X(Value=old,Note=kept)");
  EXPECT_EQ(Asn1DerToTree(*root, "0403ABCDEF"), 1);
  // The reader sets the name and Value and adds Binary; the root's other attribute Note stays.
  EXPECT_EQ(Describe(*root), "OCTETSTRING(Value=ABCDEF,Note=kept,Binary=1)");
}

struct WriteCase {
  const char* name;
  const char* tree;
  const char* der;
};

class Asn1WriteTest : public ::testing::TestWithParam<WriteCase> {
protected:
  qvtest::ScopedBias bias_{0};
};

TEST_P(Asn1WriteTest, Writes) {
  auto tree = Tree(GetParam().tree);
  const std::string before = Describe(*tree);
  EXPECT_EQ(ToDer(*tree), GetParam().der);
  // The writer must not change the tree it writes.
  EXPECT_EQ(Describe(*tree), before);
}

// A decimal name is the identifier byte itself (161 is A1) and outranks a Tag attribute. Missing
// values write INTEGER 0 and BOOLEAN false; "yes" writes FF. Without Binary a Value is written as
// its bytes (abc as 616263); with Binary it is hex passed through, lower case kept. BITSTRING text
// gets an unused-bits byte 00 in front. A constructed element's Value is raw hex written before
// its members. OBJECT writes a SEQUENCE of its OID and a value of its Type; children of primitives
// are dropped; ENTITY without Tag uses identifier 00.
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1WriteTest,
    ::testing::Values(
        WriteCase{"Object", "OBJECT(ID=1.2.3,Type=UTF8STRING,Value=abc)", "300906022A030C03616263"},
        WriteCase{"ObjectWithoutType", "OBJECT(ID=1.2.3,Value=abc)", "300406022A03"},
        WriteCase{"ObjectDropsChildren", "OBJECT(ID=1.2.3,Type=INTEGER,Value=5)[NULL]", "300706022A03020105"},
        WriteCase{"NumberName", "161[INTEGER(Value=1)]", "A103020101"},
        WriteCase{"NumberNameOverridesTag", "36(Tag=99)[OCTETSTRING(Binary=1,Value=AB)]", "24030401AB"},
        WriteCase{"IntegerWithoutValue", "INTEGER", "020100"},
        WriteCase{"IntegerNegative", "INTEGER(Value=-129)", "0202FF7F"},
        WriteCase{"IntegerBinary", "INTEGER(Binary=1,Value=00FF)", "020200FF"},
        WriteCase{"BooleanText", "BOOLEAN(Value=yes)", "0101FF"}, WriteCase{"BooleanF", "BOOLEAN(Value=F)", "010100"},
        WriteCase{"BooleanMissing", "BOOLEAN", "010100"},
        WriteCase{"OctetStringText", "OCTETSTRING(Value=abc)", "0403616263"},
        WriteCase{"OctetStringLowerHexPassesThrough", "OCTETSTRING(Binary=1,Value=abcd)", "0402abcd"},
        WriteCase{"Utf8Binary", "UTF8STRING(Binary=1,Value=616263)", "0C03616263"},
        WriteCase{"BitString", "BITSTRING(Unused=1,Binary=1,Value=86)", "03020186"},
        WriteCase{"BitStringText", "BITSTRING(Value=ab)", "0303006162"},
        WriteCase{"SequencePrefix", "SEQUENCE(Value=0500)[INTEGER(Value=1)]", "30050500020101"},
        WriteCase{"Entity", "ENTITY(Tag=26,Value=616263)", "1A03616263"},
        WriteCase{"EntityWithChildren", "ENTITY(Tag=48)[NULL]", "30020500"},
        WriteCase{"EntityWithoutTag", "ENTITY(Value=AB)", "0001AB"}, WriteCase{"Binary", "BINARY{0500}", "0500"},
        WriteCase{"BinaryMember", "SET[BINARY{0500},NULL]", "310405000500"},
        WriteCase{"NullIgnoresValue", "NULL(Value=AB)", "0500"},
        WriteCase{"PrimitiveDropsItsMembers", "SEQUENCE[INTEGER(Value=5)[NULL,SEQUENCE[INTEGER]],NULL]",
                  "30050201050500"},
        WriteCase{"UtcTimeZulu", "UTCTIME(Zulu=1,Value=2049-12-31 23:59:59)", "170D3439313233313233353935395A"},
        WriteCase{"GenTimeZulu", "GENTIME(Zulu=1,Value=2049-12-31 23:59:59.000)", "180F32303439313233313233353935395A"},
        WriteCase{"UtcTime1950", "UTCTIME(Value=1950-01-01 00:00:00.000 Z)", "170D3530303130313030303030305A"},
        WriteCase{"HighTagNumber", "ENTITY(Tag=40735,Value=)", "9F1F00"}),
    qvtest::RowName{});

struct RefuseCase {
  const char* name;
  const char* tree;
};

class Asn1WriteRefusedTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(Asn1WriteRefusedTest, FailsAndLeavesOutputUntouched) {
  // No builder is installed, so SIGNEDDATA rows are refused whatever earlier tests installed.
  InstallAsn1SignedDataBuilder(nullptr);
  auto tree = Tree(GetParam().tree);
  const std::string before = Describe(*tree);
  std::string der = "untouched";
  EXPECT_FALSE(Asn1TreeToDer(*tree, der));
  EXPECT_EQ(der, "untouched");
  EXPECT_EQ(Describe(*tree), before);
}

// The writer refuses unknown or lower-case names anywhere in the tree, even under primitives that
// would drop them; odd-length or non-hex hex; tags outside 0 to 255 except complete high-tag forms
// (31 is 1F with none of the octets it announces, 40832 is 9F80 ending on a continuation octet);
// UTCTIME outside 1950 to 2049; malformed stamps; overflowing integers; Unused above 255; and an
// ENTITY of tag 0 with no content, which would read as end-of-contents.
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1WriteRefusedTest,
    ::testing::Values(
        RefuseCase{"UnknownName", "FOO"}, RefuseCase{"LowerCaseName", "sequence"},
        RefuseCase{"UnknownMember", "SEQUENCE[NULL,SEQUENCE[FOO]]"},
        RefuseCase{"BinaryWithChildren", "BINARY[NULL]{0500}"}, RefuseCase{"BinaryNotHex", "BINARY{05G0}"},
        RefuseCase{"BinaryOdd", "BINARY{050}"}, RefuseCase{"OddBinaryValue", "OCTETSTRING(Binary=1,Value=ABC)"},
        RefuseCase{"NonHexBinaryValue", "OCTETSTRING(Binary=1,Value=XY)"},
        RefuseCase{"NonHexIntegerHex", "INTEGER(Binary=1,Value=0G)"}, RefuseCase{"NonHexPrefix", "SEQUENCE(Value=0G)"},
        RefuseCase{"NonHexEntityValue", "ENTITY(Tag=4,Value=ZZ)"},
        RefuseCase{"TagAbove255", "ENTITY(Tag=256,Value=00)"},
        RefuseCase{"HighTagNumberWithoutItsOctets", "ENTITY(Tag=31,Value=00)"},
        RefuseCase{"HighTagNumberCutShort", "ENTITY(Tag=40832,Value=00)"},
        RefuseCase{"NumberNameOfHighTag", "191[NULL]"},
        RefuseCase{"UtcTime2055", "UTCTIME(Zulu=1,Value=2055-01-01 00:00:00)"},
        RefuseCase{"UtcTime1949", "UTCTIME(Zulu=1,Value=1949-12-31 23:59:59)"},
        RefuseCase{"UtcTime9999", "UTCTIME(Zulu=1,Value=9999-12-31 23:59:59)"},
        RefuseCase{"UtcTimeFrom2050", "UTCTIME(Value=2050-01-01 00:00:00.000 Z)"}, RefuseCase{"NegativeTag", "ENTITY(Tag=-1,Value=00)"},
        RefuseCase{"TagNotANumber", "ENTITY(Tag=abc,Value=00)"},
        RefuseCase{"EmptyTagZeroIsEndOfContents", "SEQUENCE[ENTITY(Tag=0),NULL]"},
        RefuseCase{"NameAbove255", "256[NULL]"}, RefuseCase{"NameZero", "0[NULL]"},
        RefuseCase{"IntegerNotANumber", "INTEGER(Value=12a)"},
        RefuseCase{"IntegerOverflow", "INTEGER(Value=99999999999999999999)"},
        RefuseCase{"UnusedAbove255", "BITSTRING(Unused=300,Value=)"}, RefuseCase{"TimeNoStamp", "UTCTIME(Value=soon)"},
        RefuseCase{"TimeEmpty", "GENTIME"}, RefuseCase{"ZuluTimeNotAStamp", "UTCTIME(Zulu=1,Value=abcd-ef-gh ij:kl:mn)"},
        RefuseCase{"ZuluTimeOneLetter", "GENTIME(Zulu=1,Value=2049-12-31 23:5x:59)"}, RefuseCase{"SignedDataWithoutBuilder", "SIGNEDDATA(Pvk=key)"},
        RefuseCase{"NestedSignedDataWithoutBuilder", "SEQUENCE[INTEGER,SIGNEDDATA(Pvk=key)]"},
        RefuseCase{"ObjectWithBadType", "OBJECT(ID=1.2,Type=FOO,Value=1)"},
        RefuseCase{"UnknownInsideInteger", "SEQUENCE[INTEGER(Value=1)[FOO]]"},
        RefuseCase{"UnknownInsideNull", "NULL[NULL,FOO]"},
        RefuseCase{"UnknownInsideObject", "OBJECT(ID=1.2.3,Type=INTEGER,Value=5)[FOO]"},
        RefuseCase{"BadHexInsideString", "OCTETSTRING(Value=a)[BINARY{0G}]"},
        RefuseCase{"SignedDataInsideTime", "UTCTIME(Zulu=1,Value=2049-12-31 23:59:59)[SIGNEDDATA(Pvk=key)]"}),
    qvtest::RowName{});

TEST(Asn1WriterTest, LongLengthsAreMinimal) {
  // Sizes on each length-form boundary: 127 fits the short form, 128 needs 81 80, 256 needs 82 01
  // 00, and 1 << 24 needs four length bytes.
  for (size_t n : {127, 128, 255, 256, 65535, 65536, 1 << 24}) {
    const std::string content(2 * n, 'A');
    TXmlDoc tree("OCTETSTRING");
    tree.SetPropValue("Binary", "1");
    tree.SetPropValue("Value", content);
    const std::string der = ToDer(tree);
    EXPECT_EQ(der, "04" + Asn1EncodeLength(n) + content) << n;
    TXmlDoc back;
    EXPECT_EQ(Asn1DerToTree(back, der), 1);
    EXPECT_EQ(back.FindProperty("Value")->Value(), content);
  }
}

TEST(Asn1WriterTest, DeepHandBuiltTreeIsRefused) {
  TXmlDoc root("SEQUENCE");
  TXmlDoc* node = &root;
  // 5000 nested sequences pass the writer's depth limit, so nothing is written.
  for (int i = 0; i < 5000; ++i) node = node->New("SEQUENCE");
  std::string der = "untouched";
  EXPECT_FALSE(Asn1TreeToDer(root, der));
  EXPECT_EQ(der, "untouched");
}

// The builder gets its own copy, may change it, and its DER takes the element's place.
TEST(Asn1WriterTest, SignedDataTakesTheBuildersDer) {
  // Static, so the lambda needs no capture to record what the builder got.
  static std::string seen;
  InstallAsn1SignedDataBuilder([](TXmlDoc& Request, std::string& Der) {
    seen = Describe(Request);
    Request.SetPropValue("Hash", "SHA1");
    Der = "0500";
    return true;
  });
  auto tree = Tree("SEQUENCE[SIGNEDDATA(Content=abc)[INTEGER],INTEGER(Value=1)]");
  const std::string before = Describe(*tree);
  // The builder's "0500" takes the element's place: SEQUENCE of 5 bytes holding 0500 and 020101.
  EXPECT_EQ(ToDer(*tree), "30050500020101");
  EXPECT_EQ(seen, "SIGNEDDATA(Content=abc)[INTEGER]");
  // The builder changed its own copy, so the tree is as before.
  EXPECT_EQ(Describe(*tree), before);
  // Uninstalled so later tests find no builder.
  InstallAsn1SignedDataBuilder(nullptr);
}

TEST(Asn1WriterTest, FailedOrCorruptSignedDataFailsTheWriter) {
  auto tree = Tree("SEQUENCE[SIGNEDDATA(Content=abc),INTEGER(Value=1)]");
  std::string der = "untouched";
  InstallAsn1SignedDataBuilder([](TXmlDoc&, std::string&) { return false; });
  EXPECT_FALSE(Asn1TreeToDer(*tree, der));
  InstallAsn1SignedDataBuilder([](TXmlDoc&, std::string& Der) {
    // Three hex digits are not whole bytes, so the writer fails even though the builder returned
    // true.
    Der = "05";
    Der += "0";
    return true;
  });
  EXPECT_FALSE(Asn1TreeToDer(*tree, der));
  EXPECT_EQ(der, "untouched");
  InstallAsn1SignedDataBuilder(nullptr);
}

// Bit 0 is the top bit of the first content byte, and names are taken by bit index from the span.
// 03020186: one unused bit, byte 86 is 10000110, bits 0, 5 and 6, so Digital, KeyCertSign,
// CrlSign. 0303070080 sets bit 8. Bits in the unused tail or past the names are ignored; an unused
// count larger than the bits names nothing.
TEST(Asn1BitsToNamesTest, NamesTheSetBits) {
  static constexpr std::string_view kNames[] = {"Digital",          "NonRepudiation", "KeyEncipherment",
                                                "DataEncipherment", "KeyAgreement",   "KeyCertSign",
                                                "CrlSign",          "EncipherOnly",   "DecipherOnly"};
  struct Row {
    const char* name;
    const char* der;
    size_t names;
    const char* expected;
  };
  const Row rows[] = {
      {"Bits056", "03020186", 9, "T[Digital,KeyCertSign,CrlSign]"},
      {"Bit8", "0303070080", 9, "T[DecipherOnly]"},
      {"UnusedBitsDropped", "030207FF", 9, "T[Digital]"},
      {"UnusedBeyondBits", "030209FF", 9, "T"},
      {"BitsBeyondNames", "030200FF", 2, "T[Digital,NonRepudiation]"},
      {"NoBits", "030100", 9, "T"},
  };
  for (const Row& row : rows) {
    TXmlDoc target("T");
    EXPECT_TRUE(Asn1BitsToNames(row.der, target, std::span<const std::string_view>(kNames, row.names)));
    EXPECT_EQ(Describe(target), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Asn1AccessorsTest, DocumentTreeReadsAndWritesDer) {
  // Connects the document's Asn1 methods to this reader and writer; ChildrenAsn1 writes only the
  // members, without the outer header, and a tree that cannot be written gives "".
  InstallAsn1Accessors();
  TXmlDoc doc;
  doc.SetAsn1("300702010130020500");
  EXPECT_EQ(qvtest::Describe(doc), "SEQUENCE[INTEGER(Value=1),SEQUENCE[NULL]]");
  EXPECT_EQ(doc.Asn1(), "300702010130020500");
  EXPECT_EQ(doc.ChildrenAsn1(), "02010130020500");
  TXmlDoc other;
  other.SetChildrenAsn1("0500");
  EXPECT_EQ(qvtest::Describe(other), "NULL");
  TXmlDoc bad("FOO");
  EXPECT_EQ(bad.Asn1(), "");
}

}  // namespace
}  // namespace qv
