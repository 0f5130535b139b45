// Window messages and timers: one message queue per thread, with the Windows message numbers.
// A thread gets its queue on its first message call (posting to itself, peeking, getting, setting a
// timer or allocating a window); other threads can post to it only from then on. Windows here are
// message targets only (a handle and a procedure owned by one thread), enough for timers and dispatch.
// Timers belong to the thread that set them and fire only when that thread takes its messages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qv::platform {

using HWnd = std::intptr_t;  // 0: no window (a thread message)
using WParam = std::intptr_t;
using LParam = std::intptr_t;

inline constexpr uint32_t WM_CLOSE = 16;
inline constexpr uint32_t WM_QUIT = 18;
inline constexpr uint32_t WM_TIMER = 275;
inline constexpr uint32_t WM_USER = 1024;

// Timers run at most this often, as on Windows.
inline constexpr uint32_t USER_TIMER_MINIMUM = 10;
// Posting fails once a queue holds this many messages.
inline constexpr size_t kMaxPostedMessages = 10000;

struct Msg {
  HWnd hwnd = 0;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  uint32_t time = 0;  // milliseconds of the monotonic clock, 32 bits, when posted or generated
};

using WindowProc = std::function<LParam(HWnd hwnd, uint32_t message, WParam wParam, LParam lParam)>;
using TimerProc = std::function<void(HWnd hwnd, uint32_t message, uintptr_t idEvent, uint32_t time)>;

// The kernel's identifier of the calling thread.
uint32_t CurrentThreadId();

// Milliseconds of the monotonic clock, 32 bits, wrapping after 2^32 (about 49.7 days).
uint32_t GetTickCount();
// For tests: while set, GetTickCount answers this value (near 2^32 to cross the wrap); nullopt
// returns to the clock. Timers keep to the real clock.
void FixTickCount(std::optional<uint32_t> ticks);

// A message window owned by the calling thread; never 0. Handles are not reused.
HWnd AllocateHWnd(WindowProc proc);
// Only the owning thread may free its window; its timers and waiting messages go with it.
bool DeallocateHWnd(HWnd hwnd);
bool IsWindow(HWnd hwnd);
// The owning thread of a window, 0 when there is none.
uint32_t GetWindowThreadId(HWnd hwnd);

// Posts to the window's thread; hwnd 0 posts a thread message to the calling thread. False for a
// window that does not exist or a full queue.
bool PostMessage(HWnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// False when the thread has no queue (it has not made a message call yet) or its queue is full.
bool PostThreadMessage(uint32_t threadId, uint32_t message, WParam wParam, LParam lParam);
// WM_QUIT is taken after the messages already posted, before timers.
void PostQuitMessage(int exitCode);

inline constexpr uint32_t PM_NOREMOVE = 0;
inline constexpr uint32_t PM_REMOVE = 1;

// Takes the next message: posted messages first, then a pending quit, then a due timer's WM_TIMER.
// False when there is none; never waits.
bool PeekMessage(Msg& msg, uint32_t removeFlags);
// Waits for the next message; false when it is WM_QUIT (msg holds it then).
bool GetMessage(Msg& msg);
// Waits until PeekMessage would find a message.
void WaitMessage();
// Calls the timer's procedure for a WM_TIMER of a timer set with one, else the window's procedure.
// Only windows and timers of the calling thread are served; anything else gives 0 and calls nothing.
// Whatever the procedure throws passes to the caller.
LParam DispatchMessage(const Msg& msg);

// A timer of the calling thread. With a window (which the calling thread must own), idEvent names
// the timer and an existing one is replaced; the result is non-zero on success. Without a window, a
// new identifier is returned unless idEvent names a thread timer of this thread, which is replaced.
// Without a procedure, WM_TIMER goes to the window procedure (or stays a thread message).
uintptr_t SetTimer(HWnd hwnd, uintptr_t idEvent, uint32_t elapseMs, TimerProc proc);
bool KillTimer(HWnd hwnd, uintptr_t idEvent);
// From any thread: removes the thread timer idEvent of thread threadId, as that thread's KillTimer
// would. Once it returns the timer's procedure is not called again (unless its thread is inside it
// at that moment). For a library that set a timer on its loading thread and may end on another.
bool KillThreadTimer(uint32_t threadId, uintptr_t idEvent);

}  // namespace qv::platform
