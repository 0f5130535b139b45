// A drive root of its own for one test with the platform's clock and zone fixed (both undone after
// it): the log's dates and the upload parts' moments depend on them.
#pragma once

#include <cstdint>
#include <optional>

#include "common/UnitDateUtils.h"
#include "platform/PlatformClock.h"
#include "tests/common/TestDrive.h"

namespace qvtest {

class FixedClockDrive : public TestDrive {
protected:
  void TearDown() override {
    qv::platform::FixClock(std::nullopt);
    qv::platform::FixTimeZoneBias(std::nullopt);
    qv::ReloadTzBias();
    TestDrive::TearDown();
  }
  // Moves the clock to UtcMs (milliseconds since 1970) in the zone of Bias (UTC = local + Bias).
  static void Fix(int64_t UtcMs, int32_t Bias) {
    qv::platform::FixClock(UtcMs);
    qv::platform::FixTimeZoneBias(Bias);
    qv::ReloadTzBias();
  }
};

}  // namespace qvtest
