// The debug center's measurements: nesting, the forced end, and the three thresholds.
#include <gtest/gtest.h>

#include <vector>

#include "tests/engine/SchedulerSupport.h"
#include "tests/support/QvTest.h"

namespace {

// The memory figure the center reads during these tests; SetUp resets it to 1000, and a test moves
// it between Enter and Leave to set the growth that is measured.
uint32_t gFakeMemory = 0;
uint32_t FakeMemory() { return gFakeMemory; }

class DebugCenter : public qvtest::SchedulerFixture {
protected:
  void SetUp() override {
    SchedulerFixture::SetUp();
    gFakeMemory = 1000;
    qv::MemoryFigure = FakeMemory;
    center = qv::DebugCenter;
  }
  void TearDown() override {
    // The heap figure is put back before the base teardown, so no later test reads this file's
    // counter.
    qv::MemoryFigure = qv::HeapMemoryFigure;
    SchedulerFixture::TearDown();
  }
  // Gives -1 when no scheduler exists, so a missing scheduler fails the checks for 0 or 1 rather
  // than passing them.
  int32_t Checks() { return qv::Scheduler ? qv::Scheduler->GetStat("core.CheckPerformance") : -1; }
  std::vector<std::string> Warnings() {
    std::vector<std::string> found;
    for (const std::string& t : qvtest::RecordedTexts())
      if (t.starts_with("Warning")) found.push_back(t);
    return found;
  }
  qv::TDebugCenter* center = nullptr;
};

TEST_F(DebugCenter, OnlyTheOuterPairMeasures) {
  center->Enter();
  center->Enter();
  EXPECT_EQ(center->Depth, 2);
  EXPECT_TRUE(center->HasChild("Stat"));
  center->Leave(false);
  // The inner Leave measures nothing: the count stays 0 and the Stat child lasts until the outer
  // Leave.
  EXPECT_EQ(Checks(), 0);
  EXPECT_TRUE(center->HasChild("Stat"));
  center->Leave(false);
  EXPECT_EQ(center->Depth, 0);
  EXPECT_FALSE(center->HasChild("Stat"));
  EXPECT_EQ(Checks(), 1);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(DebugCenter, LeaveWithoutEnterChangesNothing) {
  // At depth 0 a Leave does not go negative and makes no measurement.
  center->Leave(false);
  EXPECT_EQ(center->Depth, 0);
  EXPECT_EQ(Checks(), 0);
  EXPECT_FALSE(center->HasChild("Stat"));
}

TEST_F(DebugCenter, ForcedLeaveMeasuresAsTheOutermost) {
  for (int i = 0; i < 3; ++i) center->Enter();
  // From depth 3, one forced Leave goes straight to 0 and counts as a single outermost
  // measurement.
  center->Leave(true);
  EXPECT_EQ(center->Depth, 0);
  EXPECT_TRUE(qvtest::Recorded("Warning: forced indent to zero."));
  EXPECT_EQ(Checks(), 1);
  EXPECT_FALSE(center->HasChild("Stat"));
}

TEST_F(DebugCenter, WithoutTheSchedulerNothingIsCounted) {
  qv::FinalizeUnitTaskCenter();
  center->Enter();
  center->Leave(false);
  EXPECT_EQ(center->Depth, 0);
  EXPECT_FALSE(center->HasChild("Stat"));
}

struct ThresholdRow {
  const char* name;
  int nodes;         // made during the measurement and kept until it ends
  int64_t ms;        // wall-clock time the measurement takes
  int64_t memory;    // growth of the memory figure (may be negative)
  const char* warning;  // nullptr: none
};

class Thresholds : public DebugCenter, public testing::WithParamInterface<ThresholdRow> {};

TEST_P(Thresholds, WarnOnlyAboveTheLimit) {
  const ThresholdRow& row = GetParam();
  center->Enter();
  std::vector<qv::TTree*> made;
  for (int i = 0; i < row.nodes; ++i) made.push_back(new qv::TTree);
  MoveClock(row.ms);
  // The signed growth is added and then cast. For memory_given_back, 1000 - 200000000 wraps to
  // 4094968296, yet no warning is expected, so a drop is not counted as growth.
  gFakeMemory = static_cast<uint32_t>(gFakeMemory + row.memory);
  center->Leave(false);
  for (qv::TTree* node : made) node->Free();
  const std::vector<std::string> warnings = Warnings();
  if (row.warning) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], row.warning);
  } else {
    // The streamed message is evaluated only when the expectation fails, which happens only when
    // warnings has an element to read.
    EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
  EXPECT_EQ(Checks(), 1);
}

// The node and byte limits warn only strictly above 5000 and 100000000. Time warns at 15000 ms
// itself, as the 14999 and 15000 rows show.
const ThresholdRow kThresholdRows[] = {
    {"nothing", 0, 0, 0, nullptr},
    {"5000_nodes", 5000, 0, 0, nullptr},
    {"5001_nodes", 5001, 0, 0, "Warning: created 5001 objects!"},
    {"14999_ms", 0, 14999, 0, nullptr},
    {"15000_ms", 0, 15000, 0, "Warning: runned in 15000 msecs"},
    {"100000000_bytes", 0, 0, 100000000, nullptr},
    {"100000001_bytes", 0, 0, 100000001, "Warning: allocated 100000001 bytes!"},
    {"memory_given_back", 0, 0, -200000000, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Rows, Thresholds, testing::ValuesIn(kThresholdRows), qvtest::RowName{});

// The figure is a 32-bit count: growth across its wrap is still growth.
TEST_F(DebugCenter, MemoryGrowthAcrossTheWrapOfTheFigure) {
  // Growth here is 2^32 - 4294967040 = 256, plus 200000000, giving the 200000256 in the expected
  // warning.
  gFakeMemory = 0xFFFFFF00u;
  center->Enter();
  gFakeMemory = 200000000;
  center->Leave(false);
  const std::vector<std::string> warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Warning: allocated 200000256 bytes!");
}

TEST_F(DebugCenter, EveryTaskRunIsAMeasurementAndOnlyThePulseIsOutermost) {
  int runs = 0;
  auto* task = new qv::TTask(nullptr, "T", [&](qv::TTask*, qv::TTaskContext*) { ++runs; }, 0, true, false, false);
  task->AutoFree = true;
  qv::Scheduler->AddTask(task);
  PulseAt(1000);
  PulseAt(1010);
  EXPECT_EQ(runs, 2);
  // Each pulse runs the task once, and two pulses give two checks, not four, so the task's run
  // inside a pulse adds no measurement of its own.
  EXPECT_EQ(Checks(), 2);
  EXPECT_EQ(center->Depth, 0);
}

TEST(DebugCenterProduct, TextsAreDroppedAndTheProfilingScopeIsInert) {
  // With no log sink, texts are dropped, and ProfileEnter gives 0, which ProfileLeave accepts
  // back.
  EXPECT_EQ(qv::LogSink, nullptr);
  EXPECT_EQ(qv::ProfileEnter("SchedulerTimer"), 0);
  qv::ProfileLeave(0);
  qv::TaskLogText(nullptr, "nobody reads this");
}

}  // namespace
