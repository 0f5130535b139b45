// The memory manager of the engine library and the service program: every block of the module's
// operator new comes from the process heap, zero-filled. Sizes are signed, of the native width;
// a negative size is refused.
#pragma once

#include <cstddef>

namespace qv {

// A zero-filled block of Size bytes (a unique block for 0); nil when the heap refuses.
void* HeapGetMem(std::ptrdiff_t Size);

// As HeapGetMem, aligned to Alignment (a power of two).
void* HeapGetAlignedMem(std::ptrdiff_t Size, std::size_t Alignment);

// Returns Block (nil is accepted) to the heap: 0. The C library's heap takes back every block it
// made and cannot tell a foreign pointer, so it never answers 1 (refused).
int HeapFreeMem(void* Block);

// Resizes Block (nil allocates), possibly moving it; bytes added by growing are zero. Nil when the
// heap refuses, and Block then stays valid and unchanged.
void* HeapReallocMem(void* Block, std::ptrdiff_t Size);

}  // namespace qv
