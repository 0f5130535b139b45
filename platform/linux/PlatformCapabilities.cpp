/*
 * Switches the CAP_SYS_TIME capability in the calling thread's effective set through raw capget
 * and capset calls. SetSystemClockWithRight raises it only around the clock call and lowers it
 * afterwards, so the right stays permitted but not effective between calls.
 */
#include "platform/PlatformCapabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/PlatformClock.h"

namespace qv::platform {
namespace {

// Capability sets are arrays of 32-bit words, so a capability sits in word number/32 at bit
// number%32.
constexpr unsigned kWord = CAP_SYS_TIME / 32;
constexpr uint32_t kBit = 1u << (CAP_SYS_TIME % 32);

struct Caps {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool Read(Caps& caps) { return syscall(SYS_capget, &caps.header, caps.data) == 0; }
bool Write(Caps& caps) { return syscall(SYS_capset, &caps.header, caps.data) == 0; }

// Nothing is written when the bit already matches. Raising fails for a capability missing from the
// permitted set.
bool SetEffective(bool on) {
  Caps caps;
  if (!Read(caps)) return false;
  const bool effective = caps.data[kWord].effective & kBit;
  if (effective == on) return true;
  if (on && !(caps.data[kWord].permitted & kBit)) return false;
  if (on) {
    caps.data[kWord].effective |= kBit;
  } else {
    caps.data[kWord].effective &= ~kBit;
  }
  return Write(caps);
}

}  // namespace

bool LowerSystemTimeRight() { return SetEffective(false); }

bool MaySetSystemClock() {
  Caps caps;
  return Read(caps) && (caps.data[kWord].permitted & kBit);
}

bool SetSystemClockWithRight(int64_t utcMs) {
  const bool raised = SetEffective(true);
  const bool set = SetSystemClock(utcMs);  // a fixed clock needs no right
  // raised is also true when the bit was already effective, so the right ends lowered either way.
  if (raised) SetEffective(false);
  return set;
}

}  // namespace qv::platform
