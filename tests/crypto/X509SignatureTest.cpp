// PKCS#1 v1.5 at the digest level: the DigestInfo block, signing beside the openssl command line,
// and a verifier that says "OK" only after a real comparison.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/X509TestSupport.h"

using namespace qv;
using cryptotest::BytesOfHexText;
using cryptotest::HexOfBytes;
using x509test::PrivateKey;
using x509test::PublicKey;

namespace {

// Each test loads the crypto library in SetUp and unloads it in TearDown through CryptoLibrary, so
// signing and verifying here always run against a freshly bound library.
class Pkcs1 : public x509test::CryptoLibrary {};

// Gives back the hex text that DigestText writes for Data under HashType, the same number that
// indexes DigestOids, so a test can pair a digest with its identifier by one index.
std::string Digest(std::string_view Data, int HashType) {
  std::string hex;
  DigestText(Data, HashType, hex);
  return hex;
}

// The signature that `openssl dgst` makes of Data with a key of the test PKI, in hex.
std::string OpensslSign(const std::string& Data, const std::string& Algorithm, const std::string& Key) {
  // Writes Data to a file in a temporary directory, has `openssl dgst -<Algorithm> -sign` sign it
  // with the test PKI's private key file, and reads the signature back as hex; a non-zero exit
  // gives an empty string, which then never equals a real signature.
  qvtest::TempDir dir;
  const auto data = dir.path() / "data";
  const auto sig = dir.path() / "sig";
  qvtest::WriteFileBytes(data, Data);
  const auto r = qvtest::RunShell("openssl dgst -" + Algorithm + " -sign " +
                                  qvtest::ShellQuote(x509test::PkiFile(Key + ".key").string()) + " -out " +
                                  qvtest::ShellQuote(sig.string()) + " " + qvtest::ShellQuote(data.string()));
  if (r.exitCode != 0) return {};
  return HexOfBytes(qvtest::ReadFileBytes(sig));
}

// One hash of the suite: HashType feeds Digest and DigestOids, Openssl is the name passed to
// `openssl dgst`, and DigestInfoPrefix is what the encoder must put before the digest.
struct THashRow {
  int HashType;
  const char* Openssl;
  const char* DigestInfoPrefix;  // the DER before the digest, as the standard lists it
};

// Array position and HashType differ: kHashes[1] is HashType 1, but kHashes[5] is HashType 7, so
// tests that index this table directly pick rows by position.
const THashRow kHashes[] = {
    {0, "md5", "3020300C06082A864886F70D020505000410"},
    {1, "sha1", "3021300906052B0E03021A05000414"},
    {4, "sha224", "302D300D06096086480165030402040500041C"},
    {5, "sha256", "3031300D060960864801650304020105000420"},
    {6, "sha384", "3041300D060960864801650304020205000430"},
    {7, "sha512", "3051300D060960864801650304020305000440"},
    {8, "ripemd160", "3021300906052B2403020105000414"},
};

// A k-byte EMSA block around any DER, for blocks the encoder would never make.
std::string BlockAround(const std::string& DerHex, size_t K) {
  // Fills the gap with F digits so that 4 + padding + 2 + DerHex.size() equals 2K hex digits.
  // DerHex must leave at least 6 digits of room. For example, K 256 with a 49-byte DER (98 digits)
  // gives 512 - 98 - 6 = 408 F digits, which is 204 bytes of 0xFF.
  return "0001" + std::string(2 * K - DerHex.size() - 6, 'F') + "00" + DerHex;
}

}  // namespace

