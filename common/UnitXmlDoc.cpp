/*
 * Implements TXmlDoc, a tree of named nodes with text values, attributes and children, with a text
 * form in both directions and an ASN.1 form through hooks. Nodes below a root come from a
 * TTreePools that the root owns: slot pools for nodes, value parts, interned names and runs of
 * child slots, and a node finds its pools from its own address. Children sit in a run of slots. A
 * child name index is either implied by a scan of that run or built as a TNodeIndex hash table.
 * Parsed attributes stay packed as bytes in one block until code needs them as nodes. Freeing,
 * copying and searching walk explicit stacks instead of recursing, and a parse may be bounded by a
 * per-thread node budget.
 */
#include "common/UnitXmlDoc.h"

#include <algorithm>
#include <cstring>

#include "common/UnitDateUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitMM.h"
#include "common/UnitParser.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformLocale.h"

namespace qv {

#if !defined(QV_PROFILE_CLOCK) && !defined(QV_PROFILE_SERVICE)
// Unset hooks make Asn1 and ChildrenAsn1 return empty text and make SetAsn1 do nothing.
TAsn1TreeToDerHook Asn1TreeToDerHook = nullptr;
TAsn1DerToTreeHook Asn1DerToTreeHook = nullptr;
#endif

// A tree of many small nodes (a CRL's entries) is mostly nodes.
static_assert(sizeof(TXmlDoc) <= 40);

namespace {

// The attribute that holds a value's codec word; a node may carry an empty one only as the
// kPhantomEncType flag.
constexpr std::string_view kEncType = "_enctype";
// Returned by reference for any missing value, so it needs static storage.
const std::string kEmptyText;

// Sort order of names and texts: a-z fold onto A-Z, every other byte by its value.
int CompareAsciiFold(std::string_view A, std::string_view B) {
  const size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t a = static_cast<uint8_t>(A[i]), b = static_cast<uint8_t>(B[i]);
    // Only a-z are folded: "abc" against "ABD" compares 'C' with 'D' and gives -1, while '_'
    // (0x5F) still sorts after 'Z'.
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return a < b ? -1 : 1;
  }
  // With equal leading bytes the shorter text comes first, so "ab" sorts before "abc".
  return (A.size() > B.size()) - (A.size() < B.size());
}

// Enters the N slots of From (empty ones skipped) into the open-addressed table To of Mask + 1 slots.
template <class T, class THashOf>
void PlaceAll(T* const* From, uint32_t N, T** To, uint32_t Mask, THashOf HashOf) {
  for (uint32_t k = 0; k < N; ++k) {
    if (!From[k]) continue;
    // Linear probing from the home slot. The table must start empty and have a free slot for each
    // entry, or the probe never ends.
    uint32_t i = HashOf(From[k]) & Mask;
    while (To[i]) i = (i + 1) & Mask;
    To[i] = From[k];
  }
}

// Empties slot I of an open-addressed table of Mask + 1 slots. Backward-shift deletion moves the
// later entries of its probe chain back, so every chain stays unbroken without tombstones.
template <class T, class THashOf>
void EraseSlot(T** Slots, uint32_t Mask, uint32_t I, THashOf HashOf) {
  for (uint32_t j = (I + 1) & Mask; Slots[j]; j = (j + 1) & Mask) {
    const uint32_t home = HashOf(Slots[j]) & Mask;
    // An entry at j can stay when its home lies cyclically in (I, j]. With Mask 7, I=2, j=4: home
    // 3 stays, home 1 moves back to slot 2. When the range wraps, with I=6 and j=1, it stays when
    // home > 6 or home <= 1.
    const bool staysPut = I <= j ? (I < home && home <= j) : (I < home || home <= j);
    if (staysPut) continue;
    Slots[I] = Slots[j];
    I = j;
  }
  Slots[I] = nullptr;
}

}  // namespace

// ---- what one parse may spend ----

namespace {
// Per thread, so parses on different threads each charge their own budget.
thread_local TParseBudget* gParseBudget = nullptr;
}  // namespace

TParseBudget* CurrentParseBudget() { return gParseBudget; }

// Only the outermost scope installs its budget: nested parses charge the same count, and only that
// scope clears the pointer again.
TParseBudgetScope::TParseBudgetScope() : Outermost_(gParseBudget == nullptr) {
  if (Outermost_) gParseBudget = &Budget_;
}

TParseBudgetScope::~TParseBudgetScope() {
  if (Outermost_) gParseBudget = nullptr;
}

// ---- the child name index ----

TXmlDoc* TXmlDoc::TNodeIndex::Find(std::string_view Name, uint32_t Hash) const {
  // The small form is an unordered array of count_ entries. The hash is compared before EqualText,
  // so full name comparisons run only on hash matches.
  if (!Hashed()) {
    for (uint32_t i = 0; i < count_; ++i) {
      TXmlDoc* node = slots_[i];
      if (node->OwnNameHash() == Hash && EqualText(node->Name(), Name)) return node;
    }
    return nullptr;
  }
  const uint32_t mask = capacity_ - 1;
  // The load stays at most half, so the probe always meets an empty slot and ends.
  for (uint32_t i = Hash & mask;; i = (i + 1) & mask) {
    TXmlDoc* node = slots_[i];
    if (!node) return nullptr;
    if (node->OwnNameHash() == Hash && EqualText(node->Name(), Name)) return node;
  }
}

void TXmlDoc::TNodeIndex::Enter(TXmlDoc* Node, bool Repoint) {
  const uint32_t hash = Node->OwnNameHash();
  if (!Hashed()) {
    // A name that is already present is replaced by Node when Repoint is set, so the newest wins;
    // otherwise the older entry stays.
    for (uint32_t i = 0; i < count_; ++i) {
      TXmlDoc*& slot = slots_[i];
      if (slot->OwnNameHash() == hash && EqualText(slot->Name(), Node->Name())) {
        if (Repoint) slot = Node;
        return;
      }
    }
    // Grow may turn the table into the hashed form, in which case the insert falls through to the
    // probe below.
    if (count_ == capacity_) Grow();
    if (!Hashed()) {
      slots_[count_++] = Node;
      return;
    }
  }
  const uint32_t mask = capacity_ - 1;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    TXmlDoc*& slot = slots_[i];
    if (!slot) {
      slot = Node;
      // Growing once the count passes half the capacity keeps every probe chain short and ending
      // in an empty slot.
      if (++count_ * 2 > capacity_) Grow();
      return;
    }
    if (slot->OwnNameHash() == hash && EqualText(slot->Name(), Node->Name())) {
      if (Repoint) slot = Node;
      return;
    }
  }
}

void TXmlDoc::TNodeIndex::Grow() {
  const uint32_t oldCapacity = capacity_;
  TXmlDoc** old = slots_;
  const bool wasHashed = Hashed();
  // Capacity goes 2, 4, 8 … doubling up to kLinear and quadrupling after it.
  const uint32_t capacity = oldCapacity == 0 ? 2 : oldCapacity < kLinear ? oldCapacity * 2 : oldCapacity * 4;
  TXmlDoc** slots = new TXmlDoc*[capacity]();
  slots_ = slots;
  capacity_ = capacity;
  if (!Hashed()) {
    std::copy(old, old + count_, slots);
  } else {
    // A hashed source has entries spread over all its old slots with gaps, while an array source
    // fills only its first count_ slots; PlaceAll skips the gaps.
    PlaceAll(old, wasHashed ? oldCapacity : count_, slots, capacity - 1,
             [](const TXmlDoc* Node) { return Node->OwnNameHash(); });
  }
  delete[] old;
}

void TXmlDoc::TNodeIndex::Erase(std::string_view Name, uint32_t Hash) {
  if (!Hashed()) {
    for (uint32_t i = 0; i < count_; ++i) {
      if (slots_[i]->OwnNameHash() == Hash && EqualText(slots_[i]->Name(), Name)) {
        // The last entry fills the hole, so the array loses its order; lookups do not depend on
        // it.
        slots_[i] = slots_[--count_];
        slots_[count_] = nullptr;
        return;
      }
    }
    return;
  }
  const uint32_t mask = capacity_ - 1;
  uint32_t i = Hash & mask;
  for (;; i = (i + 1) & mask) {
    TXmlDoc* node = slots_[i];
    if (!node) return;
    if (node->OwnNameHash() == Hash && EqualText(node->Name(), Name)) break;
  }
  EraseSlot(slots_, mask, i, [](const TXmlDoc* Node) { return Node->OwnNameHash(); });
  --count_;
}

void TXmlDoc::TNodeIndex::Clear() {
  delete[] slots_;
  slots_ = nullptr;
  capacity_ = count_ = 0;
}

uint32_t TXmlDoc::NameHash(std::string_view Name) {
  // FNV-1a over bytes mapped through the platform's fold table, so names that the table maps alike
  // get the same hash.
  static const uint8_t* const fold = platform::FoldTable();
  uint32_t hash = 2166136261u;
  for (char c : Name) hash = (hash ^ fold[static_cast<uint8_t>(c)]) * 16777619u;
  return hash;
}

// ---- construction, ownership ----

// The nodes of one tree, the values and the names they hold, freed with the root.
struct TTreePools {
  using TNameEntry = TXmlDoc::TNameEntry;

  TTreePools() = default;
  TTreePools(const TTreePools&) = delete;
  TTreePools& operator=(const TTreePools&) = delete;
  // Entries are only destroyed here; their slots belong to the Names pool, which gives its memory
  // back itself.
  ~TTreePools() {
    // Every node has let its name go by now; this only guards against a leak.
    for (uint32_t i = 0; i < NameCapacity; ++i)
      if (NameSlots[i]) NameSlots[i]->~TNameEntry();
    delete[] NameSlots;
  }

