#include "platform/PlatformRandom.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "tests/support/QvTest.h"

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

// Small draws come from a pool: they must still never repeat, whatever the mix of sizes, and a
// child process must never draw what its parent draws next.
TEST(RandomTest, SmallDrawsOfMixedSizesNeverRepeat) {
  std::set<std::vector<uint8_t>> seen;
  size_t draws = 0;
  for (int i = 0; i < 3000; ++i) {
    for (size_t size : {size_t(8), size_t(16), size_t(13), size_t(128), size_t(129), size_t(1000)}) {
      std::vector<uint8_t> bytes(size, 0);
      ASSERT_TRUE(RandomBytes(bytes.data(), bytes.size()));
      seen.insert(bytes);
      ++draws;
    }
  }
  EXPECT_EQ(seen.size(), draws);
}

// However a child is made, it never draws what its parent (or another child) draws next: the
// pool a child finds is its parent's, part used.
class RandomInChildren : public ::testing::TestWithParam<qvtest::ChildWayRow> {};

TEST_P(RandomInChildren, EachChildDrawsBytesOfItsOwn) {
  for (size_t size : {size_t(4), size_t(16), size_t(128)}) {
    const auto drawn = qvtest::DrawInChildren(GetParam().way, 40, [size] {
      std::string bytes(size, '\0');
      return RandomBytes(bytes.data(), bytes.size()) ? bytes : std::string();
    });
    ASSERT_EQ(drawn.size(), 41u);
    for (const std::string& d : drawn) ASSERT_EQ(d.size(), size) << "a child failed";
    EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), drawn.size()) << size << " bytes";
  }
}

TEST_P(RandomInChildren, EachChildMakesGuidsOfItsOwn) {
  const auto drawn = qvtest::DrawInChildren(GetParam().way, 40, [] {
    std::array<uint8_t, 16> g{};
    return NewGuid(g) ? std::string(g.begin(), g.end()) : std::string();
  });
  for (const std::string& d : drawn) ASSERT_EQ(d.size(), 16u) << "a child failed";
  EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()).size(), drawn.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, RandomInChildren, ::testing::ValuesIn(qvtest::kChildWays), qvtest::RowName{});

}  // namespace
}  // namespace qv::platform
