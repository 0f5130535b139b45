/*
 * Runs named tasks off a repeating timer: TTaskSchedulerTimer calls the one global TTaskScheduler,
 * itself a TTask whose handler is Pulse. Each pulse takes wall-clock jumps out of the running
 * meters, runs every due task in Tasks() through TTask::Run, then removes or reschedules it, and
 * once per StatPeriodMs runs the stat tasks and zeroes the counters not marked persistent.
 * TTaskMeter keeps its start and finish moments in properties and measures in days.
 * InitializeUnitTaskCenter must come first: without Scheduler, scheduling, meter registration and
 * the stat hooks do nothing.
 */
#include "engine/UnitTaskCenter.h"

#include <cmath>
#include <exception>

#include "common/UnitDateUtils.h"
#include "engine/UnitCursorsUtils.h"
#include "platform/PlatformMessages.h"

namespace qv {

// constinit makes it null from program start, so code run during static initialisation sees no
// scheduler.
constinit TTaskScheduler* Scheduler = nullptr;
const int32_t StatPeriodMs = 1000;

namespace {

// A wall-clock step between two pulses of this size or more (or backwards) is taken out of every
// running meter.
constexpr int64_t kClockJumpMs = 60000;

// Ends the busy cursor however the run ends.
class TBusyCursor {
public:
  explicit TBusyCursor(bool On) : On_(On) {
    if (On_) BeginWait();
  }
  ~TBusyCursor() {
    if (On_) EndWait();
  }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

private:
  bool On_;
};

// The position of Node among List's children, compared by address only (Node may be gone).
int PositionOf(const TTree* List, const TTree* Node, int Hint) {
  // The hint is tried first, so a task still at its old index costs no scan; entries are compared
  // as pointers and never dereferenced.
  const auto& items = List->Children().Items();
  if (Hint >= 0 && static_cast<size_t>(Hint) < items.size() && items[static_cast<size_t>(Hint)].second == Node)
    return Hint;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].second == Node) return static_cast<int>(i);
  return -1;
}

std::string TaskText(const std::string& Name, const char* What) { return "Task " + Name + " " + What; }

std::string TaskError(const std::string& Name, const char* What, const std::exception& E) {
  return "Task " + Name + " " + What + E.what() + ".";
}

}  // namespace

int64_t DaysToMs(double Days) {
  // The magnitude is rounded and the sign put back, so rounding is symmetric: 1.5 s, that is
  // 1.5/86400 days, gives 1500, and half a millisecond either way rounds away from zero to 1 or
  // -1.
  const double ms = std::llround(std::fabs(Days) * 86400000.0);
  return static_cast<int64_t>(Days < 0 ? -ms : ms);
}

// ---- TTask ----

TTask::TTask(TTree* AParent) : TTree(AParent) {}

TTask::TTask(TTree* AParent, std::string_view AName, TTaskEvent AOnRun, int32_t AInterval, bool ARepeat, bool AStart,
             bool ACursor)
    : TTree(AParent) {
  if (DebugCenter && !AName.empty()) DebugCenter->DebugLog("TaskCreate: " + std::string(AName));
  SetName(AName);
  OnRun = std::move(AOnRun);
  Prop("Cursor")->SetAsBoolean(ACursor);
  Interval = AInterval;
  Repeating = ARepeat;
  // Interval and Repeating are set above because Schedule computes the run tick at once; without
  // Scheduler the task is created but never listed.
  if (AStart) Schedule();
}

void TTask::BeforeDestruction() {
  if (DebugCenter && !Name().empty()) DebugCenter->DebugLog("TaskDestroy: " + Name());
}

void TTask::Schedule() {
  if (Scheduler) Scheduler->AddTask(this);
}

uint32_t TTask::RunTicks() { return static_cast<uint32_t>(Prop("RunTicks")->AsInteger()); }

void TTask::SetRunTicks(uint32_t Ticks) { Prop("RunTicks")->SetAsInteger(static_cast<int32_t>(Ticks)); }

