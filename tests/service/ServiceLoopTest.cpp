/*
 * Checks the service's message loop and its error reports. A std::exception thrown by a message
 * handler, a timer or OnIdle is turned into one text of its message, its place and its context
 * (hwnd, msg, wp, lp) and passed to OnException, while other thrown values pass through.
 * EventLogErrorHandler sends these texts to the event log file, where a repeated text is written
 * once and then counted.
 */
#include "service/UnitServiceLoop.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/PlatformEventLog.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using namespace platform;
using namespace std::chrono_literals;

// The lines of the event log without the time each begins with (a line without one stays whole).
std::vector<std::string> Lines(const std::filesystem::path& file) {
  // A date, a time to milliseconds and a UTC offset, then one blank, are cut from the start of
  // each line.
  static const std::regex Time(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )");
  std::vector<std::string> lines;
  std::istringstream in(qvtest::ReadFileBytes(file));
  for (std::string line; std::getline(in, line);) lines.push_back(std::regex_replace(line, Time, ""));
  return lines;
}

class ServiceLoop : public ::testing::Test {
protected:
  void SetUp() override {
    SetEventLogFile(log.string());
    // A loop told to end leaves its wake-up message behind; each test starts with an empty queue.
    for (Msg msg; PeekMessage(msg, PM_REMOVE);) {
    }
  }
  qvtest::TempDir dir;
  std::filesystem::path log = dir.path() / "events.log";
};

TEST_F(ServiceLoop, HandlerErrorBecomesOneEventLogLineAndTheLoopGoesOn) {
  std::vector<uint32_t> dispatched;
  TServiceApplication app;
  app.OnException = EventLogErrorHandler();
  HWnd hwnd = AllocateHWnd([&](HWnd, uint32_t message, WParam, LParam) -> LParam {
    dispatched.push_back(message);
    if (message == WM_TIMER) throw std::runtime_error("X");
    if (message == WM_USER) app.Terminate();
    return 0;
  });
  ASSERT_TRUE(PostMessage(hwnd, WM_TIMER, 1, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));
  app.Run();
  EXPECT_EQ(dispatched, (std::vector<uint32_t>{WM_TIMER, WM_USER}));
  // One line with source, text, place and context, 275 being the WM_TIMER posted with wp 1; the
  // WM_USER after it was still dispatched.
  EXPECT_EQ(Lines(log), std::vector<std::string>{"test_service error: X IN PROCESSMSG (hwnd: " +
                                                 std::to_string(hwnd) + "; msg: 275; wp: 1; lp: 0)"});
  DeallocateHWnd(hwnd);
}

// All 20 ticks throw, the 20th after Terminate. The first failure is written at once and the other
// 19 are counted, and the count line appears only once app has gone out of scope.
TEST_F(ServiceLoop, FailingTimerIsWrittenOnceThenCounted) {
  int ticks = 0;
  uintptr_t id = 0;
  {
    TServiceApplication app;
    app.OnException = EventLogErrorHandler();
    id = SetTimer(0, 0, 10, [&](HWnd, uint32_t, uintptr_t, uint32_t) {
      if (++ticks == 20) app.Terminate();
      throw std::runtime_error("tick failed");
    });
    app.Run();
    KillTimer(0, id);
    auto lines = Lines(log);
    ASSERT_EQ(lines.size(), 1u);
    // Only the start is compared, since the test does not fix the tick's lp.
    EXPECT_EQ(lines[0].rfind("test_service error: tick failed IN PROCESSMSG (hwnd: 0; msg: 275; wp: " +
                                 std::to_string(id) + "; lp: ",
                             0),
              0u)
        << lines[0];
  }
  auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], lines[0] + " (occurrences since the previous entry: 19)");
}

TEST_F(ServiceLoop, IdleErrorCarriesZeroContext) {
  std::vector<std::string> errors;
  TServiceApplication app;
  app.OnException = [&](const std::string& text) { errors.push_back(text); };
  int idles = 0;
  app.OnIdle = [&](bool& done) {
    if (++idles == 1) throw std::runtime_error("Y");
    app.Terminate();
    done = false;
  };
  app.Run();
  EXPECT_EQ(errors, std::vector<std::string>{"Y IN IDLE (hwnd: 0; msg: 0; wp: 0; lp: 0)"});
}

// wp -1 and lp INT64_MIN are printed as signed decimals; the logic_error's empty text leaves the
// place first; 16 is the WM_CLOSE posted.
TEST_F(ServiceLoop, ContextIsSignedDecimal) {
  std::vector<std::string> errors;
  TServiceApplication app;
  app.OnException = [&](const std::string& text) { errors.push_back(text); };
  HWnd hwnd = AllocateHWnd([](HWnd, uint32_t, WParam, LParam) -> LParam { throw std::logic_error(""); });
  PostMessage(hwnd, WM_CLOSE, -1, INT64_MIN);
  app.GuardedHandleMessage();
  EXPECT_EQ(errors, std::vector<std::string>{" IN PROCESSMSG (hwnd: " + std::to_string(hwnd) +
                                             "; msg: 16; wp: -1; lp: -9223372036854775808)"});
  DeallocateHWnd(hwnd);
}

