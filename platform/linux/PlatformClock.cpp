#include "platform/PlatformClock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace qv::platform {
namespace {

std::atomic<bool> gClockFixed{false};
std::atomic<int64_t> gFixedUtcMs{0};
std::atomic<bool> gBiasFixed{false};
std::atomic<int32_t> gFixedBias{0};

std::optional<int64_t> EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

std::optional<int64_t> FixedUtcMs() {
  if (gClockFixed.load()) return gFixedUtcMs.load();
  return EnvNumber("QV_FIXED_TIME");
}

std::optional<int32_t> FixedBias() {
  if (gBiasFixed.load()) return gFixedBias.load();
  const std::optional<int64_t> env = EnvNumber("QV_FIXED_TZ_BIAS");
  if (!env || *env <= -1440 || *env >= 1440) return std::nullopt;
  return static_cast<int32_t>(*env);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The bias of the machine's zone at a UTC moment.
int32_t ZoneBiasAt(int64_t utcMs) {
  tzset();
  const time_t seconds = static_cast<time_t>(FloorDiv(utcMs, 1000));
  struct tm local {};
  if (!localtime_r(&seconds, &local)) return 0;
  return static_cast<int32_t>(-local.tm_gmtoff / 60);
}

}  // namespace

int64_t UtcNowMs() {
  if (const std::optional<int64_t> fixed = FixedUtcMs()) return *fixed;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t LocalNowMs() {
  const int64_t utc = UtcNowMs();
  const std::optional<int32_t> fixed = FixedBias();
  return utc - int64_t{fixed ? *fixed : ZoneBiasAt(utc)} * 60000;
}

int32_t TimeZoneBias() {
  if (const std::optional<int32_t> fixed = FixedBias()) return *fixed;
  return ZoneBiasAt(UtcNowMs());
}

bool SetSystemClock(int64_t utcMs) {
  if (FixedUtcMs()) {
    FixClock(utcMs);
    return true;
  }
  struct timespec at {};
  at.tv_sec = static_cast<time_t>(FloorDiv(utcMs, 1000));
  at.tv_nsec = static_cast<long>((utcMs - FloorDiv(utcMs, 1000) * 1000) * 1000000);
  return clock_settime(CLOCK_REALTIME, &at) == 0;
}

void SleepMs(uint32_t milliseconds) {
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(milliseconds / 1000);
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void FixClock(std::optional<int64_t> utcMs) {
  gFixedUtcMs.store(utcMs.value_or(0));
  gClockFixed.store(utcMs.has_value());
}

void FixTimeZoneBias(std::optional<int32_t> minutes) {
  if (minutes && (*minutes <= -1440 || *minutes >= 1440)) return;
  gFixedBias.store(minutes.value_or(0));
  gBiasFixed.store(minutes.has_value());
}

}  // namespace qv::platform
