// The tick count, and a thread's timer killed from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/PlatformClock.h"
#include "platform/PlatformMessages.h"

namespace qv::platform {
namespace {

TEST(TickCount, FollowsTheMonotonicClockUnlessFixed) {
  const uint32_t before = GetTickCount();
  SleepMs(20);
  const uint32_t after = GetTickCount();
  // The subtraction is unsigned, so a count that wraps still gives the elapsed time. For example,
  // 0xFFFFFFF0 before and 0x10 after gives 32.
  EXPECT_GE(static_cast<uint32_t>(after - before), 20u);
  FixTickCount(0xFFFFFFF0u);
  // A fixed count is returned as it is, even close to the 32-bit wrap.
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
  FixTickCount(std::nullopt);
  // Once unfixed, the count follows the monotonic clock again. The wrap-safe difference from after
  // stays below a minute.
  EXPECT_LT(static_cast<uint32_t>(GetTickCount() - after), 60000u);
}

TEST(ThreadTimer, KilledFromAnotherThreadItNeverFiresAgain) {
  Msg msg;
  // The queue is drained so the later PM_NOREMOVE peek can only find a message from the timer.
  while (PeekMessage(msg, PM_REMOVE)) {
  }
  std::atomic<int> fired{0};
  const uintptr_t id = SetTimer(0, 0, 10, [&](HWnd, uint32_t, uintptr_t, uint32_t) { ++fired; });
  ASSERT_NE(id, 0u);
  const uint32_t me = CurrentThreadId();
  bool killed = false, again = true;
  std::thread other([&] {
    killed = KillThreadTimer(me, id);
    again = KillThreadTimer(me, id);
  });
  other.join();
  EXPECT_TRUE(killed);
  EXPECT_FALSE(again);
  // Three 10 ms periods pass without a posted message or a call to the callback.
  SleepMs(30);
  EXPECT_FALSE(PeekMessage(msg, PM_NOREMOVE));
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(KillThreadTimer(0, id));  // no such thread
}

TEST(ThreadTimer, AWindowTimerIsNoThreadTimer) {
  const HWnd wnd = AllocateHWnd([](HWnd, uint32_t, WParam, LParam) -> LParam { return 0; });
  ASSERT_NE(SetTimer(wnd, 7, 10, nullptr), 0u);
  bool killed = true;
  const uint32_t me = CurrentThreadId();
  // Id 7 belongs to the window, so killing it as a thread timer fails and KillTimer still finds
  // it.
  std::thread other([&] { killed = KillThreadTimer(me, 7); });
  other.join();
  EXPECT_FALSE(killed);
  EXPECT_TRUE(KillTimer(wnd, 7));
  DeallocateHWnd(wnd);
}

}  // namespace
}  // namespace qv::platform
