// PEM bodies and certificate files in their three forms: binary DER, DER hex text and PEM.
#include <gtest/gtest.h>

#include <string>

#include "crypto/UnitAsn1.h"
#include "tests/common/TestDrive.h"
#include "tests/crypto/Asn1TestSupport.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// text is the PEM input, and hex is the expected hex of the first body's decoded bytes, empty when
// no body is found.
struct PemCase {
  const char* name;
  std::string text;
  const char* hex;
};

class PemToHexTest : public ::testing::TestWithParam<PemCase> {};

// MAMCAQE= decodes to 30 03 02 01 01. CR LF line ends, text before the BEGIN line and a second
// block do not change the result, and text without dashes gives empty hex.
TEST_P(PemToHexTest, TakesTheFirstBody) { EXPECT_EQ(PemToHex(GetParam().text), GetParam().hex); }

INSTANTIATE_TEST_SUITE_P(
    Table, PemToHexTest,
    ::testing::Values(
        PemCase{"Plain", "-----BEGIN X-----\nMAMCAQE=\n-----END X-----\n", "3003020101"},
        PemCase{"CrLfAndLeadingText",
                "Subject: x\r\n-----BEGIN CERTIFICATE-----\r\nMAMC\r\nAQE=\r\n-----END CERTIFICATE-----\r\n",
                "3003020101"},
        PemCase{"FirstOfTwo",
                "-----BEGIN A-----\nBQA=\n-----END A-----\n-----BEGIN B-----\nMAMCAQE=\n-----END B-----\n", "0500"},
        PemCase{"NoDashes", "MAMCAQE=", ""}, PemCase{"Empty", "", ""}),
    qvtest::RowName{});

TEST(PemToDerHexTest, KeepsDerHex) {
  std::string hex = "3003020101";
  // PemToDerHex works in place: DER hex is left as it is, and a PEM body is replaced by its hex.
  PemToDerHex(hex);
  EXPECT_EQ(hex, "3003020101");
  std::string pem = "-----BEGIN X-----\nBQA=\n-----END X-----\n";
  PemToDerHex(pem);
  EXPECT_EQ(pem, "0500");
}

class Asn1LoadFileTest : public qvtest::TestDrive {};

TEST_F(Asn1LoadFileTest, EveryFormGivesTheSameDer) {
  const qvtest::CommandResult made = qvtest::RunShell(
      "cd " + qvtest::ShellQuote(Root().string()) +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=File -days 2 2>/dev/null"
      " && openssl x509 -in c.pem -outform DER -out c.der");
  ASSERT_EQ(made.exitCode, 0);
  const std::string der = cryptotest::HexOfBytes(qvtest::ReadFileBytes(Root() / "c.der"));
  std::string lower = der;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string pem = qvtest::ReadFileBytes(Root() / "c.pem");
  std::string crlf = "Bag Attributes\r\n";
  for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  qvtest::WriteFileBytes(Root() / "hex.txt", der);
  qvtest::WriteFileBytes(Root() / "crlf.pem", crlf);
  const struct {
    const char* file;
    std::string hex;
  } rows[] = {{"c.der", der}, {"hex.txt", der}, {"c.pem", der}, {"crlf.pem", der}};
  for (const auto& row : rows) {
    // The sentinel value shows that each successful load overwrites the output.
    std::string hex = "untouched";
    EXPECT_TRUE(Asn1LoadFile(std::string("C:\\") + row.file, hex)) << row.file;
    EXPECT_TRUE(hex == row.hex) << row.file;
  }
  // Hex text is returned as written, so a lower-case file stays lower-case rather than being
  // normalised.
  qvtest::WriteFileBytes(Root() / "lower.txt", lower);
  std::string hex;
  EXPECT_TRUE(Asn1LoadFile("C:\\lower.txt", hex));
  EXPECT_TRUE(hex == lower);
}

TEST_F(Asn1LoadFileTest, MissingFileFailsAndEmptyFileGivesNothing) {
  // A missing file returns false and leaves the output alone, while an empty file succeeds and
  // clears it.
  std::string hex = "untouched";
  EXPECT_FALSE(Asn1LoadFile("C:\\missing.der", hex));
  EXPECT_EQ(hex, "untouched");
  qvtest::WriteFileBytes(Root() / "empty.der", "");
  EXPECT_TRUE(Asn1LoadFile("C:\\empty.der", hex));
  EXPECT_EQ(hex, "");
}

}  // namespace
}  // namespace qv
