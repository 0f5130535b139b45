// INTEGER, length and OID encodings, against the openssl command line where it can make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "crypto/UnitAsn1.h"
#include "tests/crypto/Asn1TestSupport.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using qvtest::OpensslGenstr;

// content is the upper-case hex of the INTEGER's content octets only, without tag or length.
struct IntegerCase {
  const char* name;
  int64_t value;
  const char* content;
};

class Asn1IntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(Asn1IntegerTest, EncodesAsOpensslDoes) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(Asn1EncodeInteger(c.value), c.content);
  const std::string content = c.content;
  // openssl prints the whole element, so the expected hex is tag 02, then the length of
  // content.size() / 2 bytes (two hex digits per byte), then content.
  EXPECT_EQ(OpensslGenstr("INTEGER:" + std::to_string(c.value)), "02" + Asn1EncodeLength(content.size() / 2) + content);
}

// Encoding is minimal two's complement. 127 fits as 7F, but 128 needs a leading 00 because 80
// alone reads as -128. -129 needs FF7F, and the 64-bit extremes take all eight bytes.
INSTANTIATE_TEST_SUITE_P(Table, Asn1IntegerTest,
                         ::testing::Values(IntegerCase{"Zero", 0, "00"}, IntegerCase{"Max1", 127, "7F"},
                                           IntegerCase{"Min2", 128, "0080"}, IntegerCase{"MinusOne", -1, "FF"},
                                           IntegerCase{"Min1", -128, "80"}, IntegerCase{"Minus129", -129, "FF7F"},
                                           IntegerCase{"Byte256", 256, "0100"},
                                           IntegerCase{"Big", 1234567890123, "011F71FB04CB"},
                                           IntegerCase{"Int64Max", INT64_MAX, "7FFFFFFFFFFFFFFF"},
                                           IntegerCase{"Int64Min", INT64_MIN, "8000000000000000"},
                                           IntegerCase{"MinusInt32", -2147483648LL, "80000000"},
                                           IntegerCase{"MinusInt32Less1", -2147483649LL, "FF7FFFFFFF"}),
                         qvtest::RowName{});

// octets is the hex of the DER length octets alone.
struct LengthCase {
  const char* name;
  uint64_t length;
  const char* octets;
};

class Asn1LengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Asn1LengthTest, Encodes) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(Asn1EncodeLength(c.length), c.octets);
  // openssl is asked only up to 70000 bytes because the config text carries 2 * length zeros. Only
  // tag 04 and the length octets are compared, not the content.
  if (c.length <= 70000) {
    const std::string der =
        c.length == 0 ? OpensslGenstr("OCTETSTRING:")
                      : qvtest::OpensslGenconf("asn1=FORMAT:HEX,OCTETSTRING:" + std::string(2 * c.length, '0') + "\n");
    EXPECT_EQ(der.substr(0, 2 + std::string(c.octets).size()), std::string("04") + c.octets);
  }
}

// Short form is used up to 127. Above that, a first octet of 80 + n precedes n big-endian bytes,
// so 128 is 81 80 and 65536 is 83 01 00 00.
INSTANTIATE_TEST_SUITE_P(Table, Asn1LengthTest,
                         ::testing::Values(LengthCase{"Zero", 0, "00"}, LengthCase{"Short", 127, "7F"},
                                           LengthCase{"Long1", 128, "8180"}, LengthCase{"Long1Max", 255, "81FF"},
                                           LengthCase{"Long2", 256, "820100"}, LengthCase{"Long2Max", 65535, "82FFFF"},
                                           LengthCase{"Long3", 65536, "83010000"},
                                           LengthCase{"Long4", 0xFFFFFFFFull, "84FFFFFFFF"},
                                           LengthCase{"Long5", 0x100000000ull, "850100000000"}),
                         qvtest::RowName{});

struct OidCase {
  const char* name;
  const char* dotted;
  const char* content;
};

class Asn1OidTest : public ::testing::TestWithParam<OidCase> {};

// Each row is checked three ways: by encoding, by decoding back to the same dotted text, and
// against the full DER from openssl.
TEST_P(Asn1OidTest, EncodesAsOpensslDoesAndReadsBack) {
  const OidCase& c = GetParam();
  const std::string content = c.content;
  EXPECT_EQ(Asn1EncodeOid(c.dotted), content);
  EXPECT_EQ(Asn1DecodeOid(content), c.dotted);
  EXPECT_EQ(OpensslGenstr(std::string("OID:") + c.dotted), "06" + Asn1EncodeLength(content.size() / 2) + content);
}

