/*
 * Makes identifiers in two forms: the hexadecimal text of a new random GUID, or a base-36 text
 * built from a moment's seconds since 2000, its millisecond part, a counter and one random digit.
 * The counter and the last millisecond part seen are shared by every caller under one mutex, so
 * calls in a row see successive counter values.
 */
#include "common/UnitRandomUtils.h"

#include <mutex>
#include <stdexcept>

#include "common/UnitStringUtils.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformRandom.h"

namespace qv {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// 2000-01-01 in days since 1899-12-30.
constexpr int64_t kYear2000Days = 36526;
constexpr uint32_t kCounterLimit = 1679615;  // ZZZZ in base 36

std::mutex gMutex;
int gLastMillisecond = 0;
uint32_t gCounter = 0;

std::string GuidText() {
  std::array<uint8_t, 16> guid{};
  if (!platform::NewGuid(guid)) throw std::runtime_error("no random source for a new GUID");
  return hex::Encode(std::string_view(reinterpret_cast<const char*>(guid.data()), guid.size()));
}

std::string TimeText(double moment) {
  int64_t ms = 0;
  if (moment == 0) moment = Now();
  if (!DateTimeToMilliseconds(moment, ms)) ms = 0;
  ms -= kYear2000Days * kMsPerDay;
  // Rounds down rather than toward zero, so the millisecond part stays in 0..999: ms = -1500 gives
  // seconds -2 and millisecond 500.
  const int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  const int millisecond = static_cast<int>(ms - seconds * 1000);
  uint32_t counter = 0;
  {
    std::lock_guard lock(gMutex);
    // Only the millisecond part is compared, so calls in different seconds that share a
    // millisecond part still advance the counter.
    if (millisecond == gLastMillisecond) {
      gCounter = gCounter >= kCounterLimit ? 0 : gCounter + 1;
    } else {
      gLastMillisecond = millisecond;
      gCounter = 0;
    }
    counter = gCounter;
  }
  uint32_t digit = 0;
  if (!platform::RandomBelow(36, digit)) throw std::runtime_error("no random source for an identifier");
  // Moments before 2000 count back from 2^32, as an unsigned 32-bit count of seconds does.
  return ToBase36(static_cast<uint32_t>(static_cast<uint64_t>(seconds)), 7) +
         ToBase36(static_cast<uint32_t>(millisecond), 2) + ToBase36(counter, 2) + ToBase36(digit, 1);
}

}  // namespace

std::string NewId(bool GuidForm, double Moment) { return GuidForm ? GuidText() : TimeText(Moment); }

}  // namespace qv