TEST_F(Pkcs1, DigestInfoWithoutKeyIsTheStandardsDer) {
  for (const THashRow& row : kHashes) {
    SCOPED_TRACE(row.Openssl);
    const std::string digest = Digest("abc", row.HashType);
    ASSERT_FALSE(digest.empty());
    // With an empty public key the encoder returns the bare DigestInfo, prefix plus digest, with
    // no block around it.
    EXPECT_EQ(Pkcs1EncodeDigestInfo("", digest, DigestOids[row.HashType]), row.DigestInfoPrefix + digest);
  }
  // A digest that is not hex yields an empty result rather than a partial encoding.
  EXPECT_EQ(Pkcs1EncodeDigestInfo("", "NOT HEX", DigestOids[1]), "");
}

TEST_F(Pkcs1, BlockOfA1024BitKeyWithSha1) {
  const std::string digest = Digest("abc", 1);
  const std::string block = Pkcs1EncodeDigestInfo(PublicKey("rsa1024"), digest, DigestOids[1]);
  // A 1024-bit modulus is 128 bytes, or 256 hex digits. The SHA-1 DigestInfo is 15 + 20 = 35
  // bytes, so padding is 128 - 3 - 35 = 90 bytes of FF (180 digits), and the separator sits at
  // digit 184.
  ASSERT_EQ(block.size(), 256u);
  EXPECT_EQ(block.substr(0, 4), "0001");
  EXPECT_EQ(block.substr(4, 180), std::string(180, 'F'));
  EXPECT_EQ(block.substr(184, 2), "00");
  EXPECT_EQ(block.substr(186), std::string(kHashes[1].DigestInfoPrefix) + digest);
}

TEST_F(Pkcs1, FivePaddingBytesAreTheLeastAKeyMustLeave) {
  const std::string digest = Digest("abc", 7);  // SHA-512: a DigestInfo of 83 bytes
  // 91 bytes of modulus leave 5 bytes of padding.
  const std::string block = Pkcs1EncodeDigestInfo(PublicKey("rsa728"), digest, DigestOids[7]);
  // 728 bits is 91 bytes, and 91 - 2 - 1 - 83 leaves 5 bytes of FF, written as 10 F digits;
  // kHashes[5] is the SHA-512 row.
  EXPECT_EQ(block, "0001" + std::string(10, 'F') + "00" + kHashes[5].DigestInfoPrefix + digest);
  std::string signature, status;
  ASSERT_TRUE(RsaSignDigest(PrivateKey("rsa728"), PublicKey("rsa728"), digest, DigestOids[7], signature));
  EXPECT_TRUE(RsaVerifyDigest(signature, PublicKey("rsa728"), digest, DigestOids[7], status));
  EXPECT_EQ(status, "OK");

  // 90 bytes leave 4.
  EXPECT_EQ(Pkcs1EncodeDigestInfo(PublicKey("rsa720"), digest, DigestOids[7]), "");
  // When the key leaves too little room, signing reports the reason in the signature output
  // ("SmallKey") instead of a value.
  EXPECT_FALSE(RsaSignDigest(PrivateKey("rsa720"), PublicKey("rsa720"), digest, DigestOids[7], signature));
  EXPECT_EQ(signature, "SmallKey");
  // A public key that does not load has no modulus at all.
  EXPECT_FALSE(RsaSignDigest(PrivateKey("rsa720"), "bm90IGEga2V5", digest, DigestOids[7], signature));
  EXPECT_EQ(signature, "SmallKey");
}

// A missing public key gives no modulus length, so signing must refuse even when the DigestInfo
// alone would fit the private key's size.
TEST_F(Pkcs1, WithoutAPublicKeyNothingIsSigned) {
  // A "digest" of 49 bytes makes the bare DigestInfo exactly as long as a 512-bit modulus, so the raw
  // operation would take it as a block without any padding.
  const std::string digests[] = {Digest("abc", 1), Digest("abc", 5), std::string(98, 'A')};
  for (const std::string& digest : digests) {
    SCOPED_TRACE(digest.size());
    for (const char* key : {"rsa512", "publisher"}) {
      // Starting from "x" shows that the function overwrites the output with its status.
      std::string signature = "x";
      EXPECT_FALSE(RsaSignDigest(PrivateKey(key), "", digest, DigestOids[1], signature));
      EXPECT_EQ(signature, "SmallKey");
    }
  }
  // Confirms the premise above: SHA-1's 15-byte prefix plus 49 bytes gives 64 bytes, that is 128
  // digits, the full length of a 512-bit modulus.
  ASSERT_EQ(Pkcs1EncodeDigestInfo("", std::string(98, 'A'), DigestOids[1]).size(), 128u);
}

