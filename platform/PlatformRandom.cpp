// Identifiers and numbers made from the system's random bytes.
#include "platform/PlatformRandom.h"

namespace qv::platform {

bool NewGuid(std::array<uint8_t, 16>& guid) {
  if (!RandomBytes(guid.data(), guid.size())) return false;
  guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);  // version 4
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // variant 10
  return true;
}

bool RandomBelow(uint32_t bound, uint32_t& value) {
  if (bound == 0) return false;
  // Draws at or above the largest multiple of bound would favour the small values.
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    uint32_t draw = 0;
    if (!RandomBytes(&draw, sizeof draw)) return false;
    if (draw < limit) {
      value = draw % bound;
      return true;
    }
  }
}

}  // namespace qv::platform
