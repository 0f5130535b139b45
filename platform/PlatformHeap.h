// The process heap: the C library's heap. The operator new and delete of every module and program
// of this system allocate from it (common/mm/UnitMMOperators.cpp), so a block one of them made may be
// released by any other. Blocks carry no header of their own; instead every block keeps the bytes
// between its requested size and its usable size zero, so that growing it never uncovers old data.
#pragma once

#include <cstddef>

namespace qv::platform {

// A zero-filled block of Size bytes (a unique block for 0); nullptr when the heap refuses.
void* HeapAllocZeroed(std::size_t Size);

// As HeapAllocZeroed, aligned to Alignment (a power of two).
void* HeapAllocZeroedAligned(std::size_t Size, std::size_t Alignment);

// Resizes Block (nullptr allocates), possibly moving it; bytes past the old size read as zero.
// nullptr when the heap refuses, and Block then stays valid and unchanged.
void* HeapReallocZeroed(void* Block, std::size_t Size);

// Returns Block (nullptr is accepted) to the heap.
void HeapRelease(void* Block);

// The bytes the heap reserved for Block, at least its requested size.
std::size_t HeapUsableSize(const void* Block);

// The bytes of address space the heap's main area has reserved so far (the growth of the program
// break since the first call); cheap enough for every scheduler pulse.
std::size_t HeapReservedBytes();

// For tests: the next Count allocations and resizes are refused (0 ends a refusal left over).
void RefuseHeapRequests(int Count);

// For tests: Watch sees every block that HeapRelease is given, just before it goes back to the heap
// (nullptr ends the watch).
void WatchHeapReleases(void (*Watch)(void* Block));

}  // namespace qv::platform