TEST_F(Pkcs1, SignaturesAreTheOnesOpensslMakes) {
  const std::string data = "The quick brown fox jumps over the lazy dog";
  for (const THashRow& row : kHashes) {
    SCOPED_TRACE(row.Openssl);
    const std::string digest = Digest(data, row.HashType);
    std::string signature, status;
    ASSERT_TRUE(
        RsaSignDigest(PrivateKey("publisher"), PublicKey("publisher"), digest, DigestOids[row.HashType], signature));
    // PKCS#1 v1.5 signing is deterministic, so the hex must match openssl byte for byte for every
    // hash in kHashes.
    EXPECT_EQ(signature, OpensslSign(data, row.Openssl, "publisher"));
    EXPECT_TRUE(RsaVerifyDigest(signature, PublicKey("publisher"), digest, DigestOids[row.HashType], status));
    EXPECT_EQ(status, "OK");
  }
}

TEST_F(Pkcs1, VerificationSaysOkOnlyForTheOneValidSignature) {
  const std::string key = PublicKey("publisher");
  const std::string digest = Digest("message", 5);
  const std::string oid = DigestOids[5];
  std::string valid;
  ASSERT_TRUE(RsaSignDigest(PrivateKey("publisher"), key, digest, oid, valid));
  // 512 hex digits are 256 bytes, which makes the publisher key 2048 bits; k is that byte length.
  ASSERT_EQ(valid.size(), 512u);
  const size_t k = 256;

  // Bits count from the most significant bit of the first byte. flip(1021) touches byte 127 with
  // mask 0x80 >> 5 = 0x04, and flip(2047) touches the last bit of byte 255.
  auto flip = [&](size_t Bit) {
    std::string bytes = BytesOfHexText(valid);
    bytes[Bit / 8] = char(bytes[Bit / 8] ^ (0x80 >> Bit % 8));
    return HexOfBytes(bytes);
  };
  // The same DigestInfo without the NULL parameters, signed as a raw block.
  const std::string withoutNull = "302F300B0609608648016503040201" "0420" + digest;
  std::string noNull;
  // BlockAround builds the padding by hand because the encoder always writes the NULL parameters;
  // RsaRawSign then applies the private key to that block as it stands.
  ASSERT_TRUE(RsaRawSign(PrivateKey("publisher"), BlockAround(withoutNull, k), noNull));
  std::string wrongDigest;
  ASSERT_TRUE(RsaSignDigest(PrivateKey("publisher"), key, Digest("other message", 5), oid, wrongDigest));
  std::string otherKey;
  ASSERT_TRUE(RsaSignDigest(PrivateKey("ca"), PublicKey("ca"), digest, oid, otherKey));

  struct TRow {
    const char* Name;
    std::string Signature;
    std::string Key;
    std::string Digest;
  };
  // Each row besides "valid" differs in one respect: the signature bits, the digest, the key, the
  // DigestInfo form, the length (one byte short, or one byte long at either end), or a value that
  // is all F's, zero, too long, or empty.
  const TRow rows[] = {
      {"valid", valid, key, digest},
      {"first bit flipped", flip(0), key, digest},
      {"middle bit flipped", flip(1021), key, digest},
      {"last bit flipped", flip(2047), key, digest},
      {"another digest", valid, key, Digest("other message", 5)},
      {"signature of another digest", wrongDigest, key, digest},
      {"another signer's key", otherKey, key, digest},
      {"checked with another key", valid, PublicKey("ca"), digest},
      {"DigestInfo without NULL", noNull, key, digest},
      {"one byte short", valid.substr(2), key, digest},
      {"one byte long in front", "00" + valid, key, digest},
      {"one byte long behind", valid + "00", key, digest},
      {"value above the modulus", std::string(2 * k, 'F'), key, digest},
      {"zero", std::string(2 * k, '0'), key, digest},
      {"a refused block before the valid one", std::string(2 * k, 'F') + valid, key, digest},
      {"empty", "", key, digest},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string status;
    const bool ok = RsaVerifyDigest(row.Signature, row.Key, row.Digest, oid, status);
    // Only the row named "valid" may return true, and every other row must report "Failed", not
    // some other status.
    const bool expected = std::string(row.Name) == "valid";
    EXPECT_EQ(ok, expected);
    EXPECT_EQ(status, expected ? "OK" : "Failed");
  }
}

