// The writer's working copy of a "SIGNEDDATA" element holds the signer's private key: no block freed
// while writing may still hold it.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "tests/support/FreedBlockWatch.h"

namespace {

constexpr char kKey[] = "MIIEowIBAAKCAQEAsecretprivatekeymaterial";

}  // namespace

namespace qv {
namespace {

int FreedWithKeyWhileWriting(TAsn1SignedDataBuilder Builder, const char* Secret = "Pvk") {
  TXmlDoc tree("SEQUENCE");
  TXmlDoc& request = *tree.New("SIGNEDDATA");
  request.SetPropValue("Content", "abc");
  request.SetPropValue(Secret, kKey);
  InstallAsn1SignedDataBuilder(Builder);
  std::string der;
  bool written = false;
  const int freed = qvtest::FreedBlocksHolding(kKey, [&] { written = Asn1TreeToDer(tree, der); });
  InstallAsn1SignedDataBuilder(nullptr);
  EXPECT_TRUE(written);
  EXPECT_EQ(request.FindProperty(Secret)->Value(), kKey);
  return freed;
}

TEST(Asn1WipeTest, WorkingCopyOfTheKeyIsWipedBeforeItIsFreed) {
  EXPECT_EQ(FreedWithKeyWhileWriting([](TXmlDoc&, std::string& Der) {
              Der = "0500";
              return true;
            }),
            0);
}

// The password of a key file in store mode is as secret as the key.
TEST(Asn1WipeTest, WorkingCopyOfTheKeyFilePasswordIsWipedBeforeItIsFreed) {
  EXPECT_EQ(FreedWithKeyWhileWriting(
                [](TXmlDoc&, std::string& Der) {
                  Der = "0500";
                  return true;
                },
                "CertificateFilePwd"),
            0);
}

// The inspection sees a key that is freed unwiped.
TEST(Asn1WipeTest, UnwipedCopyIsSeen) {
  EXPECT_GT(FreedWithKeyWhileWriting([](TXmlDoc& Request, std::string& Der) {
              std::string copy = Request.FindProperty("Pvk")->Value();
              Der = copy.empty() ? "" : "0500";
              return true;
            }),
            0);
}

}  // namespace
}  // namespace qv