  // The entry of Text, made when no node of the tree bears it; its count of bearers grows by one.
  TNameEntry* Intern(std::string_view Text, uint32_t Hash) {
    if (NameCapacity) {
      const uint32_t mask = NameCapacity - 1;
      for (uint32_t i = Hash & mask; NameSlots[i]; i = (i + 1) & mask) {
        TNameEntry* entry = NameSlots[i];
        // SameBytes matches exact bytes, so "Abc" and "abc" get separate entries that share one
        // folded hash.
        if (entry->Hash == Hash && textform::SameBytes(entry->Text, Text)) {
          ++entry->Refs;
          return entry;
        }
      }
    }
    // Grows before inserting, keeping the load at most half; the first table has 16 slots.
    if ((NameCount + 1) * 2 > NameCapacity) GrowNames();
    void* slot = Names.Get();
    TNameEntry* entry;
    // If copying the text throws, the pool slot goes back before the error passes on.
    try {
      entry = new (slot) TNameEntry{std::string(Text), Hash, 1};
    } catch (...) {
      Names.Release(slot);
      throw;
    }
    const uint32_t mask = NameCapacity - 1;
    uint32_t i = Hash & mask;
    while (NameSlots[i]) i = (i + 1) & mask;
    NameSlots[i] = entry;
    ++NameCount;
    return entry;
  }

  void Release(TNameEntry* Entry) noexcept {
    // The entry stays until its last bearer, cached parse names included, lets it go.
    if (--Entry->Refs > 0) return;
    const uint32_t mask = NameCapacity - 1;
    uint32_t i = Entry->Hash & mask;
    while (NameSlots[i] != Entry) i = (i + 1) & mask;
    EraseSlot(NameSlots, mask, i, [](const TNameEntry* Name) { return Name->Hash; });
    --NameCount;
    Entry->~TNameEntry();
    Names.Release(Entry);
  }

  void GrowNames() {
    const uint32_t capacity = NameCapacity ? NameCapacity * 2 : 16;
    TNameEntry** slots = new TNameEntry*[capacity]();
    PlaceAll(NameSlots, NameCapacity, slots, capacity - 1, [](const TNameEntry* Name) { return Name->Hash; });
    delete[] NameSlots;
    NameSlots = slots;
    NameCapacity = capacity;
  }

  // Runs of child slots: short ones from the pool, kept per size for the next list that needs one;
  // longer ones from the heap.
  static constexpr uint8_t kPooledListClass = 16;  // 256 slots
  static_assert(TXmlDocChildList::SlotsOf(kPooledListClass) == 256);
  static size_t ListBytes(uint8_t Class) { return sizeof(TXmlDoc*) * TXmlDocChildList::SlotsOf(Class); }

  // Class sets the size through SlotsOf. Classes above 16 come from the heap, and a null block
  // becomes std::bad_alloc.
  TXmlDoc** TakeList(uint8_t Class) {
    if (Class > kPooledListClass) {
      void* block = HeapGetMem(static_cast<std::ptrdiff_t>(ListBytes(Class)));
      if (!block) throw std::bad_alloc();
      return static_cast<TXmlDoc**>(block);
    }
    // Free runs of each class are chained through their first pointer-sized bytes; memcpy reads
    // the link without treating the run as a typed object.
    if (TXmlDoc** run = FreeLists[Class - 1]) {
      std::memcpy(&FreeLists[Class - 1], run, sizeof(TXmlDoc**));  // the next free run of that size
      return run;
    }
    // Bytes taken from Lists are never given back to it; a released run waits in FreeLists for the
    // next list of its class.
    return reinterpret_cast<TXmlDoc**>(Lists.TakeBytes(ListBytes(Class)));
  }

  void ReleaseList(TXmlDoc** Run, uint8_t Class) noexcept {
    if (Class > kPooledListClass) {
      HeapFreeMem(Run);
      return;
    }
    std::memcpy(Run, &FreeLists[Class - 1], sizeof(TXmlDoc**));
    FreeLists[Class - 1] = Run;
  }

  // The pools pass themselves as owner, so OwnerOf can find them from the address of any node;
  // packed attribute blocks are also taken from this pool's bytes.
  TSlotPool Nodes{sizeof(TXmlDoc), alignof(TXmlDoc), this};
  TSlotPool Values{sizeof(TXmlDoc::TValuePart), alignof(TXmlDoc::TValuePart)};
  TSlotPool Names{sizeof(TNameEntry), alignof(TNameEntry)};
  TSlotPool Lists{sizeof(TXmlDoc*), alignof(TXmlDoc*)};  // its runs of bytes only
  // Head of the free chain for each pooled class, indexed by Class - 1.
  TXmlDoc** FreeLists[kPooledListClass] = {};
  TNameEntry** NameSlots = nullptr;
  uint32_t NameCapacity = 0;
  uint32_t NameCount = 0;
};

// Every node below a root asks for the pools; a node finds them from its own address.
inline TTreePools& TXmlDoc::Pool() {
  // Pooled nodes get the owner from the page that holds their slot; a root, which is not pooled,
  // uses its own pointer.
  if (varFlags & kPooled) [[likely]]
    return *static_cast<TTreePools*>(TSlotPool::OwnerOf(this, varPageShift));
  return RootPool();
}

TTreePools& TXmlDoc::RootPool() {
  // Made on first use, so a root that never gains pooled parts owns no pools.
  if (!(varFlags & kOwnsPool)) {
    // Only a root made by a user has none yet; every node below it shares the root's.
    varOwnPools = new TTreePools;
    varFlags |= kOwnsPool;
  }
  return *varOwnPools;
}

void TXmlDoc::AssignName(std::string_view AName) {
  // Returns early when the bytes match, which avoids churning the reference counts.
  if (varName && textform::SameBytes(varName->Text, AName)) return;
  TNameEntry* entry = nullptr;
  // An empty name keeps no entry at all, so unnamed nodes have varName null.
  if (!AName.empty()) {
    const uint32_t hash = NameHash(AName);
    // Pooled nodes share interned entries, while a root gets a private entry with one reference.
    if (varFlags & kPooled)
      entry = Pool().Intern(AName, hash);
    else
      entry = new TNameEntry{std::string(AName), hash, 1};
  }
  ReleaseName();  // after the new entry is made: AName may lie in the old one
  varName = entry;
}

void TXmlDoc::AssignParsedName(std::string_view AName, TParseScratch& Scratch) {
  // The cache serves only the first naming of a pooled node with a non-empty name; every other
  // case goes the usual way.
  if (varName || !(varFlags & kPooled) || AName.empty()) {
    AssignName(AName);
    return;
  }
  // A cheap key from the length and the first and last byte picks one of kRecentNameSets two-way
  // sets, so repeated tag names skip hashing and interning.
  const uint32_t key = static_cast<uint32_t>(AName.size()) * 0x9E3779B1u ^
                       static_cast<uint8_t>(AName.front()) * 0x85EBCA6Bu ^ static_cast<uint8_t>(AName.back()) * 0xC2B2AE35u;
  TNameEntry** set = Scratch.RecentNames + 2 * (key % TParseScratch::kRecentNameSets);
  for (int way = 0; way < 2; ++way)
    if (TNameEntry* recent = set[way]; recent && textform::SameBytes(recent->Text, AName)) {
      ++recent->Refs;
      varName = recent;
      return;
    }
  AssignName(AName);
  // Every node of one parse lies in one tree.
  TTreePools& pools = Pool();
  Scratch.NamePools = &pools;
  if (set[1]) pools.Release(set[1]);
  set[1] = set[0];
  set[0] = varName;
  ++varName->Refs;
}

TXmlDoc::TParseScratch::~TParseScratch() {
  // Gives back the references held by the cache; NamePools was recorded whenever any entry was
  // cached.
  for (TNameEntry* recent : RecentNames)
    if (recent) NamePools->Release(recent);
}

void TXmlDoc::ReleaseName() noexcept {
  TNameEntry* entry = varName;
  if (!entry) return;
  varName = nullptr;
  if (varFlags & kPooled)
    Pool().Release(entry);
  else
    delete entry;
}

uint32_t TXmlDoc::OwnNameHash() const {
  // Unnamed nodes hash as the empty text, so an empty name is looked up the same way.
  static const uint32_t emptyHash = NameHash({});
  return varName ? varName->Hash : emptyHash;
}

// A node made this way is a user root: not pooled, and given its own pools only when it needs
// them.
TXmlDoc::TXmlDoc(std::string_view AName, std::string_view AValue, void* AData, std::string_view AXML) {
  AssignName(AName);
  if (!AValue.empty()) ValueRef().assign(AValue);
  SetData(AData);
  if (!AXML.empty()) SetXML(AXML);
}

TXmlDoc::~TXmlDoc() {
  // Leaves the parent first, so the parent's list and index no longer hold this node while it is
  // destroyed.
  if (ParentNode()) DetachFromParent();
  // A pool-owning root frees its whole tree in one walk; the list calls below then find little or
  // nothing left.
  if (varFlags & kOwnsPool) DropTree();
  if (!varProperties.empty()) FreeSubtrees(varProperties.Get());
  FreeSubtrees(varNodes);
  ReleaseChildSlots();
  if (TValuePart* value = varProperties.ValuePart()) FreeValuePart(value);
  ReleaseName();
  // The pools go last because the slot release above still returns the child run to them.
  if (varFlags & kOwnsPool) delete varOwnPools;
}


std::string& TXmlDoc::ValueRef() {
  // The value part is made on first write and taken from the Values pool for pooled nodes.
  if (TValuePart* value = varProperties.ValuePart()) return value->Text;
  TValuePart* value;
  if (varFlags & kPooled)
    value = new (Pool().Values.Get()) TValuePart();  // cannot throw
  else
    value = new TValuePart();
  varProperties.SetValuePart(value);
  return value->Text;
}

void TXmlDoc::FreeValuePart(TValuePart* Part) noexcept {
  if (varFlags & kPooled) {
    Part->~TValuePart();
    Pool().Values.Release(Part);
  } else {
    delete Part;
  }
}

