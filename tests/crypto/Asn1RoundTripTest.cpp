// DER to tree to DER, byte for byte, on real data: the machine's CA bundle, CMS messages and a CRL made
// by openssl, and times under several time-zone biases.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "tests/crypto/Asn1TestSupport.h"

namespace qv {
namespace {

using qvtest::CommandResult;
using qvtest::RunShell;

// These are the minutes passed to ScopedBias, including the non-hour bias -330.
constexpr int kBiases[] = {0, 180, -60, -330};

// Rewrites BER with indefinite lengths to definite lengths, nothing else changed; an oracle written
// apart from the reader.
std::string DefiniteLengths(const std::string& Hex) {
  // The script reads one tag byte and gathers members up to 00 00 for an indefinite length. It
  // re-encodes constructed (0x20) contents member by member, writes minimal length octets, and
  // returns upper-case hex.
  const CommandResult r = RunShell(
      "python3 -c \"import sys\n"
      "b=bytes.fromhex(sys.stdin.read().strip())\n"
      "def enclen(n):\n"
      "  if n<128: return bytes([n])\n"
      "  v=n.to_bytes((n.bit_length()+7)//8,'big'); return bytes([0x80+len(v)])+v\n"
      "def parse(b,i):\n"
      "  tag=b[i]; l=b[i+1]; i+=2\n"
      "  if l==0x80:\n"
      "    parts=[]\n"
      "    while b[i]!=0 or b[i+1]!=0:\n"
      "      e,i=parse(b,i); parts.append(e)\n"
      "    i+=2; content=b''.join(parts)\n"
      "  else:\n"
      "    if l&0x80:\n"
      "      n=l&0x7f; l=int.from_bytes(b[i:i+n],'big'); i+=n\n"
      "    raw=b[i:i+l]; i+=l\n"
      "    if tag&0x20:\n"
      "      parts=[]; j=0\n"
      "      while j<len(raw):\n"
      "        e,j=parse(raw,j); parts.append(e)\n"
      "      content=b''.join(parts)\n"
      "    else: content=raw\n"
      "  return bytes([tag])+enclen(len(content))+content,i\n"
      "sys.stdout.write(parse(b,0)[0].hex().upper())\"",
      Hex);
  EXPECT_EQ(r.exitCode, 0);
  return r.output;
}

// Returns false when the reader gives no positive result or the writer fails. Written receives the
// writer's output even when it differs from Hex, which the streamed test then compares.
bool RoundTrips(const std::string& Hex, std::string* Written = nullptr) {
  TXmlDoc tree;
  if (Asn1DerToTree(tree, Hex) <= 0) return false;
  std::string der;
  if (!Asn1TreeToDer(tree, der)) return false;
  if (Written) *Written = der;
  return der == Hex;
}

class Asn1BundleTest : public ::testing::TestWithParam<int> {};

TEST_P(Asn1BundleTest, EveryCertificateComesBackByteForByte) {
  qvtest::ScopedBias bias(GetParam());
  const std::vector<std::string> certificates = qvtest::BundleCertificates();
  ASSERT_GT(certificates.size(), 100u) << "the CA bundle (ca-certificates) is missing";
  // Every bundle certificate must survive under each bias. At least 101 must be found, so an
  // absent bundle fails instead of passing on an empty list.
  for (size_t i = 0; i < certificates.size(); ++i) EXPECT_TRUE(RoundTrips(certificates[i])) << "certificate " << i;
}

// Instances are named by index, Bias0 to Bias3, because test names cannot carry a minus sign.
INSTANTIATE_TEST_SUITE_P(Biases, Asn1BundleTest, ::testing::ValuesIn(kBiases),
                         [](const auto& info) { return "Bias" + std::to_string(info.index); });

class Asn1OpensslMadeTest : public ::testing::Test {
protected:
  // Each test gets its own directory with an RSA key, a self-signed certificate with keyUsage, and
  // 3000 random bytes to sign.
  void SetUp() override {
    const CommandResult r =
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=Signer -days 3 "
            "-addext keyUsage=digitalSignature 2>/dev/null && head -c 3000 /dev/urandom > data.bin");
    ASSERT_EQ(r.exitCode, 0);
  }

  CommandResult Run(const std::string& Command) { return dir_.Run(Command); }
  std::string Hex(const std::string& Name) { return dir_.Hex(Name); }

