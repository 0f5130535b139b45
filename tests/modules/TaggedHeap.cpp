// Global operator new and delete of a host program's own, as the language lets a program have
// them: each block carries a tag in front of it, and a block without the tag (one that another
// allocator made) ends the process at once, as allocators with heaps of their own do. Built into a
// caller of the engine library, and as a module to preload into a program.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr std::uint64_t kTag = 0x5461676765644865ULL;

struct THead {
  void* Base;
  std::uint64_t Tag;
};

void* Get(std::size_t Size, std::size_t Alignment) {
  if (Alignment < alignof(std::max_align_t)) Alignment = alignof(std::max_align_t);
  if (Size > SIZE_MAX / 2) return nullptr;
  char* base = static_cast<char*>(std::malloc(Size + sizeof(THead) + Alignment));
  if (!base) return nullptr;
  const std::uintptr_t at =
      (reinterpret_cast<std::uintptr_t>(base) + sizeof(THead) + Alignment - 1) & ~(std::uintptr_t{Alignment} - 1);
  THead* head = reinterpret_cast<THead*>(at) - 1;
  head->Base = base;
  head->Tag = kTag;
  return reinterpret_cast<void*>(at);
}

void* GetOrThrow(std::size_t Size, std::size_t Alignment) {
  if (void* block = Get(Size, Alignment)) return block;
  throw std::bad_alloc();
}

void Put(void* Block) noexcept {
  if (!Block) return;
  THead* head = static_cast<THead*>(Block) - 1;
  if (head->Tag != kTag) {
    std::fputs("tagged heap: operator delete was given a block that another allocator made\n", stderr);
    std::abort();
  }
  head->Tag = 0;
  std::free(head->Base);
}

constexpr std::size_t kPlain = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t Size) { return GetOrThrow(Size, kPlain); }
void* operator new[](std::size_t Size) { return GetOrThrow(Size, kPlain); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return Get(Size, kPlain); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return Get(Size, kPlain); }
void* operator new(std::size_t Size, std::align_val_t A) { return GetOrThrow(Size, static_cast<std::size_t>(A)); }
void* operator new[](std::size_t Size, std::align_val_t A) { return GetOrThrow(Size, static_cast<std::size_t>(A)); }
void* operator new(std::size_t Size, std::align_val_t A, const std::nothrow_t&) noexcept {
  return Get(Size, static_cast<std::size_t>(A));
}
void* operator new[](std::size_t Size, std::align_val_t A, const std::nothrow_t&) noexcept {
  return Get(Size, static_cast<std::size_t>(A));
}
void operator delete(void* Block) noexcept { Put(Block); }
void operator delete[](void* Block) noexcept { Put(Block); }
void operator delete(void* Block, std::size_t) noexcept { Put(Block); }
void operator delete[](void* Block, std::size_t) noexcept { Put(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { Put(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { Put(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { Put(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { Put(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { Put(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { Put(Block); }
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Put(Block); }
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Put(Block); }
