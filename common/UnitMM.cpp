#include "common/UnitMM.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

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

namespace qv {
namespace {

constexpr std::size_t kSlotAlignment = alignof(std::max_align_t);
constexpr std::size_t kPageHeader = kSlotAlignment;  // room for the page link, keeps slots aligned
// Pages start small, so a tree of a few nodes holds little, and double up to this.
constexpr std::size_t kFirstPageSlots = 8;
constexpr std::size_t kMaxPageBytes = std::size_t{256} << 10;
// Pages of a pool with an owner are aligned to their size. The C library carves such a block from
// a request of twice its size, which it would map on its own above its threshold (128 KiB): pages
// of 32 KiB stay in the heap, and the spare room goes back to it.
constexpr unsigned kMaxOwnedPageShift = 15;
static_assert(kPageHeader >= 2 * sizeof(void*), "the page header holds its link and owner");

}  // namespace

namespace {
std::size_t RoundUp(std::size_t N, std::size_t To) { return (N + To - 1) / To * To; }
}  // namespace

TSlotPool::TSlotPool(std::size_t SlotSize, std::size_t Alignment)
    : SlotSize_(RoundUp(std::max(SlotSize, sizeof(TFreeSlot)), std::max(Alignment, alignof(TFreeSlot)))) {}

TSlotPool::TSlotPool(std::size_t SlotSize, std::size_t Alignment, void* Owner) : TSlotPool(SlotSize, Alignment) {
  Owner_ = Owner;
}

TSlotPool::~TSlotPool() {
  while (Pages_) {
    TPage* next = Pages_->Next;
    HeapFreeMem(Pages_);
    Pages_ = next;
  }
}

void TSlotPool::AddPage() {
  std::size_t slots, bytes;
  void* block;
  if (Owner_) {
    const auto shiftFor = [](std::size_t Bytes) {
      unsigned shift = 0;
      while ((std::size_t{1} << shift) < Bytes) ++shift;
      return shift;
    };
    // Pages double from one of kFirstPageSlots up to the cap, but always hold a slot.
    const unsigned shift =
        PageShift_ ? std::max(std::min(PageShift_ + 1u, kMaxOwnedPageShift), shiftFor(kPageHeader + SlotSize_))
                   : shiftFor(kPageHeader + kFirstPageSlots * SlotSize_);
    bytes = std::size_t{1} << shift;
    slots = (bytes - kPageHeader) / SlotSize_;
    block = HeapGetAlignedMem(static_cast<std::ptrdiff_t>(bytes), bytes);
    PageShift_ = static_cast<unsigned char>(shift);
  } else {
    const std::size_t maxSlots = std::max<std::size_t>(1, (kMaxPageBytes - kPageHeader) / SlotSize_);
    slots = PageSlots_ == 0 ? kFirstPageSlots : std::min(PageSlots_ * 2, maxSlots);
    bytes = kPageHeader + slots * SlotSize_;
    block = HeapGetMem(static_cast<std::ptrdiff_t>(bytes));
  }
  if (!block) throw std::bad_alloc();
  auto* page = static_cast<TPage*>(block);
  page->Owner = Owner_;
  page->Next = Pages_;
  Pages_ = page;
  PageSlots_ = slots;
  Fresh_ = static_cast<char*>(block) + kPageHeader;
  FreshLeft_ = slots;
  Held_ += bytes;
}

void* TSlotPool::Get() {
  unsigned char shift;
  return Get(shift);
}

void* TSlotPool::Get(unsigned char& PageShift) {
  if (Free_) {
    TFreeSlot* slot = Free_;
    Free_ = slot->Next;
    PageShift = slot->PageShift;
    std::memset(static_cast<void*>(slot), 0, SlotSize_);
    return slot;
  }
  if (FreshLeft_ == 0) AddPage();
  void* slot = Fresh_;
  Fresh_ += SlotSize_;
  --FreshLeft_;
  PageShift = PageShift_;
  return slot;
}

char* TSlotPool::TakeBytesOfNewPage(std::size_t N) {
  // A page's bytes start aligned for any object, so they need no pad.
  BytePageSize_ = std::min(kMaxPageBytes, std::max<std::size_t>(BytePageSize_ * 2, 1024));
  const std::size_t room = std::max(BytePageSize_ - kPageHeader, N);
  void* block = HeapGetMem(static_cast<std::ptrdiff_t>(kPageHeader + room));
  if (!block) throw std::bad_alloc();
  auto* page = static_cast<TPage*>(block);
  // Byte pages join the list of slot pages, which only the destructor walks.
  page->Next = Pages_;
  Pages_ = page;
  Held_ += kPageHeader + room;
  char* bytes = static_cast<char*>(block) + kPageHeader;
  Bytes_ = bytes + N;
  BytesLeft_ = room - N;
  return bytes;
}

void TSlotPool::Release(void* Slot) noexcept { Release(Slot, 0); }

void TSlotPool::Release(void* Slot, unsigned char PageShift) noexcept {
  if (!Slot) return;
  auto* slot = static_cast<TFreeSlot*>(Slot);
  slot->Next = Free_;
  slot->PageShift = PageShift;
  Free_ = slot;
}

}  // namespace qv
