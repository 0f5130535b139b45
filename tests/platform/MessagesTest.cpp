/*
 * Checks the platform's per-thread message queues and timers, which follow the Windows
 * thread-message model. PostMessage and PostThreadMessage put messages on a thread's queue.
 * PeekMessage and GetMessage take them back in order, and DispatchMessage hands each one to its
 * window procedure or timer procedure. A window from AllocateHWnd belongs to the thread that made
 * it: only that thread may free it, set its timers or dispatch to it. A timer raises WM_TIMER only
 * in the queue of the thread that set it. PumpUntil drains the test thread's queue while a
 * condition is awaited, and PumpingThread adds a second thread with its own queue, so tests can
 * post across threads or show that another thread sees nothing.
 */
#include "platform/PlatformMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Takes and dispatches messages until `until` holds or the time runs out; true when it held.
template <class Pred>
bool PumpUntil(Pred until, std::chrono::milliseconds limit = 5000ms) {
  // The deadline is on the steady clock, so wall-clock changes neither stretch nor cut the wait;
  // 5000 ms is only a ceiling, and a passing test returns as soon as the predicate holds.
  auto end = std::chrono::steady_clock::now() + limit;
  // The predicate is checked before each message, so one that already holds returns true without
  // touching the queue.
  while (!until()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Msg msg;
    // One message is removed per round, so the predicate is rechecked after every dispatch; an
    // empty queue sleeps 1 ms instead of spinning.
    if (PeekMessage(msg, PM_REMOVE))
      DispatchMessage(msg);
    else
      std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A thread that gets its queue at once and pumps it until told to stop.
class PumpingThread {
public:
  // The constructor blocks until the new thread has made its queue, so a PostThreadMessage right
  // after construction is not refused the way it is for a thread without a queue (see
  // PostThreadMessageNeedsTheThreadsQueue).
  PumpingThread() {
    std::promise<uint32_t> id;
    auto ready = id.get_future();
    thread_ = std::thread([this, id = std::move(id)]() mutable {
      Msg msg;
      // This peek comes before the id is published; the tests expect posts to a thread to succeed
      // only after that thread has peeked.
      PeekMessage(msg, PM_NOREMOVE);
      id.set_value(CurrentThreadId());
      // GetMessage returns false on the WM_QUIT that the destructor posts, which ends the loop.
      while (GetMessage(msg)) {
        if (msg.message == WM_TIMER) ++timers;
        ++messages;
        DispatchMessage(msg);
      }
    });
    // get() blocks until the thread has set its id, so threadId is written before any caller can
    // read it.
    threadId = ready.get();
  }
  ~PumpingThread() {
    // The quit goes by thread id, and join waits for the loop to take it, so the thread never
    // outlives the object.
    PostThreadMessage(threadId, WM_QUIT, 0, 0);
    thread_.join();
  }
  uint32_t threadId = 0;
  // These are atomic because the pump thread writes them while the test thread reads them.
  std::atomic<int> messages{0};
  std::atomic<int> timers{0};

private:
  std::thread thread_;
};

TEST(Messages, WindowsNumbers) {
  EXPECT_EQ(WM_CLOSE, 16u);
  EXPECT_EQ(WM_QUIT, 18u);
  EXPECT_EQ(WM_TIMER, 275u);
}

TEST(Messages, ThreadMessagesComeBackInOrder) {
  // An hwnd of 0 posts to the calling thread's own queue; wParam i and lParam -i let each payload
  // be matched by position.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PostMessage(0, WM_USER + i, i, -i));
  Msg msg;
  // A peek that does not remove shows the head, the first message posted, and leaves all five for
  // the loop.
  ASSERT_TRUE(PeekMessage(msg, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, 0);
    EXPECT_EQ(msg.message, WM_USER + static_cast<uint32_t>(i));
    EXPECT_EQ(msg.wParam, i);
    EXPECT_EQ(msg.lParam, -i);
  }
  EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
}

// WM_QUIT does not jump the queue: it comes after every posted message, even one posted after
// PostQuitMessage, and it carries the exit code 7 in wParam.
TEST(Messages, QuitComesAfterPostedMessages) {
  PostMessage(0, WM_USER, 0, 0);
  PostQuitMessage(7);
  PostMessage(0, WM_USER + 1, 0, 0);
  Msg msg;
  ASSERT_TRUE(GetMessage(msg));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(GetMessage(msg));
  EXPECT_EQ(msg.message, WM_USER + 1);
  // GetMessage returns false for WM_QUIT but still fills msg with it.
  EXPECT_FALSE(GetMessage(msg));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7);
  EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
}

TEST(Messages, WindowProcedureGetsItsMessages) {
  std::vector<Msg> seen;
  // The procedure records each call and returns 42, so the test can check that DispatchMessage
  // passes the procedure's result back.
  HWnd hwnd = AllocateHWnd([&](HWnd h, uint32_t m, WParam w, LParam l) -> LParam {
    seen.push_back(Msg{h, m, w, l, 0});
    return 42;
  });
  ASSERT_NE(hwnd, 0);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(GetWindowThreadId(hwnd), CurrentThreadId());
  ASSERT_TRUE(PostMessage(hwnd, WM_CLOSE, 1, 2));
  Msg msg;
  ASSERT_TRUE(GetMessage(msg));
  EXPECT_EQ(msg.hwnd, hwnd);
  EXPECT_EQ(DispatchMessage(msg), 42);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].hwnd, hwnd);
  EXPECT_EQ(seen[0].message, WM_CLOSE);
  EXPECT_EQ(seen[0].wParam, 1);
  EXPECT_EQ(seen[0].lParam, 2);
  // Once the window is freed, IsWindow is false and posting to the handle is refused.
  EXPECT_TRUE(DeallocateHWnd(hwnd));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessage(hwnd, WM_CLOSE, 0, 0));
}

