#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/UnitOpenSSL.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// A key made in a child, however the child was made, has bytes of its own: never the key its
// parent or another child makes.
class KeysInChildren : public ::testing::TestWithParam<qvtest::ChildWayRow> {};

TEST_P(KeysInChildren, RandomKeysAreUniqueAcrossTheParentAndItsChildren) {
  const auto keys = qvtest::DrawInChildren(GetParam().way, 40, [] {
    auto key = TTreeHolder<TCryptKeyPassword>(new TCryptKeyPassword(nullptr));
    key->RandomKey();
    return std::string(reinterpret_cast<const char*>(key->Key), kSymmetricKeyLength);
  });
  for (const std::string& key : keys) ASSERT_EQ(key.size(), size_t(kSymmetricKeyLength)) << "a child failed";
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, KeysInChildren, ::testing::ValuesIn(qvtest::kChildWays), qvtest::RowName{});

}  // namespace
}  // namespace qv
