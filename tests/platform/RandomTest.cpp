#include "platform/PlatformRandom.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::platform {
namespace {

TEST(RandomTest, GuidsAreVersionFourAndDistinct) {
  std::set<std::array<uint8_t, 16>> seen;
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 16> g{};
    ASSERT_TRUE(NewGuid(g));
    EXPECT_EQ(g[6] >> 4, 4);
    EXPECT_EQ(g[8] >> 6, 2);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomTest, RandomBelowCoversItsRange) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    uint32_t v = 99;
    ASSERT_TRUE(RandomBelow(36, v));
    ASSERT_LT(v, 36u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 36u);
  uint32_t v = 7;
  EXPECT_TRUE(RandomBelow(1, v));
  EXPECT_EQ(v, 0u);
  EXPECT_FALSE(RandomBelow(0, v));
}

TEST(RandomTest, FillsLargeBuffers) {
  std::vector<uint8_t> bytes(1 << 16, 0);
  ASSERT_TRUE(RandomBytes(bytes.data(), bytes.size()));
  size_t zeros = 0;
  for (uint8_t b : bytes) zeros += b == 0;
  EXPECT_LT(zeros, 1000u);  // about 256 expected
}

}  // namespace
}  // namespace qv::platform