void TXmlDoc::AssignValue(std::string_view AValue) {
  // An empty value on a node without a part creates no part; an existing part is overwritten even
  // with empty text.
  if (TValuePart* value = varProperties.ValuePart())
    value->Text.assign(AValue);
  else if (!AValue.empty())
    ValueRef().assign(AValue);
}

TXmlDoc* TXmlDoc::MakeBlankNode() {
  unsigned char shift;
  // The page shift is kept so that Pool() and the release in operator delete can find this slot's
  // page again.
  void* slot = Pool().Nodes.Get(shift);
  TXmlDoc* node = new (slot) TXmlDoc(TBlank{});
  // kPooled is the only flag a fresh node carries.
  node->varFlags = kPooled;
  node->varPageShift = shift;
  return node;
}

TXmlDoc* TXmlDoc::MakeNode(std::string_view AName, std::string_view AValue, void* AData) {
  TXmlDoc* node = MakeBlankNode();
  try {
    node->AssignName(AName);
    node->AssignValue(AValue);
    node->SetData(AData);
  } catch (...) {
    // The destroying delete puts the slot back in the pool it came from.
    delete node;
    throw;
  }
  return node;
}

void* TXmlDoc::operator new(std::size_t Size) { return ::operator new(Size); }
void TXmlDoc::operator delete(void* Block) noexcept { ::operator delete(Block); }

void TXmlDoc::operator delete(TXmlDoc* Node, std::destroying_delete_t) noexcept {
  // Read before the destructor runs, because the members are gone after it.
  const bool pooled = Node->varFlags & kPooled;
  const unsigned char shift = Node->varPageShift;
  TTreePools* pools = pooled ? &Node->Pool() : nullptr;
  Node->~TXmlDoc();
  if (pooled)
    pools->Nodes.Release(Node, shift);
  else
    ::operator delete(Node);
}

// Frees whole subtrees without recursion, so no depth can exhaust the stack. The freed nodes hear
// nothing of each other: their parents are going too.
void TXmlDoc::FreeSubtrees(TXmlDocList& Roots) {
  if (Roots.empty()) return;
  TXmlDocList pending;
  // The swap empties Roots before any freeing, so nothing reads a list that is being torn down.
  pending.swap(Roots);
  FreeAll(pending);
}

void TXmlDoc::FreeSubtrees(TXmlDocChildList& Roots) {
  if (Roots.empty()) return;
  TXmlDocList pending(Roots.begin(), Roots.end());
  // Only the size resets: the run keeps its slots for later children.
  Roots.Size_ = 0;  // the slots stay for the next children
  FreeAll(pending);
}

void TXmlDoc::FreeAll(TXmlDocList& pending) {
  while (!pending.empty()) {
    TXmlDoc* node = pending.back();
    pending.pop_back();
    // Cut from the parent and stripped to kLifetimeFlags, the node's destructor neither detaches
    // it nor touches an index.
    node->varParent = nullptr;
    node->varFlags &= kLifetimeFlags;
    // The node's own lists are taken over and emptied before the delete, so its destructor finds
    // nothing left to free.
    pending.insert(pending.end(), node->varProperties.begin(), node->varProperties.end());
    pending.insert(pending.end(), node->varNodes.begin(), node->varNodes.end());
    if (!node->varProperties.empty()) node->varProperties.Get().clear();
    node->varNodes.Size_ = 0;
    delete node;  // gives the slots of its list back
  }
}

void TXmlDoc::DropHeapParts() noexcept {
  // Only the text is destroyed; the part's slot goes away with the pools.
  if (TValuePart* value = varProperties.ValuePart()) value->~TValuePart();
  varProperties.DropRare();
  // Short runs of child slots go with the pools too; only long ones lie in the heap.
  if (varNodes.Class_ > TTreePools::kPooledListClass) HeapFreeMem(varNodes.Items_);
}

void TXmlDoc::DropTree() noexcept {
  // Every node of the pools lies below this root: a node that leaves its tree is freed at once.
  // The walk runs over the nodes' own lists; a node whose lists lie in the heap lets them go
  // when the walk has left them.
  struct TRange {
    TXmlDoc* const* At;
    TXmlDoc* const* End;
    TXmlDoc* Owner;  // its heap parts go when the range is done
  };
  const auto rangeOf = [](const TXmlDocList& List, TXmlDoc* Owner) {
    return TRange{List.data(), List.data() + List.size(), Owner};
  };
  // Each range walks one node's list in place. A range whose Owner is set is pushed beneath that
  // node's property range, so the owner's heap parts go only after both of its lists have been
  // walked.
  std::vector<TRange> ranges;
  // The fallback deletes a node through its destructor, which frees that node's own subtree
  // without recursion.
  const auto slowly = [](TXmlDoc* Node) noexcept {
    // No memory to walk on: this subtree goes the usual way, each node leaving its parent.
    Node->varParent = nullptr;
    Node->varFlags &= kLifetimeFlags;
    delete Node;
  };
  // If even the first pushes fail, every top-level child and attribute is freed the usual way.
  try {
    ranges.reserve(64);
    ranges.push_back({varNodes.begin(), varNodes.end(), nullptr});
    if (!varProperties.empty()) ranges.push_back(rangeOf(varProperties.View(), nullptr));
  } catch (...) {
    ranges.clear();
    while (!varNodes.empty()) {
      TXmlDoc* child = varNodes.back();
      --varNodes.Size_;
      slowly(child);
    }
    if (!varProperties.empty()) FreeSubtrees(varProperties.Get());
  }
  while (!ranges.empty()) {
    TRange& range = ranges.back();
    if (range.At == range.End) {
      TXmlDoc* owner = range.Owner;
      ranges.pop_back();
      if (owner) owner->DropHeapParts();
      continue;
    }
    TXmlDoc* node = *range.At++;
    // Kept so that a push that fails halfway can be rolled back to it.
    const size_t before = ranges.size();
    // A node with a part or with a heap-held child run is heavy: its memory outside the pools must
    // be freed after its lists are walked.
    const bool heavy = node->varProperties.HasPart() || node->varNodes.Class_ > TTreePools::kPooledListClass;
    try {
      if (heavy) {
        ranges.push_back({node->varNodes.begin(), node->varNodes.end(), node});
        if (!node->varProperties.empty()) ranges.push_back(rangeOf(node->varProperties.View(), nullptr));
      } else if (!node->varNodes.empty()) {
        ranges.push_back({node->varNodes.begin(), node->varNodes.end(), nullptr});
      }
    } catch (...) {
      ranges.resize(before);
      slowly(node);
      continue;
    }
    // No destructor: the slot goes with the pools.
    if (!heavy)
      if (TValuePart* value = node->varProperties.ValuePart()) value->~TValuePart();
  }
  // Emptied so that the destructor's later FreeSubtrees calls find nothing to free.
  varNodes.Size_ = 0;
  if (!varProperties.empty()) varProperties.Get().clear();
}

void TXmlDoc::ClearChildren() {
  FreeSubtrees(varNodes);
  // Dropping the table returns the node to the index that a scan of its list implies.
  if (varProperties.HasPart()) varProperties.Part().Index.reset();
  varIndexFromList = true;
}

void TXmlDoc::ReserveChildren(size_t N) {
  if (N <= varNodes.Capacity()) return;
  // The limit stops the class search from running past what a run can hold.
  if (N > (size_t{1} << 31)) throw std::length_error("too many children");
  uint8_t cls = 1;
  while (TXmlDocChildList::SlotsOf(cls) < N) ++cls;
  TXmlDoc** run = Pool().TakeList(cls);
  const uint32_t size = varNodes.Size_;
  if (size) std::memcpy(run, varNodes.Items_, size * sizeof(TXmlDoc*));
  ReleaseChildSlots();
  varNodes.Items_ = run;
  varNodes.Size_ = size;
  varNodes.Class_ = cls;
}

void TXmlDoc::InsertChild(size_t At, TXmlDoc* Child) {
  if (varNodes.Size_ == varNodes.Capacity()) ReserveChildren(size_t{varNodes.Size_} + 1);
  TXmlDoc** items = varNodes.Items_;
  if (At < varNodes.Size_) std::memmove(items + At + 1, items + At, (varNodes.Size_ - At) * sizeof(TXmlDoc*));
  // A position past the end appends.
  items[std::min<size_t>(At, varNodes.Size_)] = Child;
  ++varNodes.Size_;
}

void TXmlDoc::EraseChild(TXmlDoc* Child) {
  TXmlDoc** items = varNodes.Items_;
  // Searches from the end, so the last occurrence is removed.
  for (uint32_t i = varNodes.Size_; i-- > 0;) {
    if (items[i] != Child) continue;
    std::memmove(items + i, items + i + 1, (varNodes.Size_ - i - 1) * sizeof(TXmlDoc*));
    --varNodes.Size_;
    return;
  }
}

void TXmlDoc::ReleaseChildSlots() noexcept {
  // Class 0 means the node has no run yet.
  if (varNodes.Class_ == 0) return;
  Pool().ReleaseList(varNodes.Items_, varNodes.Class_);
  varNodes.Items_ = nullptr;
  varNodes.Size_ = 0;
  varNodes.Class_ = 0;
}

TXmlDoc* TXmlDoc::IndexFind(std::string_view Name, uint32_t Hash) const {
  if (varIndexFromList) {
    // Past 16 children the scan gives way to a built table.
    if (varNodes.size() > 16) {
      MaterializeIndex();
      return varProperties.Index()->Find(Name, Hash);
    }
    // The scan runs from the last child back, so the newest indexed child of a name wins, just as
    // Enter with Repoint would decide.
    for (auto it = varNodes.rbegin(); it != varNodes.rend(); ++it) {
      TXmlDoc* child = *it;
      if ((child->varFlags & kIndexed) && child->OwnNameHash() == Hash && EqualText(child->Name(), Name)) return child;
    }
    return nullptr;
  }
  const TNodeIndex* index = varProperties.Index();
  return index ? index->Find(Name, Hash) : nullptr;
}