TEST_F(Pkcs1, ASignatureCutOfItsLeadingZeroByteStillFails) {
  // The raw operation reads a shorter value as the same number, so only the length check stops it.
  const std::string key = PublicKey("publisher");
  std::string signature, digest;
  // The loop signs up to 4000 distinct messages until a signature happens to start with a 00 byte,
  // so the test can drop that byte.
  for (int i = 0; i < 4000 && !signature.starts_with("00"); ++i) {
    digest = Digest("message " + std::to_string(i), 5);
    ASSERT_TRUE(RsaSignDigest(PrivateKey("publisher"), key, digest, DigestOids[5], signature));
  }
  ASSERT_TRUE(signature.starts_with("00"));
  std::string recovered, status;
  // The raw operation accepts the 255-byte value and recovers exactly the expected block, so only
  // the verifier's check that the signature is k bytes long can refuse it.
  ASSERT_TRUE(RsaRawRecover(key, signature.substr(2), recovered));
  EXPECT_EQ(recovered, Pkcs1EncodeDigestInfo(key, digest, DigestOids[5]));
  EXPECT_FALSE(RsaVerifyDigest(signature.substr(2), key, digest, DigestOids[5], status));
  EXPECT_EQ(status, "Failed");
  EXPECT_TRUE(RsaVerifyDigest(signature, key, digest, DigestOids[5], status));
}

TEST_F(Pkcs1, NothingComparedIsNeverOk) {
  // A 512-bit modulus cannot hold a SHA-512 DigestInfo: there is no expected block.
  const std::string key = PublicKey("rsa512");
  const std::string digest = Digest("abc", 7);
  // SHA-512's DigestInfo of 83 bytes exceeds the 64 bytes of a 512-bit modulus, so the expected
  // block is empty.
  ASSERT_EQ(Pkcs1EncodeDigestInfo(key, digest, DigestOids[7]), "");
  std::string status, signature;
  // A value above the modulus recovers nothing either; "" against "" must not pass.
  EXPECT_FALSE(RsaVerifyDigest(std::string(128, 'F'), key, digest, DigestOids[7], status));
  EXPECT_EQ(status, "Failed");
  // A full 64-byte block of padding and separator with no DigestInfo after it; recovering its
  // signature would give an empty DigestInfo, matching the empty expectation if emptiness were not
  // refused.
  ASSERT_TRUE(RsaRawSign(PrivateKey("rsa512"), "0001" + std::string(122, 'F') + "00", signature));
  EXPECT_FALSE(RsaVerifyDigest(signature, key, digest, DigestOids[7], status));
  EXPECT_EQ(status, "Failed");
}