void TTask::Run(TTaskContext* Context) {
  TTreeHolder<TTaskContext> own;
  if (!Context) {
    // A missing context is replaced by one owned here and freed on return, with its own logger.
    own.reset(new TTaskContext(nullptr));
    Context = own.get();
  }
  TLogger* logger = Context->Logger;
  // The handler may free this task: what the run needs afterwards is taken now.
  const std::string name = Name();
  if (!name.empty() && Scheduler) Scheduler->IncStat("run." + name, 1, false);
  TaskLogBegin(logger, "Begin " + name + " (" + std::to_string(Serial()) + ")");
  const int32_t before = LiveObjects();
  if (OnRun) {
    // Copied so that the call does not run from a member the handler may free or reset.
    const TTaskEvent handler = OnRun;
    try {
      handler(this, Context);
    } catch (const std::exception& E) {
      // Standard exceptions end here as a log line, so the run still writes its end line.
      TaskLogText(logger, std::string("Error in task execution: ") + E.what());
    } catch (...) {
      // Passes on, but the measurement it opened is closed first, or every later one would nest.
      TaskLogEnd(logger, "End");
      throw;
    }
  } else {
    TaskLogText(logger, "Error: no task handler.");
  }
  const int32_t delta = LiveObjects() - before;
  std::string suffix;
  if (delta > 0) suffix = " (created " + std::to_string(delta) + " objs)";
  // Negated as 64-bit so that the smallest int32 delta does not overflow.
  if (delta < 0) suffix = " (freed " + std::to_string(-static_cast<int64_t>(delta)) + " objs)";
  TaskLogEnd(logger, "End" + suffix);
}

// ---- TTaskContext ----

TTaskContext::TTaskContext(TTree* AParent) : TTree(AParent) {
  Logger = new TLogger(this);
  Logger->SetName("Logger");
}

// ---- TTaskMeter ----

TTaskMeter::TTaskMeter(TTree* AParent, bool AStart, bool ARegister) : TTree(AParent) {
  // Registered only when asked and a scheduler exists; BeforeDestruction checks the same flag, so
  // unregistered meters never touch the list.
  Registered = ARegister && Scheduler;
  if (Registered) Scheduler->AddMeter(this);
  if (AStart) Start();
}

void TTaskMeter::BeforeDestruction() {
  // A meter that outlives the scheduler has nothing to leave.
  if (Registered && Scheduler) Scheduler->RemoveMeter(this);
}

void TTaskMeter::Start() { StartAt(Now()); }

void TTaskMeter::StartAt(double Moment) {
  Prop("Started")->SetAsDateTime(TDateTime{Moment});
  Prop("Progress")->SetAsBoolean(true);
}

bool TTaskMeter::Running() { return Prop("Progress")->AsBoolean(); }

TDateTime TTaskMeter::Started() { return Prop("Started")->AsDateTime(); }

// A running meter has finished "now", so Elapsed grows until a finish is recorded.
TDateTime TTaskMeter::Finished() { return Running() ? TDateTime{Now()} : Prop("Finished")->AsDateTime(); }

double TTaskMeter::Elapsed() {
  const double started = Started().Days;
  return Finished().Days - started;
}

int64_t TTaskMeter::ElapsedMs() { return DaysToMs(Elapsed()); }

double TTaskMeter::ElapsedAt(double Moment) {
  const double started = Started().Days;
  // Like Elapsed but with Moment in place of the clock, so one pulse measures all meters against
  // one instant.
  return (Running() ? Moment : Prop("Finished")->AsDateTime().Days) - started;
}

int64_t TTaskMeter::ElapsedMsAt(double Moment) { return DaysToMs(ElapsedAt(Moment)); }

bool TTaskMeter::ReachedMs(int64_t Ms) { return ElapsedMs() >= Ms; }

