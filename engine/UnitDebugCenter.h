// The debug center: watches the cost of task runs and holds the logging entry points of the engine's
// runtime objects. Measurements nest and only the outermost one is measured (nodes created, memory
// grown, time taken), each against a threshold. The texts have no reader: they go to the log sink,
// which drops them unless a test installs a recorder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitTree.h"

namespace qv {

class TTaskMeter;

// The logger of a task context (its child "Logger"), the first argument of the logger operations.
class TLogger : public TTree {
public:
  using TTree::TTree;
};

inline constexpr int32_t kCreatedObjectsLimit = 5000;
inline constexpr int64_t kAllocatedBytesLimit = 100000000;
inline constexpr int64_t kRunMsLimit = 15000;

class TDebugCenter : public TTree {
public:
  explicit TDebugCenter(TTree* AParent = nullptr);

  // Opens a measurement; the outermost one records its starting figures in the child "Stat".
  void Enter();
  // Closes a measurement; Force makes the closing one the outermost. Without a matching Enter, at
  // depth 0, nothing changes.
  void Leave(bool Force);
  void DebugLog(const std::string& Text);
  void Flush();

  int32_t Depth = 0;
  // Times the outermost measurement; a child of the debug center, not registered.
  TTaskMeter* Meter = nullptr;
};

// The one debug center, from the library's start to its end.
extern TDebugCenter* DebugCenter;

void TaskLogBegin(TLogger* Logger, const std::string& Text);
void TaskLogEnd(TLogger* Logger, const std::string& Text);
void TaskLogText(TLogger* Logger, const std::string& Text);

// A named profiling scope: the handle is always 0 and nothing is measured.
int32_t ProfileEnter(std::string_view Name);
void ProfileLeave(int32_t Handle);

// Where the texts of DebugLog (Logger nullptr) and of the logger operations go. Unset, as in the
// product, they are dropped.
using TLogSink = void (*)(const TLogger* Logger, const std::string& Text);
extern TLogSink LogSink;

// The memory figure of a measurement: a process-wide count of bytes, 32 bits. Replaceable for tests.
using TMemoryFigure = uint32_t (*)();
extern TMemoryFigure MemoryFigure;
uint32_t HeapMemoryFigure();

void InitializeUnitDebugCenter();
void FinalizeUnitDebugCenter();

}  // namespace qv
