/*
 * Tests the crypto unit against known answers and against the openssl command line: the digest and
 * RSA signature OID tables, digests of text, of encoded data and of files, symmetric encryption in
 * every codec, RSA key size, raw sign and recover, and OAEP decryption, and last what each
 * operation does when the library cannot be loaded. Each test runs in the fixture, which loads the
 * crypto library first and unloads it at the end. It also counts live library objects, so a test
 * that leaves a key or digest object behind fails in teardown. File tests point QV_ROOT at the
 * fixture's temporary folder, so drive paths such as C:\data.bin resolve into it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitStringUtils.h"
#include "common/UnitTree.h"
#include "crypto/UnitOpenSSL.h"
#include "platform/PlatformProgramFile.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/QvTest.h"

using namespace qv;
using namespace cryptotest;

namespace {

class OpenSSL : public ::testing::Test {
protected:
  // The baseline is counted after loading, so teardown compares only against objects that exist
  // once the library is up, not against the load itself.
  void SetUp() override {
    LoadCryptoLibrary();
    LiveBefore = LiveObjects();
  }
  // The comparison runs before unloading, so it sees the objects exactly as the test left them.
  void TearDown() override {
    // Every key and digest object is freed by the operation that made it.
    EXPECT_EQ(LiveObjects(), LiveBefore);
    UnloadCryptoLibrary();
  }
  // Keys, and in several tests data, reach the crypto functions as base64 text; this wraps raw
  // bytes in that form.
  std::string Base64(std::string_view Bytes) { return EncodeString(Bytes, etBase64); }
  // Live library objects after SetUp; TearDown expects the same count.
  int LiveBefore = 0;
  // Temporary folder per test: file tests write into it and point QV_ROOT at it, and MakeKey
  // writes its key pairs there.
  qvtest::TempDir Dir;
};

}  // namespace

// ---- tables ----

TEST_F(OpenSSL, AlgorithmIndexIsAnExactLookup) {
  // Every entry looks up to its own position in its own table, so for all kHashTypeCount rows no
  // text in either table matches at another index.
  for (int i = 0; i < kHashTypeCount; ++i) {
    int index = -1;
    EXPECT_TRUE(FindAlgorithmIndex(DigestOids[i], DigestOids, index));
    EXPECT_EQ(index, i);
    EXPECT_TRUE(FindAlgorithmIndex(RsaSignatureOids[i], RsaSignatureOids, index));
    EXPECT_EQ(index, i);
  }
  int index = -1;
  // Fixed OID texts must land at fixed positions, which pins the order of the entries and not just
  // their presence.
  EXPECT_TRUE(FindAlgorithmIndex("1.3.14.3.2.26", DigestOids, index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(FindAlgorithmIndex("1.2.840.113549.1.1.11", RsaSignatureOids, index));
  EXPECT_EQ(index, 5);
  // The match is exact: a leading space, a trailing dot, empty text and a shorter prefix of a real
  // OID are all refused.
  for (const char* oid : {" 1.3.14.3.2.26", "1.3.14.3.2.26.", "", "1.3.14.3.2"})
    EXPECT_FALSE(FindAlgorithmIndex(oid, DigestOids, index)) << oid;
  // The tables are searched apart: a digest OID is not found in the signature table.
  EXPECT_FALSE(FindAlgorithmIndex("1.3.14.3.2.26", RsaSignatureOids, index));
  // The last row of both tables is pinned, so inserting or moving an entry breaks this test.
  EXPECT_STREQ(DigestOids[8], "1.3.36.3.2.1");
  EXPECT_STREQ(RsaSignatureOids[8], "1.3.36.3.3.1.2");
}

TEST_F(OpenSSL, KeyUsageNamesInBitOrder) {
  // The names must run in bit order, bit 0 first, and there must be exactly kKeyUsageBitCount of
  // them.
  const std::vector<std::string> expected = {"DigitalSignature", "NonRepudiation", "KeyEncipherment",
                                             "DataEncipherment", "KeyAgreement",   "KeyCertSign",
                                             "CRLSign",          "EncipherOnly",   "DecipherOnly"};
  EXPECT_EQ(std::vector<std::string>(KeyUsageNames, KeyUsageNames + kKeyUsageBitCount), expected);
}

// ---- digests ----

TEST_F(OpenSSL, DigestTextKnownAnswers) {
  // Each known-answer row holds the digest of empty text and of abc; a null entry means that type
  // gives no digest, and the output must then be empty.
  for (const cryptotest::TKnownDigest& row : cryptotest::kKnownDigests) {
    SCOPED_TRACE(row.HashType);
    // Starting from non-empty text shows the output is replaced, not appended to, even when the
    // answer is empty.
    std::string hex = "old";
    DigestText("", row.HashType, hex);
    EXPECT_EQ(hex, row.Empty ? row.Empty : "");
    DigestText("abc", row.HashType, hex);
    EXPECT_EQ(hex, row.Abc ? row.Abc : "");
    // The same through the hexadecimal form of the data.
    DigestEncoded("616263", row.HashType, etHex, hex);
    EXPECT_EQ(hex, row.Abc ? row.Abc : "");
  }
}

TEST_F(OpenSSL, DigestEdgeCases) {
  std::string hex = "old";
  // Empty encoded data gives empty output, not the digest of zero bytes that DigestText gives for
  // empty text.
  DigestEncoded("", 1, etHex, hex);
  EXPECT_EQ(hex, "");
  hex = "old";
  // Text without the form's prefix decodes to nothing.
  DigestEncoded("616263", 1, etHexBin, hex);
  EXPECT_EQ(hex, "");
  // With etAuto the hexbin:/ prefix chooses the form itself, so the same bytes digest to the type
  // 1 answer for abc.
  DigestEncoded("hexbin:/616263", 1, etAuto, hex);
  EXPECT_EQ(hex, "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // Types outside 0 to 8, negative ones and those past a byte included, clear the output.
  for (int type : {9, 10, 255, 256, -1}) {
    hex = "old";
    DigestText("abc", type, hex);
    EXPECT_EQ(hex, "") << type;
  }
  // Type 2 lies inside the table but has no algorithm (its command-line name below is empty); the
  // object's HashText reports failure and leaves the output as it was, unlike the free functions,
  // which clear it.
  auto hash = TTreeHolder<TCryptHash>(new TCryptHash(nullptr));
  hash->HashType = 2;
  hex = "untouched";
  EXPECT_FALSE(hash->HashText("abc", hex));
  EXPECT_EQ(hex, "untouched");
}

TEST_F(OpenSSL, DigestFileStreamsAndMatchesTheCommandLine) {
  qvtest::ScopedEnv root("QV_ROOT", Dir.str());
  // Pieces of 1 MiB: a size across several of them with a tail.
  std::string content = cryptotest::Pattern(3 * kDigestChunkSize + 12345, 7);
  qvtest::WriteFileBytes(Dir.path() / "data.bin", content);
  qvtest::WriteFileBytes(Dir.path() / "empty.bin", "");
  // Only the types the command line can name are compared; names is indexed by type, with empty
  // entries for the rest.
  for (int type : {0, 1, 5, 7, 8}) {
    static const char* names[] = {"md5", "sha1", "", "", "", "sha256", "", "sha512", "ripemd160"};
    SCOPED_TRACE(names[type]);
    std::string hex;
    DigestFile("C:\\data.bin", type, hex);
    qvtest::CommandResult r = qvtest::RunShell(std::string("openssl dgst -r -") + names[type] + " " +
                                               qvtest::ShellQuote((Dir.path() / "data.bin").string()));
    ASSERT_EQ(r.exitCode, 0);
    // openssl dgst -r prints the digest in lower case, then a space and the file name; the part
    // before the space, upper-cased, must match.
    EXPECT_EQ(hex, UpperCaseText(r.output.substr(0, r.output.find(' '))));
    std::string text;
    // Digesting the whole content in memory must agree with the chunked read of the file, so chunk
    // borders never change the result.
    DigestText(content, type, text);
    EXPECT_EQ(text, hex);
  }
  std::string hex;
  // An empty file digests like empty text under type 1.
  DigestFile("C:\\empty.bin", 1, hex);
  EXPECT_EQ(hex, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  // A path of this machine reads through drive Z:.
  DigestFile("Z:" + ReplaceAllText((Dir.path() / "empty.bin").string(), "/", "\\"), 1, hex);
  EXPECT_EQ(hex, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  // A type with no algorithm gives empty output even for a file that opens.
  DigestFile("C:\\data.bin", 2, hex);
  EXPECT_EQ(hex, "");
}

TEST_F(OpenSSL, DigestProgramFileReadsTheOpenFileAsDigestFileReadsThePath) {
  qvtest::ScopedEnv root("QV_ROOT", Dir.str());
  qvtest::WriteFileBytes(Dir.path() / "data.bin", cryptotest::Pattern(2 * kDigestChunkSize + 77, 3));
  // The file is opened once and passed as const; DigestProgramFile reads the open file, not its
  // path.
  const qv::platform::ProgramFile file = qv::platform::ProgramFile::Open("C:\\data.bin");
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  std::string byPath, byFile;
  DigestFile("C:\\data.bin", 1, byPath);
  EXPECT_TRUE(DigestProgramFile(file, 1, byFile));
  EXPECT_EQ(byFile, byPath);
  // 40 hex digits: the 20 bytes of the type 1 digest.
  EXPECT_EQ(byFile.size(), 40u);
  // Read from its start again, whatever was read before.
  EXPECT_TRUE(DigestProgramFile(file, 1, byFile));
  EXPECT_EQ(byFile, byPath);
  // An unknown type fails and clears the output.
  EXPECT_FALSE(DigestProgramFile(file, 99, byFile));
  EXPECT_EQ(byFile, "");
  const qv::platform::ProgramFile none = qv::platform::ProgramFile::Open("C:\\missing.bin");
  // A file that did not open is reported as false, not as the filesystem_error DigestFile raises
  // for a missing path.
  EXPECT_FALSE(DigestProgramFile(none, 1, byFile));
}

TEST_F(OpenSSL, DigestFileRaisesWhenTheFileDoesNotOpen) {
  qvtest::ScopedEnv root("QV_ROOT", Dir.str());
  std::string hex;
  // Also for an algorithm that is missing: the file is opened first.
  for (int type : {1, 2, 9}) {
    EXPECT_THROW(DigestFile("C:\\missing.bin", type, hex), std::filesystem::filesystem_error);
    // A UNC path raises the same way as a missing drive file.
    EXPECT_THROW(DigestFile("\\\\server\\share\\x.bin", type, hex), std::filesystem::filesystem_error);
  }
  std::filesystem::create_directory(Dir.path() / "folder");
  // A folder opens as no file and raises.
  EXPECT_THROW(DigestFile("C:\\folder", 1, hex), std::filesystem::filesystem_error);
  // A device is no file to digest: it could be read for ever.
  EXPECT_THROW(DigestFile("Z:\\dev\\zero", 1, hex), std::filesystem::filesystem_error);
}

// ---- symmetric keys ----

TEST_F(OpenSSL, SymmetricRoundTripsInEveryCodec) {
  // 32 key bytes in base64, the same for every cipher id and codec below.
  const std::string key = Base64(cryptotest::Pattern(32, 0x21));
  const std::string plain = "Terminal secret\r\n" + cryptotest::Pattern(70, 200);
  struct TRow {
    int Codec;
    std::string Text;
  };
  // etAuto passes the text as it is; each other codec takes its input in that form and gives the
  // decrypted result back in the same form, which is why decrypted equals row.Text.
  const TRow rows[] = {{etAuto, plain}, {etHex, HexOfBytes(plain)}, {etBase64, Base64(plain)},
                       {etMime64, EncodeString(plain, etMime64)}};
  // Cipher ids from across the table, passed as a byte.
  for (int cipher : {0, 9, 13, 15, 19, 27}) {
    for (const TRow& row : rows) {
      SCOPED_TRACE(std::to_string(cipher) + " codec " + std::to_string(row.Codec));
      std::string keyText = key, encrypted, decrypted;
      ASSERT_TRUE(SymmetricEncrypt(row.Text, uint8_t(cipher), keyText, encrypted, row.Codec));
      // A non-empty key text is used as given and not replaced.
      EXPECT_EQ(keyText, key);
      ASSERT_TRUE(SymmetricDecrypt(encrypted, uint8_t(cipher), key, decrypted, row.Codec));
      EXPECT_EQ(decrypted, row.Text);
    }
  }
}

TEST_F(OpenSSL, SymmetricEncryptAgreesWithTheCommandLine) {
  const std::string keyBytes = cryptotest::Pattern(32, 0x41);
  std::string key = Base64(keyBytes), result;
  // Cipher 0 must equal bf-cbc with a zero IV, no salt and only the first 16 of the 32 key bytes,
  // so only those bytes reach this cipher.
  ASSERT_TRUE(SymmetricEncrypt(HexOfBytes("secret file content"), 0, key, result, etHex));
  qvtest::CommandResult r = qvtest::RunShell(
      "openssl enc -e -nosalt -bf-cbc -K " + HexOfBytes(keyBytes.substr(0, 16)) + " -iv 0000000000000000" +
          cryptotest::kProviders + " 2>/dev/null",
      "secret file content");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(result, HexOfBytes(r.output));
}

TEST_F(OpenSSL, EmptyKeyTextEncryptsWithAFreshRandomKey) {
  std::string key, first, second;
  ASSERT_TRUE(SymmetricEncrypt("abc", 13, key, first, etAuto));
  // 44 base64 characters encode 32 bytes: 11 groups of 4 characters, the last ending in one
  // padding character.
  ASSERT_EQ(key.size(), 44u);
  std::string keyBytes = DecodeString(key, etBase64);
  ASSERT_EQ(keyBytes.size(), 32u);
  // No zero byte may appear, since a key text is read only up to its first zero and a zero would
  // shorten the key.
  EXPECT_EQ(keyBytes.find('\0'), std::string::npos);
  std::string back;
  ASSERT_TRUE(SymmetricDecrypt(first, 13, key, back, etAuto));
  EXPECT_EQ(back, "abc");
  std::string other;
  ASSERT_TRUE(SymmetricEncrypt("abc", 13, other, second, etAuto));
  // Each call with empty key text draws a fresh key, so both the key and the ciphertext differ.
  EXPECT_NE(other, key);
  EXPECT_NE(second, first);
}

TEST_F(OpenSSL, RandomKeyBytesAreNeverZero) {
  auto key = TTreeHolder<TCryptKeyPassword>(new TCryptKeyPassword(nullptr));
  // A new key object starts with cipher id 0.
  EXPECT_EQ(key->CipherId, 0);
  int seen[256] = {};
  for (int round = 0; round < 400; ++round) {
    key->RandomKey();
    // Counts every byte of 400 keys, kSymmetricKeyLength bytes each.
    for (int i = 0; i < kSymmetricKeyLength; ++i) ++seen[key->Key[i]];
    // The byte after the key stays zero and ends it.
    EXPECT_EQ(key->Key[kSymmetricKeyLength], 0);
  }
  EXPECT_EQ(seen[0], 0);
  // 12800 draws over 255 values: every value turns up.
  for (int v = 1; v < 256; ++v) EXPECT_GT(seen[v], 0) << v;
}

TEST_F(OpenSSL, KeyTextsAreCutPaddedAndReadUpToAZero) {
  auto key = TTreeHolder<TCryptKeyPassword>(new TCryptKeyPassword(nullptr));
  std::string long40 = cryptotest::Pattern(40, 1);
  // 40 bytes are cut to the first 32, and the byte after them stays zero.
  key->SetKey(Base64(long40));
  std::string text;
  key->GetKey(text);
  EXPECT_EQ(text, Base64(long40.substr(0, 32)));
  EXPECT_EQ(key->Key[32], 0);

  // A short key is stored followed by zero bytes up to 32.
  key->SetKey(Base64("short"));
  key->GetKey(text);
  EXPECT_EQ(text, Base64("short"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key->Key), 32), "short" + std::string(27, '\0'));

  // Reading stops at the first zero byte, so ab\0cd reads back as ab.
  key->SetKey(Base64(std::string("ab\0cd", 5)));
  key->GetKey(text);
  EXPECT_EQ(text, Base64("ab"));

  // A short key enciphers as the same key padded with zero bytes.
  std::string a = Base64("short"), b = Base64("short" + std::string(27, '\0')), ra, rb;
  ASSERT_TRUE(SymmetricEncrypt("data", 19, a, ra, etAuto));
  ASSERT_TRUE(SymmetricEncrypt("data", 19, b, rb, etAuto));
  EXPECT_EQ(ra, rb);
}

TEST_F(OpenSSL, EncryptingNothingGivesOnePaddingBlock) {
  std::string key = Base64("0123456789abcdef0123456789abcdef"), result;
  // Cipher 19 in hex: 32 hex digits are one 16-byte block, all of it padding.
  ASSERT_TRUE(SymmetricEncrypt("", 19, key, result, etHex));
  EXPECT_EQ(result.size(), 32u);
  ASSERT_TRUE(SymmetricEncrypt("", 0, key, result, etAuto));
  // Cipher 0 gives one 8-byte block for empty input.
  EXPECT_EQ(DecodeString(result, etBase64).size(), 8u);
  // Decrypting that block gives empty text, replacing the old value.
  std::string back = "old";
  ASSERT_TRUE(SymmetricDecrypt(result, 0, key, back, etAuto));
  EXPECT_EQ(back, "");
}

TEST_F(OpenSSL, TextThatDoesNotDecodeIsNotEncrypted) {
  std::string key = Base64("0123456789abcdef0123456789abcdef");
  struct TRow {
    const char* Text;
    int Codec;
  };
  // Lacks the form's prefix; holds no base64 character.
  for (TRow row : {TRow{"616263", etHexBin}, TRow{"!!!!", etBase64}, TRow{"616263", etPlugin},
                   TRow{"abc", 99}}) {
    std::string result = "unchanged", k = key;
    EXPECT_FALSE(SymmetricEncrypt(row.Text, 19, k, result, row.Codec)) << row.Text << " " << row.Codec;
    EXPECT_EQ(result, "unchanged");
  }
}

TEST_F(OpenSSL, DecryptionNeedsARealKey) {
  std::string key = Base64("0123456789abcdef0123456789abcdef"), sealed;
  ASSERT_TRUE(SymmetricEncrypt("content", 13, key, sealed, etHex));
  // Empty text, text with no base64 character and a bare line break hold no key bytes, so
  // decryption refuses them and leaves the output.
  for (const char* bad : {"", "!!!!", "\r\n"}) {
    std::string result = "unchanged";
    EXPECT_FALSE(SymmetricDecrypt(sealed, 13, bad, result, etHex)) << bad;
    EXPECT_EQ(result, "unchanged");
  }
  std::string result = "unchanged";
  // Data that does not decode under its codec fails as well: the hexbin prefix is no hex, and
  // plain hex lacks the hexbin prefix.
  EXPECT_FALSE(SymmetricDecrypt("hexbin:/00", 13, key, result, etHex));
  EXPECT_FALSE(SymmetricDecrypt("00", 13, key, result, etHexBin));
  EXPECT_EQ(result, "unchanged");
}

TEST_F(OpenSSL, CipherIdsOutsideTheTable) {
  std::string key = Base64("0123456789abcdef0123456789abcdef"), a, b;
  // Ids from 28 up are outside the table and fail both ways.
  for (int id : {28, 100, 127}) {
    std::string k = key, result = "unchanged";
    EXPECT_FALSE(SymmetricEncrypt("abc", uint8_t(id), k, result, etHex)) << id;
    EXPECT_FALSE(SymmetricDecrypt("00000000000000000000000000000000", uint8_t(id), key, result, etHex));
    EXPECT_EQ(result, "unchanged");
  }
  // With a fixed key the output is the same on each call (as the padding test above shows), so
  // equal results mean the top bit of the id byte is ignored: 25 and 153 choose the same cipher.
  ASSERT_TRUE(SymmetricEncrypt("abc", 25, key, a, etHex));
  ASSERT_TRUE(SymmetricEncrypt("abc", 25 + 128, key, b, etHex));
  EXPECT_EQ(a, b);
}

// ---- RSA ----

TEST_F(OpenSSL, RsaKeySize) {
  // The size is given in bits and reported in bytes: 1024 bits give 128, 2048 give 256.
  TTestKey small = MakeKey(Dir, 1024), large = MakeKey(Dir, 2048);
  EXPECT_EQ(RsaKeySize(Base64(small.PublicDer)), 128);
  EXPECT_EQ(RsaKeySize(Base64(large.PublicDer)), 256);
  // Line breaks, as the base64 form writes them, are no obstacle.
  EXPECT_EQ(RsaKeySize(EncodeString(large.PublicDer, etBase64) + "\r\n"), 256);
  // Empty text, text that is no base64, a private key, a cut public key and a long run of one byte
  // each give 0 rather than raising.
  for (const std::string& bad : {std::string(), std::string("garbage"), Base64(small.PrivateDer),
                                 Base64(small.PublicDer.substr(0, 50)),
                                 Base64(std::string(5000, '\x30'))})
    EXPECT_EQ(RsaKeySize(bad), 0) << bad.size();
}

TEST_F(OpenSSL, RawSignAndRecover) {
  TTestKey key = MakeKey(Dir, 1024);
  std::string priv = Base64(key.PrivateDer), pub = Base64(key.PublicDer);
  // One 128-byte block for a 1024-bit key: 2 + 90 + 1 + 35 = 128, and its leading zero byte keeps
  // it below the modulus.
  std::string block = std::string("\x00\x01", 2) + std::string(90, '\xFF') + '\0' + cryptotest::Pattern(35);
  std::string signature;
  ASSERT_TRUE(RsaRawSign(priv, HexOfBytes(block), signature));
  // Raw signing must match openssl rsautl -sign -raw on the same block.
  EXPECT_EQ(signature, HexOfBytes(OpensslWithKey(key, "rsautl -sign -raw", block)));
  std::string recovered;
  ASSERT_TRUE(RsaRawRecover(pub, signature, recovered));
  EXPECT_EQ(recovered, HexOfBytes(block));

  std::string two;
  // The input is cut into 128-byte blocks, each signed alone; the 4-byte tail is dropped, so two
  // blocks and a tail give two signatures.
  ASSERT_TRUE(RsaRawSign(priv, HexOfBytes(block + block + "tail"), two));
  EXPECT_EQ(two, signature + signature);

  std::string result;
  // 127 bytes are short of one block: false, with kCryptError in the result.
  EXPECT_FALSE(RsaRawSign(priv, HexOfBytes(block.substr(0, 127)), result));
  EXPECT_EQ(result, kCryptError);
  // A public key cannot sign.
  EXPECT_FALSE(RsaRawSign(pub, HexOfBytes(block), result));
  EXPECT_EQ(result, kCryptError);
  // A refused signature recovers to nothing, which is still an answer.
  result = "old";
  // 256 hex digits make one 128-byte block; here recovery gives true with empty text.
  EXPECT_TRUE(RsaRawRecover(pub, std::string(256, 'F'), result));
  EXPECT_EQ(result, "");
}

TEST_F(OpenSSL, RawOperationsOnKeysThatDoNotLoadGiveCryptError) {
  TTestKey key = MakeKey(Dir, 1024);
  // The public key does not load for signing.
  for (const std::string& bad : {std::string(), std::string("!!"), Base64("not a key"),
                                 Base64(key.PublicDer)}) {
    std::string result;
    EXPECT_FALSE(RsaRawSign(bad, "0001", result));
    EXPECT_EQ(result, kCryptError);
  }
  // The private key does not load for recovery; these failures return false with kCryptError and
  // do not raise.
  for (const std::string& bad : {std::string(), Base64("not a key"), Base64(key.PrivateDer)}) {
    std::string result;
    EXPECT_FALSE(RsaRawRecover(bad, "0001", result));
    EXPECT_EQ(result, kCryptError);
  }
}

TEST_F(OpenSSL, OaepRoundTripsOverOneAndTwoBlocks) {
  TTestKey key = MakeKey(Dir, 2048);
  std::string priv = Base64(key.PrivateDer), pub = Base64(key.PublicDer);
  // With a 2048-bit key one OAEP block holds at most 214 bytes, so 215 and 400 take a second
  // 256-byte block.
  for (size_t length : {32u, 214u, 215u, 400u}) {
    SCOPED_TRACE(length);
    std::string plain = cryptotest::Pattern(length, 3);
    auto enc = TTreeHolder<TCryptKeyRSA>(new TCryptKeyRSA(nullptr));
    enc->SetKey(pub);
    std::string sealed;
    ASSERT_TRUE(enc->Encrypt(plain, sealed));
    EXPECT_EQ(sealed.size(), length <= 214 ? 256u : 512u);
    std::string result;
    // RsaDecrypt takes and gives data in its codec's form: base64 in and out, then hex in and out.
    ASSERT_TRUE(RsaDecrypt(priv, Base64(sealed), result, etBase64));
    EXPECT_EQ(DecodeString(result, etBase64), plain);
    ASSERT_TRUE(RsaDecrypt(priv, HexOfBytes(sealed), result, etHex));
    EXPECT_EQ(result, HexOfBytes(plain));
  }
  // What the command line enciphers, as a terminal's content key arrives.
  std::string contentKey = Base64(cryptotest::Pattern(32, 9));
  std::string sealed = OpensslWithKey(key, "-encrypt -pkeyopt rsa_padding_mode:oaep", contentKey);
  std::string result;
  ASSERT_TRUE(RsaDecrypt(priv, Base64(sealed), result, etBase64));
  EXPECT_EQ(DecodeString(result, etBase64), contentKey);
}

TEST_F(OpenSSL, RsaDecryptAgainstWycheproof) {
  std::string der;
  std::vector<cryptotest::TOaepCase> cases = cryptotest::WycheproofOaepCases(der);
  // The case list comes with its own private key in der; 36 cases, of which 10 are valid and
  // unlabelled.
  ASSERT_EQ(cases.size(), 36u);
  const std::string priv = Base64(der);
  int decrypted = 0;
  for (const cryptotest::TOaepCase& c : cases) {
    SCOPED_TRACE("tcId " + c.Id);
    std::string result = "unchanged";
    bool ok = RsaDecrypt(priv, HexOfBytes(c.Ciphertext), result, etHex);
    // Valid cases decrypt, the empty message too, except those made with a label (this system uses none).
    if (c.Valid && !c.Labelled) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(result, HexOfBytes(c.Message));
      ++decrypted;
    } else {
      EXPECT_FALSE(ok);
      // Each refused case leaves the output as it was.
      EXPECT_EQ(result, "unchanged");
    }
  }
  EXPECT_EQ(decrypted, 10);
}

TEST_F(OpenSSL, RsaDecryptGivesAnEmptyMessage) {
  TTestKey key = MakeKey(Dir, 1024);
  const std::string sealed = OpensslWithKey(key, "-encrypt -pkeyopt rsa_padding_mode:oaep", "");
  // 128 bytes: one full block for a 1024-bit key, though it carries nothing.
  ASSERT_EQ(sealed.size(), 128u);
  std::string result = "unchanged";
  ASSERT_TRUE(RsaDecrypt(Base64(key.PrivateDer), HexOfBytes(sealed), result, etHex));
  // Success with empty output, unlike input that decodes to nothing, which fails.
  EXPECT_EQ(result, "");
}

TEST_F(OpenSSL, RsaDecryptOfAKeyThatDoesNotLoadRaises) {
  TTestKey key = MakeKey(Dir, 1024);
  std::string sealed = OpensslWithKey(key, "-encrypt -pkeyopt rsa_padding_mode:oaep", "abc");
  for (const std::string& bad : {std::string(), std::string("garbage"), Base64(key.PublicDer),
                                 Base64(key.PrivateDer.substr(0, 200))}) {
    std::string result = "unchanged";
    // A key that does not load raises ECryptError, unlike the raw operations, which return
    // kCryptError.
    EXPECT_THROW(RsaDecrypt(bad, HexOfBytes(sealed), result, etHex), ECryptError);
    EXPECT_EQ(result, "unchanged");
  }
  // Loading a good key after a bad one into the same object works.
  auto k = TTreeHolder<TCryptKeyRSA>(new TCryptKeyRSA(nullptr));
  k->SetPrivate(true);
  k->SetKey("garbage");
  EXPECT_FALSE(k->KeyLoaded());
  std::string out;
  EXPECT_THROW(k->Decrypt(sealed, out), ECryptError);
  k->SetKey(Base64(key.PrivateDer));
  ASSERT_TRUE(k->KeyLoaded());
  // The bad text earlier left no state that blocks a later good key.
  EXPECT_TRUE(k->Decrypt(sealed, out));
  EXPECT_EQ(out, "abc");
  // And a bad text after a good key leaves no key behind.
  k->SetKey(Base64(std::string(5000, '\x30')));
  EXPECT_FALSE(k->KeyLoaded());
  std::string text;
  k->GetKey(text);
  // GetKey still returns the text given, though no key was loaded from it.
  EXPECT_EQ(text, Base64(std::string(5000, '\x30')));
}

TEST_F(OpenSSL, RsaDecryptWithoutDataIsFalse) {
  TTestKey key = MakeKey(Dir, 1024);
  std::string result = "unchanged";
  // Input that decodes to nothing, hexbin without its prefix or empty hex, gives false without
  // raising.
  EXPECT_FALSE(RsaDecrypt(Base64(key.PrivateDer), "00", result, etHexBin));
  EXPECT_FALSE(RsaDecrypt(Base64(key.PrivateDer), "", result, etHex));
  EXPECT_EQ(result, "unchanged");
}

// ---- without the library ----

TEST_F(OpenSSL, WithoutTheLibraryOperationsFailOrRaise) {
  // Reloads under a library name that cannot be found, so everything below runs without the crypto
  // library; TearDown still unloads.
  LoadCryptoLibrary("libqvNoSuchCrypto.so.7");
  qvtest::ScopedEnv root("QV_ROOT", Dir.str());
  qvtest::WriteFileBytes(Dir.path() / "f.bin", "abc");
  std::string hex = "old";
  // Digests clear their output rather than raising.
  DigestText("abc", 1, hex);
  EXPECT_EQ(hex, "");
  DigestFile("C:\\f.bin", 1, hex);
  EXPECT_EQ(hex, "");
  // The file is still opened first, so a missing file raises just as it does with the library.
  EXPECT_THROW(DigestFile("C:\\missing.bin", 1, hex), std::filesystem::filesystem_error);
  std::string key, result = "unchanged";
  EXPECT_FALSE(SymmetricEncrypt("abc", 13, key, result, etHex));
  EXPECT_FALSE(SymmetricDecrypt("00", 0, Base64("k"), result, etHex));
  EXPECT_EQ(result, "unchanged");
  // The empty key text stays empty: no random key is drawn.
  EXPECT_EQ(key, "");
  int live = LiveObjects();
  // Making an RSA key object raises and leaves no live object behind.
  EXPECT_THROW(TTreeHolder<TCryptKeyRSA>(new TCryptKeyRSA(nullptr)), ECryptError);
  EXPECT_EQ(LiveObjects(), live);
  // Each RSA entry point raises ECryptError.
  EXPECT_THROW(RsaKeySize("AAAA"), ECryptError);
  EXPECT_THROW(RsaRawSign("AAAA", "00", result), ECryptError);
  EXPECT_THROW(RsaRawRecover("AAAA", "00", result), ECryptError);
  EXPECT_THROW(RsaDecrypt("AAAA", "00", result, etHex), ECryptError);
}
