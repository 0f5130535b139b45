#include "platform/PlatformClock.h"

#include <time.h>

#include <cerrno>

#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

namespace system {

int64_t MachineUtcMs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int32_t MachineZoneBiasAt(int64_t utcMs) {
  tzset();
  const time_t seconds = static_cast<time_t>(FloorDiv(utcMs, 1000));
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return 0;
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

bool SetMachineClock(int64_t utcMs) {
  struct timespec at {};
  at.tv_sec = static_cast<time_t>(FloorDiv(utcMs, 1000));
  at.tv_nsec = static_cast<long>((utcMs - FloorDiv(utcMs, 1000) * 1000) * 1000000);
  return clock_settime(CLOCK_REALTIME, &at) == 0;
}

}  // namespace system

void SleepMs(uint32_t milliseconds) {
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace qv::platform