void TXmlDoc::IndexErase(std::string_view Name, uint32_t Hash) {
  // The erase always works on the table, building it from the list first.
  MaterializeIndex();
  varProperties.Index()->Erase(Name, Hash);
}

void TXmlDoc::MaterializeIndex() const {
  if (!varIndexFromList) return;
  TNodeIndex& index = *(varProperties.Part().Index = std::make_unique<TNodeIndex>());
  varIndexFromList = false;
  // Entering in list order with Repoint lets later same-named children replace earlier ones,
  // matching the newest-first scan.
  for (TXmlDoc* child : varNodes)
    if (child->varFlags & kIndexed) index.Enter(child, true);
}

void TXmlDoc::DetachFromParent() {
  TXmlDoc* parent = varParent;
  varParent = nullptr;
  // Attributes are removed from the property list, searched from the end; children are removed
  // from the child run.
  if (varFlags & kAttribute) {
    TXmlDocList& list = parent->varProperties.Get();
    const auto at = std::find(list.rbegin(), list.rend(), this);
    if (at != list.rend()) list.erase(std::next(at).base());
  } else {
    parent->EraseChild(this);
  }
  if (varFlags & kIndexed) parent->IndexErase(Name(), OwnNameHash());
  // Cleared so that a later teardown does not try to leave the parent or its index again.
  varFlags &= static_cast<uint8_t>(~(kIndexed | kAttribute));
}

bool TXmlDoc::IsInSubtreeOf(const TXmlDoc* Root) const {
  // Starts at the parent, so a node is not in its own subtree.
  for (const TXmlDoc* p = ParentNode(); p; p = p->ParentNode())
    if (p == Root) return true;
  return false;
}

bool TXmlDoc::IsBlank() const {
  return !varName && Value().empty() && PropertyCount() == 0 && varNodes.empty();
}

TXmlDoc* TXmlDoc::AttachItem(TXmlDoc* Item, int AIndex) {
  // AttachItem takes ownership of Item: it is deleted if it cannot be inserted, and a negative
  // AIndex appends.
  try {
    InsertChild(AIndex < 0 ? varNodes.size() : static_cast<size_t>(AIndex), Item);
  } catch (...) {
    delete Item;
    throw;
  }
  Item->varParent = this;
  EnterChild(Item, TEnterReason::Attach);
  return Item;
}

TXmlDoc* TXmlDoc::NewItem(std::string_view AName, int AIndex) { return AttachItem(MakeNode(AName), AIndex); }

void TXmlDoc::EnterChild(TXmlDoc* Child, TEnterReason Reason) {
  // Without repointing, an older same-named entry keeps winning; Attach always repoints, while
  // parse and rename do so only when the profile asks for it.
  const bool repoint = Reason == TEnterReason::Attach || profile::kReindexOnParseAndRename;
  // A parsed child is the last of its parent's children when it is entered.
  const bool last = Reason == TEnterReason::Parse || (!varNodes.empty() && varNodes.back() == Child);
  // While the index is only implied, a repointing entry for the last child needs only the flag,
  // since the backward scan already meets it first. Example: a third child named like the first is
  // found before the first.
  if (varIndexFromList && repoint && last) {
    Child->varFlags |= kIndexed;
    return;
  }
  MaterializeIndex();
  Child->varFlags |= kIndexed;
  varProperties.Index()->Enter(Child, repoint);
}

void TXmlDoc::DoRename(TXmlDoc* Child, std::string_view OldName, std::string_view NewName) {
  // The child is still listed under the old name; it is erased there, renamed, and entered again
  // only if it now has a name.
  IndexErase(OldName, NameHash(OldName));
  Child->AssignName(NewName);
  if (Child->varName) EnterChild(Child, TEnterReason::Rename);
}

// ---- properties ----

void TXmlDoc::SetName(std::string_view AName) {
  // An indexed child renames through its parent so that the parent's index follows the rename.
  if ((varFlags & kIndexed) && ParentNode()) {
    const std::string newName(AName);  // AName may be a view of the old name
    varParent->DoRename(this, Name(), newName);
  } else {
    AssignName(AName);
  }
}

void TXmlDoc::SetValue(std::string_view AValue, std::string_view AEncode) {
  // Copied first, since AEncode may view this node's value, which AssignValue overwrites.
  const std::string encode(AEncode);
  AssignValue(AValue);
  if (!encode.empty()) SetEncType(encode);
}

void TXmlDoc::AdoptValue(std::string&& AValue) {
  if (AValue.empty() && !varProperties.ValuePart()) return;  // as AssignValue: no part for nothing
  ValueRef() = std::move(AValue);
}

// Texts that do not read as numbers give 0.
int32_t TXmlDoc::AsInt() const { return TextToIntDef(Value(), 0); }
void TXmlDoc::SetAsInt(int32_t AValue) { AssignValue(IntToText(AValue)); }
int64_t TXmlDoc::AsInt64() const { return TextToInt64Def(Value(), 0); }
void TXmlDoc::SetAsInt64(int64_t AValue) { AssignValue(Int64ToText(AValue)); }
double TXmlDoc::AsFloat() const { return TextToFloatDef(Value(), 0); }

bool TXmlDoc::AsBool() const { return TextAsBool(Value()); }

bool TXmlDoc::TextAsBool(std::string_view Text) {
  const int32_t number = TextToIntDef(Text, 0);
  // The two defaults agree only when the text reads as an integer. "2" is true and "0" is false,
  // while "abc" falls through.
  if (number == TextToIntDef(Text, 1)) return number != 0;
  // Empty text is false; other non-numbers are true unless they match "FALSE" or "F".
  if (Text.empty()) return false;
  return !TextInArray(Text, {"FALSE", "F"}, true);
}

void TXmlDoc::SetAsBool(bool AValue) { AssignValue(AValue ? "1" : "0"); }

double TXmlDoc::AsDateTime() const { return ParseStamp(Value()); }
void TXmlDoc::SetAsDateTime(double AValue) { AssignValue(FormatStamp(0, AValue)); }

int TXmlDoc::PropertyCount() const {
  // Counts node attributes, packed attributes and a pending empty "_enctype".
  return static_cast<int>(varProperties.size() + PackedCount()) + ((varFlags & kPhantomEncType) ? 1 : 0);
}

void TXmlDoc::SetEncType(std::string_view AEncType) { SetPropValue(kEncType, AEncType); }

bool TXmlDoc::IsFloat() const { return IsFloatText(Value()); }

// ---- text form ----

namespace {

std::string WriteText(const TXmlDoc& Node, bool ChildrenOnly) {
  std::string text;
  TStringParser parser;
  parser.SetData(text);
  // WriteNode runs twice around parser.Allocate(): first with its flag set, then the pass that
  // writes into the text.
  Node.WriteNode(parser, 0, true, ChildrenOnly);
  parser.Allocate();
  Node.WriteNode(parser, 0, false, ChildrenOnly);
  parser.Finish();
  return text;
}

}  // namespace

// Texts that lie in this node or below it are freed or overwritten by a parse into it.
bool TXmlDoc::HoldsText(std::string_view Text) const {
  const char* from = Text.data();
  const char* to = from + Text.size();
  // Compares addresses, so only a text whose bytes lie inside a name or value of this subtree
  // counts, not one that is merely equal.
  auto overlaps = [&](const std::string& s) { return from < s.data() + s.size() && s.data() < to; };
  std::vector<const TXmlDoc*> pending{this};
  while (!pending.empty()) {
    const TXmlDoc* node = pending.back();
    pending.pop_back();
    if (overlaps(node->Name()) || overlaps(node->Value())) return true;
    pending.insert(pending.end(), node->varProperties.begin(), node->varProperties.end());
    pending.insert(pending.end(), node->varNodes.begin(), node->varNodes.end());
  }
  return false;
}

void TXmlDoc::ReadText(std::string_view AXML, bool ChildrenOnly) {
  try {
    std::string copy;
    // The input is copied first when it lies inside this subtree, since the parse would free or
    // overwrite it.
    if (!AXML.empty() && HoldsText(AXML)) {
      copy.assign(AXML);
      AXML = copy;
    }
    TStringParser parser;
    parser.SetReadOnlyData(AXML);
    // Parse errors are swallowed; node-limit and memory errors pass on to the caller.
    ReadNode(parser, ChildrenOnly);
  } catch (const EParseError&) {
    // What was read before the error stays. Running out of memory or nodes is no parse error:
    // the caller must not take a cut tree for the document.
  }
}

std::string TXmlDoc::XML() const { return WriteText(*this, false); }
void TXmlDoc::SetXML(std::string_view AXML) { ReadText(AXML, false); }
std::string TXmlDoc::ChildrenXML() const { return WriteText(*this, true); }
void TXmlDoc::SetChildrenXML(std::string_view AXML) { ReadText(AXML, true); }

namespace {

// The parse holds its budget, so no node pays a look-up of the thread's.
[[noreturn]] void NodeLimitReached() { throw ENodeLimitError(); }
inline void ChargeParsedNode(TParseBudget* Budget) {
  // A parse without a budget is unlimited; once the budget is spent, the next node raises
  // ENodeLimitError.
  if (!Budget) return;
  if (Budget->NodesLeft == 0) NodeLimitReached();
  --Budget->NodesLeft;
}

}  // namespace

TXmlDoc* TXmlDoc::NewParsedChild(TParseScratch& Scratch) {
  ChargeParsedNode(Scratch.Budget);
  TXmlDoc* child = MakeBlankNode();
  try {
    // Children read so far wait in Scratch and join the parent's run in one step in
    // AdoptParsedChildren.
    Scratch.Children.push_back(child);
  } catch (...) {
    delete child;
    throw;
  }
  child->varParent = this;
  return child;
}