TEST_F(Pkcs1, GarbageAfterTheDigestInfoFailsWithExponentThree) {
  const std::string key = PublicKey("rsa2048e3");
  const std::string digest = Digest("message", 1);
  const std::string der = std::string(kHashes[1].DigestInfoPrefix) + digest;
  std::string forged, status;
  // The block carries eight bytes after a correct DigestInfo. With the key's exponent of three,
  // the verifier must compare the whole recovered block, not just read a DigestInfo from its
  // front. The F padding here is 512 - 86 - 6 = 420 digits.
  ASSERT_TRUE(RsaRawSign(PrivateKey("rsa2048e3"), BlockAround(der + "DEADBEEFDEADBEEF", 256), forged));
  EXPECT_FALSE(RsaVerifyDigest(forged, key, digest, DigestOids[1], status));
  EXPECT_EQ(status, "Failed");
  std::string genuine;
  ASSERT_TRUE(RsaSignDigest(PrivateKey("rsa2048e3"), key, digest, DigestOids[1], genuine));
  EXPECT_TRUE(RsaVerifyDigest(genuine, key, digest, DigestOids[1], status));
}

TEST_F(Pkcs1, AKeyThatDoesNotLoadIsACryptError) {
  std::string status;
  const std::string digest = Digest("abc", 5);
  // A key text that does not load gives "CryptError", not "Failed", unlike the sign path, where an
  // unloadable public key gives "SmallKey".
  EXPECT_FALSE(RsaVerifyDigest(std::string(512, 'A'), "bm90IGEga2V5", digest, DigestOids[5], status));
  EXPECT_EQ(status, "CryptError");
  std::string signature;
  EXPECT_FALSE(RsaSignDigest("bm90IGEga2V5", PublicKey("publisher"), digest, DigestOids[5], signature));
  EXPECT_EQ(signature, "CryptError");
}

// Every vector of the Wycheproof RSASSA-PKCS1-v1_5 2048/SHA-256 suite: "valid" verifies, everything
// else fails ("acceptable" is a DigestInfo without NULL, which this format refuses).
TEST_F(Pkcs1, WycheproofVectors) {
  const std::string file =
      (std::filesystem::path(QV_FIXTURES_DIR) / "wycheproof" / "rsa_signature_2048_sha256_test.json").string();
  // The script prints one line per test vector: key DER hex, tcId, result, msg and sig. It writes
  // "-" for an empty field, because stream extraction cannot read an empty token.
  const auto r = qvtest::RunShell(
      "python3 -c 'import json,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "for g in d[\"testGroups\"]:\n"
      "  for t in g[\"tests\"]:\n"
      "    print(g[\"publicKeyAsn\"], t[\"tcId\"], t[\"result\"], t[\"msg\"] or \"-\", t[\"sig\"] or \"-\")' " +
      qvtest::ShellQuote(file));
  ASSERT_EQ(r.exitCode, 0);
  std::istringstream lines(r.output);
  std::string keyHex, result, msg, sig;
  int id = 0, count = 0, valid = 0;
  // Reading stops at the first line that does not yield all five fields.
  while (lines >> keyHex >> id >> result >> msg >> sig) {
    SCOPED_TRACE("tcId " + std::to_string(id) + " (" + result + ")");
    if (msg == "-") msg.clear();
    if (sig == "-") sig.clear();
    // The key arrives as DER hex and is turned into the base64 key text form that PublicKey
    // returns.
    const std::string key = EncodeStream(BytesOfHexText(keyHex), etBase64);
    std::string status;
    // The signature is upper-cased to the hex form that RsaSignDigest produces. The message bytes
    // are hashed with HashType 5, the same index as DigestOids[5].
    const bool ok = RsaVerifyDigest(UpperCaseText(sig), key, Digest(BytesOfHexText(msg), 5), DigestOids[5], status);
    EXPECT_EQ(ok, result == "valid");
    EXPECT_EQ(status == "OK", result == "valid") << status;
    ++count;
    valid += ok;
  }
  // These counts pin the whole suite, so a vector skipped by the reading loop or a change in the
  // fixture shows up here.
  EXPECT_EQ(count, 259);
  EXPECT_EQ(valid, 9);
}
