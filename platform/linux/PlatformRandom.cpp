#include "platform/PlatformRandom.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Fills from the kernel directly.
bool KernelRandomBytes(uint8_t* at, size_t size) {
  while (size > 0) {
    const ssize_t n = getrandom(at, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ENOSYS && ReadUrandom(at, size);
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Small requests (the draws of a number, a key, an identifier) come from a pool that one kernel
// call fills, rather than one call each. Each thread has its own; a byte handed out is cleared from
// it at once, and a child process never inherits the unused rest: it would repeat its parent's bytes.
constexpr size_t kPoolSize = 512;

struct TRandomPool {
  uint8_t bytes[kPoolSize];
  size_t next = kPoolSize;  // bytes before next are used (and cleared)

  void Clear() {
    std::memset(bytes, 0, sizeof bytes);
    next = kPoolSize;
  }
};

thread_local TRandomPool Pool;

void ForgetPoolInChild() { Pool.Clear(); }

const bool kPoolForgottenAtFork = [] { return pthread_atfork(nullptr, nullptr, ForgetPoolInChild) == 0; }();

}  // namespace

bool RandomBytes(void* out, size_t size) {
  uint8_t* at = static_cast<uint8_t*>(out);
  if (size > kPoolSize / 4 || !kPoolForgottenAtFork) return KernelRandomBytes(at, size);
  TRandomPool& pool = Pool;
  if (kPoolSize - pool.next < size) {
    if (!KernelRandomBytes(pool.bytes, kPoolSize)) return false;
    pool.next = 0;
  }
  std::memcpy(at, pool.bytes + pool.next, size);
  std::memset(pool.bytes + pool.next, 0, size);
  pool.next += size;
  return true;
}

}  // namespace qv::platform
