/*
 * Checks the symmetric ciphers behind RunCipher and GetCipher against a table in which each row
 * ties a numeric id to its label in CipherNames, its `openssl enc` name, its key and block lengths
 * and whether it takes an IV. The fixture loads the crypto library before every test and unloads
 * it after, so each test starts from a fresh load. Most tests walk the whole table: they encrypt
 * with one shared key and compare with the command line, given the same key prefix and an all-zero
 * IV. They also decrypt back, check padded lengths and refused inputs. IDEA, which the command
 * line lacks, is checked against a published vector and against CBC and OFB chains built here from
 * its ECB block.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypto/UnitOpenSSL.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/support/QvTest.h"

using namespace qv;
using namespace cryptotest;

namespace {

class Cipher : public ::testing::Test {
protected:
  // Loading per test lets NoLibraryMeansNoCipher point the loader at a file that does not exist
  // without leaving later tests without ciphers; TearDown unloads whichever load happened last.
  void SetUp() override { LoadCryptoLibrary(); }
  void TearDown() override { UnloadCryptoLibrary(); }
};

// Id is both the byte handed to RunCipher and GetCipher and the index into CipherNames; rows whose
// OpensslName is nullptr are skipped only by the command-line comparison.
struct TCipherRow {
  int Id;
  const char* Label;
  const char* OpensslName;  // nullptr: the command line has no such cipher
  int KeyLength;
  int BlockLength;
  bool TakesIv;
};

// Ids run 0 to 27 in order, three rows per algorithm and key size in CBC, ECB, OFB order, so 28 is
// the first id with no row. Two tests read the mode from the label's "OFB" suffix, so a label must
// keep that suffix for its mode to be classed as a stream.
const TCipherRow kCiphers[] = {
    {0, "BlowfishCBC", "bf-cbc", 16, 8, true},
    {1, "BlowfishECB", "bf-ecb", 16, 8, false},
    {2, "BlowfishOFB", "bf-ofb", 16, 8, true},
    {3, "DESCBC", "des-cbc", 8, 8, true},
    {4, "DESECB", "des-ecb", 8, 8, false},
    {5, "DESOFB", "des-ofb", 8, 8, true},
    {6, "DES2CBC", "des-ede-cbc", 16, 8, true},
    {7, "DES2ECB", "des-ede-ecb", 16, 8, false},
    {8, "DES2OFB", "des-ede-ofb", 16, 8, true},
    {9, "DES3CBC", "des-ede3-cbc", 24, 8, true},
    {10, "DES3ECB", "des-ede3-ecb", 24, 8, false},
    {11, "DES3OFB", "des-ede3-ofb", 24, 8, true},
    {12, "DESXCBC", "desx-cbc", 24, 8, true},
    {13, "IDEACBC", nullptr, 16, 8, true},
    {14, "IDEAECB", nullptr, 16, 8, false},
    {15, "IDEAOFB", nullptr, 16, 8, true},
    {16, "CAST5CBC", "cast5-cbc", 16, 8, true},
    {17, "CAST5ECB", "cast5-ecb", 16, 8, false},
    {18, "CAST5OFB", "cast5-ofb", 16, 8, true},
    {19, "AES128CBC", "aes-128-cbc", 16, 16, true},
    {20, "AES128ECB", "aes-128-ecb", 16, 16, false},
    {21, "AES128OFB", "aes-128-ofb", 16, 16, true},
    {22, "AES192CBC", "aes-192-cbc", 24, 16, true},
    {23, "AES192ECB", "aes-192-ecb", 24, 16, false},
    {24, "AES192OFB", "aes-192-ofb", 24, 16, true},
    {25, "AES256CBC", "aes-256-cbc", 32, 16, true},
    {26, "AES256ECB", "aes-256-ecb", 32, 16, false},
    {27, "AES256OFB", "aes-256-ofb", 32, 16, true},
};

// Every cipher gets this one buffer, while OpensslEnc passes the command line only its first
// KeyLength bytes, so agreement means each cipher reads just that prefix.
const std::string kKey = cryptotest::Pattern(kSymmetricKeyLength, 0x31);

// The pointer is only good while the string it came from lives and stays unchanged.
const uint8_t* KeyBytes(const std::string& Key) { return reinterpret_cast<const uint8_t*>(Key.data()); }

std::string OpensslEnc(const TCipherRow& Row, const std::string& Input) {
  // -K with -nosalt hands the key bytes over as hex with no password derivation or salt header, so
  // the output is the bare ciphertext.
  std::string cmd = std::string("openssl enc -e -nosalt -") + Row.OpensslName + " -K " +
                    HexOfBytes(kKey.substr(0, size_t(Row.KeyLength)));
  // The IV is BlockLength zero bytes written as twice as many hex zeros: 16 '0' characters for an
  // 8-byte DES block, 32 for AES.
  if (Row.TakesIv) cmd += " -iv " + std::string(size_t(Row.BlockLength) * 2, '0');
  cmd += cryptotest::kProviders;
  qvtest::CommandResult r = qvtest::RunShell(cmd + " 2>/dev/null", Input);
  // A failed command is recorded with its text, yet its output is still returned, so the caller's
  // comparison fails as well.
  EXPECT_EQ(r.exitCode, 0) << cmd;
  return r.output;
}

// Inputs: none, short, one block, several blocks and a tail.
std::vector<std::string> Inputs(const TCipherRow& Row) {
  // For an 8-byte block the sizes are 0, 5, 8 and 53 (six blocks and five over); for a 16-byte
  // block they are 0, 5, 16 and 101.
  return {"", "hello", cryptotest::Pattern(size_t(Row.BlockLength), 3),
          cryptotest::Pattern(size_t(Row.BlockLength) * 6 + 5, 9)};
}

}  // namespace

TEST_F(Cipher, LabelsFollowTheTable) {
  // CipherNames must be indexed by the same ids the table uses.
  for (const TCipherRow& row : kCiphers) EXPECT_STREQ(CipherNames[row.Id], row.Label) << row.Id;
}

TEST_F(Cipher, EveryCipherAgreesWithTheCommandLine) {
  for (const TCipherRow& row : kCiphers) {
    if (!row.OpensslName) continue;
    for (const std::string& input : Inputs(row)) {
      SCOPED_TRACE(std::string(row.Label) + " on " + std::to_string(input.size()) + " bytes");
      std::string ours;
      // The bool picks the direction: true encrypts and false decrypts, as the round trip below
      // shows. Hex on both sides makes a mismatch readable.
      ASSERT_TRUE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), true, input, ours));
      EXPECT_EQ(HexOfBytes(ours), HexOfBytes(OpensslEnc(row, input)));
      std::string back;
      ASSERT_TRUE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), false, ours, back));
      EXPECT_EQ(back, input);
    }
  }
}

TEST_F(Cipher, BlockModesPadAndStreamModesDoNot) {
  for (const TCipherRow& row : kCiphers) {
    // OFB output keeps the input's length, while CBC and ECB pad.
    bool stream = std::string_view(row.Label).ends_with("OFB");
    for (const std::string& input : Inputs(row)) {
      std::string out;
      ASSERT_TRUE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), true, input, out)) << row.Label;
      // Padding always adds at least one byte, so a full block gains a whole extra block: with
      // 8-byte blocks, 0, 5, 8 and 53 bytes give 8, 8, 16 and 56.
      size_t padded = (input.size() / size_t(row.BlockLength) + 1) * size_t(row.BlockLength);
      EXPECT_EQ(out.size(), stream ? input.size() : padded) << row.Label << " " << input.size();
    }
  }
}

TEST_F(Cipher, BlockModesRefuseCutCiphertext) {
  for (const TCipherRow& row : kCiphers) {
    if (std::string_view(row.Label).ends_with("OFB")) continue;
    std::string out;
    // The 15 bytes of plain text encrypt to 16, so dropping one byte leaves a length that is no
    // multiple of either block size.
    ASSERT_TRUE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), true, "some plain text", out));
    // The preset value shows that a refused decryption does not touch the output.
    std::string back = "kept";
    EXPECT_FALSE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), false, out.substr(0, out.size() - 1),
                           back))
        << row.Label;
    // An empty input is refused as well, since padded ciphertext always has at least one block.
    EXPECT_FALSE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), false, "", back)) << row.Label;
    EXPECT_EQ(back, "kept");
  }
}

TEST_F(Cipher, IdsOutsideTheTableFailAndBitSevenIsIgnored) {
  std::string out;
  // These ids have bit 7 clear yet have no row.
  for (int id : {28, 64, 127}) {
    EXPECT_FALSE(GetCipher(uint8_t(id))) << id;
    EXPECT_FALSE(RunCipher(uint8_t(id), KeyBytes(kKey), true, "abc", out)) << id;
  }
  // out started empty, so this shows the refused calls wrote nothing.
  EXPECT_TRUE(out.empty());
  // Setting bit 7 must give the very same ciphertext, which also needs encryption of the same
  // input to repeat exactly.
  for (int id : {0, 13, 19, 27}) {
    std::string plain, high;
    ASSERT_TRUE(RunCipher(uint8_t(id), KeyBytes(kKey), true, "abc", plain));
    ASSERT_TRUE(RunCipher(uint8_t(id + 128), KeyBytes(kKey), true, "abc", high));
    EXPECT_EQ(plain, high) << id;
  }
  // 156 is 28 with bit 7 set: the high bit is dropped and the id that remains is still out of
  // range.
  EXPECT_FALSE(GetCipher(128 + 28));
}

TEST_F(Cipher, IdeaMatchesItsPublishedVector) {
  // The vector of the cipher's designers: key 0001 0002 ... 0008, plaintext 0000 0001 0002 0003.
  std::string key = BytesOfHexText("00010002000300040005000600070008") + std::string(16, '\x55');
  std::string out;
  // The key buffer carries 16 bytes of 0x55 after the vector's key; since the result must still
  // equal the vector, only the first 16 key bytes may count. Id 14 is IDEA in ECB mode: the 8-byte
  // block gains a full padding block, so the first 8 of the 16 bytes are the bare block
  // encryption.
  ASSERT_TRUE(RunCipher(14, KeyBytes(key), true, BytesOfHexText("0000000100020003"), out));
  ASSERT_EQ(out.size(), 16u);
  EXPECT_EQ(HexOfBytes(out.substr(0, 8)), "11FBED2B01986DE5");
  std::string back;
  ASSERT_TRUE(RunCipher(14, KeyBytes(key), false, out, back));
  EXPECT_EQ(HexOfBytes(back), "0000000100020003");
}

TEST_F(Cipher, IdeaChainingModesFollowTheBlockCipher) {
  // Encrypting one 8-byte block with id 14 yields it plus a padding block, so the first 8 bytes
  // are the raw IDEA block function.
  auto block = [&](const std::string& b) {
    std::string out;
    EXPECT_TRUE(RunCipher(14, KeyBytes(kKey), true, b, out));
    return out.substr(0, 8);
  };
  // XORs b into a copy of a over a's length; b must be at least that long.
  auto xorBlocks = [](std::string a, const std::string& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = char(a[i] ^ b[i]);
    return a;
  };
  // 29 bytes is three full blocks and 5 over, so CBC padding adds 3 bytes of value 3 to reach 32.
  std::string input = cryptotest::Pattern(29, 5);
  // CBC with a zero IV and the standard padding.
  std::string padded = input + std::string(3, '\x03');
  std::string chain(8, '\0'), cbc;
  // Each plaintext block is XORed with the previous ciphertext block, starting from the zero IV,
  // then encrypted; the result is both appended and kept as the next chain value.
  for (size_t at = 0; at < padded.size(); at += 8) cbc += chain = block(xorBlocks(padded.substr(at, 8), chain));
  // OFB from a zero IV, cut to the input.
  std::string feed(8, '\0'), stream;
  while (stream.size() < input.size()) stream += feed = block(feed);
  // Each keystream block encrypts the one before it, starting from the zero IV; 29 bytes need four
  // blocks, and the keystream is cut to 29 before the XOR, so OFB adds no padding.
  std::string ofb = xorBlocks(input, stream.substr(0, input.size()));

  std::string out;
  // Ids 13 and 15 are the CBC and OFB rows of IDEA.
  ASSERT_TRUE(RunCipher(13, KeyBytes(kKey), true, input, out));
  EXPECT_EQ(HexOfBytes(out), HexOfBytes(cbc));
  out.clear();
  ASSERT_TRUE(RunCipher(15, KeyBytes(kKey), true, input, out));
  EXPECT_EQ(HexOfBytes(out), HexOfBytes(ofb));
  std::string back;
  ASSERT_TRUE(RunCipher(15, KeyBytes(kKey), false, out, back));
  EXPECT_EQ(back, input);
}

TEST_F(Cipher, IdeaRefusesBadPadding) {
  std::string out;
  // "twelve bytes" is 12 bytes, so padding adds four bytes of value 4 and the ciphertext is 16.
  ASSERT_TRUE(RunCipher(13, KeyBytes(kKey), true, "twelve bytes", out));
  ASSERT_EQ(out.size(), 16u);
  // In CBC the change reaches the same byte of the next block: the last padding byte 4 becomes 5.
  out[7] = char(out[7] ^ 0x01);
  std::string back = "kept";
  // Decryption must refuse the altered padding and leave back as it was.
  EXPECT_FALSE(RunCipher(13, KeyBytes(kKey), false, out, back));
  EXPECT_EQ(back, "kept");
}

TEST_F(Cipher, NoLibraryMeansNoCipher) {
  // Once the loader is pointed at a file that does not exist, every id in the table must be
  // refused, not only ids outside it.
  LoadCryptoLibrary("libqvNoSuchCrypto.so.7");
  std::string out;
  for (const TCipherRow& row : kCiphers)
    EXPECT_FALSE(RunCipher(uint8_t(row.Id), KeyBytes(kKey), true, "abc", out)) << row.Label;
}