TEST(Messages, FreedWindowTakesItsMessagesAndTimers) {
  int calls = 0;
  HWnd hwnd = AllocateHWnd([&](HWnd, uint32_t, WParam, LParam) -> LParam { return ++calls; });
  ASSERT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));
  ASSERT_NE(SetTimer(hwnd, 5, 10, nullptr), 0u);
  ASSERT_TRUE(DeallocateHWnd(hwnd));
  // 30 ms covers three periods of the 10 ms timer, yet nothing is queued: freeing the window
  // dropped both its posted message and its timer.
  std::this_thread::sleep_for(30ms);
  Msg msg;
  EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
  // A hand-made message for the freed handle reaches no procedure and dispatches to 0.
  EXPECT_EQ(DispatchMessage(Msg{hwnd, WM_USER, 0, 0, 0}), 0);
  EXPECT_EQ(calls, 0);
}

TEST(Messages, OnlyTheOwnerServesOrFreesAWindow) {
  int calls = 0;
  HWnd hwnd = AllocateHWnd([&](HWnd, uint32_t, WParam, LParam) -> LParam { return ++calls; });
  // The other thread may post to the window but may not free it, set its timer or dispatch to it;
  // only the post takes effect.
  std::thread([&] {
    EXPECT_FALSE(DeallocateHWnd(hwnd));
    EXPECT_EQ(SetTimer(hwnd, 1, 10, nullptr), 0u);
    EXPECT_EQ(DispatchMessage(Msg{hwnd, WM_USER, 0, 0, 0}), 0);
    EXPECT_TRUE(PostMessage(hwnd, WM_USER, 3, 0));
  }).join();
  EXPECT_EQ(calls, 0);
  Msg msg;
  // The post from the other thread lands in the owner's queue, and only the owner's dispatch calls
  // the procedure.
  ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3);
  DispatchMessage(msg);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(DeallocateHWnd(hwnd));
}

// The promises step both threads through: the worker publishes its id before it has a queue, so
// the first post fails; its empty peek then makes the queue and the next post lands; after the
// thread ends, posts fail again.
TEST(Messages, PostThreadMessageNeedsTheThreadsQueue) {
  std::promise<uint32_t> id;
  std::promise<void> madeQueue, posted, done;
  std::thread t([&] {
    id.set_value(CurrentThreadId());
    madeQueue.get_future().wait();
    Msg msg;
    EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
    done.set_value();
    posted.get_future().wait();
    ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 9);
  });
  uint32_t tid = id.get_future().get();
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER + 9, 0, 0));
  madeQueue.set_value();
  done.get_future().wait();
  EXPECT_TRUE(PostThreadMessage(tid, WM_USER + 9, 0, 0));
  posted.set_value();
  t.join();
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER + 9, 0, 0));
}

TEST(Messages, PostingWakesAWaitingThread) {
  PumpingThread pump;
  ASSERT_TRUE(PostThreadMessage(pump.threadId, WM_USER, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return pump.messages == 1; }));
}