// Moving the start by Delta days takes Delta out of the elapsed time without stopping the meter.
void TTaskMeter::Shift(double Delta) { Prop("Started")->SetAsDateTime(TDateTime{Started().Days + Delta}); }

// ---- TTaskSchedulerTimer ----

TTaskSchedulerTimer::TTaskSchedulerTimer() : OwnerThread_(platform::CurrentThreadId()) { SetEnabled(true); }

TTaskSchedulerTimer::~TTaskSchedulerTimer() {
  OnTick = nullptr;
  SetEnabled(false);
}

void TTaskSchedulerTimer::SetEnabled(bool Value) {
  if (Value == Enabled()) return;
  if (Value) {
    TimerId_ = platform::SetTimer(0, 0, kIntervalMs, [this](platform::HWnd, uint32_t, uintptr_t, uint32_t) {
      TimerTick();
    });
    return;
  }
  // The library may end on another thread than the one it started on; its timer must not stay behind.
  if (platform::CurrentThreadId() == OwnerThread_)
    platform::KillTimer(0, TimerId_);
  else
    platform::KillThreadTimer(OwnerThread_, TimerId_);
  TimerId_ = 0;
}

void TTaskSchedulerTimer::TimerTick() {
  // Off during the handler, so a slow pulse is not entered again by the next tick; started again
  // afterwards, so the next tick comes kIntervalMs after this one ends.
  SetEnabled(false);
  const int32_t scope = ProfileEnter("SchedulerTimer");
  try {
    if (OnTick) OnTick();
  } catch (...) {
    // A failing pulse never stops the timer.
  }
  ProfileLeave(scope);
  // The catch above takes every exception, including non-standard ones that TTask::Run passes on,
  // so the timer is started again after a failing pulse.
  SetEnabled(true);
}

// ---- TTaskScheduler ----

TTaskScheduler::TTaskScheduler()
    : TTask(nullptr, "Pulser", [this](TTask* Sender, TTaskContext* Context) { Pulse(Sender, Context); }, 0, false,
            false, false) {
  // The Pulser task has interval 0, does not repeat and is not scheduled: the timer runs it
  // directly, never through the task list.
  Prop("LastTick")->SetAsInteger(static_cast<int32_t>(platform::GetTickCount()));
  StartTimer();
  // Not registered, so the shift loop in Pulse never reaches them; Pulse shifts both itself.
  PulseMeter = new TTaskMeter(nullptr, true, false);
  StatMeter = new TTaskMeter(nullptr, true, false);
}

void TTaskScheduler::BeforeDestruction() {
  StopTimer();
  if (PulseMeter) PulseMeter->Free();
  if (StatMeter) StatMeter->Free();
  PulseMeter = StatMeter = nullptr;
  TTask::BeforeDestruction();
}

void TTaskScheduler::StartTimer() {
  PulseTimer = new TTaskSchedulerTimer;
  PulseTimer->OnTick = [this] { OnTick(); };
}

void TTaskScheduler::StopTimer() {
  if (!PulseTimer) return;
  PulseTimer->OnTick = nullptr;
  delete PulseTimer;
  PulseTimer = nullptr;
}

void TTaskScheduler::OnTick() {
  try {
    Run(nullptr);
  } catch (const std::exception& E) {
    if (DebugCenter) DebugCenter->DebugLog(std::string("Error: ") + E.what());
  }
}

void TTaskScheduler::AddTask(TTask* Task) {
  // The run tick is set before the task is listed, so it is never listed without one; the first
  // run is Interval ms from now, and an Interval of 0 makes it due at the next pulse.
  Reschedule(Task, platform::GetTickCount());
  Tasks()->AttachChild(Task);
}

void TTaskScheduler::RemoveTask(TTask* Task, bool AlreadyGone) { Tasks()->RemoveChild(Task, AlreadyGone); }