TEST_F(ServiceLoop, OtherThrownThingsPassThrough) {
  TServiceApplication app;
  int reported = 0;
  app.OnException = [&](const std::string&) { ++reported; };
  HWnd hwnd = AllocateHWnd([](HWnd, uint32_t, WParam, LParam) -> LParam { throw 42; });
  PostMessage(hwnd, WM_USER, 0, 0);
  EXPECT_THROW(app.GuardedHandleMessage(), int);
  EXPECT_EQ(reported, 0);
  DeallocateHWnd(hwnd);
}

// Without OnException the error is dropped, and only one message is handled: the thread message
// posted after it stays queued.
TEST_F(ServiceLoop, ErrorWithoutHandlerIsDropped) {
  TServiceApplication app;
  HWnd hwnd = AllocateHWnd([](HWnd, uint32_t, WParam, LParam) -> LParam { throw std::runtime_error("lost"); });
  PostMessage(hwnd, WM_USER, 0, 0);
  PostMessage(0, WM_USER + 1, 0, 0);
  EXPECT_NO_THROW(app.GuardedHandleMessage());
  Msg next;
  ASSERT_TRUE(PeekMessage(next, PM_NOREMOVE));
  EXPECT_EQ(next.message, WM_USER + 1);
  DeallocateHWnd(hwnd);
}

// With no message queued Run waits, and a Terminate from another thread must end that wait.
TEST_F(ServiceLoop, TerminateFromAnotherThreadWakesTheIdleWait) {
  TServiceApplication app;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    app.Terminate();
  });
  app.Run();
  stopper.join();
  EXPECT_TRUE(app.Terminated());
}

TEST_F(ServiceLoop, QuitMessageEndsTheLoop) {
  TServiceApplication app;
  PostQuitMessage(0);
  app.Run();
  EXPECT_TRUE(app.Terminated());
}

// Repeats are counted until a minute has passed: at 60000 the four A since the first (10, 20,
// 59999, 60000) become one line. A text quiet for a minute is written plain, and a new text first
// writes the previous one's count, as with B's 1 before C.
TEST(EventLogWriter, RepeatsAreCountedAndWrittenOncePerMinute) {
  qvtest::TempDir dir;
  auto log = dir.path() / "events.log";
  SetEventLogFile(log.string());
  SetEventSourceName("svc");
  struct Step {
    int64_t at;
    const char* text;
    std::vector<std::string> written;  // lines added by this step
  };
  const std::vector<Step> steps = {
      {0, "A", {"svc error: A"}},
      {10, "A", {}},
      {20, "A", {}},
      {59999, "A", {}},
      {60000, "A", {"svc error: A (occurrences since the previous entry: 4)"}},
      {60001, "B", {"svc error: B"}},
      {130000, "A", {"svc error: A"}},  // quiet for a minute: a plain entry again
      {130005, "B", {"svc error: B"}},
      {130010, "B", {}},
      {200000, "C", {"svc error: B (occurrences since the previous entry: 1)", "svc error: C"}},
      {200001, "C", {}},
      {200002, "C", {}},
  };
  int64_t now = 0;
  size_t seen = 0;
  {
    TEventLogWriter writer([&] { return now; });
    for (const Step& step : steps) {
      now = step.at;
      writer.Write(step.text);
      auto lines = Lines(log);
      std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end());
      EXPECT_EQ(added, step.written) << "at " << step.at << " " << step.text;
      seen = lines.size();
    }
  }
  auto lines = Lines(log);
  // Destroying the writer adds one line for the two repeats of C still pending.
  ASSERT_EQ(lines.size(), seen + 1);
  EXPECT_EQ(lines.back(), "svc error: C (occurrences since the previous entry: 2)");
}

// A thousand distinct texts at one instant are each written, none counted as a repeat.
TEST(EventLogWriter, ManyDifferentTextsAreAllWritten) {
  qvtest::TempDir dir;
  auto log = dir.path() / "events.log";
  SetEventLogFile(log.string());
  int64_t now = 0;
  {
    TEventLogWriter writer([&] { return now; });
    for (int i = 0; i < 1000; ++i) writer.Write("E" + std::to_string(i));
  }
  EXPECT_EQ(Lines(log).size(), 1000u);
}

// Without a desktop the call returns false and sets the point to the origin, overwriting 5, 7.
TEST(InputDesktop, NoDesktopGivesOriginAndFalse) {
  TPoint p{5, 7};
  EXPECT_FALSE(InputDesktopCursorPos(p));
  EXPECT_EQ(p.X, 0);
  EXPECT_EQ(p.Y, 0);
}

}  // namespace
}  // namespace qv
