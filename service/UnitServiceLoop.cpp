/*
 * Drives the service's main-thread message loop and throttles the error texts it reports. Run
 * loops GuardedHandleMessage until FTerminate is set. Each step dispatches one message or idles,
 * and an exception from either becomes a text with the message's context, handed to OnException.
 * EventLogErrorHandler binds OnException to a shared TEventLogWriter. That writer logs a text when
 * first seen, counts repeats within kRepeatPeriodMs, and writes the count when the period is over
 * or the writer is destroyed.
 */
#include "service/UnitServiceLoop.h"

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include "platform/PlatformEventLog.h"

namespace qv {
namespace {

// Repeating texts are remembered up to this many at a time.
constexpr size_t kMaxRememberedTexts = 256;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Without a message (when the error arose in Idle), Msg is still zero-initialised, so the context
// shows zeros.
std::string MessageContext(const platform::Msg& Msg) {
  return " (hwnd: " + std::to_string(Msg.hwnd) + "; msg: " + std::to_string(static_cast<int64_t>(Msg.message)) +
         "; wp: " + std::to_string(Msg.wParam) + "; lp: " + std::to_string(Msg.lParam) + ")";
}

}  // namespace

bool TServiceApplication::ProcessMessage(platform::Msg& Msg) {
  if (!platform::PeekMessage(Msg, platform::PM_REMOVE)) return false;
  // WM_QUIT is not dispatched; it only stops the loop, as Terminate's post relies on.
  if (Msg.message == platform::WM_QUIT)
    FTerminate = true;
  else
    platform::DispatchMessage(Msg);
  return true;
}

void TServiceApplication::Idle() {
  bool Done = true;
  // OnIdle may clear Done to skip blocking, so the loop polls instead of waiting.
  if (OnIdle) OnIdle(Done);
  if (Done) platform::WaitMessage();
}

// The idle step runs only when no message was taken and no error occurred, so a stream of messages
// never blocks.
void TServiceApplication::GuardedHandleMessage() {
  platform::Msg Msg{};
  std::optional<std::string> Error;
  bool Processed = false;
  try {
    Processed = ProcessMessage(Msg);
  } catch (const std::exception& E) {
    Error = std::string(E.what()) + " IN PROCESSMSG";
  }
  if (!Processed && !Error) {
    try {
      Idle();
    } catch (const std::exception& E) {
      Error = std::string(E.what()) + " IN IDLE";
    }
  }
  if (Error) {
    *Error += MessageContext(Msg);
    if (OnException) OnException(*Error);
  }
}

void TServiceApplication::Run() {
  platform::Msg Probe;
  // Until FLoopThread is set, Terminate only sets the flag; the loop sees it on its next pass.
  platform::PeekMessage(Probe, platform::PM_NOREMOVE);  // the queue exists before Terminate can post
  FLoopThread = platform::CurrentThreadId();
  while (!FTerminate) GuardedHandleMessage();
}

void TServiceApplication::Terminate() {
  FTerminate = true;
  // Wakes a loop that waits in its idle step.
  if (uint32_t Thread = FLoopThread) platform::PostThreadMessage(Thread, platform::WM_QUIT, 0, 0);
}

// An empty clock falls back to the steady clock in milliseconds.
TEventLogWriter::TEventLogWriter(TClock Clock) : FClock(Clock ? std::move(Clock) : TClock(SteadyMs)) {}

// Repeats still held back when the writer is destroyed are written, with the destruction time as
// their last write.
TEventLogWriter::~TEventLogWriter() {
  std::lock_guard Lock(FLock);
  int64_t Now = FClock();
  for (auto& [Text, Seen] : FSeen)
    if (Seen.HeldBack > 0) WriteHeldBack(Text, Seen, Now);
}

void TEventLogWriter::WriteHeldBack(const std::string& Text, TSeen& Seen, int64_t Now) {
  platform::ReportEvent(platform::EventType::Error,
                        Text + " (occurrences since the previous entry: " + std::to_string(Seen.HeldBack) + ")");
  Seen.HeldBack = 0;
  Seen.LastWritten = Now;
}

// Writes the counts whose period is over and forgets texts that have been quiet for a period.
void TEventLogWriter::ExpireLocked(int64_t Now) {
  for (auto It = FSeen.begin(); It != FSeen.end();) {
    // A text written within the last period is kept unchanged, and so is its held-back count.
    if (Now - It->second.LastWritten < kRepeatPeriodMs) {
      ++It;
      continue;
    }
    if (It->second.HeldBack > 0) {
      WriteHeldBack(It->first, It->second, Now);
      ++It;
    } else {
      // A text with nothing held back that has been quiet for a period is forgotten, so its next
      // occurrence is logged as new.
      It = FSeen.erase(It);
    }
  }
}

void TEventLogWriter::Write(const std::string& Text) {
  try {
    std::lock_guard Lock(FLock);
    int64_t Now = FClock();
    auto It = FSeen.find(Text);
    if (It != FSeen.end()) {
      TSeen& Seen = It->second;
      // If T is written at time 0, copies at 10 and 20 only raise HeldBack to 2. One more after
      // kRepeatPeriodMs makes 3 and writes a single entry with that count.
      if (Now - Seen.LastWritten < kRepeatPeriodMs) {
        ++Seen.HeldBack;
      } else if (Seen.HeldBack == 0) {
        platform::ReportEvent(platform::EventType::Error, Text);
        Seen.LastWritten = Now;
      } else {
        ++Seen.HeldBack;
        WriteHeldBack(Text, Seen, Now);
      }
      ExpireLocked(Now);
      return;
    }
    ExpireLocked(Now);
    // At 256 remembered texts, the one least recently written is dropped, after its held-back
    // count is written.
    if (FSeen.size() >= kMaxRememberedTexts) {
      auto Oldest = FSeen.begin();
      for (auto J = FSeen.begin(); J != FSeen.end(); ++J)
        if (J->second.LastWritten < Oldest->second.LastWritten) Oldest = J;
      if (Oldest->second.HeldBack > 0) WriteHeldBack(Oldest->first, Oldest->second, Now);
      FSeen.erase(Oldest);
    }
    platform::ReportEvent(platform::EventType::Error, Text);
    FSeen.emplace(Text, TSeen{Now, 0});
  } catch (...) {
    // Out of memory: the entry is lost, the loop goes on.
  }
}

// Every copy of the returned handler shares one writer, which lives as long as the last copy.
TServiceApplication::TExceptionEvent EventLogErrorHandler() {
  auto Writer = std::make_shared<TEventLogWriter>();
  return [Writer](const std::string& Message) { Writer->Write(Message); };
}

// Always reports no position, with P reset to a default point.
bool InputDesktopCursorPos(TPoint& P) {
  P = TPoint{};
  return false;
}

}  // namespace qv
