#include "platform/PlatformRandom.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace qv::platform {
namespace {

// The kernel device, for kernels without the getrandom call.
bool ReadUrandom(uint8_t* out, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (size > 0) {
    const ssize_t n = read(fd, out, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return false;
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
  close(fd);
  return true;
}

}  // namespace

bool RandomBytes(void* out, size_t size) {
  uint8_t* at = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSYS && ReadUrandom(at, size);
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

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
