// The clock as the product builds it: no variable of a caller's environment fixes the clock or the
// zone, or turns setting the clock into moving a fixed one. (The test build's platform reads them,
// for the programs the tests start.)
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/PlatformBuild.h"
#include "platform/PlatformClock.h"

namespace product_clock_test {

using namespace qv::platform;

constexpr int64_t kMoment = 1709633289010;  // 2024-03-05 10:08:09.010 UTC

int64_t MachineNowMs() {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

class ProductClock : public testing::Test {
protected:
  void SetUp() override {
    setenv("QV_FIXED_TIME", std::to_string(kMoment).c_str(), 1);
    setenv("QV_FIXED_TZ_BIAS", "-60", 1);
    setenv("TZ", "UTC", 1);
  }
  void TearDown() override {
    FixClock(std::nullopt);
    FixTimeZoneBias(std::nullopt);
    unsetenv("QV_FIXED_TIME");
    unsetenv("QV_FIXED_TZ_BIAS");
    unsetenv("TZ");
  }
};

TEST_F(ProductClock, TheEnvironmentFixesNeitherTheClockNorTheZone) {
  EXPECT_NEAR(static_cast<double>(UtcNowMs()), static_cast<double>(MachineNowMs()), 60000.0);
  EXPECT_EQ(TimeZoneBias(), 0);
  EXPECT_NEAR(static_cast<double>(LocalNowMs()), static_cast<double>(MachineNowMs()), 60000.0);
  // The process's own fixed clock still works, and ends on the machine's.
  FixClock(kMoment);
  EXPECT_EQ(UtcNowMs(), kMoment);
  FixClock(std::nullopt);
  EXPECT_NEAR(static_cast<double>(UtcNowMs()), static_cast<double>(MachineNowMs()), 60000.0);
}

// True when this process may set the machine's clock (CAP_SYS_TIME is effective).
bool MaySetTheClock() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return true;
  unsigned long long effective = ~0ULL;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "CapEff: %llx", &effective) == 1) break;
  std::fclose(f);
  return (effective >> 25) & 1;
}

// Without the right to set the clock the machine refuses, whatever the environment holds; no
// fixed clock is moved in its place and reported as set.
TEST_F(ProductClock, SettingTheClockWithoutTheRightFails) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0))
      _exit(2);
    // Never the machine's clock in a test: a child that could still set it stops here.
    if (MaySetTheClock()) _exit(2);
    _exit(SetSystemClock(MachineNowMs()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "the right to set the clock could not be dropped here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the clock counted as set";
}

// The product's version line is the name and the version alone.
TEST(ProductBuild, VersionNamesNoTestSeams) {
  EXPECT_FALSE(HoldsTestSeams());
  EXPECT_EQ(ProgramVersionText("qvClock", "1.2.3"), "qvClock 1.2.3\n");
}

}  // namespace product_clock_test