  qvtest::OpensslDir dir_;
  // The bias is held for the test's whole life, so every reading below happens under -330.
  qvtest::ScopedBias bias_{-330};
};

TEST_F(Asn1OpensslMadeTest, SignedMessageComesBackByteForByte) {
  // Both an attached (-nodetach) and a detached signature must come back unchanged.
  ASSERT_EQ(Run("openssl cms -sign -binary -nodetach -in data.bin -signer c.pem -inkey k.pem -outform DER "
                "-out m.der")
                .exitCode,
            0);
  EXPECT_TRUE(RoundTrips(Hex("m.der")));
  ASSERT_EQ(Run("openssl cms -sign -binary -in data.bin -signer c.pem -inkey k.pem -outform DER -out d.der").exitCode,
            0);
  EXPECT_TRUE(RoundTrips(Hex("d.der")));
}

// A streamed message has indefinite lengths; it comes back with definite ones and still verifies.
TEST_F(Asn1OpensslMadeTest, StreamedMessageComesBackInDefiniteForm) {
  ASSERT_EQ(Run("openssl cms -sign -binary -nodetach -stream -in data.bin -signer c.pem -inkey k.pem "
                "-outform DER -out s.der")
                .exitCode,
            0);
  const std::string streamed = Hex("s.der");
  // 30 80 is a SEQUENCE with an indefinite length, which confirms the input really is streamed.
  ASSERT_EQ(streamed.substr(0, 4), "3080");
  std::string written;
  // The writer emits definite lengths, so its bytes differ from the input. They must equal the
  // Python rewrite and then round-trip themselves.
  EXPECT_FALSE(RoundTrips(streamed, &written));
  EXPECT_TRUE(written == DefiniteLengths(streamed));
  EXPECT_TRUE(RoundTrips(written));
  dir_.Write("w.der", cryptotest::BytesOfHexText(written));
  // -noverify skips the chain check but not the signature, and cmp confirms the signed content
  // survived.
  EXPECT_EQ(Run("openssl cms -verify -binary -noverify -inform DER -in w.der -out back.bin 2>/dev/null && "
                "cmp -s back.bin data.bin")
                .exitCode,
            0);
}

TEST_F(Asn1OpensslMadeTest, RevocationListComesBackByteForByte) {
  ASSERT_TRUE(qvtest::MakeCrl(dir_, 40, "crl.der"));
  // Over 3000 hex digits means over 1500 bytes, so the outer length needs long-form octets.
  ASSERT_GT(Hex("crl.der").size(), 3000u);
  EXPECT_TRUE(RoundTrips(Hex("crl.der")));
}

struct TimeCase {
  const char* name;
  const char* hex;
};

class Asn1TimeBiasTest : public ::testing::TestWithParam<std::tuple<int, TimeCase>> {};

TEST_P(Asn1TimeBiasTest, TimeComesBackThroughLocalStamp) {
  qvtest::ScopedBias bias(std::get<0>(GetParam()));
  // The reader turns the time into a local stamp (see the test below), and the writer must restore
  // the exact original bytes.
  EXPECT_TRUE(RoundTrips(std::get<1>(GetParam()).hex));
}

// Builds a time element from its tag hex and ASCII text; for example, 13 characters give the
// length 0D.
std::string TimeHex(const std::string& Tag, const std::string& Text) {
  return Tag + Asn1EncodeLength(Text.size()) + cryptotest::HexOfBytes(Text);
}

// The UTC rows probe the two-digit year window at 49 and 50 and the leap day in year 00. The
// GENTIME rows reach years 0001 and 9999.
const TimeCase kTimes[] = {
    {"Utc2049", "170D3439313233313233353935395A"},           // 491231235959Z
    {"Utc1950", "170D3530303130313030303030305A"},           // 500101000000Z
    {"UtcLeapDay", "170D3030303232393132303030305A"},        // 000229120000Z
    {"UtcYearEnd", "170D3939313233313233353935395A"},        // 991231235959Z
    {"UtcYearStart", "170D3030303130313030303030305A"},      // 000101000000Z
    {"GenLeapDay", "180F32303234303232393233353935395A"},    // 20240229235959Z
    {"Gen2050", "180F32303530303130313030303030305A"},       // 20500101000000Z
    {"Gen2100", "180F32313030303232383233353935395A"},       // 21000228235959Z
    {"GenLastDay", "180F39393939313233313233353935395A"},    // 99991231235959Z
    {"GenFirstYear", "180F30303031303130313030303030305A"},  // 00010101000000Z
};

INSTANTIATE_TEST_SUITE_P(Table, Asn1TimeBiasTest,
                         ::testing::Combine(::testing::ValuesIn(kBiases), ::testing::ValuesIn(kTimes)),
                         [](const auto& info) {
                           const int bias = std::get<0>(info.param);
                           // Negative biases are spelled as Minus330, because a test name cannot
                           // hold a minus sign.
                           return std::string(std::get<1>(info.param).name) + "Bias" +
                                  (bias < 0 ? "Minus" + std::to_string(-bias) : std::to_string(bias));
                         });

TEST(Asn1TimeBiasTest, ReadsAsLocalStampWithTheBiasSuffix) {
  // The stamp is UTC minus the bias, with the bias as a suffix. 10:08:09 under 180 reads 07:08:09
  // Z+180, under -330 it reads 15:38:09 Z-330, and bias 0 has a bare Z.
  const std::pair<int, const char*> rows[] = {{0, "2024-03-05 10:08:09.000 Z"},
                                              {180, "2024-03-05 07:08:09.000 Z+180"},
                                              {-60, "2024-03-05 11:08:09.000 Z-60"},
                                              {-330, "2024-03-05 15:38:09.000 Z-330"}};
  for (const auto& [minutes, stamp] : rows) {
    qvtest::ScopedBias bias(minutes);
    for (const std::string& hex : {TimeHex("17", "240305100809Z"), TimeHex("18", "20240305100809Z")}) {
      TXmlDoc tree;
      // A single time element reads as 1, for both UTCTIME (17) and GENTIME (18).
      ASSERT_EQ(Asn1DerToTree(tree, hex), 1);
      EXPECT_EQ(tree.FindProperty("Value")->Value(), stamp) << minutes;
      EXPECT_TRUE(RoundTrips(hex)) << minutes;
    }
  }
}

}  // namespace
}  // namespace qv