// The child is the last read: its own children have joined it.
void TXmlDoc::EndParsedChild(TXmlDoc* Child, TParseScratch& Scratch) {
  // Non-blank children are indexed now, with the Parse reason, as the last child.
  if (!Child->IsBlank()) {
    EnterChild(Child, TEnterReason::Parse);
    return;
  }
  // A blank child adds nothing and is dropped, from Scratch too when it is the last there.
  if (!Scratch.Children.empty() && Scratch.Children.back() == Child) Scratch.Children.pop_back();
  Child->varParent = nullptr;
  delete Child;
}

void TXmlDoc::AdoptParsedChildren(TParseScratch& Scratch, size_t First) {
  TXmlDocList& read = Scratch.Children;
  if (First >= read.size()) return;
  const size_t n = read.size() - First;
  try {
    // One reservation for all of them, so the copy below cannot fail.
    ReserveChildren(varNodes.size() + n);
  } catch (...) {
    // No room for them: they go, and the error tells the caller the tree is cut.
    for (size_t i = First; i < read.size(); ++i) {
      // The parent pointer is cleared so that each destructor does not try to leave a run it never
      // joined.
      read[i]->varParent = nullptr;
      delete read[i];
    }
    read.resize(First);
    throw;
  }
  std::memcpy(varNodes.Items_ + varNodes.Size_, read.data() + First, n * sizeof(TXmlDoc*));
  varNodes.Size_ += static_cast<uint32_t>(n);
  read.resize(First);
}

void TXmlDoc::TPackedRun::Grow(TSlotPool& Pool, size_t N) {
  const size_t need = Used_ + N;
  // Extending in place works only when the pool can grow the run where it lies.
  if (Run_ && Pool.ExtendBytes(Run_, Room_, need - Room_)) {
    Room_ = need;
    return;
  }
  // A new run at least twice as large: a block of a million attributes moves a few times.
  const size_t room = std::max({need, 2 * Room_, size_t{64}});
  char* run = Pool.TakeBytes(room);
  if (Used_) std::memcpy(run, Run_, Used_);
  Run_ = run;  // the old run stays with the pool
  Room_ = room;
}

inline char* TXmlDoc::TPackedRun::Reserve(TSlotPool& Pool, size_t N) {
  // Written as a difference so that Used_ + N cannot overflow.
  if (N > Room_ - Used_) Grow(Pool, N);
  char* at = Run_ + Used_;
  Used_ += N;
  return at;
}

void TXmlDoc::TPackedRun::KeepCountRoom(TSlotPool& Pool, size_t Count) {
  // The count sits at the front in a variable length; when it needs more bytes, the entries shift
  // right to make room.
  const size_t bytes = textform::PackedLengthBytes(Count);
  if (bytes <= CountRoom_) return;
  const size_t more = bytes - CountRoom_;
  Reserve(Pool, more);
  // Example: going from 127 to 128 at 7 bits per byte takes the count from 1 byte to 2 and shifts
  // every entry by one.
  if (Used_ > bytes) std::memmove(Run_ + bytes, Run_ + CountRoom_, Used_ - bytes);
  CountRoom_ = bytes;
}

// Inlined into the reader's loop over a start tag's attributes.
[[gnu::always_inline]] inline void TXmlDoc::TPackedRun::Append(TSlotPool& Pool, std::string_view Name,
                                                               std::string_view Value) {
  using namespace textform;
  if (!Run_) {
    // A run starts with room for a few attributes and a count of one byte.
    Room_ = std::max<size_t>(64, 1 + 8 + Name.size() + Value.size());
    Run_ = Pool.TakeBytes(Room_);
    Used_ = CountRoom_ = 1;
  }
  // Non-zero when Count_ + 1 needs more than 7 × CountRoom_ bits, e.g. 128 with a one-byte count.
  if ((Count_ + 1) >> (7 * CountRoom_)) KeepCountRoom(Pool, Count_ + 1);
  // The short form takes a name short enough for its length to fit the head byte, a value under
  // 128 bytes and a name that PackedNameIndex does not list; anything else takes the general entry
  // form.
  if (Name.size() < kLastHead - kLiteralHeads && Value.size() < 128 && PackedNameIndex(Name) == kPackedNameCount) {
    // The names of a request: a head, the name, a one-byte length, the value.
    char* at = Reserve(Pool, 2 + Name.size() + Value.size());
    *at++ = static_cast<char>(kLiteralHeads + Name.size());
    CopyBytes(at, Name);
    at += Name.size();
    *at++ = static_cast<char>(Value.size());
    CopyBytes(at, Value);
  } else {
    const TPackedEntry entry(Name, Value);
    entry.Put(Reserve(Pool, entry.Size()));
  }
  ++Count_;
}

void TXmlDoc::TPackedRun::AppendEntries(TSlotPool& Pool, const char* Entries, size_t Size, size_t Count) {
  // Makes count room for the combined count before the encoded entries are copied in as they
  // stand.
  KeepCountRoom(Pool, Count_ + Count);
  if (Size) std::memcpy(Reserve(Pool, Size), Entries, Size);
  Count_ += Count;
}

inline const char* TXmlDoc::TPackedRun::Finish(TSlotPool& Pool) noexcept {
  const char* block = nullptr;
  if (Count_ > 0) {
    textform::PutPackedLength(Run_, Count_);  // the count room holds exactly its bytes
    block = Run_;
  }
  // The run shrinks to the bytes used, or is given back whole when no entry was added, in which
  // case the result is null.
  Pool.TrimBytes(Run_, Room_, Count_ > 0 ? Used_ : 0);
  Run_ = nullptr;
  Used_ = Room_ = CountRoom_ = Count_ = 0;
  return block;
}

void TXmlDoc::PackParsedProperty(std::string_view RawName, std::string_view RawValue, TParseScratch& Scratch) {
  PackParsedProperty(RawName, RawValue, textform::HoldsEntity(RawName), textform::HoldsEntity(RawValue), Scratch);
}

void TXmlDoc::PackParsedProperty(std::string_view RawName, std::string_view RawValue, bool NameEntity,
                                 bool ValueEntity, TParseScratch& Scratch) {
  // Charged even for a pair that is then skipped as empty.
  ChargeParsedNode(Scratch.Budget);
  std::string_view name = RawName, value = RawValue;
  // Entity-bearing texts are decoded into Scratch buffers, which the next attribute overwrites, so
  // the views are used at once.
  if (NameEntity) {
    textform::DecodeXmlTo(RawName, Scratch.Name);
    name = Scratch.Name;
  }
  if (ValueEntity) {
    textform::DecodeXmlTo(RawValue, Scratch.Value);
    value = Scratch.Value;
  }
  if (name.empty() && value.empty()) return;
  // Every node of one parse lies in one tree.
  if (!Scratch.Bytes) Scratch.Bytes = &Pool().Nodes;
  Scratch.Run.Append(*Scratch.Bytes, name, value);
}

void TXmlDoc::AdoptPackedProperties(TParseScratch& Scratch) {
  if (Scratch.Run.Idle()) return;
  AdoptPackedBlock(Scratch.Run.Finish(*Scratch.Bytes));  // a run starts at an attribute, which set the pool
}

void TXmlDoc::AdoptPackedBlock(const char* Block) {
  if (!Block) return;
  // A node with nothing in its property list and no pending "_enctype" simply takes the block.
  if (varProperties.Bare() && !(varFlags & kPhantomEncType)) {
    varProperties.SetPacked(Block);  // a node just read: nothing to keep in order with
    return;
  }
  MaterializeProps();
  if (varProperties.empty() && !(varFlags & kPhantomEncType)) {
    varProperties.SetPacked(Block);
    return;
  }
  // Attributes in nodes already: the new ones follow them, as nodes too.
  MaterializeEncType();
  TXmlDocList before;
  varProperties.swap(before);
  varProperties.SetPacked(Block);
  MaterializeProps();
  before.insert(before.end(), varProperties.begin(), varProperties.end());
  varProperties.swap(before);
}

void TXmlDoc::AddProperty(std::string_view AName, std::string_view AValue) {
  // Node attributes, a pending "_enctype" or a pair that is empty on both sides all take the node
  // path; everything else stays packed.
  if (!varProperties.empty() || (varFlags & kPhantomEncType) || (AName.empty() && AValue.empty())) {
    MaterializeEncType();
    AppendProperty(AName, AValue);
    return;
  }
  // The entry goes straight into the pool: after the packed block when that is the last run of
  // bytes taken (a reader adding a node's attributes one after the other), else in a new block.
  const textform::TPackedEntry packed(AName, AValue);
  const size_t entry = packed.Size();
  TSlotPool& pool = Pool().Nodes;
  if (!varProperties.Packed()) {
    char* block = pool.TakeBytes(1 + entry);
    // A fresh block with a one-byte count of 1.
    block[0] = 1;  // the count
    packed.Put(block + 1);
    varProperties.SetPacked(block);
    return;
  }
  {
    textform::TPackedReader reader(varProperties.Packed());
    const size_t count = reader.Count();
    // The count grows in place while it keeps its one byte.
    if (count + 1 < 128 && pool.ExtendBytes(varProperties.Packed(), reader.Size(), entry)) {
      char* block = const_cast<char*>(varProperties.Packed());  // bytes of this tree's pool
      const size_t size = static_cast<size_t>(reader.End() - block);
      block[0] = static_cast<char>(count + 1);
      packed.Put(block + size);
      return;
    }
  }
  // A new block of the old entries and the new one; the old block stays with the pool.
  TPackedRun run;
  try {
    textform::TPackedReader reader(varProperties.Packed());
    const size_t count = reader.Count();
    const char* entries = reader.Entries();
    run.AppendEntries(pool, entries, reader.Size() - static_cast<size_t>(entries - varProperties.Packed()), count);
    run.Append(pool, AName, AValue);
  } catch (...) {
    // Finishing hands the run's bytes back to the pool before the error passes on.
    run.Finish(pool);
    throw;
  }
  varProperties.SetPacked(run.Finish(pool));
}

