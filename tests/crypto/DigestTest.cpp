#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "crypto/UnitOpenSSL.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace qv;
using cryptotest::ToHex;

namespace {

class Digest : public ::testing::Test {
protected:
  void SetUp() override { LoadCryptoLibrary(); }
  void TearDown() override { UnloadCryptoLibrary(); }
};

std::optional<std::string> DigestHex(int HashType, std::string_view Data) {
  TDigestContext ctx;
  std::string digest;
  if (!ctx.Start(HashType) || !ctx.Add(Data) || !ctx.Finish(digest)) return std::nullopt;
  return ToHex(digest);
}

struct TKnownAnswer {
  int HashType;
  const char* Empty;  // nullptr: the algorithm is missing
  const char* Abc;
};

// Published values of each algorithm for no bytes and for "abc".
const TKnownAnswer kKnownAnswers[] = {
    {0, "D41D8CD98F00B204E9800998ECF8427E", "900150983CD24FB0D6963F7D28E17F72"},
    {1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {2, nullptr, nullptr},
    {3, "31D6CFE0D16AE931B73C59D7E0C089C0", "A448017AAF21D8525FC10AE87AA6729D"},
    {4, "D14A028C2A3A2BC9476102BB288234C415A2B01F828EA62AC5B3E42F",
     "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
    {5, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {6,
     "38B060A751AC96384CD9327EB1B1E36A21FDB71114BE07434C0CC7BF63F6E1DA274EDEBFE76F65FBD51AD2F14898B95B",
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {7,
     "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F"
     "63B931BD47417A81A538327AF927DA3E",
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
     "454D4423643CE80E2A9AC94FA54CA49F"},
    {8, "9C1185A5C5E9FC54612808977EE8F548B2258D31", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
};

}  // namespace

TEST_F(Digest, KnownAnswersOfEveryHashType) {
  for (const TKnownAnswer& row : kKnownAnswers) {
    SCOPED_TRACE(row.HashType);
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
  std::string data = cryptotest::Pattern(3 * 1000 + 17);
  for (int type : {0, 1, 3, 5, 7, 8}) {
    TDigestContext ctx;
    ASSERT_TRUE(ctx.Start(type));
    for (size_t at = 0; at < data.size(); at += 1000) ASSERT_TRUE(ctx.Add(data.substr(at, 1000)));
    std::string digest;
    ASSERT_TRUE(ctx.Finish(digest));
    EXPECT_EQ(ToHex(digest), DigestHex(type, data)) << type;
    EXPECT_FALSE(ctx.Add("more"));
  }
}

TEST_F(Digest, NoLibraryMeansAMissingAlgorithm) {
  UnloadCryptoLibrary();
  EXPECT_EQ(DigestHex(1, "abc"), std::nullopt);
  LoadCryptoLibrary("libqvNoSuchCrypto.so.7");
  EXPECT_EQ(DigestHex(1, "abc"), std::nullopt);
}