void TTaskScheduler::Reschedule(TTask* Task, uint32_t Base) {
  // Wraps modulo 2^32 like the tick count: a base of 4294967000 plus 1000 gives 704.
  Task->SetRunTicks(Base + static_cast<uint32_t>(Task->Interval));
}

void TTaskScheduler::AddMeter(TTaskMeter* Meter) { Meters()->AttachChild(Meter); }

void TTaskScheduler::RemoveMeter(TTaskMeter* Meter) { Meters()->RemoveChild(Meter, false); }

void TTaskScheduler::SetStat(const std::string& Name, int32_t Value) { Stats()->Child(Name)->SetAsInteger(Value); }

int32_t TTaskScheduler::GetStat(const std::string& Name) { return Stats()->Child(Name)->AsInteger(); }

void TTaskScheduler::IncStat(const std::string& Name, int32_t Delta, bool Persistent) {
  TTree* counter = Stats()->Child(Name);
  // Added as unsigned so that overflow wraps instead of being undefined; a counter once made
  // persistent stays so.
  counter->SetAsInteger(static_cast<int32_t>(static_cast<uint32_t>(counter->AsInteger()) + static_cast<uint32_t>(Delta)));
  if (Persistent) counter->Persistent = true;
}

void TTaskScheduler::SetStatPersistent(const std::string& Name) { Stats()->Child(Name)->Persistent = true; }

void TTaskScheduler::Pulse(TTask*, TTaskContext* Context) {
  const uint32_t now = platform::GetTickCount();
  Prop("LastTick")->SetAsInteger(static_cast<int32_t>(now));

  const double start = qv::Now();
  // PulseMeter was started at the end of the last pulse, so this gap is the idle time between
  // pulses.
  const int64_t gap = PulseMeter->ElapsedMsAt(start);
  // A gap of 60000 ms or more, or a negative one, counts as a clock jump: after the clock is set 5
  // minutes ahead, each running meter's start moves the whole gap, about 300000 ms in days,
  // forward, and the idle time added below becomes 0.
  if (gap < 0 || gap >= kClockJumpMs) {
    const double jump = PulseMeter->ElapsedAt(start);
    TTree* meters = Meters();
    for (int i = 0; i < meters->Count(0); ++i) {
      auto* meter = dynamic_cast<TTaskMeter*>(meters->Child(i));
      if (meter && meter->Running()) meter->Shift(jump);
    }
    PulseMeter->Shift(jump);
    StatMeter->Shift(jump);
  }
  IncStat("core.timeIdle", static_cast<int32_t>(PulseMeter->ElapsedMsAt(start)), false);

  // RunDueTasks restarts PulseMeter at start, so core.timePulse counts only the running of tasks.
  double end = RunDueTasks(Context, now, start);

  // Stat tasks run, whatever their run ticks, once at least StatPeriodMs have passed since the
  // last flush; the counters not marked persistent are then zeroed, so they hold totals per
  // period.
  if (StatMeter->ElapsedMsAt(end) >= StatPeriodMs) {
    StatMeter->StartAt(end);
    TTree* statTasks = StatTasks();
    for (int i = 0; i < statTasks->Count(0); ++i)
      if (auto* task = dynamic_cast<TTask*>(statTasks->Child(i))) task->Run(Context);
    // Read again only when stat tasks ran, so their time stays out of the next idle gap.
    if (statTasks->Count(0) > 0) end = qv::Now();
    TTree* stats = Stats();
    for (int i = 0; i < stats->Count(0); ++i) {
      TTree* counter = stats->Child(i);
      if (!counter->Persistent) counter->SetAsInteger(0);
    }
  }
  PulseMeter->StartAt(end);
}

