// The task scheduler: a 10 ms timer of the thread that loaded the library fires a pulse; each pulse
// runs the tasks whose run tick has come, reschedules repeating tasks, removes one-shot tasks and
// keeps statistics counters under "Stats", which it resets once per statistics period. The
// scheduler is itself the task "Pulser", whose handler is the pulse. Nothing is locked: the
// scheduler's tree is touched only by the pulsing thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/UnitTree.h"
#include "engine/UnitDebugCenter.h"

namespace qv {

class TTask;
class TTaskContext;

// A task's handler. Sender may be freed by the handler (it then sets Context->DestroyTask).
using TTaskEvent = std::function<void(TTask* Sender, TTaskContext* Context)>;

class TTask : public TTree {
public:
  explicit TTask(TTree* AParent = nullptr);
  TTask(TTree* AParent, std::string_view AName, TTaskEvent AOnRun, int32_t AInterval, bool ARepeat, bool AStart,
        bool ACursor);

  // Scheduler->AddTask(this).
  void Schedule();
  // Runs the handler with Context (a context of its own when none is given), counting and logging
  // the run. Touches nothing of the task once the handler has returned.
  void Run(TTaskContext* Context);

  // "RunTicks": the tick count at which the task becomes due.
  uint32_t RunTicks();
  void SetRunTicks(uint32_t Ticks);

  int32_t Interval = 0;
  bool Repeating = false;
  TTaskEvent OnRun;

protected:
  void BeforeDestruction() override;
};

class TTaskContext : public TTree {
public:
  explicit TTaskContext(TTree* AParent = nullptr);

  // Set by a handler that has freed its own task.
  bool DestroyTask = false;
  TLogger* Logger = nullptr;  // the child "Logger"
};

// A stopwatch on the local wall clock (days since 1899-12-30).
class TTaskMeter : public TTree {
public:
  explicit TTaskMeter(TTree* AParent = nullptr, bool AStart = false, bool ARegister = false);

  void Start();
  bool Running();
  TDateTime Started();
  TDateTime Finished();
  // Days between Started and Finished.
  double Elapsed();
  int64_t ElapsedMs();
  bool ReachedMs(int64_t Ms);
  void Shift(double Delta);
  // The same, at a moment the caller has read from the clock: a pulse reads it as seldom as it can.
  void StartAt(double Moment);
  double ElapsedAt(double Moment);
  int64_t ElapsedMsAt(double Moment);

  bool Registered = false;

protected:
  void BeforeDestruction() override;
};

// Signed days as milliseconds, rounded: 1.5 days is 129600000.
int64_t DaysToMs(double Days);

// The pulse timer: a timer of the creating thread that fires only when that thread takes its
// messages. It is off while OnTick runs, so ticks never overlap nor recurse, and the next one comes
// at the earliest one interval after the previous one ended.
class TTaskSchedulerTimer {
public:
  static constexpr uint32_t kIntervalMs = 10;

  TTaskSchedulerTimer();
  ~TTaskSchedulerTimer();
  TTaskSchedulerTimer(const TTaskSchedulerTimer&) = delete;
  TTaskSchedulerTimer& operator=(const TTaskSchedulerTimer&) = delete;

  bool Enabled() const { return TimerId_ != 0; }
  void SetEnabled(bool Value);
  uint32_t OwnerThread() const { return OwnerThread_; }

  std::function<void()> OnTick;

private:
  void TimerTick();

  uint32_t OwnerThread_ = 0;
  uintptr_t TimerId_ = 0;
};

class TTaskScheduler : public TTask {
public:
  TTaskScheduler();

  // Runs the scheduler task itself (one pulse); an error goes to DebugLog as "Error: ...".
  void OnTick();
  void Pulse(TTask* Sender, TTaskContext* Context);

  void AddTask(TTask* Task);
  void RemoveTask(TTask* Task, bool AlreadyGone);
  void Reschedule(TTask* Task, uint32_t Base);
  void AddMeter(TTaskMeter* Meter);
  void RemoveMeter(TTaskMeter* Meter);

  void SetStat(const std::string& Name, int32_t Value);
  int32_t GetStat(const std::string& Name);
  void IncStat(const std::string& Name, int32_t Delta, bool Persistent);
  void SetStatPersistent(const std::string& Name);

  TTree* Tasks() { return Child("Tasks"); }
  TTree* Meters() { return Child("Meters"); }
  TTree* Stats() { return Child("Stats"); }
  TTree* StatTasks() { return Child("StatTasks"); }

  TTaskSchedulerTimer* PulseTimer = nullptr;
  TTaskMeter* PulseMeter = nullptr;
  TTaskMeter* StatMeter = nullptr;

protected:
  void BeforeDestruction() override;

private:
  void StartTimer();
  void StopTimer();
  // Answers the moment at which the run ended.
  double RunDueTasks(TTaskContext* Context, uint32_t Now, double Moment);
};

// The one scheduler, from the library's start to its end.
extern TTaskScheduler* Scheduler;
extern const int32_t StatPeriodMs;

// The object tree's statistics hooks, pointed at the scheduler.
void StatSetHook(const std::string& Name, int32_t Value);
void StatPersistentHook(const std::string& Name);

// The scheduler on the calling thread, which must be the one that pumps its messages.
void InitializeUnitTaskCenter();
// From any thread: the hooks are cleared, then the scheduler and its timer go.
void FinalizeUnitTaskCenter();

}  // namespace qv
