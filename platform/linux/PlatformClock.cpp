#include "platform/PlatformClock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// While TZ is unset, tzset() reads the zone file again on every call, which costs several times the
// rest of a clock reading; the scheduler reads the clock twice a pulse. So the zone is read again
// when TZ's value changes, and otherwise once a second, which still sees a new zone of the machine.
constexpr int64_t kZoneRereadMs = 1000;

struct TZoneRead {
  std::mutex Lock;
  bool Done = false;
  bool TzSet = false;
  std::string Tz;  // TZ's value when the zone was read
  int64_t AtMs = 0;
};

TZoneRead& ZoneRead() {
  static TZoneRead* read = new TZoneRead;  // never destroyed: clocks are read until the process ends
  return *read;
}

int64_t MonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ReadZoneWhenChanged() {
  TZoneRead& read = ZoneRead();
  const int64_t now = MonotonicMs();
  std::lock_guard<std::mutex> guard(read.Lock);
  // Read under the lock, so no other thread's reading of the zone comes between.
  const char* tz = std::getenv("TZ");
  const bool sameTz = read.Done && (tz ? read.TzSet && read.Tz == tz : !read.TzSet);
  if (sameTz && now - read.AtMs < kZoneRereadMs) return;
  tzset();
  read.Done = true;
  read.TzSet = tz != nullptr;
  read.Tz = tz ? tz : "";
  read.AtMs = now;
}

}  // namespace

namespace system {

int64_t MachineUtcMs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int32_t MachineZoneBiasAt(int64_t utcMs) {
  ReadZoneWhenChanged();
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