// The first two arcs share one arc worth 40 * first + second: 1.2 is 42 (2A), and 2.999 is 1079,
// which base 128 writes as 88 37. The rows past 64 bits, the UUID arc and BigFirstArc (80 + 2^64)
// need arcs wider than uint64.
INSTANTIATE_TEST_SUITE_P(Table, Asn1OidTest,
                         ::testing::Values(OidCase{"RsaEncryption", "1.2.840.113549.1.1.1", "2A864886F70D010101"},
                                           OidCase{"LargeFirstArc", "2.999.3", "883703"},
                                           OidCase{"KeyUsage", "2.5.29.15", "551D0F"}, OidCase{"First39", "0.39", "27"},
                                           OidCase{"First40", "1.0", "28"}, OidCase{"First79", "1.39", "4F"},
                                           OidCase{"First80", "2.0", "50"}, OidCase{"FirstTwoBytes", "2.48", "8100"},
                                           OidCase{"Arc31Bits", "1.2.2147483647", "2A87FFFFFF7F"},
                                           OidCase{"Arc32Bits", "1.2.4294967295", "2A8FFFFFFF7F"},
                                           OidCase{"Arc33Bits", "1.2.4294967296", "2A9080808000"},
                                           OidCase{"Arc63Bits", "1.2.9223372036854775807", "2AFFFFFFFFFFFFFFFF7F"},
                                           OidCase{"Arc64Bits", "1.2.18446744073709551615", "2A81FFFFFFFFFFFFFFFF7F"},
                                           OidCase{"Arc65Bits", "1.2.18446744073709551616", "2A82808080808080808000"},
                                           OidCase{"Uuid", "2.25.329800735698586629295641978511506172918",
                                                   "6983F09DA7EBCFDEE0C7A1A7B2C0948CC8F9D776"},
                                           OidCase{"BigFirstArc", "2.18446744073709551616", "82808080808080808050"}),
                         qvtest::RowName{});

struct DecodeCase {
  const char* name;
  const char* content;
  const char* dotted;
};

class Asn1OidDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Asn1OidDecodeTest, Decodes) { EXPECT_EQ(Asn1DecodeOid(GetParam().content), GetParam().dotted); }

// The decoder is lenient. Lower-case hex is read, and an unterminated arc ends at the end of the
// data (2A 86 gives 1.2.6). A lone 88 gives 8 and so 0.8, a redundant leading 80 is accepted, and
// an odd last digit is dropped.
INSTANTIATE_TEST_SUITE_P(Table, Asn1OidDecodeTest,
                         ::testing::Values(DecodeCase{"Empty", "", ""},
                                           DecodeCase{"LowerCase", "2a864886f70d010101", "1.2.840.113549.1.1.1"},
                                           DecodeCase{"UnterminatedArcStopsAtEnd", "2A86", "1.2.6"},
                                           DecodeCase{"UnterminatedFirst", "88", "0.8"},
                                           DecodeCase{"NonMinimalArc", "2A8001", "1.2.1"},
                                           DecodeCase{"OddDigitDropped", "2A0", "1.2"}),
                         qvtest::RowName{});

struct EncodeCase {
  const char* name;
  const char* dotted;
  const char* content;
};

class Asn1OidEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Asn1OidEncodeTest, Encodes) { EXPECT_EQ(Asn1EncodeOid(GetParam().dotted), GetParam().content); }

// Bad arcs read as zero: abc.5 gives 0 * 40 + 5 = 05, 1.2.-5 ends in 00, and 1..3 is 1.0.3, giving
// 28 03. A trailing dot adds no arc, an empty string gives 00, and the single arc 1 gives 28.
INSTANTIATE_TEST_SUITE_P(Table, Asn1OidEncodeTest,
                         ::testing::Values(EncodeCase{"Empty", "", "00"}, EncodeCase{"OneArc", "1", "28"},
                                           EncodeCase{"NonNumericArcIsZero", "abc.5", "05"},
                                           EncodeCase{"SignedArcIsZero", "1.2.-5", "2A00"},
                                           EncodeCase{"TrailingDot", "1.2.", "2A"},
                                           EncodeCase{"EmptyArcIsZero", "1..3", "2803"}),
                         qvtest::RowName{});

// Arcs are big-endian base 128, with the top bit set on every byte but the last. 113549 is 6 *
// 16384 + 119 * 128 + 13, so it encodes as 86 F7 0D.
TEST(Asn1ArcTest, EncodesBase128) {
  EXPECT_EQ(Asn1EncodeArc(0), "00");
  EXPECT_EQ(Asn1EncodeArc(127), "7F");
  EXPECT_EQ(Asn1EncodeArc(128), "8100");
  EXPECT_EQ(Asn1EncodeArc(113549), "86F70D");
  EXPECT_EQ(Asn1EncodeArc(UINT64_MAX), "81FFFFFFFFFFFFFFFF7F");
}

TEST(Asn1ArcTest, ReadsOneArcAndAdvances) {
  // The input is raw bytes, not hex. 86 48 gives 6 * 128 + 72 = 840 and leaves pos at 2. The
  // unterminated FF yields 127 at the end, and a read at the end gives 0 without moving pos.
  const std::string bytes = "\x86\x48\x01\xFF";
  size_t pos = 0;
  EXPECT_EQ(Asn1ReadArc(bytes, pos), "840");
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(Asn1ReadArc(bytes, pos), "1");
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(Asn1ReadArc(bytes, pos), "127");  // unterminated: stops at the end
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(Asn1ReadArc(bytes, pos), "0");
  EXPECT_EQ(pos, 4u);
}

}  // namespace
}  // namespace qv
