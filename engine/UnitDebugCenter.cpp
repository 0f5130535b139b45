/*
 * Measures only the outermost of nested task-log scopes. TaskLogBegin logs its text and then opens
 * a scope, and TaskLogEnd closes the scope before logging, so the two texts bracket the
 * measurement. The starting figures live in the center's child "Stat". The closing scope turns
 * them into offsets, warns through the log sink and deletes that child.
 */
#include "engine/UnitDebugCenter.h"

#include "engine/UnitTaskCenter.h"
#include "platform/PlatformHeap.h"

namespace qv {

constinit TDebugCenter* DebugCenter = nullptr;
constinit TLogSink LogSink = nullptr;
constinit TMemoryFigure MemoryFigure = HeapMemoryFigure;

// The cast keeps only the low 32 bits of the heap's reserved byte count.
uint32_t HeapMemoryFigure() { return static_cast<uint32_t>(platform::HeapReservedBytes()); }

TDebugCenter::TDebugCenter(TTree* AParent) : TTree(AParent) { Meter = new TTaskMeter(this, false, false); }

void TDebugCenter::Enter() {
  if (Depth == 0) {
    Meter->Start();
    // The nodes that hold the figures are made before the figures are read, so a measurement counts
    // only what the measured code made.
    TTree* stat = Child("Stat");
    TTree* objects = stat->Prop("Objects");
    TTree* totalMem = stat->Prop("TotalMem");
    objects->SetAsInt64(LiveObjects());
    totalMem->SetAsInt64(MemoryFigure());
  }
  ++Depth;
}

void TDebugCenter::Leave(bool Force) {
  // A forced close at depth 3 sets Depth to 1, so the outermost measurement ends in this call and
  // Depth falls to 0.
  if (Force && Depth != 1) {
    DebugLog("Warning: forced indent to zero.");
    Depth = 1;
  }
  if (Depth == 0) return;
  if (Depth == 1) {
    const int64_t liveNow = LiveObjects();
    const int64_t memNow = MemoryFigure();
    TTree* stat = Child("Stat");
    TTree* objects = stat->Prop("Objects");
    TTree* totalMem = stat->Prop("TotalMem");
    TTree* objectsOffset = stat->Prop("ObjectsOffset");
    TTree* memOffset = stat->Prop("MemOffset");
    // An offset is the figure now minus the one recorded at the outermost Enter. For example, 5200
    // live objects against 100 recorded gives 5100, which is above the 5000 limit and logs a
    // warning. A heap that shrank gives a negative offset and no warning.
    objectsOffset->SetAsInt64(liveNow - objects->AsInt64());
    if (objectsOffset->AsInt64() > kCreatedObjectsLimit)
      DebugLog("Warning: created " + std::to_string(objectsOffset->AsInt64()) + " objects!");
    memOffset->SetAsInt64(memNow - totalMem->AsInt64());
    if (memOffset->AsInt64() > kAllocatedBytesLimit)
      DebugLog("Warning: allocated " + std::to_string(memOffset->AsInt64()) + " bytes!");
    const int64_t elapsedMs = Meter->ElapsedMs();
    if (elapsedMs >= kRunMsLimit) DebugLog("Warning: runned in " + std::to_string(elapsedMs) + " msecs");
    if (Scheduler) Scheduler->IncStat("core.CheckPerformance", 1, false);
    // Deleting "Stat" lets the next outermost Enter create fresh nodes.
    DeleteChild("Stat");
  }
  --Depth;
}

void TDebugCenter::DebugLog(const std::string& Text) {
  if (LogSink) LogSink(nullptr, Text);
}

void TDebugCenter::Flush() {}

void TaskLogBegin(TLogger* Logger, const std::string& Text) {
  TaskLogText(Logger, Text);
  if (DebugCenter) DebugCenter->Enter();
}

void TaskLogEnd(TLogger* Logger, const std::string& Text) {
  if (DebugCenter) DebugCenter->Leave(false);
  TaskLogText(Logger, Text);
}

void TaskLogText(TLogger* Logger, const std::string& Text) {
  if (LogSink) LogSink(Logger, Text);
}

int32_t ProfileEnter(std::string_view) { return 0; }

void ProfileLeave(int32_t) {}

void InitializeUnitDebugCenter() {
  if (!DebugCenter) DebugCenter = new TDebugCenter(nullptr);
}

void FinalizeUnitDebugCenter() {
  // The global is cleared before Free, so code run while freeing sees no center.
  TDebugCenter* center = DebugCenter;
  if (!center) return;
  center->Flush();
  DebugCenter = nullptr;
  center->Free();
}

}  // namespace qv
