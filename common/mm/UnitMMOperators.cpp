// The module's own operator new and delete, backed by the process heap. Linked into the engine
// library and the service program only.
#include <cstddef>
#include <cstdint>
#include <new>

#include "common/UnitMM.h"

// Hidden, so that the definitions bind inside the module that links this file and never replace
// the allocator of the process's other modules. The standard header declares the operators with
// default visibility, which an attribute cannot override, so the assembler is told directly. The
// names are the Itanium manglings for a size_t of unsigned long.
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

namespace {

void* TryGet(std::size_t Size, std::size_t Alignment) {
  if (Size > static_cast<std::size_t>(PTRDIFF_MAX)) return nullptr;
  const auto size = static_cast<std::ptrdiff_t>(Size);
  return Alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? qv::HeapGetAlignedMem(size, Alignment) : qv::HeapGetMem(size);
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

void Free(void* Block) noexcept { qv::HeapFreeMem(Block); }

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