size_t TXmlDoc::PackedCount() const { return varProperties.Packed() ? textform::TPackedReader(varProperties.Packed()).Count() : 0; }

void TXmlDoc::MaterializeProps() const {
  if (!varProperties.Packed()) return;
  // Making nodes of packed attributes changes nothing a reader of this node sees, so reads may.
  TXmlDoc& self = const_cast<TXmlDoc&>(*this);
  textform::TPackedReader reader(varProperties.Packed());
  TXmlDocList made;
  // Reserved, so push_back cannot throw; if making a node fails, every node made so far is deleted
  // and the packed block stays.
  made.reserve(reader.Count() + varProperties.size());
  std::string_view name, value;
  try {
    while (reader.Next(name, value)) {
      TXmlDoc* attribute = self.MakeNode(name, value);
      made.push_back(attribute);  // cannot throw: reserved
      attribute->varParent = &self;
      attribute->varFlags |= kAttribute;
    }
  } catch (...) {
    for (TXmlDoc* attribute : made) {
      attribute->varParent = nullptr;
      delete attribute;
    }
    throw;
  }
  made.insert(made.end(), varProperties.begin(), varProperties.end());
  varProperties.swap(made);
  varProperties.SetPacked(nullptr);
}

bool TXmlDoc::FindPropView(std::string_view PropertyName, std::string_view& Value) const {
  // Reads without making nodes: packed entries first, then node attributes, then a pending empty
  // "_enctype"; the first match wins.
  if (varProperties.Packed()) {
    textform::TPackedReader reader(varProperties.Packed());
    std::string_view name, value;
    while (reader.Next(name, value))
      if (EqualText(name, PropertyName)) {
        Value = value;
        return true;
      }
  }
  for (const TXmlDoc* a : varProperties)
    if (EqualText(a->Name(), PropertyName)) {
      Value = a->Value();
      return true;
    }
  if ((varFlags & kPhantomEncType) && textform::IsEncTypeName(PropertyName)) {
    Value = {};
    return true;
  }
  return false;
}

// The codec word of a text run. A node without "_enctype" gains an empty one, kept as a flag until
// someone looks at the attribute list.
const std::string& TXmlDoc::EncTypeForTextRun() {
  std::string_view word;
  // The value must be returned as a std::string, so a packed "_enctype" is first made into a node;
  // blocks without one stay packed.
  if (varProperties.Packed() && FindPropView(kEncType, word)) MaterializeProps();
  for (const TXmlDoc* a : varProperties)
    if (textform::IsEncTypeName(a->Name())) return a->Value();
  // The empty attribute is only flagged, not made, until someone asks for the attribute list.
  varFlags |= kPhantomEncType;
  return kEmptyText;
}

bool TXmlDoc::IsWrittenAttribute(std::string_view Name, std::string_view Value) {
  // Empty names and empty values are not written, and "_enctype" is not written when its value is
  // "none".
  if (Value.empty() || Name.empty()) return false;
  if (textform::IsEncTypeName(Name)) return Value != "none";
  return true;
}

// An unnamed child with nothing to write would come out as "</>", which reads as its parent's end.
bool TXmlDoc::IsSkippedChild() const {
  // A name, a value or children mean the child is written; otherwise only a written attribute
  // keeps it.
  if (varName || !Value().empty() || !varNodes.empty()) return false;
  bool written = false;
  ForEachProperty([&](std::string_view name, std::string_view value) { written |= IsWrittenAttribute(name, value); });
  return !written;
}

#if !defined(QV_PROFILE_CLOCK) && !defined(QV_PROFILE_SERVICE)
std::string TXmlDoc::Asn1() { return Asn1TreeToDerHook ? Asn1TreeToDerHook(*this) : std::string(); }

void TXmlDoc::SetAsn1(std::string_view ADerHex) {
  if (Asn1DerToTreeHook) Asn1DerToTreeHook(*this, ADerHex);
}

std::string TXmlDoc::ChildrenAsn1() {
  std::string text;
  if (Asn1TreeToDerHook)
    for (size_t i = 0; i < varNodes.size(); ++i) text += Asn1TreeToDerHook(*varNodes[i]);
  return text;
}

void TXmlDoc::SetChildrenAsn1(std::string_view ADerHex) { SetAsn1(ADerHex); }
#endif

// ---- children ----

TXmlDoc* TXmlDoc::New(std::string_view NodeName) { return NewItem(NodeName, -1); }

TXmlDoc* TXmlDoc::Insert(int AIndex, std::string_view NodeName) { return NewItem(NodeName, AIndex); }

TXmlDoc* TXmlDoc::NewFromClone(const TXmlDoc* ANode) {
  if (!ANode) return nullptr;
  // A copy of this node or of an ancestor is taken whole before it is attached, else the copy
  // would walk into itself.
  std::unique_ptr<TXmlDoc> detached;
  // Duplicate makes a separate root with its own pools; the unique_ptr frees it once the copy has
  // been attached.
  if (ANode == this || IsInSubtreeOf(ANode)) {
    detached = ANode->Duplicate();
    ANode = detached.get();
  }
  return AttachItem(CopyOf(*ANode), -1);
}

TXmlDoc* TXmlDoc::GetNode(std::string_view Path) {
  TXmlDoc* node = this;
  for (;;) {
    // Backslash-separated segments, each resolved and created when missing. An empty segment stays
    // at the current node, and a trailing backslash ends the walk, e.g. "a\{1}\b".
    const size_t cut = Path.find('\\');
    node = node->ResolveSegment(Path.substr(0, cut));
    if (cut == std::string_view::npos) return node;
    Path.remove_prefix(cut + 1);
    if (Path.empty()) return node;
  }
}

TXmlDoc* TXmlDoc::GetNode(const TVariant& NodeInfo) {
  // Other variant kinds give null.
  if (const int32_t* index = std::get_if<int32_t>(&NodeInfo)) return GetNodeByIndex(*index);
  if (const std::string* path = std::get_if<std::string>(&NodeInfo)) return GetNode(std::string_view(*path));
  return nullptr;
}

TXmlDoc* TXmlDoc::ResolveSegment(std::string_view Segment) {
  if (Segment.empty()) return this;
  // "{n}" is a position, "{:name}" always appends a new child, and "{n:name}" is the n-th child of
  // that name, counting from 0; bad numbers raise EConvertError through TextToInt.
  if (Segment.size() >= 2 && Segment.front() == '{' && Segment.back() == '}') {
    const std::string_view inner = Segment.substr(1, Segment.size() - 2);
    const size_t colon = inner.find(':');
    if (colon == std::string_view::npos) return GetNodeByIndex(TextToInt(inner));
    if (colon == 0) return New(inner.substr(1));
    const int32_t n = TextToInt(inner.substr(0, colon));
    return GetNamedNode(n, inner.substr(colon + 1));
  }
  // A plain segment is found or created through the name index.
  return FindItem(Segment, true);
}

TXmlDoc* TXmlDoc::FindItem(std::string_view AName, bool Create) {
  TXmlDoc* node = IndexFind(AName, NameHash(AName));
  if (!node && Create) node = NewItem(AName, -1);
  return node;
}

TXmlDoc* TXmlDoc::GetNodeByIndex(int32_t NodeIndex) {
  int64_t index = NodeIndex;
  // Computed in 64 bits to avoid overflow: with 3 children, -1 gives 2, while -4 and 3 append a
  // new unnamed child.
  if (index < 0) index += NodeCount();
  if (index < 0 || index >= NodeCount()) return New("");
  return varNodes[static_cast<size_t>(index)];
}

TXmlDoc* TXmlDoc::GetNamedNode(int N, std::string_view AName) {
  // Counts every same-named child in order, not only indexed ones; a negative N or too few matches
  // append a new child of that name.
  if (N >= 0)
    for (TXmlDoc* child : varNodes)
      if (EqualText(child->Name(), AName) && N-- == 0) return child;
  return New(AName);
}

// ---- attributes ----

void TXmlDoc::MaterializeEncType() {
  MaterializeProps();
  // Turns the flag into a real empty attribute at the end of the list.
  if (!(varFlags & kPhantomEncType)) return;
  varFlags &= static_cast<uint8_t>(~kPhantomEncType);
  AppendProperty(kEncType, "");
}

void TXmlDoc::AppendProperty(std::string_view AName, std::string_view AValue) {
  TXmlDoc* attribute = MakeNode(AName, AValue);
  try {
    varProperties.push_back(attribute);
  } catch (...) {
    delete attribute;
    throw;
  }
  // Parent and kAttribute are set only after the push, so a failed push deletes a node that is not
  // yet linked.
  attribute->varParent = this;
  attribute->varFlags |= kAttribute;
}

TXmlDoc* TXmlDoc::FindProperty(std::string_view PropertyName, bool Create) {
  MaterializeProps();
  for (TXmlDoc* a : varProperties)
    if (EqualText(a->Name(), PropertyName)) return a;
  // A flagged "_enctype" becomes a real node here and is returned as the last attribute.
  if ((varFlags & kPhantomEncType) && textform::IsEncTypeName(PropertyName)) {
    MaterializeEncType();
    return varProperties.back();
  }
  if (!Create) return nullptr;
  // Creating first makes any pending "_enctype" real, so the new attribute stays last.
  MaterializeEncType();
  AppendProperty(PropertyName, "");
  return varProperties.back();
}

TXmlDoc* TXmlDoc::FindProperty(std::string_view PropertyName) { return FindProperty(PropertyName, false); }

const std::string* TXmlDoc::FindPropValue(std::string_view PropertyName) const {
  MaterializeProps();
  for (const TXmlDoc* a : varProperties)
    if (EqualText(a->Name(), PropertyName)) return &a->Value();
  // A flagged "_enctype" reads as empty text without being made into a node.
  if ((varFlags & kPhantomEncType) && textform::IsEncTypeName(PropertyName)) return &kEmptyText;
  return nullptr;
}

