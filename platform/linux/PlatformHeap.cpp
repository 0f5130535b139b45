#include "platform/PlatformHeap.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qv::platform {
namespace {

std::atomic<int> gRefusals{0};
std::atomic<void (*)(void*)> gReleaseWatch{nullptr};

bool Refused() {
  int left = gRefusals.load(std::memory_order_relaxed);
  while (left > 0)
    if (gRefusals.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  return false;
}

// Clears the block from From to its usable end.
void ZeroFrom(void* Block, std::size_t From) {
  const std::size_t usable = malloc_usable_size(Block);
  if (usable > From) std::memset(static_cast<char*>(Block) + From, 0, usable - From);
}

}  // namespace

void* HeapAllocZeroed(std::size_t Size) {
  if (Refused()) return nullptr;
  void* block = std::calloc(1, std::max<std::size_t>(Size, 1));
  if (block) ZeroFrom(block, Size);
  return block;
}

void* HeapAllocZeroedAligned(std::size_t Size, std::size_t Alignment) {
  if (Refused()) return nullptr;
  void* block = nullptr;
  if (posix_memalign(&block, std::max(Alignment, sizeof(void*)), std::max<std::size_t>(Size, 1)) != 0) return nullptr;
  ZeroFrom(block, 0);
  return block;
}

void* HeapReallocZeroed(void* Block, std::size_t Size) {
  if (!Block) return HeapAllocZeroed(Size);
  if (Refused()) return nullptr;
  // realloc keeps (or copies) the old usable bytes, whose part past the old size is zero already;
  // what lies past the old usable end, or past a smaller new size, may hold old data.
  const std::size_t oldUsable = malloc_usable_size(Block);
  void* block = std::realloc(Block, std::max<std::size_t>(Size, 1));
  if (block) ZeroFrom(block, std::min(Size, oldUsable));
  return block;
}

void HeapRelease(void* Block) {
  if (Block) {
    if (auto* watch = gReleaseWatch.load(std::memory_order_acquire)) watch(Block);
  }
  std::free(Block);
}

void WatchHeapReleases(void (*Watch)(void* Block)) { gReleaseWatch.store(Watch, std::memory_order_release); }

std::size_t HeapUsableSize(const void* Block) { return Block ? malloc_usable_size(const_cast<void*>(Block)) : 0; }

void RefuseHeapRequests(int Count) { gRefusals.store(std::max(Count, 0), std::memory_order_relaxed); }

std::size_t HeapReservedBytes() {
  // sbrk(0) reads the break the C library keeps; it makes no system call.
  static const uintptr_t base = reinterpret_cast<uintptr_t>(sbrk(0));
  const uintptr_t now = reinterpret_cast<uintptr_t>(sbrk(0));
  return now > base ? now - base : 0;
}

}  // namespace qv::platform
