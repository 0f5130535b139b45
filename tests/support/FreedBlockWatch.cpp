#include "tests/support/FreedBlockWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> gWatching{false};
std::atomic<int> gFreedWithSecret{0};
std::string_view gSecret;

// Not inlined into the callers, where the compiler would pair a visible new with free.
[[gnu::noinline]] void InspectAndFree(void* P) {
  if (P && gWatching.load(std::memory_order_acquire) && !gSecret.empty() &&
      memmem(P, malloc_usable_size(P), gSecret.data(), gSecret.size()))
    gFreedWithSecret.fetch_add(1);
  std::free(P);
}

}  // namespace

void* operator new(size_t N) {
  if (void* p = std::malloc(N ? N : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { InspectAndFree(P); }
void operator delete(void* P, size_t) noexcept { InspectAndFree(P); }
// Every other unaligned form too, so each block is freed by the allocator that gave it.
void* operator new(size_t N, const std::nothrow_t&) noexcept { return std::malloc(N ? N : 1); }
void* operator new[](size_t N) { return operator new(N); }
void* operator new[](size_t N, const std::nothrow_t&) noexcept { return std::malloc(N ? N : 1); }
void operator delete(void* P, const std::nothrow_t&) noexcept { InspectAndFree(P); }
void operator delete[](void* P) noexcept { InspectAndFree(P); }
void operator delete[](void* P, size_t) noexcept { InspectAndFree(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { InspectAndFree(P); }

namespace qvtest {

int FreedBlocksHolding(std::string_view Secret, const std::function<void()>& Body) {
  gSecret = Secret;
  gFreedWithSecret = 0;
  gWatching.store(true, std::memory_order_release);
  Body();
  gWatching.store(false, std::memory_order_release);
  gSecret = {};
  return gFreedWithSecret;
}

}  // namespace qvtest