TXmlDoc* TXmlDoc::GetProperty(std::string_view PropertyName) { return FindProperty(PropertyName, true); }

// ---- reads that create nothing ----

namespace {

bool ReadIndex(std::string_view Text, int32_t& Out) {
  // INT64_MIN marks text that cannot be read; values outside int32 are refused too.
  const int64_t v = TextToInt64Def(Text, INT64_MIN);
  if (v == INT64_MIN || v < INT32_MIN || v > INT32_MAX) return false;
  Out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

const TXmlDoc* TXmlDoc::Lookup(std::string_view Path) const {
  const TXmlDoc* node = this;
  // Read-only counterpart of GetNode: nothing is created, and a missing step gives null.
  while (node && !Path.empty()) {
    const size_t cut = Path.find('\\');
    const std::string_view segment = Path.substr(0, cut);
    Path = cut == std::string_view::npos ? std::string_view() : Path.substr(cut + 1);
    if (segment.empty()) continue;
    if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
      const std::string_view inner = segment.substr(1, segment.size() - 2);
      const size_t colon = inner.find(':');
      int32_t n = 0;
      // "{:name}" and unreadable numbers give null; with no colon, substr takes the whole inner
      // text.
      if (colon == 0 || !ReadIndex(inner.substr(0, colon), n)) return nullptr;
      const TXmlDoc* found = nullptr;
      if (colon == std::string_view::npos) {
        int64_t index = n;
        if (index < 0) index += node->NodeCount();
        if (index >= 0 && index < node->NodeCount()) found = node->varNodes[static_cast<size_t>(index)];
      } else if (n >= 0) {
        const std::string_view name = inner.substr(colon + 1);
        for (const TXmlDoc* child : node->varNodes)
          if (EqualText(child->Name(), name) && n-- == 0) {
            found = child;
            break;
          }
      }
      node = found;
    } else {
      node = node->IndexFind(segment, NameHash(segment));
    }
  }
  return node;
}

const std::string& TXmlDoc::ValueAt(std::string_view Path) const {
  const TXmlDoc* node = Lookup(Path);
  return node ? node->Value() : kEmptyText;
}

const TXmlDoc* TXmlDoc::FindProperty(std::string_view PropertyName) const {
  // Unlike the non-const FindProperty, a flagged "_enctype" is not found here.
  MaterializeProps();
  for (const TXmlDoc* a : varProperties)
    if (EqualText(a->Name(), PropertyName)) return a;
  return nullptr;
}

const std::string& TXmlDoc::PropValue(std::string_view PropName) const {
  const std::string* value = FindPropValue(PropName);
  return value ? *value : kEmptyText;
}

const std::string& TXmlDoc::PropValueAt(std::string_view Path, std::string_view PropName) const {
  const TXmlDoc* node = Lookup(Path);
  return node ? node->PropValue(PropName) : kEmptyText;
}

TXmlDoc* TXmlDoc::GetPropertyByIndex(int32_t PropertyIndex) {
  // PropertyCount includes a flagged "_enctype", which MaterializeEncType makes real at the end,
  // so the last valid index reaches it.
  if (PropertyIndex >= 0 && PropertyIndex < PropertyCount()) {
    MaterializeEncType();
    return varProperties[static_cast<size_t>(PropertyIndex)];
  }
  // An index out of range appends a new attribute with no name and no value.
  MaterializeEncType();
  AppendProperty("", "");
  return varProperties.back();
}

// Creates an empty attribute of that name when none exists.
const std::string& TXmlDoc::GetPropValue(std::string_view PropName) { return GetProperty(PropName)->Value(); }

void TXmlDoc::SetPropValue(std::string_view PropName, std::string_view PropValue) {
  const std::string value(PropValue);  // PropValue may be a view into an attribute list that grows
  GetProperty(PropName)->AssignValue(value);
}

const TXmlDocList& TXmlDoc::Properties() {
  MaterializeEncType();
  // MaterializeEncType has made every attribute a node, so the list is complete.
  return varProperties.Get();  // the list itself, so the reference sees later changes
}

void TXmlDoc::DeleteProperty(std::string_view PropertyName) {
  MaterializeProps();
  // Only the first attribute of that name goes.
  for (auto it = varProperties.begin(); it != varProperties.end(); ++it) {
    if (!EqualText((*it)->Name(), PropertyName)) continue;
    TXmlDoc* attribute = *it;
    varProperties.erase(it);
    attribute->varParent = nullptr;
    attribute->varFlags &= kLifetimeFlags;
    delete attribute;
    return;
  }
  // With no node matched, deleting "_enctype" drops the pending flag.
  if (textform::IsEncTypeName(PropertyName)) varFlags &= static_cast<uint8_t>(~kPhantomEncType);
}

void TXmlDoc::DeleteProperties() {
  // Packed attributes are dropped first, so only node attributes are left to free.
  varProperties.SetPacked(nullptr);  // its bytes stay with the pool
  if (!varProperties.empty()) FreeSubtrees(varProperties.Get());
  varFlags &= static_cast<uint8_t>(~kPhantomEncType);
}

// ---- finding ----

bool TXmlDoc::HasNode(std::string_view NodeName) const {
  return IndexFind(NodeName, NameHash(NodeName)) != nullptr;
}

bool TXmlDoc::HasNode(std::string_view NodeName, TXmlDoc*& Node) const {
  Node = IndexFind(NodeName, NameHash(NodeName));
  return Node != nullptr;
}

TXmlDoc* TXmlDoc::FindNode(std::string_view NodeName, bool Hierarchy) const {
  const uint32_t hash = NameHash(NodeName);
  // The node's own children are asked first, through its index.
  if (TXmlDoc* found = IndexFind(NodeName, hash)) return found;
  if (!Hierarchy) return nullptr;
  // Each level asks its own index before its children's subtrees, in document order.
  TXmlDocList pending(varNodes.rbegin(), varNodes.rend());
  while (!pending.empty()) {
    const TXmlDoc* node = pending.back();
    pending.pop_back();
    if (TXmlDoc* found = node->IndexFind(NodeName, hash)) return found;
    pending.insert(pending.end(), node->varNodes.rbegin(), node->varNodes.rend());
  }
  return nullptr;
}

TXmlDoc* TXmlDoc::FindNodeByProp(std::string_view PropName, std::string_view PropValue, bool Hierarchy) const {
  // This node itself is never tested; only nodes below it are, in document order, and only direct
  // children when Hierarchy is false.
  TXmlDocList pending(varNodes.rbegin(), varNodes.rend());
  while (!pending.empty()) {
    TXmlDoc* node = pending.back();
    pending.pop_back();
    std::string_view value;
    // FindPropView reads packed attributes without making nodes of them.
    if (node->FindPropView(PropName, value) && EqualText(value, PropValue)) return node;
    if (Hierarchy) pending.insert(pending.end(), node->varNodes.rbegin(), node->varNodes.rend());
  }
  return nullptr;
}

bool TXmlDoc::FindNodeByProp(std::string_view PropName, std::string_view PropValue, TXmlDoc*& Node,
                             bool Hierarchy) const {
  Node = FindNodeByProp(PropName, PropValue, Hierarchy);
  return Node != nullptr;
}

// ---- sorting ----

void TXmlDoc::SortNodes(bool Hierarchy, std::string_view ASortPath) {
  std::string_view path = ASortPath;
  // Example: "-price.value" sorts descending by the "value" attribute of each child's "price"
  // child, and ".id" by each child's own "id" attribute; an empty path sorts by name.
  const bool descending = !path.empty() && path.front() == '-';
  if (descending) path.remove_prefix(1);
  const size_t dot = path.find('.');
  const std::string_view childPath = path.substr(0, dot);
  const std::string_view attributeName = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);

  struct TKey {
    TXmlDoc* Node;
    const std::string* Text;
    bool IsNumber;
    double Number;
  };
  // The comparison mixes numbers and texts, so it is no strict weak order: each key is resolved
  // once (creating what is missing once per child) and a merge sort, which cannot overrun whatever
  // the comparison answers, orders them.
  auto compare = [descending](const TKey& x, const TKey& y) {
    const TKey& a = descending ? y : x;
    const TKey& b = descending ? x : y;
    // Two numeric keys compare as numbers, so "9" sorts before "10"; any other pair compares as
    // folded text.
    if (a.IsNumber && b.IsNumber) return (a.Number > b.Number) - (a.Number < b.Number);
    return CompareAsciiFold(*a.Text, *b.Text);
  };

  // The nodes to sort are those of the tree as it stands: key children that the sort creates are
  // not descended into, else each would get a key child of its own, without end.
  TXmlDocList parents{this};
  if (Hierarchy)
    for (size_t i = 0; i < parents.size(); ++i)
      parents.insert(parents.end(), parents[i]->varNodes.begin(), parents[i]->varNodes.end());
  std::vector<TKey> keys, merged;
  for (TXmlDoc* parent : parents) {
    keys.clear();
    for (TXmlDoc* child : parent->varNodes) {
      if (path.empty()) {
        keys.push_back({child, &child->Name(), false, 0});
        continue;
      }
      TXmlDoc* key = child;
      // GetNode and GetProperty create the key node or attribute when it is missing.
      if (!childPath.empty()) key = key->GetNode(childPath);
      if (!attributeName.empty()) key = key->GetProperty(attributeName);
      const bool number = key->IsFloat();
      keys.push_back({child, &key->Value(), number, number ? key->AsFloat() : 0});
    }
    const size_t n = keys.size();
    merged.resize(n);
    for (size_t width = 1; width < n; width *= 2) {
      for (size_t low = 0; low < n; low += 2 * width) {
        const size_t mid = std::min(low + width, n), high = std::min(low + 2 * width, n);
        size_t i = low, j = mid, k = low;
        while (i < mid && j < high) merged[k++] = compare(keys[j], keys[i]) < 0 ? keys[j++] : keys[i++];
        while (i < mid) merged[k++] = keys[i++];
        while (j < high) merged[k++] = keys[j++];
      }
      keys.swap(merged);
    }
    // The same children only change places, so the name index stays valid.
    for (size_t i = 0; i < n; ++i) parent->varNodes.Items_[i] = keys[i].Node;
  }
}

