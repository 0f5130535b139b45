#include "platform/PlatformClock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <optional>
#include <string>

#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

// 2024-03-05 10:08:09.010 UTC.
constexpr int64_t kMoment = 1709633289010;

class ClockTest : public ::testing::Test {
protected:
  void SetUp() override { Release(); }
  void TearDown() override { Release(); }
  static void Release() {
    FixClock(std::nullopt);
    FixTimeZoneBias(std::nullopt);
  }
};

TEST_F(ClockTest, FixedClockAndZone) {
  FixClock(kMoment);
  FixTimeZoneBias(180);
  EXPECT_EQ(UtcNowMs(), kMoment);
  EXPECT_EQ(TimeZoneBias(), 180);
  EXPECT_EQ(LocalNowMs(), kMoment - 180 * 60000);
  FixTimeZoneBias(-60);
  EXPECT_EQ(LocalNowMs(), kMoment + 60 * 60000);
}

TEST_F(ClockTest, SettingAFixedClockMovesOnlyTheFixedClock) {
  FixClock(kMoment);
  EXPECT_TRUE(SetSystemClock(kMoment + 5000));
  EXPECT_EQ(UtcNowMs(), kMoment + 5000);
}

TEST_F(ClockTest, EnvironmentFixesClockAndZoneForStartedPrograms) {
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << qvtest::kNoClockSeams;
  qvtest::ScopedEnv time("QV_FIXED_TIME", std::to_string(kMoment));
  qvtest::ScopedEnv bias("QV_FIXED_TZ_BIAS", "-60");
  EXPECT_EQ(UtcNowMs(), kMoment);
  EXPECT_EQ(TimeZoneBias(), -60);
  EXPECT_TRUE(SetSystemClock(kMoment - 1));
  EXPECT_EQ(UtcNowMs(), kMoment - 1);
  FixClock(std::nullopt);
  {
    qvtest::ScopedEnv bad("QV_FIXED_TZ_BIAS", "1440");
    qvtest::ScopedEnv tz("TZ", "UTC");
    EXPECT_EQ(TimeZoneBias(), 0);
  }
}

struct ZoneCase {
  const char* tz;
  int64_t utcMs;
  int32_t bias;
};

// Real zones of the machine's time-zone data: daylight time is part of the bias.
TEST_F(ClockTest, FollowsTheZoneOfTheEnvironment) {
  const ZoneCase cases[] = {
      {"America/Sao_Paulo", kMoment, 180},
      {"Europe/Berlin", kMoment, -60},
      {"Europe/Berlin", 1720000000000, -120},  // July: daylight time
      {"UTC", kMoment, 0},
      {"Asia/Kolkata", kMoment, -330},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.tz);
    qvtest::ScopedEnv tz("TZ", c.tz);
    FixClock(c.utcMs);
    EXPECT_EQ(TimeZoneBias(), c.bias);
    EXPECT_EQ(LocalNowMs(), c.utcMs - int64_t{c.bias} * 60000);
  }
}

// The C library's own answer for the zone that TZ names now.
int32_t LibraryBiasAt(int64_t utcMs) {
  tzset();
  const time_t seconds = static_cast<time_t>(utcMs / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

// The zone is read once and kept, but every change of TZ is seen at the next reading: set, changed,
// emptied, unset (the machine's zone) and set again.
TEST_F(ClockTest, AChangedZoneIsSeenAtTheNextReading) {
  FixClock(kMoment);
  const std::optional<std::string> steps[] = {"America/Sao_Paulo", "Asia/Kolkata", "", std::nullopt,
                                              "Europe/Berlin", std::nullopt, "<-03>3", "America/Sao_Paulo"};
  for (const std::optional<std::string>& step : steps) {
    SCOPED_TRACE(step.value_or("(unset)"));
    qvtest::ScopedEnv tz("TZ", step);
    for (int reading = 0; reading < 2; ++reading) {
      // Ours first: the library's answer reads the zone again itself.
      const int32_t bias = TimeZoneBias();
      const int64_t local = LocalNowMs();
      const int32_t expected = LibraryBiasAt(kMoment);
      EXPECT_EQ(bias, expected);
      EXPECT_EQ(local, kMoment - int64_t{expected} * 60000);
    }
  }
  {
    qvtest::ScopedEnv tz("TZ", "Asia/Kolkata");
    EXPECT_EQ(TimeZoneBias(), -330);
  }
  qvtest::ScopedEnv tz("TZ", "<-03>3");
  EXPECT_EQ(TimeZoneBias(), 180);
}

TEST_F(ClockTest, MachineClockAdvances) {
  FixClock(std::nullopt);
  const int64_t a = UtcNowMs();
  EXPECT_GT(a, 1700000000000);  // after 2023: not a fixed value
  struct timespec pause {0, 2000000};
  nanosleep(&pause, nullptr);
  EXPECT_GE(UtcNowMs(), a);
}

}  // namespace
}  // namespace qv::platform
