// The right to set the clock is out of the effective set except during the call. Only the
// platform's fixed clock is ever set here, to the moment it already holds.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/PlatformCapabilities.h"
#include "platform/PlatformClock.h"
#include "tests/support/QvTest.h"

namespace {

bool EffectiveHoldsTheRight() {
  std::istringstream status(qvtest::ReadFileBytes("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16) & (1ull << 25);
  }
  return false;
}

TEST(ClockTimeRight, HeldOnlyForTheCall) {
  const int result = qvtest::RunInChild([] {
    const int64_t now = qv::platform::UtcNowMs();
    qv::platform::FixClock(now);
    if (!qv::platform::LowerSystemTimeRight()) return 1;
    if (EffectiveHoldsTheRight()) return 2;
    const bool permitted = qv::platform::MaySetSystemClock();
    if (!qv::platform::SetSystemClockWithRight(now)) return 3;
    if (qv::platform::UtcNowMs() != now) return 4;
    if (EffectiveHoldsTheRight()) return 5;
    return permitted ? 0 : 10;
  });
  EXPECT_TRUE(result == 0 || result == 10) << result;
}

}  // namespace
