/*
 * Keeps one message queue per thread in a process-wide registry, which also maps window handles to
 * their owning thread and procedure. Posting finds the target queue under the registry lock, then
 * appends under the queue's own lock and wakes waiters; peeking, waiting and dispatching run on
 * the owning thread. PeekMessage serves posted messages first, then a pending quit, then the
 * earliest due timer. WaitMessage sleeps on the queue's condition variable until one of those is
 * ready or the nearest timer falls due. Where both locks are held at once (SetTimer), the queue
 * lock is taken before the registry lock; other paths hold one at a time.
 */
#include "platform/PlatformMessages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Upper bound for a timer interval in milliseconds; SetTimer keeps every interval between
// USER_TIMER_MINIMUM and this.
constexpr uint32_t kTimerMaximum = 0x7FFFFFFF;

// Truncates the clock's milliseconds to 32 bits, so the value wraps: 4294967396 ms reads as 100.
uint32_t Ticks(Clock::time_point t) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

// One timer of a queue; hwnd 0 marks a thread timer, whose id comes from the registry's counter
// rather than from the caller.
struct Timer {
  HWnd hwnd = 0;
  uintptr_t id = 0;
  // Milliseconds between firings, already clamped by SetTimer.
  uint32_t interval = 0;
  std::shared_ptr<TimerProc> proc;  // null: WM_TIMER goes to the window procedure
  LParam token = 0;                 // the WM_TIMER lParam that stands for proc
  // When the timer next fires; PeekMessage moves it forward only when it removes the WM_TIMER.
  Clock::time_point due;
};

// The message state of one thread, held by shared_ptr so a poster that copied it can finish after
// the owning thread has dropped it.
struct Queue {
  uint32_t threadId = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Msg> posted;  // guarded by m
  bool quit = false;       // guarded by m
  // Becomes the wParam of the WM_QUIT; read only while quit is set.
  int quitCode = 0;
  // Set and taken by the owning thread; guarded by m because another thread may kill one.
  std::vector<Timer> timers;
};

// A registered window; the procedure is held by shared_ptr so DispatchMessage can call it after
// releasing the registry lock.
struct Window {
  uint32_t threadId = 0;
  std::shared_ptr<WindowProc> proc;
};

// The lastHwnd, lastTimerId and lastToken counters only count up, so handles, thread-timer ids and
// tokens are not handed out twice.
struct Registry {
  std::mutex m;
  std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
  std::unordered_map<HWnd, Window> windows;
  // Handles start above this: the first AllocateHWnd gives 0x10001.
  HWnd lastHwnd = 0x10000;
  uintptr_t lastTimerId = 0;
  LParam lastToken = 0;
};

// Never destroyed: threads may still leave after static destruction has begun.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

// Set once the thread's queue has gone. The main thread's goes when the process exits, before the
// exit handlers run, and a library that ends then still kills its timer.
thread_local bool tQueueGone = false;

// The calling thread's queue; dropped with its windows when the thread ends.
struct ThreadQueue {
  std::shared_ptr<Queue> queue;
  // Sets tQueueGone first so KillTimer during or after teardown does not build a fresh queue; then
  // unregisters the queue and every window of this thread, so posters find neither.
  ~ThreadQueue() {
    tQueueGone = true;
    if (!queue) return;
    {
      Registry& reg = Reg();
      std::lock_guard lock(reg.m);
      reg.queues.erase(queue->threadId);
      std::erase_if(reg.windows, [&](const auto& w) { return w.second.threadId == queue->threadId; });
    }
    // Drops this thread's reference; a poster holding its own copy keeps the Queue alive until its
    // Post returns.
    queue.reset();
  }
};

thread_local ThreadQueue tThreadQueue;

// Creates and registers the calling thread's queue on first use; later calls return the same one.
// Registration is what lets other threads post to this thread.
Queue& OwnQueue() {
  if (!tThreadQueue.queue) {
    auto queue = std::make_shared<Queue>();
    queue->threadId = CurrentThreadId();
    Registry& reg = Reg();
    std::lock_guard lock(reg.m);
    reg.queues[queue->threadId] = queue;
    tThreadQueue.queue = std::move(queue);
  }
  return *tThreadQueue.queue;
}

// The queue of a thread that has made a message call; null otherwise.
std::shared_ptr<Queue> QueueOf(uint32_t threadId) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.m);
  auto it = reg.queues.find(threadId);
  return it == reg.queues.end() ? nullptr : it->second;
}

// Refuses once kMaxPostedMessages are waiting. The notify happens after unlocking, so the woken
// owner can take the lock at once.
bool Post(Queue& q, HWnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
  {
    std::lock_guard lock(q.m);
    if (q.posted.size() >= kMaxPostedMessages) return false;
    q.posted.push_back(Msg{hwnd, message, wParam, lParam, Ticks(Clock::now())});
  }
  q.cv.notify_all();
  return true;
}

