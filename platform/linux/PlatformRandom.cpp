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

}  // namespace qv::platform
