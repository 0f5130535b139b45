// The memory manager of the engine library and the service program: every block of the module's
// operator new comes from the process heap, zero-filled. Sizes are signed, of the native width;
// a negative size is refused.
#pragma once

#include <cstddef>
#include <cstdint>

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

namespace qv {

// Fixed-size slots carved from zero-filled pages of the heap, for the many small objects of one
// owner (the nodes of one document tree), and runs of bytes beside them. A released slot is kept
// for the next request; the pages go back to the heap only with the pool.
class TSlotPool {
public:
  // SlotSize is rounded up to Alignment (a power of two up to that of any object).
  explicit TSlotPool(std::size_t SlotSize, std::size_t Alignment = alignof(std::max_align_t));
  // With an owner, each page of slots lies at an address aligned to its size (a power of two) and
  // names the owner, so a slot leads to it from its own address and its page's size: the objects
  // in the slots need not hold a pointer to their pool.
  TSlotPool(std::size_t SlotSize, std::size_t Alignment, void* Owner);
  ~TSlotPool();
  TSlotPool(const TSlotPool&) = delete;
  TSlotPool& operator=(const TSlotPool&) = delete;

  // A slot, zero-filled when it is new; raises std::bad_alloc when the heap refuses a page.
  void* Get();
  // As Get, also giving the size of the slot's page as a power of two (a pool with an owner).
  void* Get(unsigned char& PageShift);
  // The owner of the pool that gave Slot with that page shift.
  static void* OwnerOf(const void* Slot, unsigned char PageShift) noexcept {
    const auto page = reinterpret_cast<std::uintptr_t>(Slot) & ~((std::uintptr_t{1} << PageShift) - 1);
    return reinterpret_cast<const TPage*>(page)->Owner;
  }
  // Takes a slot of this pool back; a pool with an owner needs its page shift too.
  void Release(void* Slot) noexcept;
  void Release(void* Slot, unsigned char PageShift) noexcept;
  // N bytes that stay with the pool until it goes, at a multiple of Alignment (a power of two up
  // to that of any object). They may hold what a run trimmed before wrote there: the taker writes
  // them before it reads them.
  char* TakeBytes(std::size_t N, std::size_t Alignment = 1) {
    // Alignment is a power of two: the pad up to its next multiple, without a division.
    const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(Bytes_)) & (Alignment - 1);
    if (N > BytesLeft_ || pad > BytesLeft_ - N) return TakeBytesOfNewPage(N);
    char* bytes = Bytes_ + pad;
    Bytes_ = bytes + N;
    BytesLeft_ -= pad + N;
    return bytes;
  }
  // Grows the run of Size bytes at Block by More bytes where it lies, when it is the last run taken
  // and its page has room; false (nothing changed) otherwise.
  bool ExtendBytes(const char* Block, std::size_t Size, std::size_t More) noexcept {
    if (!Block || Block + Size != Bytes_ || More > BytesLeft_) return false;
    Bytes_ += More;
    BytesLeft_ -= More;
    return true;
  }
  // Keeps the first Keep bytes of the run of Size bytes at Block and gives the rest back, when it
  // is the last run taken; nothing otherwise (the rest then stays with the pool unused).
  void TrimBytes(const char* Block, std::size_t Size, std::size_t Keep) noexcept {
    if (!Block || Keep >= Size || Block + Size != Bytes_) return;
    Bytes_ -= Size - Keep;
    BytesLeft_ += Size - Keep;
  }
  // Bytes of the pages held.
  std::size_t HeldBytes() const { return Held_; }

private:
  struct TFreeSlot {
    TFreeSlot* Next;
    unsigned char PageShift;  // of a pool with an owner
  };
  struct TPage {
    TPage* Next;
    void* Owner;
  };
  void AddPage();
  char* TakeBytesOfNewPage(std::size_t N);

  std::size_t SlotSize_;
  void* Owner_ = nullptr;
  unsigned char PageShift_ = 0;  // of the newest page of slots, with an owner
  std::size_t PageSlots_ = 0;
  TPage* Pages_ = nullptr;
  char* Fresh_ = nullptr;      // the next never-used slot of the newest page
  std::size_t FreshLeft_ = 0;  // never-used slots left there
  TFreeSlot* Free_ = nullptr;
  char* Bytes_ = nullptr;  // the free part of the newest page of TakeBytes
  std::size_t BytesLeft_ = 0;
  std::size_t BytePageSize_ = 0;
  std::size_t Held_ = 0;
};

}  // namespace qv
