// The right to set the system clock, held only for the call that needs it. A program that may set
// the clock (root, or a file capability cap_sys_time+p) keeps the right in its permitted set and out
// of its effective set, so nothing else it does runs with it.
#pragma once

#include <cstdint>

namespace qv::platform {

// Takes the right out of the calling thread's effective set; it stays permitted. False when the
// system refused.
bool LowerSystemTimeRight();

// True when the right is in the calling thread's permitted set (it could be raised).
bool MaySetSystemClock();

// Sets the system clock to a UTC moment (SetSystemClock) with the right raised for the call only.
// False when the right is not permitted and the clock is not fixed, or the system refused.
bool SetSystemClockWithRight(int64_t utcMs);

}  // namespace qv::platform