// After kMaxPostedMessages posts the queue refuses more through both PostMessage and
// PostThreadMessage; taking one message frees one slot.
TEST(Messages, FullQueueRefusesPosts) {
  for (size_t i = 0; i < kMaxPostedMessages; ++i) ASSERT_TRUE(PostMessage(0, WM_USER, 0, 0));
  EXPECT_FALSE(PostMessage(0, WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessage(CurrentThreadId(), WM_USER, 0, 0));
  Msg msg;
  ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
  EXPECT_TRUE(PostMessage(0, WM_USER, 0, 0));
}

TEST(Timers, FireOnlyWhenTheirThreadPumps) {
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> tickThread{0};
  uintptr_t id = SetTimer(0, 0, 10, [&](HWnd hwnd, uint32_t message, uintptr_t, uint32_t) {
    EXPECT_EQ(hwnd, 0);
    EXPECT_EQ(message, WM_TIMER);
    tickThread = CurrentThreadId();
    ++ticks;
  });
  ASSERT_NE(id, 0u);
  {
    // Another thread pumping all the while never sees it.
    PumpingThread other;
    // 100 ms is ten periods; the other thread pumps the whole time and still sees no WM_TIMER and
    // runs no procedure.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(other.timers, 0);
    EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(other.timers, 0);
  }
  // The procedure ran on the thread that set the timer, the one that pumped in PumpUntil.
  EXPECT_EQ(tickThread, CurrentThreadId());
  EXPECT_TRUE(KillTimer(0, id));
  // A second kill of the same id fails.
  EXPECT_FALSE(KillTimer(0, id));
}

TEST(Timers, ThreadOfAWindowsTimerIsTheWindowsThread) {
  std::atomic<int> otherTicks{0};
  std::promise<HWnd> made;
  std::promise<void> stop;
  std::thread owner([&] {
    HWnd hwnd = AllocateHWnd([&](HWnd, uint32_t m, WParam, LParam) -> LParam {
      if (m == WM_TIMER) ++otherTicks;
      return 0;
    });
    SetTimer(hwnd, 1, 10, nullptr);
    made.set_value(hwnd);
    stop.get_future().wait();  // never pumps
    DeallocateHWnd(hwnd);
  });
  HWnd hwnd = made.get_future().get();
  std::this_thread::sleep_for(50ms);
  Msg msg;
  // The window's timer belongs to the owner thread, which never pumps, so this thread's queue
  // stays empty and its dispatch to that window returns 0.
  EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
  EXPECT_EQ(DispatchMessage(Msg{hwnd, WM_TIMER, 1, 0, 0}), 0);
  EXPECT_EQ(otherTicks, 0);
  stop.set_value();
  owner.join();
}

TEST(Timers, OneMessagePerPeriodTakenNoBacklog) {
  uintptr_t id = SetTimer(0, 0, 10, nullptr);
  // 60 ms is six periods, yet exactly one WM_TIMER is taken: periods that pass unread do not pile
  // up.
  std::this_thread::sleep_for(60ms);
  Msg msg;
  ASSERT_TRUE(PeekMessage(msg, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  ASSERT_TRUE(PeekMessage(msg, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, 0);
  // wParam carries the id SetTimer returned, and lParam is 0 when the timer was set with no
  // procedure.
  EXPECT_EQ(msg.wParam, static_cast<WParam>(id));
  EXPECT_EQ(msg.lParam, 0);  // no procedure
  EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
  KillTimer(0, id);
}

TEST(Timers, PostedMessagesGoFirst) {
  uintptr_t id = SetTimer(0, 0, 10, nullptr);
  // The timer is due after 20 ms, two periods, but the message posted after that is still taken
  // first.
  std::this_thread::sleep_for(20ms);
  PostMessage(0, WM_USER, 0, 0);
  Msg msg;
  ASSERT_TRUE(GetMessage(msg));
  EXPECT_EQ(msg.message, WM_USER);
  ASSERT_TRUE(GetMessage(msg));
  EXPECT_EQ(msg.message, WM_TIMER);
  KillTimer(0, id);
}

TEST(Timers, WindowTimerReachesTheWindowAndCanBeReplaced) {
  std::vector<WParam> ids;
  HWnd hwnd = AllocateHWnd([&](HWnd, uint32_t m, WParam w, LParam) -> LParam {
    if (m == WM_TIMER) ids.push_back(w);
    return 0;
  });
  EXPECT_EQ(SetTimer(hwnd, 7, 10, nullptr), 7u);
  int procCalls = 0;
  // Setting the same window id again returns 7 and replaces the timer, so the new procedure, not
  // the window procedure, gets the ticks.
  EXPECT_EQ(SetTimer(hwnd, 7, 10, [&](HWnd, uint32_t, uintptr_t, uint32_t) { ++procCalls; }), 7u);
  EXPECT_TRUE(PumpUntil([&] { return procCalls == 1; }));
  EXPECT_TRUE(ids.empty());
  // Replacing the timer with a null procedure sends WM_TIMER back to the window procedure, with
  // wParam 7.
  EXPECT_EQ(SetTimer(hwnd, 7, 10, nullptr), 7u);
  EXPECT_TRUE(PumpUntil([&] { return ids.size() == 1; }));
  EXPECT_EQ(ids[0], 7);
  EXPECT_EQ(procCalls, 1);
  EXPECT_TRUE(KillTimer(hwnd, 7));
  DeallocateHWnd(hwnd);
}

TEST(Timers, TimerMessageCallsOnlyItsOwnProcedure) {
  int callsA = 0, callsB = 0;
  uintptr_t a = SetTimer(0, 0, 10, [&](HWnd, uint32_t, uintptr_t, uint32_t) { ++callsA; });
  // B's period of 1000000 ms keeps it from firing during the test, so the message taken is A's,
  // with a nonzero procedure word in lParam.
  uintptr_t b = SetTimer(0, 0, 1000000, [&](HWnd, uint32_t, uintptr_t, uint32_t) { ++callsB; });
  Msg msg;
  ASSERT_TRUE(GetMessage(msg));
  ASSERT_EQ(msg.wParam, static_cast<WParam>(a));
  ASSERT_NE(msg.lParam, 0);
  KillTimer(0, a);
  // A's message after A is gone, and A's procedure word under B's identifier, call nothing.
  DispatchMessage(msg);
  DispatchMessage(Msg{0, WM_TIMER, static_cast<WParam>(b), msg.lParam, 0});
  EXPECT_EQ(callsA, 0);
  EXPECT_EQ(callsB, 0);
  KillTimer(0, b);
}

TEST(Timers, ProcedureMayKillItsOwnTimer) {
  int calls = 0;
  uintptr_t id = 0;
  // id is captured by reference, so the procedure kills the id that SetTimer returns, assigned
  // before any dispatch.
  id = SetTimer(0, 0, 10, [&](HWnd, uint32_t, uintptr_t, uint32_t) {
    ++calls;
    KillTimer(0, id);
  });
  EXPECT_TRUE(PumpUntil([&] { return calls == 1; }));
  // Three more periods pass without a message after the procedure killed its own timer.
  std::this_thread::sleep_for(30ms);
  Msg msg;
  EXPECT_FALSE(PeekMessage(msg, PM_REMOVE));
  EXPECT_EQ(calls, 1);
}

TEST(Timers, WhatTheProcedureThrowsReachesTheCaller) {
  uintptr_t id = SetTimer(0, 0, 10, [](HWnd, uint32_t, uintptr_t, uint32_t) { throw std::runtime_error("tick"); });
  Msg msg;
  ASSERT_TRUE(GetMessage(msg));
  // An exception from a timer procedure is not swallowed; it leaves through DispatchMessage.
  EXPECT_THROW(DispatchMessage(msg), std::runtime_error);
  KillTimer(0, id);
}

TEST(Timers, ThreadTimerIdsAreFreshUnlessReplaced) {
  uintptr_t a = SetTimer(0, 0, 1000, nullptr);
  uintptr_t b = SetTimer(0, 0, 1000, nullptr);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, a);
  // Setting an existing id keeps that id and replaces the timer.
  EXPECT_EQ(SetTimer(0, a, 2000, nullptr), a);
  // b + 1000 names no live timer, so SetTimer hands out a fresh id instead of taking the one asked
  // for.
  uintptr_t c = SetTimer(0, b + 1000, 1000, nullptr);  // names no timer: a fresh one
  EXPECT_NE(c, b + 1000);
  for (uintptr_t id : {a, b, c}) EXPECT_TRUE(KillTimer(0, id));
}

}  // namespace
}  // namespace qv::platform
