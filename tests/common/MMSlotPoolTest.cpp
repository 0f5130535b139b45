// The slot pool of the memory manager: fixed-size slots from zero-filled heap pages, released
// slots served again, runs of bytes beside them, and a refused page raised as out of memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "common/UnitMM.h"
#include "platform/PlatformHeap.h"

namespace qv {
namespace {

bool AllZero(const void* Block, size_t Size) {
  const auto* p = static_cast<const unsigned char*>(Block);
  for (size_t i = 0; i < Size; ++i)
    if (p[i]) return false;
  return true;
}

TEST(MMSlotPool, SlotsAreDistinctAlignedAndZero) {
  for (size_t alignment : {size_t{8}, alignof(std::max_align_t)}) {
    TSlotPool pool(40, alignment);
    std::set<uintptr_t> seen;
    for (int i = 0; i < 1000; ++i) {
      void* slot = pool.Get();
      ASSERT_TRUE(AllZero(slot, 40));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % alignment, 0u);
      std::memset(slot, 0xA5, 40);
      // No two slots overlap: each starts at least a slot away from every other.
      const auto at = reinterpret_cast<uintptr_t>(slot);
      const auto next = seen.lower_bound(at);
      if (next != seen.end()) {
        EXPECT_GE(*next - at, 40u);
      }
      if (next != seen.begin()) {
        EXPECT_GE(at - *std::prev(next), 40u);
      }
      seen.insert(at);
    }
  }
}

TEST(MMSlotPool, AReleasedSlotServesTheNextRequestZeroed) {
  TSlotPool pool(64);
  void* a = pool.Get();
  void* b = pool.Get();
  std::memset(a, 0xFF, 64);
  const size_t held = pool.HeldBytes();
  pool.Release(a);
  void* again = pool.Get();
  EXPECT_EQ(again, a);
  EXPECT_TRUE(AllZero(again, 64));
  EXPECT_EQ(pool.HeldBytes(), held);
  EXPECT_NE(b, a);
  pool.Release(nullptr);
}

TEST(MMSlotPool, BytesStayApartFromSlots) {
  TSlotPool pool(32);
  std::vector<std::pair<char*, size_t>> runs;
  for (size_t n : {size_t{1}, size_t{7}, size_t{1000}, size_t{300000}, size_t{3}}) {
    char* bytes = pool.TakeBytes(n);
    std::memset(bytes, static_cast<int>(n & 0x7F), n);
    runs.emplace_back(bytes, n);
    std::memset(pool.Get(), 0x11, 32);
  }
  for (const auto& [bytes, n] : runs)
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], static_cast<char>(n & 0x7F));
}

TEST(MMSlotPool, ARefusedPageIsOutOfMemory) {
  TSlotPool pool(16);
  platform::RefuseHeapRequests(1);
  EXPECT_THROW(pool.Get(), std::bad_alloc);
  platform::RefuseHeapRequests(0);
  EXPECT_NE(pool.Get(), nullptr);
}

// Runs of bytes asked for at an alignment start at a multiple of it, wherever the last run ended.
TEST(MMSlotPool, TakenBytesKeepTheirAlignment) {
  TSlotPool pool(32);
  for (size_t n : {size_t{1}, size_t{3}, size_t{2}, size_t{5000}, size_t{1}, size_t{300000}, size_t{7}}) {
    pool.TakeBytes(n);
    for (size_t alignment : {size_t{2}, size_t{8}, size_t{16}}) {
      char* bytes = pool.TakeBytes(n, alignment);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % alignment, 0u) << n << " at " << alignment;
      std::memset(bytes, 1, n);
    }
  }
}

// Slots of a pool with an owner lead to it from their address and page shift, across pages of every
// size and after being released and served again; two pools never mix their slots.
TEST(MMSlotPool, SlotsWithAnOwnerLeadToIt) {
  int ownerA = 0, ownerB = 0;
  TSlotPool a(40, 8, &ownerA);
  TSlotPool b(40, 8, &ownerB);
  std::vector<std::pair<void*, unsigned char>> taken;
  std::set<unsigned char> shifts;
  for (int i = 0; i < 5000; ++i) {
    unsigned char shift = 0;
    void* slot = a.Get(shift);
    ASSERT_TRUE(AllZero(slot, 40));
    std::memset(slot, 0xA5, 40);  // the page's header is not in any slot
    taken.emplace_back(slot, shift);
    shifts.insert(shift);
    unsigned char other = 0;
    void* slotOfB = b.Get(other);
    EXPECT_EQ(TSlotPool::OwnerOf(slotOfB, other), &ownerB);
  }
  EXPECT_GT(shifts.size(), 3u);  // the pages grew
  for (const auto& [slot, shift] : taken) ASSERT_EQ(TSlotPool::OwnerOf(slot, shift), &ownerA);
  for (size_t i = 0; i < taken.size(); i += 3) a.Release(taken[i].first, taken[i].second);
  for (size_t i = 0; i < taken.size(); i += 3) {
    unsigned char shift = 0;
    void* slot = a.Get(shift);
    ASSERT_TRUE(AllZero(slot, 40));
    EXPECT_EQ(TSlotPool::OwnerOf(slot, shift), &ownerA);
  }
}

// The last run of bytes grows where it lies and gives its tail back to the next run; a run that is
// no longer the last keeps its bytes, and nothing written before is touched.
TEST(MMSlotPool, TheLastRunGrowsAndShrinksWhereItLies) {
  TSlotPool pool(32);
  char* a = pool.TakeBytes(64);
  std::memset(a, 'a', 64);
  pool.TrimBytes(a, 64, 10);
  char* b = pool.TakeBytes(20);
  EXPECT_EQ(b, a + 10);
  std::memset(b, 'b', 20);
  pool.TrimBytes(a, 10, 0);  // not the last run
  EXPECT_FALSE(pool.ExtendBytes(a, 10, 1));
  EXPECT_TRUE(pool.ExtendBytes(b, 20, 5));
  std::memset(b + 20, 'c', 5);
  EXPECT_FALSE(pool.ExtendBytes(b, 25, size_t{1} << 30));  // more than the page holds
  char* c = pool.TakeBytes(1);
  EXPECT_EQ(c, b + 25);
  *c = 'd';
  EXPECT_EQ(std::string(a, 36), std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c') + "d");
}

}  // namespace
}  // namespace qv