// Among timers already due, picks the earliest due time; ties keep the first in the vector. Null
// when none is due.
Timer* NextDueTimer(Queue& q, Clock::time_point now) {
  Timer* next = nullptr;
  for (Timer& t : q.timers)
    if (t.due <= now && (!next || t.due < next->due)) next = &t;
  return next;
}

// Matches window and id together, so a window timer and a thread timer with equal ids stay apart.
Timer* FindTimer(Queue& q, HWnd hwnd, uintptr_t id) {
  auto it = std::find_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return it == q.timers.end() ? nullptr : &*it;
}

// True only when the window exists and the calling thread allocated it.
bool OwnsWindow(HWnd hwnd) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.m);
  auto it = reg.windows.find(hwnd);
  return it != reg.windows.end() && it->second.threadId == CurrentThreadId();
}

// Below zero: GetTickCount follows the clock.
constinit std::atomic<int64_t> gFixedTicks{-1};

}  // namespace

// A fixed value wins; a negative gFixedTicks means none, which lets every uint32_t value, 0 and
// 0xFFFFFFFF included, be fixed.
uint32_t GetTickCount() {
  const int64_t fixed = gFixedTicks.load(std::memory_order_relaxed);
  return fixed >= 0 ? static_cast<uint32_t>(fixed) : Ticks(Clock::now());
}

void FixTickCount(std::optional<uint32_t> ticks) {
  gFixedTicks.store(ticks ? static_cast<int64_t>(*ticks) : -1, std::memory_order_relaxed);
}

// Creates the caller's queue first, so the new window's thread can receive posts.
HWnd AllocateHWnd(WindowProc proc) {
  Queue& q = OwnQueue();
  Registry& reg = Reg();
  std::lock_guard lock(reg.m);
  HWnd hwnd = ++reg.lastHwnd;
  reg.windows[hwnd] = Window{q.threadId, std::make_shared<WindowProc>(std::move(proc))};
  return hwnd;
}

// After unregistering, drops the window's timers and the messages still waiting for it, so nothing
// from this queue is later dispatched to the freed handle.
bool DeallocateHWnd(HWnd hwnd) {
  if (hwnd == 0 || !OwnsWindow(hwnd)) return false;
  Queue& q = OwnQueue();
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.m);
    reg.windows.erase(hwnd);
  }
  std::lock_guard lock(q.m);
  std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  std::erase_if(q.posted, [&](const Msg& m) { return m.hwnd == hwnd; });
  return true;
}

bool IsWindow(HWnd hwnd) { return GetWindowThreadId(hwnd) != 0; }

uint32_t GetWindowThreadId(HWnd hwnd) {
  Registry& reg = Reg();
  std::lock_guard lock(reg.m);
  auto it = reg.windows.find(hwnd);
  return it == reg.windows.end() ? 0 : it->second.threadId;
}

// Copies the target queue's shared_ptr under the registry lock and posts after releasing it, so
// the registry is not held while the queue lock is taken.
bool PostMessage(HWnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
  if (hwnd == 0) return Post(OwnQueue(), 0, message, wParam, lParam);
  std::shared_ptr<Queue> q;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.m);
    auto w = reg.windows.find(hwnd);
    if (w == reg.windows.end()) return false;
    auto it = reg.queues.find(w->second.threadId);
    if (it == reg.queues.end()) return false;
    q = it->second;
  }
  return Post(*q, hwnd, message, wParam, lParam);
}

bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam) {
  const std::shared_ptr<Queue> q = QueueOf(threadId);
  return q && Post(*q, 0, message, wParam, lParam);
}

// Only sets a flag, which PeekMessage reports once posted messages run out; a second call before
// it is taken replaces the code. No notify is needed since the queue is the caller's own.
void PostQuitMessage(int exitCode) {
  Queue& q = OwnQueue();
  std::lock_guard lock(q.m);
  q.quit = true;
  q.quitCode = exitCode;
}

// With PM_NOREMOVE the same message comes back next time: the posted entry stays, quit stays set
// and the timer keeps its due time.
bool PeekMessage(Msg& msg, uint32_t removeFlags) {
  Queue& q = OwnQueue();
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  const auto now = Clock::now();
  std::lock_guard lock(q.m);
  if (!q.posted.empty()) {
    msg = q.posted.front();
    if (remove) q.posted.pop_front();
    return true;
  }
  if (q.quit) {
    msg = Msg{0, WM_QUIT, q.quitCode, 0, Ticks(now)};
    if (remove) q.quit = false;
    return true;
  }
  Timer* t = NextDueTimer(q, now);
  if (!t) return false;
  // lParam carries the timer's procedure token, or 0. With interval 100, due at 200 and taken at
  // 250, the next due time is 350, not 300.
  msg = Msg{t->hwnd, WM_TIMER, static_cast<WParam>(t->id), t->token, Ticks(now)};
  // The next period starts when this one is taken, so a slow thread never sees a backlog.
  if (remove) t->due = now + std::chrono::milliseconds(t->interval);
  return true;
}

