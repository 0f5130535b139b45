// The service program's application layer: the guarded message loop of its main thread, which also
// serves the engine library's scheduler timer, and the cursor query of a program without a desktop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/PlatformMessages.h"

namespace qv {

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

class TServiceApplication {
public:
  using TExceptionEvent = std::function<void(const std::string& Message)>;
  // Done starts true; a handler that leaves it false keeps the idle step from waiting.
  using TIdleEvent = std::function<void(bool& Done)>;

  // The application's error handler: receives each error caught by the loop, with its context.
  TExceptionEvent OnException;
  TIdleEvent OnIdle;

  // One step of the loop: take and dispatch at most one message, else run the idle step (which
  // waits for the next message). An error of the std::exception family raised by either is handed
  // to OnException as "<text> IN PROCESSMSG" or "<text> IN IDLE", followed by
  // " (hwnd: %d; msg: %d; wp: %d; lp: %d)" of the message taken (zeros when none), and the loop
  // goes on. Anything else thrown passes to the caller.
  void GuardedHandleMessage();

  // Steps on the calling thread until Terminate.
  void Run();
  // From any thread: the loop ends after its current step.
  void Terminate();
  bool Terminated() const { return FTerminate; }

private:
  bool ProcessMessage(platform::Msg& Msg);
  void Idle();

  std::atomic<bool> FTerminate{false};
  std::atomic<uint32_t> FLoopThread{0};
};

// Writes the application's errors to the event log as error entries. A text that repeats (a handler
// failing on every timer tick) is written once, then at most once a minute as
// "<text> (occurrences since the previous entry: <n>)"; counts still held back are written on destruction.
class TEventLogWriter {
public:
  using TClock = std::function<int64_t()>;  // monotonic milliseconds
  static constexpr int64_t kRepeatPeriodMs = 60000;

  explicit TEventLogWriter(TClock Clock = {});
  ~TEventLogWriter();
  TEventLogWriter(const TEventLogWriter&) = delete;
  TEventLogWriter& operator=(const TEventLogWriter&) = delete;

  void Write(const std::string& Text);

private:
  struct TSeen {
    int64_t LastWritten = 0;
    int64_t HeldBack = 0;
  };
  void WriteHeldBack(const std::string& Text, TSeen& Seen, int64_t Now);
  void ExpireLocked(int64_t Now);

  TClock FClock;
  std::mutex FLock;
  std::map<std::string, TSeen> FSeen;
};

// The error handler the service program installs before its loop starts.
TServiceApplication::TExceptionEvent EventLogErrorHandler();

// The position of the cursor on the desktop that receives user input. A service has no such
// desktop here, so P is (0, 0) and the result false, the answer of a session without a user.
bool InputDesktopCursorPos(TPoint& P);

}  // namespace qv
