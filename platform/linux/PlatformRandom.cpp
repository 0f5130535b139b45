#include "platform/PlatformRandom.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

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
// it at once, and a pool is used only in the process that filled it: a child made by copying this
// process would otherwise draw what its parent draws next.
constexpr size_t kPoolSize = 512;

// The process's own number. It lives in a page that the kernel clears in every process made by
// copying this one (fork, _Fork, a bare clone), whether or not the C library knows of the child, so
// a child reads 0 and takes a number of its own. Where the kernel cannot clear a page on copy, the
// process id serves, read at each draw.
struct TProcessMark {
  std::atomic<uint64_t> Number;
};

TProcessMark* MapProcessMark() {
  void* page = mmap(nullptr, sizeof(TProcessMark), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
  if (madvise(page, sizeof(TProcessMark), MADV_WIPEONFORK) != 0) {
    munmap(page, sizeof(TProcessMark));
    return nullptr;
  }
  return new (page) TProcessMark{};
}

// Numbers taken so far; a copy of the process continues the count, so its number is new.
std::atomic<uint64_t> gNumbersTaken{0};

// Never 0. Numbers are odd and process ids doubled, so the two never meet.
uint64_t ThisProcess() {
  static TProcessMark* const mark = MapProcessMark();
  if (!mark) return static_cast<uint64_t>(getpid()) << 1;
  uint64_t number = mark->Number.load(std::memory_order_acquire);
  if (number != 0) return number;
  const uint64_t fresh = (gNumbersTaken.fetch_add(1, std::memory_order_relaxed) << 1) | 1;
  // Threads of a new process may race here; all take the first number stored.
  return mark->Number.compare_exchange_strong(number, fresh, std::memory_order_acq_rel) ? fresh : number;
}

struct TRandomPool {
  uint8_t bytes[kPoolSize];
  size_t next = kPoolSize;  // bytes before next are used (and cleared)
  uint64_t process = 0;     // the process that filled it; never 0 once filled
};

thread_local TRandomPool Pool;

}  // namespace

bool RandomBytes(void* out, size_t size) {
  uint8_t* at = static_cast<uint8_t*>(out);
  if (size > kPoolSize / 4) return KernelRandomBytes(at, size);
  TRandomPool& pool = Pool;
  const uint64_t process = ThisProcess();
  if (pool.process != process || kPoolSize - pool.next < size) {
    // What a copied process finds of its parent's pool is forgotten, never used.
    std::memset(pool.bytes, 0, sizeof pool.bytes);
    pool.next = kPoolSize;
    if (!KernelRandomBytes(pool.bytes, kPoolSize)) return false;
    pool.next = 0;
    pool.process = process;
  }
  std::memcpy(at, pool.bytes + pool.next, size);
  std::memset(pool.bytes + pool.next, 0, size);
  pool.next += size;
  return true;
}

}  // namespace qv::platform
