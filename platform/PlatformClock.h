// The clock and the time zone. Times are milliseconds since 1970-01-01 00:00:00: of UTC, or of the
// local calendar for local times. The time-zone bias follows Windows: UTC = local + bias, in minutes
// (UTC-3 has the bias 180).
//
// Tests fix the clock and the zone in the process. A build for tests (the CMake option
// QV_TEST_SEAMS) also reads them, for programs the tests start, from the environment:
// QV_FIXED_TIME (UTC milliseconds since 1970) and QV_FIXED_TZ_BIAS (minutes); the product never
// does. While the clock is fixed, setting the system clock moves the fixed clock, never the
// machine's.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::platform {

int64_t UtcNowMs();

// Local time now: UTC now less the bias that the zone has at this moment.
int64_t LocalNowMs();

// The zone's bias as it stands now (daylight time included).
int32_t TimeZoneBias();

// Sets the system clock to a UTC moment. False when the system refuses (the caller lacks the right).
bool SetSystemClock(int64_t utcMs);

// Waits at least this long; the fixed clock of tests does not shorten it.
void SleepMs(uint32_t milliseconds);

// nullopt returns to the machine's clock or zone (or, in a build for tests, to the environment's
// fixed values). A bias of 24 hours or more is no zone and is ignored.
void FixClock(std::optional<int64_t> utcMs);
void FixTimeZoneBias(std::optional<int32_t> minutes);

}  // namespace qv::platform
