/*
 * Checks RSA key loading and block-wise enciphering through RsaBlocks, with the openssl command
 * line as the other side. Each test makes a key in the fixture's temporary directory and loads its
 * DER into TRsaHolder objects. It then compares what RsaBlocks returns and writes for OAEP and
 * rpNone against openssl and against the Wycheproof OAEP vectors. SetUp loads the crypto library
 * and TearDown unloads it, so the holders are locals of the test body and free their objects
 * before TearDown runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/UnitOpenSSL.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/QvTest.h"

using namespace qv;
using namespace cryptotest;

namespace {

// The library's RSA object, freed at the end of the test.
class TRsaHolder {
public:
  TRsaHolder() : Handle(CryptoEntries.RSA_new()) {}
  ~TRsaHolder() {
    // A failed load may leave Handle null, so the free is guarded.
    if (Handle) CryptoEntries.RSA_free(Handle);
  }
  bool Load(const std::string& Der, bool Private) {
    // The parser chosen here decides which DER form is accepted; LoadRsaDer may replace Handle,
    // including with null.
    return LoadRsaDer(Handle, Der,
                      Private ? CryptoEntries.d2i_RSAPrivateKey : CryptoEntries.d2i_RSAPublicKey);
  }
  TRsaObject* Handle;
};

class RsaCore : public ::testing::Test {
protected:
  void SetUp() override { LoadCryptoLibrary(); }
  void TearDown() override { UnloadCryptoLibrary(); }
  qvtest::TempDir Dir;
};

}  // namespace

TEST_F(RsaCore, KeysLoadFromTheirDer) {
  TTestKey key = MakeKey(Dir, 1024);
  TRsaHolder priv, pub;
  EXPECT_TRUE(priv.Load(key.PrivateDer, true));
  EXPECT_TRUE(pub.Load(key.PublicDer, false));
  // RSA_size counts modulus bytes: 1024 bits / 8 = 128.
  EXPECT_EQ(CryptoEntries.RSA_size(pub.Handle), 128);
}

TEST_F(RsaCore, KeysThatDoNotLoadLeaveNoUsableObject) {
  TTestKey key = MakeKey(Dir, 1024);
  // Cases are an empty input, non-DER text, a valid key cut to 100 bytes, and a valid key followed
  // by kMaxRsaKeyDer zero bytes, which must fail despite its valid start.
  const std::string cases[] = {"", "garbage", key.PrivateDer.substr(0, 100),
                               key.PrivateDer + std::string(kMaxRsaKeyDer, '\0')};
  for (const std::string& der : cases) {
    for (bool priv : {true, false}) {
      TRsaHolder h;
      EXPECT_FALSE(h.Load(der, priv)) << der.size();
      // The library may have freed the object; no call may reach it then.
      if (!h.Handle) {
        std::string out;
        EXPECT_THROW(RsaBlocks(h.Handle, priv, rpOaep, true, "abc", out), ECryptError);
      }
    }
  }
  // A public key is no private key.
  TRsaHolder h;
  // The private-key parser must reject public-key DER.
  EXPECT_FALSE(h.Load(key.PublicDer, true));
}

TEST_F(RsaCore, OaepRoundTripsOverOneAndTwoBlocks) {
  TTestKey key = MakeKey(Dir, 1024);
  TRsaHolder priv, pub;
  ASSERT_TRUE(priv.Load(key.PrivateDer, true));
  ASSERT_TRUE(pub.Load(key.PublicDer, false));
  // With a 128-byte modulus, OAEP's 42 bytes of overhead leave 86 per block. So 1, 40 and 86 take
  // one block, and 87, 150 and 172 (2 × 86) take two.
  for (size_t length : {1u, 40u, 86u, 87u, 150u, 172u}) {
    SCOPED_TRACE(length);
    std::string plain = cryptotest::Pattern(length, 11);
    std::string cipher;
    ASSERT_TRUE(RsaBlocks(pub.Handle, false, rpOaep, true, plain, cipher));
    EXPECT_EQ(cipher.size(), length <= 86 ? 128u : 256u);
    std::string back;
    ASSERT_TRUE(RsaBlocks(priv.Handle, true, rpOaep, false, cipher, back));
    EXPECT_EQ(back, plain);
    // The command line deciphers each block.
    std::string outside;
    // Each 128-byte block is deciphered on its own and the outputs are joined in order.
    for (size_t at = 0; at < cipher.size(); at += 128)
      outside += OpensslWithKey(key, "-decrypt -pkeyopt rsa_padding_mode:oaep", cipher.substr(at, 128));
    EXPECT_EQ(outside, plain);
  }
}

TEST_F(RsaCore, OaepDeciphersWhatTheCommandLineEnciphers) {
  TTestKey key = MakeKey(Dir, 2048);
  TRsaHolder priv;
  ASSERT_TRUE(priv.Load(key.PrivateDer, true));
  std::string plain = "a content key of 32 bytes, more.";
  // A 2048-bit key gives one 256-byte block for these 32 bytes.
  std::string cipher = OpensslWithKey(key, "-encrypt -pkeyopt rsa_padding_mode:oaep", plain);
  std::string back;
  ASSERT_TRUE(RsaBlocks(priv.Handle, true, rpOaep, false, cipher, back));
  EXPECT_EQ(back, plain);
}

TEST_F(RsaCore, OaepFailsWhenAnyBlockIsRefused) {
  TTestKey key = MakeKey(Dir, 1024);
  TRsaHolder priv, pub;
  ASSERT_TRUE(priv.Load(key.PrivateDer, true));
  ASSERT_TRUE(pub.Load(key.PublicDer, false));
  std::string cipher;
  ASSERT_TRUE(RsaBlocks(pub.Handle, false, rpOaep, true, cryptotest::Pattern(150), cipher));
  std::string spoiled = cipher;
  // Byte 200 lies in the second block (bytes 128 to 255), so the first block still deciphers and
  // the call must fail as a whole.
  spoiled[200] = char(spoiled[200] ^ 0x40);
  std::string back = "kept";
  EXPECT_FALSE(RsaBlocks(priv.Handle, true, rpOaep, false, spoiled, back));
  // One extra byte leaves a length that is not a multiple of 128.
  EXPECT_FALSE(RsaBlocks(priv.Handle, true, rpOaep, false, cipher + "x", back));
  // Deciphering needs the private half.
  EXPECT_FALSE(RsaBlocks(pub.Handle, false, rpOaep, false, cipher, back));
  // None of the failing calls may touch the output string.
  EXPECT_EQ(back, "kept");
}

TEST_F(RsaCore, RawOperationsAreTheSignaturePrimitive) {
  TTestKey key = MakeKey(Dir, 1024);
  TRsaHolder priv, pub;
  ASSERT_TRUE(priv.Load(key.PrivateDer, true));
  ASSERT_TRUE(pub.Load(key.PublicDer, false));
  // 2 + 90 + 1 + 35 = 128 bytes, laid out like a PKCS#1 type 1 signature block. The leading zero
  // keeps it below the modulus.
  std::string block = std::string("\x00\x01", 2) + std::string(90, '\xFF') + '\0' + cryptotest::Pattern(35);
  ASSERT_EQ(block.size(), 128u);
  std::string signature;
  ASSERT_TRUE(RsaBlocks(priv.Handle, true, rpNone, true, block, signature));
  // The private raw operation must match openssl's raw signature byte for byte.
  EXPECT_EQ(HexOfBytes(signature), HexOfBytes(OpensslWithKey(key, "rsautl -sign -raw", block)));
  std::string recovered;
  ASSERT_TRUE(RsaBlocks(pub.Handle, false, rpNone, false, signature, recovered));
  EXPECT_EQ(HexOfBytes(recovered), HexOfBytes(block));

  // Two full blocks give two signatures; a shorter tail, like a short block, adds nothing.
  std::string two;
  // 128 + 128 + 4 bytes give two signatures; the 4-byte tail is dropped.
  ASSERT_TRUE(RsaBlocks(priv.Handle, true, rpNone, true, block + block + "tail", two));
  EXPECT_EQ(two, signature + signature);
  std::string none;
  EXPECT_TRUE(RsaBlocks(priv.Handle, true, rpNone, true, block.substr(0, 100), none));
  EXPECT_EQ(none, "");
  // A value not below the modulus is refused and gives nothing.
  std::string refused;
  // 128 bytes of 0xFF exceed any 1024-bit modulus; the call still returns true.
  EXPECT_TRUE(RsaBlocks(pub.Handle, false, rpNone, false, std::string(128, '\xFF'), refused));
  EXPECT_EQ(refused, "");
}

TEST_F(RsaCore, OtherPaddingValuesDoNothing) {
  TTestKey key = MakeKey(Dir, 1024);
  TRsaHolder pub;
  ASSERT_TRUE(pub.Load(key.PublicDer, false));
  std::string out;
  // 2 is passed as a bare number; RsaBlocks returns true and writes nothing.
  EXPECT_TRUE(RsaBlocks(pub.Handle, false, 2, true, "abc", out));
  EXPECT_EQ(out, "");
}

TEST_F(RsaCore, WycheproofOaepDecryption) {
  std::string der;
  std::vector<cryptotest::TOaepCase> cases = cryptotest::WycheproofOaepCases(der);
  // WycheproofOaepCases also fills der with the key the vectors use.
  ASSERT_EQ(cases.size(), 36u);
  TRsaHolder priv;
  ASSERT_TRUE(priv.Load(der, true));
  for (const cryptotest::TOaepCase& c : cases) {
    SCOPED_TRACE("tcId " + c.Id);
    std::string plain;
    bool ok = RsaBlocks(priv.Handle, true, rpOaep, false, c.Ciphertext, plain);
    // The empty label is the only one this system uses; the rest must not decrypt under it.
    if (c.Valid && !c.Labelled) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(HexOfBytes(plain), HexOfBytes(c.Message));
    } else if (!c.Ciphertext.empty()) {
      EXPECT_FALSE(ok);
    } else {
      EXPECT_EQ(plain, "");
    }
  }
}
