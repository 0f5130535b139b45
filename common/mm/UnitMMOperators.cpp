// Operator new and delete over the process heap: zero-filled blocks of the C library's heap, as the
// memory manager (common/UnitMM.h) gives them.
//
// Linked into a module (the engine library, the platform library, a library of the engine's) they are
// the module's own: hidden, so that they bind inside the module and never replace the allocator of
// the process's other modules. Every module of this system allocates from the same heap this way,
// so a block one of them makes may be freed by any other, whatever allocator the host program has.
//
// Built with QV_MM_PROGRAM, for a program (the service), they are the process's global allocation
// functions: the C++ library's own code then allocates from the same heap as the program and the
// modules, and no allocator preloaded into the program replaces them. With QV_MM_RUNTIME_HEAP as
// well (the clock, which keeps the C run-time's allocator) the blocks come from malloc, not cleared.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/PlatformHeap.h"

#ifdef QV_MM_RUNTIME_HEAP
#include <cstdlib>
#endif

#ifndef QV_MM_PROGRAM
// The standard header declares the operators with default visibility, which an attribute cannot
// override, so the assembler is told directly. The names are the Itanium manglings for a size_t of
// unsigned long.
static_assert(sizeof(std::size_t) == sizeof(unsigned long) && alignof(std::size_t) == alignof(unsigned long));
asm(".hidden _Znwm\n"
    ".hidden _Znam\n"
    ".hidden _ZnwmRKSt9nothrow_t\n"
    ".hidden _ZnamRKSt9nothrow_t\n"
    ".hidden _ZnwmSt11align_val_t\n"
    ".hidden _ZnamSt11align_val_t\n"
    ".hidden _ZnwmSt11align_val_tRKSt9nothrow_t\n"
    ".hidden _ZnamSt11align_val_tRKSt9nothrow_t\n"
    ".hidden _ZdlPv\n"
    ".hidden _ZdaPv\n"
    ".hidden _ZdlPvm\n"
    ".hidden _ZdaPvm\n"
    ".hidden _ZdlPvRKSt9nothrow_t\n"
    ".hidden _ZdaPvRKSt9nothrow_t\n"
    ".hidden _ZdlPvSt11align_val_t\n"
    ".hidden _ZdaPvSt11align_val_t\n"
    ".hidden _ZdlPvmSt11align_val_t\n"
    ".hidden _ZdaPvmSt11align_val_t\n"
    ".hidden _ZdlPvSt11align_val_tRKSt9nothrow_t\n"
    ".hidden _ZdaPvSt11align_val_tRKSt9nothrow_t\n");
#endif

namespace {

void* TryGet(std::size_t Size, std::size_t Alignment) {
  if (Size > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
#ifdef QV_MM_RUNTIME_HEAP
  if (Alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return std::malloc(Size ? Size : 1);
  void* block = nullptr;
  return posix_memalign(&block, Alignment, Size ? Size : 1) == 0 ? block : nullptr;
#else
  return Alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? qv::platform::HeapAllocZeroedAligned(Size, Alignment)
                                                      : qv::platform::HeapAllocZeroed(Size);
#endif
}

// As the standard allocation functions: a refusal runs the new handler and tries again, and
// without a handler raises std::bad_alloc.
void* Get(std::size_t Size, std::size_t Alignment) {
  for (;;) {
    if (void* block = TryGet(Size, Alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* GetOrNil(std::size_t Size, std::size_t Alignment) noexcept {
  try {
    return Get(Size, Alignment);
  } catch (...) {
    return nullptr;
  }
}

// A malloc block too goes back through the heap's release, which is the C library's free.
void Free(void* Block) noexcept { qv::platform::HeapRelease(Block); }

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t Size) { return Get(Size, kPlain); }
void* operator new[](std::size_t Size) { return Get(Size, kPlain); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return GetOrNil(Size, kPlain); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return GetOrNil(Size, kPlain); }
void* operator new(std::size_t Size, std::align_val_t Alignment) {
  return Get(Size, static_cast<std::size_t>(Alignment));
}
void* operator new[](std::size_t Size, std::align_val_t Alignment) {
  return Get(Size, static_cast<std::size_t>(Alignment));
}
void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
  return GetOrNil(Size, static_cast<std::size_t>(Alignment));
}
void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept {
  return GetOrNil(Size, static_cast<std::size_t>(Alignment));
}

void operator delete(void* Block) noexcept { Free(Block); }
void operator delete[](void* Block) noexcept { Free(Block); }
void operator delete(void* Block, std::size_t) noexcept { Free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { Free(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { Free(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { Free(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { Free(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { Free(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { Free(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { Free(Block); }
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Free(Block); }
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Free(Block); }
