// The scheduler and debug center of the engine's tests: made on the test's thread over a fixed wall
// clock and tick count, with the texts of the logging entry points recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/UnitDebugCenter.h"
#include "engine/UnitTaskCenter.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformMessages.h"

namespace qvtest {

// 2026-01-01 00:00:00 UTC.
inline constexpr int64_t kSchedulerEpochMs = 1767225600000;

inline std::vector<std::string>& RecordedTexts() {
  static std::vector<std::string> texts;
  return texts;
}

inline void RecordText(const qv::TLogger*, const std::string& Text) { RecordedTexts().push_back(Text); }

inline bool Recorded(const std::string& Text) {
  for (const std::string& t : RecordedTexts())
    if (t == Text) return true;
  return false;
}

class SchedulerFixture : public testing::Test {
protected:
  void SetUp() override {
    qv::platform::FixTimeZoneBias(0);
    qv::platform::FixClock(kSchedulerEpochMs);
    qv::platform::FixTickCount(1000);
    RecordedTexts().clear();
    qv::LogSink = RecordText;
    qv::InitializeUnitDebugCenter();
    qv::InitializeUnitTaskCenter();
  }
  void TearDown() override {
    qv::FinalizeUnitTaskCenter();
    qv::FinalizeUnitDebugCenter();
    qv::LogSink = nullptr;
    qv::platform::FixTickCount(std::nullopt);
    qv::platform::FixClock(std::nullopt);
    qv::platform::FixTimeZoneBias(std::nullopt);
  }

  // Moves the wall clock on by Ms and the tick count to Tick, then pulses once.
  void PulseAt(uint32_t Tick, int64_t AdvanceMs = 10) {
    clockMs_ += AdvanceMs;
    qv::platform::FixClock(clockMs_);
    qv::platform::FixTickCount(Tick);
    qv::Scheduler->OnTick();
  }
  void MoveClock(int64_t Ms) {
    clockMs_ += Ms;
    qv::platform::FixClock(clockMs_);
  }
  int32_t Stat(const std::string& Name) { return qv::Scheduler->GetStat(Name); }

  int64_t clockMs_ = kSchedulerEpochMs;
};

}  // namespace qvtest