// ---- clearing, deleting ----

void TXmlDoc::Clear() {
  // The rename goes through SetName so that a parent's index drops the old name.
  SetName("");
  if (TValuePart* value = varProperties.ValuePart()) value->Text.clear();
  DeleteProperties();
  ClearChildren();
}

void TXmlDoc::DeleteNode(TXmlDoc* Node) {
  // Only a proper descendant that is no attribute is deleted; anything else is ignored.
  if (!Node || Node == this || (Node->varFlags & kAttribute) || !Node->IsInSubtreeOf(this)) return;
  Node->DetachFromParent();
  delete Node;
}

void TXmlDoc::DeleteNode(std::string_view NodeName) {
  // GetNode creates any missing steps of the path, and those stay after the last one is deleted.
  if (!NodeName.empty()) DeleteNode(GetNode(NodeName));
}

void TXmlDoc::DeleteNodes() { ClearChildren(); }

// ---- copying ----

void TXmlDoc::Clone(const TXmlDoc* ANode, TCloneFlags ACloneFlags) {
  if (!ANode) return;
  // A source inside this node is copied whole first, then cloned from that copy.
  if (ANode == this || ANode->IsInSubtreeOf(this)) {
    // Resetting or growing this node would free or move the source under our feet.
    const std::unique_ptr<TXmlDoc> source = ANode->Duplicate();
    Clone(source.get(), ACloneFlags);
    return;
  }
  // Without a reset, attributes and children are appended to the ones already there.
  if (!(ACloneFlags & cfAvoidReset)) Clear();
  if (!(ACloneFlags & cfAvoidName)) SetName(ANode->Name());
  if (!(ACloneFlags & cfAvoidValue)) AssignValue(ANode->Value());
  if (!(ACloneFlags & cfAvoidData)) SetData(ANode->Data());
  if (!(ACloneFlags & cfAvoidProps)) CopyPropsFrom(*ANode);
  if (!(ACloneFlags & cfAvoidNodes)) CopyNodesFrom(*ANode);
}

void TXmlDoc::CopyPropsFrom(const TXmlDoc& ANode) {
  MaterializeEncType();
  // The source is made into nodes too, so every attribute is copied as a node.
  ANode.MaterializeProps();
  for (const TXmlDoc* attribute : ANode.varProperties) {
    TXmlDoc* copy = CopyOf(*attribute);
    try {
      varProperties.push_back(copy);
    } catch (...) {
      delete copy;
      throw;
    }
    copy->varParent = this;
    copy->varFlags |= kAttribute;
  }
  // A pending empty "_enctype" carries over as a flag.
  if (ANode.varFlags & kPhantomEncType) varFlags |= kPhantomEncType;
}

void TXmlDoc::CopyNodesFrom(const TXmlDoc& ANode) {
  // Through NewFromClone, so a child that is this node's own ancestor is copied correctly.
  for (size_t i = 0; i < ANode.varNodes.size(); ++i) NewFromClone(ANode.varNodes[i]);
}

std::unique_ptr<TXmlDoc> TXmlDoc::Duplicate() const {
  // A user root with its own pools, not tied to this tree.
  auto root = std::make_unique<TXmlDoc>(Name(), Value(), Data());
  CopyContentsTo(*root);
  return root;
}

TXmlDoc* TXmlDoc::CopyOf(const TXmlDoc& Source) {
  // The copy lives in this tree's pool and is deleted there if copying its contents fails.
  TXmlDoc* copy = MakeNode(Source.Name(), Source.Value(), Source.Data());
  try {
    Source.CopyContentsTo(*copy);
  } catch (...) {
    delete copy;
    throw;
  }
  return copy;
}

// Without recursion, so no depth can exhaust the stack. Target is outside this node's subtree.
void TXmlDoc::CopyContentsTo(TXmlDoc& Target) const {
  struct TJob {
    const TXmlDoc* Source;
    TXmlDoc* Target;
  };
  // Each job copies one source node's attributes and children into its target and queues those
  // that have content of their own.
  std::vector<TJob> jobs{{this, &Target}};
  while (!jobs.empty()) {
    const TJob job = jobs.back();
    jobs.pop_back();
    const TXmlDoc& source = *job.Source;
    TXmlDoc& target = *job.Target;
    if (source.varProperties.Packed()) {
      // A packed block is copied as bytes only into a target that has no attributes; otherwise the
      // source's attributes are made into nodes and copied one by one.
      if (target.varProperties.Packed() || !target.varProperties.empty()) {
        source.MaterializeProps();
      } else {
        const size_t size = textform::TPackedReader(source.varProperties.Packed()).Size();
        char* block = target.Pool().Nodes.TakeBytes(size);
        std::memcpy(block, source.varProperties.Packed(), size);
        target.varProperties.SetPacked(block);
      }
    }
    // Reserved, so push_back below cannot throw.
    target.varProperties.reserve(target.varProperties.size() + source.varProperties.size());
    for (const TXmlDoc* attribute : source.varProperties) {
      TXmlDoc* copy = target.MakeNode(attribute->Name(), attribute->Value(), attribute->Data());
      target.varProperties.push_back(copy);  // cannot throw: reserved
      copy->varParent = &target;
      copy->varFlags |= kAttribute;
      if (!attribute->varProperties.empty() || !attribute->varNodes.empty()) jobs.push_back({attribute, copy});
    }
    if (source.varFlags & kPhantomEncType) target.varFlags |= kPhantomEncType;
    // One reservation for all the children of this job.
    target.ReserveChildren(target.varNodes.size() + source.varNodes.size());
    for (const TXmlDoc* child : source.varNodes) {
      TXmlDoc* copy = target.AttachItem(target.MakeNode(child->Name(), child->Value(), child->Data()), -1);
      if (!child->varProperties.empty() || child->varProperties.Packed() || !child->varNodes.empty() ||
          (child->varFlags & kPhantomEncType))
        jobs.push_back({child, copy});
    }
  }
}

// Parses a node's value as XML into this node; with no node given it parses its own value, which
// ReadText copies first.
void TXmlDoc::LoadFromNode(const TXmlDoc* ANode) { SetXML((ANode ? ANode : this)->Value()); }

void TXmlDoc::SaveToNode(TXmlDoc* ANode, std::string_view AEncode) {
  // The other node's value is set to the XML text of this node.
  if (ANode && ANode != this) {
    ANode->SetValue(XML(), AEncode);
    return;
  }
  // The text is taken before the content it describes is deleted.
  const std::string text = XML();
  DeleteProperties();
  DeleteNodes();
  SetValue(text, AEncode);
}

// ---- the clock build's additions ----

#if defined(QV_PROFILE_CLOCK)
namespace {
// Reads as an integer when defaults 0 and 1 agree, as in TextAsBool.
bool IsIntegerText(std::string_view S) { return TextToIntDef(S, 0) == TextToIntDef(S, 1); }
}  // namespace

std::unique_ptr<TXmlDoc> TXmlDoc::CreateFromXML(std::string_view AXML) {
  return std::make_unique<TXmlDoc>("", "", nullptr, AXML);
}

std::string TXmlDoc::EncType() { return GetPropValue(kEncType); }

void TXmlDoc::Push(std::string_view S, std::string_view AToken) { AppendItem(ValueRef(), S, AToken); }

std::string TXmlDoc::Pop(std::string_view AToken) { return CutToken(ValueRef(), AToken); }

// Empty text is not numeric.
bool TXmlDoc::IsNumeric() const { return !Value().empty() && IsIntegerText(Value()); }

TXmlDoc* TXmlDoc::FindNode(std::string_view NodeName, TXmlDoc*& Node, bool Hierarchy) const {
  Node = FindNode(NodeName, Hierarchy);
  return Node;
}

bool TXmlDoc::FindNodeByProp(std::string_view PropName, std::string_view PropValue, TXmlDocList& AList,
                             bool Hierarchy) const {
  // Appends every match in document order to AList without clearing it; the result reports only
  // whether AList is non-empty.
  TXmlDocList pending(varNodes.rbegin(), varNodes.rend());
  while (!pending.empty()) {
    TXmlDoc* node = pending.back();
    pending.pop_back();
    std::string_view value;
    if (node->FindPropView(PropName, value) && EqualText(value, PropValue)) AList.push_back(node);
    if (Hierarchy) pending.insert(pending.end(), node->varNodes.rbegin(), node->varNodes.rend());
  }
  return !AList.empty();
}

void TXmlDoc::ExchangeNodes(int IdxA, int IdxB) {
  if (IdxA < 0 || IdxB < 0 || IdxA >= NodeCount() || IdxB >= NodeCount()) return;
  // Swapping positions keeps the name index valid, since the set of children stays the same.
  std::swap(varNodes.Items_[IdxA], varNodes.Items_[IdxB]);
}

void TXmlDoc::ExchangeNodes(const TXmlDoc* NodeA, const TXmlDoc* NodeB) {
  auto position = [this](const TXmlDoc* node) {
    const auto at = std::find(varNodes.begin(), varNodes.end(), node);
    // A node that is no child gives -1, which makes the exchange a no-op.
    return at == varNodes.end() ? -1 : static_cast<int>(at - varNodes.begin());
  };
  ExchangeNodes(position(NodeA), position(NodeB));
}

void TXmlDoc::CloneChildren(const TXmlDoc* ANode) {
  // Appends copies of ANode's children and keeps everything else of this node.
  Clone(ANode, cfAvoidReset | cfAvoidName | cfAvoidValue | cfAvoidData | cfAvoidProps);
}
#endif

}  // namespace qv
