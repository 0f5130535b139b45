/*
 * Checks the digest context against the table of known digests, then by hash types outside the
 * table, by feeding the data in pieces, and with no usable library. Each test of the Digest
 * fixture loads the library before it runs and unloads it after, so an unload or a failed load
 * inside one test does not reach the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/UnitOpenSSL.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace qv;
using namespace cryptotest;

namespace {

class Digest : public ::testing::Test {
protected:
  void SetUp() override { LoadCryptoLibrary(); }
  void TearDown() override { UnloadCryptoLibrary(); }
};

// Gives the uppercase hex of the digest, or nullopt if any of Start, Add or Finish fails, so
// "missing algorithm" and "wrong digest" compare as different values.
std::optional<std::string> DigestHex(int HashType, std::string_view Data) {
  TDigestContext ctx;
  std::string digest;
  if (!ctx.Start(HashType) || !ctx.Add(Data) || !ctx.Finish(digest)) return std::nullopt;
  return HexOfBytes(digest);
}

}  // namespace

TEST_F(Digest, KnownAnswersOfEveryHashType) {
  for (const cryptotest::TKnownDigest& row : cryptotest::kKnownDigests) {
    SCOPED_TRACE(row.HashType);
    // A row with no known value, the MD2 row, passes only if the algorithm fails to start.
    if (!row.Empty) {
      EXPECT_EQ(DigestHex(row.HashType, ""), std::nullopt);
      continue;
    }
    EXPECT_EQ(DigestHex(row.HashType, ""), row.Empty);
    EXPECT_EQ(DigestHex(row.HashType, "abc"), row.Abc);
  }
}

TEST_F(Digest, HashTypesOutsideTheTableAreMissing) {
  for (int type : {-1, 9, 10, 255}) EXPECT_EQ(DigestHex(type, "abc"), std::nullopt) << type;
}

TEST_F(Digest, PiecesGiveTheDigestOfTheWhole) {
  // 3017 bytes go in as four Add calls: three of 1000 bytes, then a tail of 17.
  std::string data = cryptotest::Pattern(3 * 1000 + 17);
  for (int type : {0, 1, 3, 5, 7, 8}) {
    TDigestContext ctx;
    ASSERT_TRUE(ctx.Start(type));
    for (size_t at = 0; at < data.size(); at += 1000) ASSERT_TRUE(ctx.Add(data.substr(at, 1000)));
    std::string digest;
    ASSERT_TRUE(ctx.Finish(digest));
    EXPECT_EQ(HexOfBytes(digest), DigestHex(type, data)) << type;
    // Once Finish has run, the context takes no more data.
    EXPECT_FALSE(ctx.Add("more"));
  }
}

TEST_F(Digest, NoLibraryMeansAMissingAlgorithm) {
  UnloadCryptoLibrary();
  EXPECT_EQ(DigestHex(1, "abc"), std::nullopt);
  LoadCryptoLibrary("libqvNoSuchCrypto.so.7");
  EXPECT_EQ(DigestHex(1, "abc"), std::nullopt);
}