double TTaskScheduler::RunDueTasks(TTaskContext* Context, uint32_t Now, double Moment) {
  PulseMeter->StartAt(Moment);
  TLogger* logger = Context->Logger;
  TTree* tasks = Tasks();
  try {
    int i = 0;
    // Count is read on every turn because a run may add or remove tasks.
    while (i < tasks->Count(0)) {
      auto* task = dynamic_cast<TTask*>(tasks->Child(i));
      if (!task) {
        ++i;
        continue;
      }
      const std::string name = task->Name();
      // Due once the tick count has reached the run tick, across the wrap too; an overdue task runs
      // at the next pulse rather than after the next wrap.
      if (static_cast<int32_t>(Now - task->RunTicks()) < 0) {
        TaskLogText(logger, TaskText(name, "is waiting."));
        ++i;
        continue;
      }
      {
        // The wait cursor shows for tasks that ask for it and for every one-shot task.
        TBusyCursor busy(task->Prop("Cursor")->AsBoolean() || !task->Repeating);
        try {
          task->Run(Context);
          IncStat("core.RunnedTasks", 1, false);
        } catch (const std::exception& E) {
          TaskLogText(logger, TaskError(name, "got an error: ", E));
        }
      }
      const bool destroyed = Context->DestroyTask;
      // Reset so that the flag of one task is never read as the next task's.
      Context->DestroyTask = false;
      // A task freed by its handler has left the list; one still listed is alive, whatever the
      // handler said, and is never taken out without being let go.
      const int at = PositionOf(tasks, task, i);
      if (at < 0) {
        TaskLogText(logger, TaskText(name, "destroyed itself."));
        // i is kept, so the entry now at i is looked at next.
        continue;
      }
      if (destroyed || !task->Repeating) {
        // Out of the list; freed when nothing else holds it and it is AutoFree.
        try {
          RemoveTask(task, false);
          TaskLogText(logger, TaskText(name, destroyed ? "destroyed itself." : "is removed after run."));
        } catch (const std::exception& E) {
          TaskLogText(logger, TaskError(name,
                                        destroyed ? "got an error while removing after self destruction: "
                                                  : "got an error while removing after run: ",
                                        E));
        }
        // Removal moves the next task into slot at, so it is looked at next.
        i = at;
      } else {
        i = at + 1;
        try {
          Reschedule(task, Now);
          TaskLogText(logger, TaskText(name, "is rescheduled after run."));
        } catch (const std::exception& E) {
          TaskLogText(logger, TaskError(name, "got an error while rescheduling after run: ", E));
        }
      }
    }
  } catch (const std::exception& E) {
    TaskLogText(logger, std::string("SchedulerError: ") + E.what());
  }
  const double end = qv::Now();
  IncStat("core.timePulse", static_cast<int32_t>(PulseMeter->ElapsedMsAt(end)), false);
  SetStat("core.Objects", LiveObjects());
  SetStat("core.Tasks", tasks->Count(0));
  // Without any runs in the period the average is 0 instead of a division by zero.
  const int64_t runned = GetStat("core.RunnedTasks");
  SetStat("core.timeTaskAvg", runned == 0 ? 0 : static_cast<int32_t>(GetStat("core.timePulse") / runned));
  return end;
}

// ---- the unit ----

void StatSetHook(const std::string& Name, int32_t Value) {
  // Stat hooks from trees reach the scheduler's counters only while one exists.
  if (Scheduler) Scheduler->SetStat(Name, Value);
}

void StatPersistentHook(const std::string& Name) {
  if (Scheduler) Scheduler->SetStatPersistent(Name);
}

void InitializeUnitTaskCenter() {
  if (Scheduler) return;
  Scheduler = new TTaskScheduler;
  OnTreeStatSet = StatSetHook;
  OnTreeStatPersistent = StatPersistentHook;
}

void FinalizeUnitTaskCenter() {
  OnTreeStatSet = nullptr;
  OnTreeStatPersistent = nullptr;
  OnTreeStatAdd = nullptr;
  TTaskScheduler* scheduler = Scheduler;
  if (!scheduler) return;
  // Gone before its teardown: nothing freed on the way reaches a scheduler half taken down.
  Scheduler = nullptr;
  scheduler->Free();
}

}  // namespace qv