// Loops because a wake-up may be spurious or come from KillThreadTimer, and recomputes the
// earliest due time each round. Without timers it waits only for a notify; otherwise it wakes at
// the earliest due time at the latest.
void WaitMessage() {
  Queue& q = OwnQueue();
  std::unique_lock lock(q.m);
  for (;;) {
    if (!q.posted.empty() || q.quit) return;
    auto next = Clock::time_point::max();
    for (const Timer& t : q.timers) next = std::min(next, t.due);
    if (next <= Clock::now()) return;
    if (next == Clock::time_point::max())
      q.cv.wait(lock);
    else
      q.cv.wait_until(lock, next);
  }
}

// False for WM_QUIT, which PM_REMOVE has already cleared from the queue.
bool GetMessage(Msg& msg) {
  while (!PeekMessage(msg, PM_REMOVE)) WaitMessage();
  return msg.message != WM_QUIT;
}

// A WM_TIMER with a non-zero lParam runs the timer procedure only if the timer still exists with
// that same token; otherwise the message goes on to the window procedure below.
LParam DispatchMessage(const Msg& msg) {
  Queue& q = OwnQueue();
  if (msg.message == WM_TIMER && msg.lParam != 0) {
    std::shared_ptr<TimerProc> proc;  // the procedure may kill or replace its own timer
    {
      std::lock_guard lock(q.m);
      Timer* t = FindTimer(q, msg.hwnd, static_cast<uintptr_t>(msg.wParam));
      // The copy outlives erasure of the Timer, so the call below runs with the queue lock
      // released.
      if (t && t->proc && t->token == msg.lParam) proc = t->proc;
    }
    if (proc) {
      (*proc)(msg.hwnd, WM_TIMER, static_cast<uintptr_t>(msg.wParam), Ticks(Clock::now()));
      return 0;
    }
  }
  if (msg.hwnd == 0) return 0;
  std::shared_ptr<WindowProc> proc;
  {
    Registry& reg = Reg();
    std::lock_guard lock(reg.m);
    auto it = reg.windows.find(msg.hwnd);
    // Windows of other threads and unknown handles give 0 without any call.
    if (it == reg.windows.end() || it->second.threadId != q.threadId) return 0;
    proc = it->second.proc;
  }
  // An empty std::function gives 0 rather than throwing bad_function_call.
  return *proc ? (*proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam) : 0;
}

// Intervals are clamped: 0 becomes 10 and 0xFFFFFFFF becomes 0x7FFFFFFF. An existing timer with
// the same window and id is reset in place, its due time restarted from now and its procedure and
// token replaced.
uintptr_t SetTimer(HWnd hwnd, uintptr_t idEvent, uint32_t elapseMs, TimerProc proc) {
  if (hwnd != 0 && !OwnsWindow(hwnd)) return 0;
  Queue& q = OwnQueue();
  elapseMs = std::clamp(elapseMs, USER_TIMER_MINIMUM, kTimerMaximum);
  std::lock_guard queueLock(q.m);
  Timer* t = FindTimer(q, hwnd, idEvent);
  if (!t) {
    Timer fresh;
    fresh.hwnd = hwnd;
    if (hwnd != 0) {
      fresh.id = idEvent;
    } else {
      Registry& reg = Reg();
      std::lock_guard lock(reg.m);
      fresh.id = ++reg.lastTimerId;
    }
    q.timers.push_back(fresh);
    // Points into the vector, which nothing else changes while q.m is held.
    t = &q.timers.back();
  }
  t->interval = elapseMs;
  t->due = Clock::now() + std::chrono::milliseconds(elapseMs);
  if (proc) {
    t->proc = std::make_shared<TimerProc>(std::move(proc));
    Registry& reg = Reg();
    std::lock_guard lock(reg.m);
    // A fresh token on each set, so a WM_TIMER already taken for an earlier procedure no longer
    // matches.
    t->token = ++reg.lastToken;
  } else {
    t->proc.reset();
    t->token = 0;
  }
  // A window timer with id 0 still reports success, as 1.
  return hwnd != 0 && t->id == 0 ? 1 : t->id;
}

bool KillTimer(HWnd hwnd, uintptr_t idEvent) {
  if (tQueueGone) return false;  // its timers went with it
  Queue& q = OwnQueue();
  std::lock_guard lock(q.m);
  return std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == idEvent; }) > 0;
}

// Reaches another thread's queue through the registry and matches only thread timers (hwnd 0).
// False when that thread has no queue or no such timer.
bool KillThreadTimer(uint32_t threadId, uintptr_t idEvent) {
  const std::shared_ptr<Queue> q = QueueOf(threadId);
  if (!q) return false;
  size_t killed = 0;
  {
    std::lock_guard lock(q->m);
    killed = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == 0 && t.id == idEvent; });
  }
  q->cv.notify_all();  // a waiting owner works out its next wake-up again
  return killed > 0;
}

}  // namespace qv::platform
