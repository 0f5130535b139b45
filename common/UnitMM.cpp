#include "common/UnitMM.h"

#include "platform/PlatformHeap.h"

namespace qv {

void* HeapGetMem(std::ptrdiff_t Size) {
  return Size < 0 ? nullptr : platform::HeapAllocZeroed(static_cast<std::size_t>(Size));
}

void* HeapGetAlignedMem(std::ptrdiff_t Size, std::size_t Alignment) {
  return Size < 0 ? nullptr : platform::HeapAllocZeroedAligned(static_cast<std::size_t>(Size), Alignment);
}

int HeapFreeMem(void* Block) {
  platform::HeapRelease(Block);
  return 0;
}

void* HeapReallocMem(void* Block, std::ptrdiff_t Size) {
  return Size < 0 ? nullptr : platform::HeapReallocZeroed(Block, static_cast<std::size_t>(Size));
}

}  // namespace qv
