// The clock as the system's users see it: the machine's, or the one tests fix.
#include "platform/PlatformClock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

std::atomic<bool> gClockFixed{false};
std::atomic<int64_t> gFixedUtcMs{0};
std::atomic<bool> gBiasFixed{false};
std::atomic<int32_t> gFixedBias{0};

#if QV_TEST_SEAMS
// Only a build for tests reads these: in the product no caller's environment moves "now", which
// time limits and the clock program's result rest on.
std::optional<int64_t> EnvNumber(const char* name) {
  const std::optional<std::string> text = system::Environment(name);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}
#else
std::optional<int64_t> EnvNumber(const char*) { return std::nullopt; }
#endif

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

}  // namespace

int64_t UtcNowMs() {
  if (const std::optional<int64_t> fixed = FixedUtcMs()) return *fixed;
  return system::MachineUtcMs();
}

int64_t LocalNowMs() {
  const int64_t utc = UtcNowMs();
  const std::optional<int32_t> fixed = FixedBias();
  return utc - int64_t{fixed ? *fixed : system::MachineZoneBiasAt(utc)} * 60000;
}

int32_t TimeZoneBias() {
  if (const std::optional<int32_t> fixed = FixedBias()) return *fixed;
  return system::MachineZoneBiasAt(UtcNowMs());
}

bool SetSystemClock(int64_t utcMs) {
  if (FixedUtcMs()) {
    FixClock(utcMs);
    return true;
  }
  return system::SetMachineClock(utcMs);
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
