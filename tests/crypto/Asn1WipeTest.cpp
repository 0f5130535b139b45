// The writer's working copy of a "SIGNEDDATA" element holds the signer's private key: no block freed
// while writing may still hold it. Freed blocks are inspected by replacing the global allocation
// functions of this test program.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"

namespace {

constexpr char kKey[] = "MIIEowIBAAKCAQEAsecretprivatekeymaterial";
std::atomic<bool> gWatching{false};
std::atomic<int> gFreedWithKey{0};

void Inspect(void* P) {
  if (!P || !gWatching.load(std::memory_order_relaxed)) return;
  if (memmem(P, malloc_usable_size(P), kKey, sizeof kKey - 1)) gFreedWithKey.fetch_add(1);
}

}  // namespace

void* operator new(size_t N) {
  if (void* p = std::malloc(N ? N : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept {
  Inspect(P);
  std::free(P);
}
void operator delete(void* P, size_t) noexcept {
  Inspect(P);
  std::free(P);
}

namespace qv {
namespace {

int FreedWithKeyWhileWriting(TAsn1SignedDataBuilder Builder, const char* Secret = "Pvk") {
  TXmlDoc tree("SEQUENCE");
  TXmlDoc& request = *tree.New("SIGNEDDATA");
  request.SetPropValue("Content", "abc");
  request.SetPropValue(Secret, kKey);
  InstallAsn1SignedDataBuilder(Builder);
  gFreedWithKey = 0;
  gWatching = true;
  std::string der;
  const bool written = Asn1TreeToDer(tree, der);
  gWatching = false;
  InstallAsn1SignedDataBuilder(nullptr);
  EXPECT_TRUE(written);
  EXPECT_EQ(request.FindProperty(Secret)->Value(), kKey);
  return gFreedWithKey;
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
