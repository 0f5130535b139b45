// The task scheduler: pulses, the due test, task kinds, handlers that free or fail, meters across
// wall-clock jumps, the busy cursor, and the pulse timer on the thread that made it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/UnitCursorsUtils.h"
#include "tests/engine/SchedulerSupport.h"
#include "tests/support/QvTest.h"

namespace {

using qv::Scheduler;
using qv::TTask;
using qv::TTaskContext;
using qvtest::Recorded;

class SchedulerPulse : public qvtest::SchedulerFixture {
protected:
  // A task counting its runs, scheduled now (its run tick is now + Interval).
  TTask* AddCounting(const char* Name, int32_t Interval, bool Repeat, int& Runs, bool Cursor = false) {
    auto* task = new TTask(nullptr, Name, [&Runs](TTask*, TTaskContext*) { ++Runs; }, Interval, Repeat, false, Cursor);
    task->AutoFree = true;  // "Tasks" is its one parent, which frees it when it lets go
    Scheduler->AddTask(task);
    return task;
  }
};

TEST_F(SchedulerPulse, PulsesWithoutTasksKeepTheCountersAndResetThemEachSecond) {
  uint32_t tick = 1000;
  for (int n = 1; n <= 99; ++n) {
    PulseAt(tick += 10);
    ASSERT_EQ(Stat("run.Pulser"), n);
    ASSERT_EQ(Stat("core.CheckPerformance"), n);
    ASSERT_EQ(Stat("core.timeIdle"), 10 * n);
  }
  EXPECT_EQ(Stat("core.Tasks"), 0);
  EXPECT_EQ(Stat("core.RunnedTasks"), 0);
  EXPECT_EQ(Stat("core.timeTaskAvg"), 0);
  EXPECT_GT(Stat("core.Objects"), 0);
  // The hundredth pulse ends the first second: every counter returns to 0, except the measurement of
  // that pulse itself, which ends after the reset.
  PulseAt(tick += 10);
  for (int i = 0; i < Scheduler->Stats()->Count(0); ++i) {
    qv::TTree* counter = Scheduler->Stats()->Child(i);
    EXPECT_EQ(counter->AsInteger(), counter->Name() == "core.CheckPerformance" ? 1 : 0) << counter->Name();
  }
  PulseAt(tick += 10);
  EXPECT_EQ(Stat("run.Pulser"), 1);
  EXPECT_EQ(Stat("core.CheckPerformance"), 2);
  EXPECT_EQ(Scheduler->Prop("LastTick")->AsInteger(), static_cast<int32_t>(tick));
}

struct DueRow {
  const char* name;
  uint32_t last, now, runTicks;
  bool due;
};

class DueTest : public qvtest::SchedulerFixture, public testing::WithParamInterface<DueRow> {};

TEST_P(DueTest, TaskRunsOnceTheTickCountHasReachedItsRunTick) {
  const DueRow& row = GetParam();
  PulseAt(row.last);
  int runs = 0;
  auto* task = new TTask(nullptr, "Due", [&runs](TTask*, TTaskContext*) { ++runs; }, 0, true, false, false);
  task->AutoFree = true;
  Scheduler->AddTask(task);
  task->SetRunTicks(row.runTicks);
  PulseAt(row.now);
  EXPECT_EQ(runs, row.due ? 1 : 0);
  EXPECT_EQ(Recorded("Task Due is waiting."), !row.due);
}

const DueRow kDueRows[] = {
    {"inside_the_window", 1000, 1010, 1005, true},
    {"at_now", 1000, 1010, 1010, true},
    {"at_last", 1000, 1010, 1000, true},
    {"just_after_now", 1000, 1010, 1011, false},
    {"far_ahead", 1000, 1010, 1010u + 0x7FFFFFFFu, false},
    {"wrap_before_the_wrap", 0xFFFFFFF0, 0x10, 0xFFFFFFF8, true},
    {"wrap_after_the_wrap", 0xFFFFFFF0, 0x10, 0x5, true},
    {"wrap_ahead", 0xFFFFFFF0, 0x10, 0x20, false},
    // Overdue (a pulse that ended early, a negative interval): it runs now, not after the next wrap.
    {"before_last", 1000, 1010, 900, true},
    {"long_overdue", 0x80000000, 0x80000010, 0x11, true},
    {"half_the_range_ahead", 0x80000000, 0x80000010, 0x10, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, DueTest, testing::ValuesIn(kDueRows), qvtest::RowName{});

TEST_F(SchedulerPulse, RepeatingTaskOfIntervalZeroRunsAtEveryPulse) {
  int runs = 0;
  AddCounting("Every", 0, true, runs);
  for (uint32_t tick = 1000; tick < 1030; tick += 10) PulseAt(tick);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(Stat("run.Every"), 3);
  EXPECT_EQ(Stat("core.RunnedTasks"), 3);
  EXPECT_EQ(Stat("core.Tasks"), 1);
  EXPECT_TRUE(Recorded("Task Every is rescheduled after run."));
}

TEST_F(SchedulerPulse, OneShotTaskRunsWhenItsTickComesAndLeavesTheList) {
  for (bool autoFree : {true, false}) {
    SCOPED_TRACE(autoFree ? "AutoFree" : "held by its maker");
    qvtest::RecordedTexts().clear();
    qv::platform::FixTickCount(1000);
    int runs = 0;
    TTask* task = AddCounting("Once", 100, false, runs);
    task->AutoFree = autoFree;
    EXPECT_EQ(task->RunTicks(), 1100u);
    PulseAt(1050);
    PulseAt(1099);
    EXPECT_EQ(runs, 0);
    PulseAt(1100);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Recorded("Task Once is removed after run."));
    EXPECT_EQ(Scheduler->Tasks()->Count(0), 0);
    EXPECT_EQ(Recorded("TaskDestroy: Once"), autoFree);
    if (!autoFree) {
      EXPECT_EQ(task->Count(2), 0);
      task->Free();
    }
    PulseAt(1200);
    EXPECT_EQ(runs, 1);
  }
}

// What a handler does to its own task or to another one: each row lists the tasks A, B and C in
// order, and A's handler acts; B and C must run in the same pulse unless A freed them.
struct HandlerRow {
  const char* name;
  enum Act { FreeSelfAndSay, FreeSelfSilently, SayWithoutFreeing, FreeNext, Throw } act;
  int bRuns, cRuns;
  int tasksLeft;
  const char* text;
};

class HandlerTest : public qvtest::SchedulerFixture, public testing::WithParamInterface<HandlerRow> {};

TEST_P(HandlerTest, TheListStaysSoundAndTheOtherTasksRun) {
  const HandlerRow& row = GetParam();
  int aRuns = 0, bRuns = 0, cRuns = 0;
  TTask* b = nullptr;
  auto* a = new TTask(
      nullptr, "A",
      [&](TTask* Sender, TTaskContext* Context) {
        ++aRuns;
        switch (row.act) {
          case HandlerRow::FreeSelfAndSay:
            Sender->Free();
            Context->DestroyTask = true;
            break;
          case HandlerRow::FreeSelfSilently: Sender->Free(); break;
          case HandlerRow::SayWithoutFreeing: Context->DestroyTask = true; break;
          case HandlerRow::FreeNext: b->Free(); break;
          case HandlerRow::Throw: throw std::runtime_error("boom");
        }
      },
      0, true, false, false);
  a->AutoFree = true;
  Scheduler->AddTask(a);
  b = new TTask(nullptr, "B", [&](TTask*, TTaskContext*) { ++bRuns; }, 0, true, false, false);
  b->AutoFree = true;
  Scheduler->AddTask(b);
  auto* c = new TTask(nullptr, "C", [&](TTask*, TTaskContext*) { ++cRuns; }, 0, true, false, false);
  c->AutoFree = true;
  Scheduler->AddTask(c);
  PulseAt(1000);
  EXPECT_EQ(aRuns, 1);
  EXPECT_EQ(bRuns, row.bRuns);
  EXPECT_EQ(cRuns, row.cRuns);
  EXPECT_EQ(Scheduler->Tasks()->Count(0), row.tasksLeft);
  EXPECT_TRUE(Recorded(row.text)) << row.text;
  EXPECT_EQ(Stat("core.RunnedTasks"), 1 + row.bRuns + row.cRuns);
  EXPECT_EQ(qv::DebugCenter->Depth, 0);
}

const HandlerRow kHandlerRows[] = {
    {"frees_itself_and_says_so", HandlerRow::FreeSelfAndSay, 1, 1, 2, "Task A destroyed itself."},
    {"frees_itself_without_saying", HandlerRow::FreeSelfSilently, 1, 1, 2, "Task A destroyed itself."},
    {"says_so_without_freeing", HandlerRow::SayWithoutFreeing, 1, 1, 2, "TaskDestroy: A"},
    {"frees_the_next_task", HandlerRow::FreeNext, 0, 1, 2, "Task A is rescheduled after run."},
    // The run catches the handler's error and returns normally, so it counts as a run.
    {"throws", HandlerRow::Throw, 1, 1, 3, "Error in task execution: boom"},
};
INSTANTIATE_TEST_SUITE_P(Rows, HandlerTest, testing::ValuesIn(kHandlerRows), qvtest::RowName{});

TEST_F(SchedulerPulse, AForeignThrowPassesTheTimerButClosesTheMeasurementAndTheCursor) {
  auto* task = new TTask(nullptr, "Odd", [](TTask*, TTaskContext*) { throw 42; }, 0, false, false, false);
  task->AutoFree = true;
  Scheduler->AddTask(task);
  EXPECT_THROW(Scheduler->OnTick(), int);
  EXPECT_EQ(qv::DebugCenter->Depth, 0);
  EXPECT_EQ(qv::AppStartCount, 0);
  EXPECT_EQ(qv::ScreenCursor, qv::crDefault);
  // The task is still listed, and due.
  EXPECT_THROW(PulseAt(1010), int);
  EXPECT_EQ(Stat("run.Odd"), 2);
}

TEST_F(SchedulerPulse, RunWithoutHandlerSaysSo) {
  auto* task = new TTask(nullptr, "Bare", nullptr, 0, false, false, false);
  task->Run(nullptr);
  EXPECT_TRUE(Recorded("Error: no task handler."));
  task->Free();
}

TEST_F(SchedulerPulse, RunReportsTheNodesItsHandlerMadeOrFreed) {
  qv::TTree* keep = nullptr;
  auto* make = new TTask(nullptr, "Make", [&](TTask*, TTaskContext*) {
    keep = new qv::TTree;
    new qv::TTree(keep);
    new qv::TTree(keep);
  }, 0, false, false, false);
  make->Run(nullptr);
  EXPECT_TRUE(Recorded("End (created 3 objs)"));
  EXPECT_TRUE(Recorded("Begin Make (" + std::to_string(make->Serial()) + ")"));
  auto* drop = new TTask(nullptr, "Drop", [&](TTask*, TTaskContext*) { keep->Free(); }, 0, false, false, false);
  drop->Run(nullptr);
  EXPECT_TRUE(Recorded("End (freed 3 objs)"));
  make->Free();
  drop->Free();
}

struct JumpRow {
  const char* name;
  int64_t jumpMs;
  bool corrected;
};

class ClockJumpTest : public qvtest::SchedulerFixture, public testing::WithParamInterface<JumpRow> {};

TEST_P(ClockJumpTest, RunningRegisteredMetersLeaveOutAJumpOfAMinuteOrBackwards) {
  const JumpRow& row = GetParam();
  auto* meter = new qv::TTaskMeter(nullptr, true, true);
  auto* idle = new qv::TTaskMeter(nullptr, true, false);  // not registered: never corrected
  PulseAt(1010);
  MoveClock(row.jumpMs);
  PulseAt(1020);
  // The correction takes out the whole gap since the previous pulse.
  EXPECT_EQ(meter->ElapsedMs(), row.corrected ? 10 : 20 + row.jumpMs);
  EXPECT_EQ(idle->ElapsedMs(), 20 + row.jumpMs);
  // The scheduler's own meters are corrected too; an uncorrected jump ends the statistics period.
  EXPECT_EQ(Stat("core.timeIdle"), row.corrected ? 10 : 0);
  EXPECT_EQ(Stat("run.Pulser"), row.corrected ? 2 : 0);
  meter->Free();
  idle->Free();
  EXPECT_EQ(Scheduler->Meters()->Count(0), 0);
}

const JumpRow kJumpRows[] = {
    {"forward_61_s", 61000, true},
    {"forward_exactly_a_minute", 59990, true},
    {"forward_59_s", 59000, false},
    {"back_1_s", -1000, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, ClockJumpTest, testing::ValuesIn(kJumpRows), qvtest::RowName{});

TEST_F(SchedulerPulse, MeterCountsWholeDaysAndTheTimeOfDay) {
  auto* meter = new qv::TTaskMeter(nullptr, true, false);
  EXPECT_TRUE(meter->Running());
  MoveClock(36 * 3600000);  // a day and a half
  EXPECT_EQ(meter->ElapsedMs(), 129600000);
  EXPECT_TRUE(meter->ReachedMs(129600000));
  EXPECT_FALSE(meter->ReachedMs(129600001));
  MoveClock(-72 * 3600000);
  EXPECT_EQ(meter->ElapsedMs(), -129600000);
  meter->Shift(-2.0);
  EXPECT_EQ(meter->ElapsedMs(), 43200000);
  meter->Free();
  EXPECT_EQ(qv::DaysToMs(1.0 / 86400000.0 * 0.5), 1);
  EXPECT_EQ(qv::DaysToMs(-0.25), -21600000);
}

TEST_F(SchedulerPulse, RegisteredMeterThatOutlivesTheSchedulerLeavesNothingBehind) {
  auto* meter = new qv::TTaskMeter(nullptr, true, true);
  EXPECT_TRUE(meter->Registered);
  qv::FinalizeUnitTaskCenter();
  EXPECT_EQ(qv::Scheduler, nullptr);
  meter->Free();  // reaches no scheduler (under ASan a freed one would show)
  auto* lone = new qv::TTaskMeter(nullptr, false, true);
  EXPECT_FALSE(lone->Registered);
  lone->Free();
}

struct CursorRow {
  const char* name;
  bool repeating, cursor;
  qv::TCursor during;
};

class CursorTest : public qvtest::SchedulerFixture, public testing::WithParamInterface<CursorRow> {};

TEST_P(CursorTest, OneShotAndCursorTasksShowTheAppStartCursorWhileTheyRun) {
  const CursorRow& row = GetParam();
  qv::ScreenCursor = 7;
  qv::TCursor seen = 0;
  auto* task = new TTask(nullptr, "Busy", [&](TTask*, TTaskContext*) { seen = qv::ScreenCursor; }, 0, row.repeating,
                         false, row.cursor);
  task->AutoFree = true;
  Scheduler->AddTask(task);
  PulseAt(1000);
  EXPECT_EQ(seen, row.during);
  EXPECT_EQ(qv::ScreenCursor, 7);
  EXPECT_EQ(qv::AppStartCount, 0);
  qv::ScreenCursor = qv::crDefault;
}

const CursorRow kCursorRows[] = {
    {"one_shot", false, false, qv::crAppStart},
    {"repeating", true, false, 7},
    {"repeating_with_cursor", true, true, qv::crAppStart},
};
INSTANTIATE_TEST_SUITE_P(Rows, CursorTest, testing::ValuesIn(kCursorRows), qvtest::RowName{});

TEST(BusyCursor, NestedWaitsKeepTheFirstSavedCursorAndAnExtraEndClampsAtZero) {
  qv::ScreenCursor = 5;
  qv::BeginWait();
  EXPECT_EQ(qv::ScreenCursor, qv::crAppStart);
  qv::ScreenCursor = 9;  // changed inside the nest: not saved again
  qv::BeginWait();
  EXPECT_EQ(qv::AppStartCount, 2);
  qv::EndWait();
  EXPECT_EQ(qv::ScreenCursor, qv::crAppStart);
  qv::EndWait();
  EXPECT_EQ(qv::ScreenCursor, 5);
  qv::EndWait();
  EXPECT_EQ(qv::AppStartCount, 0);
  EXPECT_EQ(qv::ScreenCursor, 5);
  qv::BeginWait();
  EXPECT_EQ(qv::AppStartCount, 1);
  qv::EndWait();
  qv::ScreenCursor = qv::crDefault;
}

// The real timer on the real clock.
class PulseTimer : public testing::Test {
protected:
  void SetUp() override {
    qv::InitializeUnitDebugCenter();
    qv::InitializeUnitTaskCenter();
  }
  void TearDown() override {
    qv::FinalizeUnitTaskCenter();
    qv::FinalizeUnitDebugCenter();
  }
  // True when a timer's message comes within Ms of pumping.
  static bool TimerWithin(int Ms) {
    qv::platform::Msg msg;
    for (int waited = 0; waited <= Ms; ++waited) {
      while (qv::platform::PeekMessage(msg, qv::platform::PM_REMOVE))
        if (msg.message == qv::platform::WM_TIMER) return true;
      qv::platform::SleepMs(1);
    }
    return false;
  }
  // Takes and dispatches this thread's messages for Ms milliseconds.
  static void Pump(int Ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    qv::platform::Msg msg;
    while (std::chrono::steady_clock::now() < end) {
      if (qv::platform::PeekMessage(msg, qv::platform::PM_REMOVE))
        qv::platform::DispatchMessage(msg);
      else
        qv::platform::SleepMs(1);
    }
  }
};

TEST_F(PulseTimer, PulsesComeOnlyWhileTheMakingThreadPumps) {
  int pulses = 0;
  int depth = 0, deepest = 0;
  auto* counter = new TTask(nullptr, "Count", [&](TTask*, TTaskContext*) {
    ++pulses;
    deepest = std::max(deepest, ++depth);
    if (pulses == 1) Pump(30);  // a pulse that pumps inside itself does not start another
    --depth;
  }, 0, true, false, false);
  counter->AutoFree = true;
  Scheduler->AddTask(counter);

  // Another thread's pumping serves its own queue only.
  std::atomic<int> foreignTimers{0};
  std::thread other([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    qv::platform::Msg msg;
    while (std::chrono::steady_clock::now() < end) {
      if (qv::platform::PeekMessage(msg, qv::platform::PM_REMOVE)) {
        if (msg.message == qv::platform::WM_TIMER) ++foreignTimers;
        qv::platform::DispatchMessage(msg);
      } else {
        qv::platform::SleepMs(1);
      }
    }
  });
  other.join();
  EXPECT_EQ(foreignTimers, 0);
  EXPECT_EQ(pulses, 0);

  Pump(200);
  // One pulse per 10 ms at most, the next one timed from the end of the previous; a loaded machine
  // gives fewer, but a timer due every 10 ms is served a few times in 200 ms of pumping.
  EXPECT_GE(pulses, 2);
  EXPECT_LE(pulses, 21);
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(qv::DebugCenter->Depth, 0);

  // Once the scheduler is gone its timer is too.
  qv::FinalizeUnitTaskCenter();
  EXPECT_FALSE(TimerWithin(30));
}

TEST_F(PulseTimer, AnythingAPulseThrowsIsSwallowedAndThePulsesGoOn) {
  int runs = 0;
  auto* task = new TTask(nullptr, "Odd", [&](TTask*, TTaskContext*) {
    ++runs;
    throw 42;
  }, 0, true, false, false);
  task->AutoFree = true;
  Scheduler->AddTask(task);
  for (int i = 0; i < 100 && runs < 2; ++i) Pump(10);
  EXPECT_GE(runs, 2);
}

TEST_F(PulseTimer, SchedulerEndedOnAnotherThreadLeavesNoTimerBehind) {
  const uint32_t owner = Scheduler->PulseTimer->OwnerThread();
  EXPECT_EQ(owner, qv::platform::CurrentThreadId());
  std::thread other([] { qv::FinalizeUnitTaskCenter(); });
  other.join();
  EXPECT_FALSE(TimerWithin(30));
}

}  // namespace
