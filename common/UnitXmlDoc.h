// The one document type of the system: requests, responses, configurations, reports and ASN.1
// element trees are all trees of TXmlDoc nodes. The text form lives in UnitParser.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/UnitProfile.h"

namespace qv {

class TXmlDoc;
struct TTreePools;
class TSlotPool;
using TXmlDocList = std::vector<TXmlDoc*>;

// The children of a node, as its readers see them: a list they cannot change. The slots come from
// the tree's pool in runs of 1, 2, 3, 4, 6, 8, 12, ... (each size class half again the last, so a
// list holds at most a third more than it needs), which the pool takes back for the next list of
// that class.
class TXmlDocChildList {
public:
  using value_type = TXmlDoc*;
  using const_iterator = TXmlDoc* const*;
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  TXmlDocChildList() = default;
  TXmlDocChildList(const TXmlDocChildList&) = delete;
  TXmlDocChildList& operator=(const TXmlDocChildList&) = delete;

  size_t size() const { return Size_; }
  bool empty() const { return Size_ == 0; }
  TXmlDoc* operator[](size_t I) const { return Items_[I]; }
  TXmlDoc* at(size_t I) const {
    if (I >= Size_) throw std::out_of_range("no child at that index");
    return Items_[I];
  }
  TXmlDoc* front() const { return Items_[0]; }
  TXmlDoc* back() const { return Items_[Size_ - 1]; }
  const_iterator begin() const { return Items_; }
  const_iterator end() const { return Items_ + Size_; }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

private:
  friend class TXmlDoc;
  friend struct TTreePools;
  // The slots of a run of that class (0 for none).
  static constexpr uint32_t SlotsOf(uint8_t Class) {
    return Class < 3 ? Class : (Class & 1) ? uint32_t{3} << ((Class - 3) / 2) : uint32_t{1} << (Class / 2);
  }
  uint32_t Capacity() const { return SlotsOf(Class_); }

  TXmlDoc** Items_ = nullptr;
  uint32_t Size_ = 0;
  uint8_t Class_ = 0;  // the run holds SlotsOf(Class_) slots; 0: none
};

enum TCloneFlag : unsigned {
  cfAvoidReset = 1,
  cfAvoidName = 2,
  cfAvoidValue = 4,
  cfAvoidData = 8,
  cfAvoidProps = 16,
  cfAvoidNodes = 32,
};
using TCloneFlags = unsigned;

// What a path lookup may be handed: an index, a path text, or anything else (which finds nothing).
using TVariant = std::variant<std::monostate, bool, int32_t, double, std::string>;

// Deeper elements end their parse as an error, so no reader or walker of a parsed tree runs away.
inline constexpr int kMaxDocumentDepth = 4096;

// What one parse may spend, shared with the parses nested in it (values decoded while it reads):
// the nodes it makes (elements and attributes) and the bytes its compressed values inflate to.
inline constexpr size_t kMaxParsedNodes = 4'000'000;
inline constexpr size_t kMaxParseInflated = size_t{256} << 20;

// Raised when a parse would make more than kMaxParsedNodes nodes. No reader catches it: the
// caller learns that the text was not read.
class ENodeLimitError : public std::runtime_error {
public:
  ENodeLimitError() : std::runtime_error("document has too many nodes") {}
};

struct TParseBudget {
  size_t NodesLeft = kMaxParsedNodes;
  size_t InflateLeft = kMaxParseInflated;
};

// The budget of the outermost parse running on this thread, or nil outside any parse.
TParseBudget* CurrentParseBudget();

// Opens a budget for the parse it spans unless an outer parse holds one already.
class TParseBudgetScope {
public:
  TParseBudgetScope();
  ~TParseBudgetScope();
  TParseBudgetScope(const TParseBudgetScope&) = delete;
  TParseBudgetScope& operator=(const TParseBudgetScope&) = delete;

private:
  TParseBudget Budget_;
  bool Outermost_;
};

// Seams filled by the crypto library at engine start: DER to and from element trees. The reader
// gives the count of elements it read (0 for text too short to hold one).
#if !defined(QV_PROFILE_CLOCK) && !defined(QV_PROFILE_SERVICE)
using TAsn1TreeToDerHook = std::string (*)(TXmlDoc& Node);
using TAsn1DerToTreeHook = int (*)(TXmlDoc& Node, std::string_view DerHex);
extern TAsn1TreeToDerHook Asn1TreeToDerHook;  // unset: ''
extern TAsn1DerToTreeHook Asn1DerToTreeHook;  // unset: nothing happens
#endif

// A node: name, value, an attached object that is never owned, attributes (nodes too, without an
// index) and children with a name index. The index designates at most one child per name: the one
// last attached, parsed or renamed to it (the clock build keeps the first parsed or renamed one).
// Getters that address by name, index or path create what is missing.
// The nodes below a root come from a pool that the root owns: a deleted node's memory serves the
// next node of the same tree and goes back to the heap with the root.
class TXmlDoc {
public:
  explicit TXmlDoc(std::string_view AName = {}, std::string_view AValue = {}, void* AData = nullptr,
                   std::string_view AXML = {});
  ~TXmlDoc();
  TXmlDoc(const TXmlDoc&) = delete;
  // Deleting a node (a root, or a child that leaves its parent) returns its memory where it came
  // from: the heap for a root, the tree's pool for a node below one.
  static void* operator new(std::size_t Size);
  static void* operator new(std::size_t, void* Slot) noexcept { return Slot; }
  static void operator delete(void* Block) noexcept;
  static void operator delete(void*, void*) noexcept {}
  static void operator delete(TXmlDoc* Node, std::destroying_delete_t) noexcept;
  TXmlDoc& operator=(const TXmlDoc&) = delete;

  const std::string& Name() const { return varName ? varName->Text : NoText(); }
  // Renaming an indexed child moves its index entry (the old name's entry goes, whichever child it
  // designates).
  void SetName(std::string_view AName);
  const std::string& Value() const {
    const std::string* text = varProperties.ValueText();
    return text ? *text : NoText();
  }
  // AEncode, when not empty, names the codec of the value in the text form ("_enctype").
  void SetValue(std::string_view AValue, std::string_view AEncode = {});
  // As SetValue without a codec, taking the text's storage instead of copying it: for a large
  // value made only to be given to the node.
  void AdoptValue(std::string&& AValue);

  int32_t AsInt() const;
  void SetAsInt(int32_t AValue);
  int64_t AsInt64() const;
  void SetAsInt64(int64_t AValue);
  double AsFloat() const;
  // True for any integer other than 0 and for every text but '', "F" and "FALSE" (any case).
  bool AsBool() const;
  // AsBool's reading of any text.
  static bool TextAsBool(std::string_view Text);
  void SetAsBool(bool AValue);
  double AsDateTime() const;
  void SetAsDateTime(double AValue);
  void* Data() const { return varProperties.Object(); }
  void SetData(void* AData) {
    if (AData || varProperties.HasPart()) varProperties.Part().Object = AData;
  }
  int PropertyCount() const;
  int NodeCount() const { return static_cast<int>(varNodes.size()); }
  void SetEncType(std::string_view AEncType);

  // The text form: this node as one element, or its children one after the other. Writing parses;
  // parse errors are caught and what was read before them stays.
  std::string XML() const;
  void SetXML(std::string_view AXML);
  std::string ChildrenXML() const;
  void SetChildrenXML(std::string_view AXML);

#if !defined(QV_PROFILE_CLOCK) && !defined(QV_PROFILE_SERVICE)
  // DER as upper-case hexadecimal text.
  std::string Asn1();
  void SetAsn1(std::string_view ADerHex);
  std::string ChildrenAsn1();
  void SetChildrenAsn1(std::string_view ADerHex);
#endif

  bool IsFloat() const;

#if defined(QV_PROFILE_SERVICE) || defined(QV_PROFILE_CLOCK)
  // Reads the file's text form into this node (cleared first), path macros expanded. False, the
  // node unchanged, when the file cannot be read or is too large for the stream cursor; false, what
  // was read kept, when the start tag is broken.
  bool LoadFromFile(std::string_view FileName);
#endif

  TXmlDoc* New(std::string_view NodeName);
  // Appends when AIndex is negative or not below NodeCount.
  TXmlDoc* Insert(int AIndex, std::string_view NodeName);
  TXmlDoc* NewFromClone(const TXmlDoc* ANode);

  // Backslash paths: '' is this node; "{n}" an index (negative from the end); "{:name}" always
  // appends; "{n:name}" the (n+1)-th child of that name; anything else a child name. Missing nodes
  // are created. A non-integer index raises EConvertError.
  TXmlDoc* GetNode(std::string_view Path);
  TXmlDoc* GetNode(const char* Path) { return GetNode(std::string_view(Path)); }
  TXmlDoc* GetNode(const std::string& Path) { return GetNode(std::string_view(Path)); }
  TXmlDoc* GetNode(int32_t NodeIndex) { return GetNodeByIndex(NodeIndex); }
  // Nil (nothing created) for anything but an integer or a text.
  TXmlDoc* GetNode(const TVariant& NodeInfo);
  TXmlDoc* GetNode(bool) = delete;    // a Boolean or a number is no path: pass a TVariant
  TXmlDoc* GetNode(double) = delete;
  TXmlDoc& operator[](std::string_view Path) { return *GetNode(Path); }
  TXmlDoc& operator[](int32_t NodeIndex) { return *GetNodeByIndex(NodeIndex); }
  TXmlDoc* GetNodeByIndex(int32_t NodeIndex);

  // The first attribute of that name, ignoring case; created empty when missing.
  TXmlDoc* GetProperty(std::string_view PropertyName);
  // Any index outside the list (negative ones too) appends an unnamed attribute.
  TXmlDoc* GetPropertyByIndex(int32_t PropertyIndex);
  const std::string& GetPropValue(std::string_view PropName);
  // Appends an attribute, whether or not one of that name exists (as the text reader does). While a
  // node has no attribute as a node yet, its attributes stay packed and cost no node each: readers
  // of outside bytes that make many small nodes (DER) build them this way.
  void AddProperty(std::string_view AName, std::string_view AValue);
  void SetPropValue(std::string_view PropName, std::string_view PropValue);
  // The first attribute of that name, or nil; creates nothing.
  TXmlDoc* FindProperty(std::string_view PropertyName);

  // Reads that create nothing and raise nothing, for trees that must not change by being read (a
  // message whose digest is taken later, a request). Lookup takes GetNode's paths; a missing segment,
  // an index outside the list, "{:name}" or a non-integer index give nil. The values are '' where the
  // node or attribute is missing.
  const TXmlDoc* Lookup(std::string_view Path) const;
  const std::string& ValueAt(std::string_view Path) const;
  const TXmlDoc* FindProperty(std::string_view PropertyName) const;
  const std::string& PropValue(std::string_view PropName) const;
  const std::string& PropValueAt(std::string_view Path, std::string_view PropName) const;
  // The first attribute of that name ignoring case, its value viewed where it lies: packed
  // attributes stay packed. The view lasts until the node's attributes change.
  bool FindPropView(std::string_view PropertyName, std::string_view& Value) const;

  // Lookups that create nothing.
  bool HasNode(std::string_view NodeName) const;
  bool HasNode(std::string_view NodeName, TXmlDoc*& Node) const;
  // The designated child; with Hierarchy, else the first subtree in document order that has one.
  TXmlDoc* FindNode(std::string_view NodeName, bool Hierarchy = false) const;
  TXmlDoc* FindNodeByProp(std::string_view PropName, std::string_view PropValue, bool Hierarchy = false) const;
  bool FindNodeByProp(std::string_view PropName, std::string_view PropValue, TXmlDoc*& Node,
                      bool Hierarchy = false) const;

  // ASortPath: optional "-" (descending), then a child path, then "." and an attribute name.
  // Missing keys are created empty. Numbers compare as numbers, anything else as text.
  void SortNodes(bool Hierarchy, std::string_view ASortPath);

  // Name, value, attributes and children go; Data stays.
  void Clear();
  void DeleteProperty(std::string_view PropertyName);
  void DeleteProperties();
  // Frees a node of this node's subtree (its own parent lets it go); anything else is ignored.
  void DeleteNode(TXmlDoc* Node);
  void DeleteNode(std::string_view NodeName);
  void DeleteNode(const char* NodeName) { DeleteNode(std::string_view(NodeName)); }
  void DeleteNode(const std::string& NodeName) { DeleteNode(std::string_view(NodeName)); }
  void DeleteNodes();

  void Clone(const TXmlDoc* ANode, TCloneFlags ACloneFlags = 0);
  std::unique_ptr<TXmlDoc> Duplicate() const;
  // Parses ANode's value (this node's when nil) into this node.
  void LoadFromNode(const TXmlDoc* ANode = nullptr);
  // Stores the text form in ANode's value; with nil (or this node) this node becomes a leaf holding it.
  void SaveToNode(TXmlDoc* ANode = nullptr, std::string_view AEncode = {});

  const TXmlDocChildList& Nodes() const { return varNodes; }
  const TXmlDocList& Properties();

#if defined(QV_PROFILE_CLOCK)
  static std::unique_ptr<TXmlDoc> CreateFromXML(std::string_view AXML);
  // Value := the number's shortest text with "." as its decimal separator (FloatToDotText).
  void SetAsFloat(double AValue);
  // Writes this node as one element to the file, path macros expanded: through "<file>.~tmp", made
  // new (never an existing file, never through a link), flushed and renamed over the file in one step.
  // True exactly when the file exists and the temporary file does not; never raises. A failure before
  // the rename leaves the target as it was; one at the rename leaves the temporary file beside it.
  bool SaveToFile(std::string_view FileName) const;
  std::string EncType();
  void Push(std::string_view S, std::string_view AToken);
  std::string Pop(std::string_view AToken);
  bool IsNumeric() const;
  bool HasChildren() const { return !varNodes.empty(); }
  TXmlDoc* FindNode(std::string_view NodeName, TXmlDoc*& Node, bool Hierarchy) const;
  bool FindNodeByProp(std::string_view PropName, std::string_view PropValue, TXmlDocList& AList,
                      bool Hierarchy) const;
  void ExchangeNodes(int IdxA, int IdxB);
  void ExchangeNodes(const TXmlDoc* NodeA, const TXmlDoc* NodeB);
  void CloneChildren(const TXmlDoc* ANode);
#endif

  // The text form's reader and writer over a text cursor (UnitParser); any cursor type with the
  // operations of TGenericParser fits.
  template <class TCursor>
  void ReadNode(TCursor& Parser, bool ChildrenOnly);
  template <class TCursor>
  void WriteNode(TCursor& Parser, int Level, bool Estimate, bool ChildrenOnly) const;

private:
  class TNodeIndex {
  public:
    TNodeIndex() = default;
    ~TNodeIndex() { delete[] slots_; }
    TNodeIndex(const TNodeIndex&) = delete;
    TNodeIndex& operator=(const TNodeIndex&) = delete;
    TXmlDoc* Find(std::string_view Name, uint32_t Hash) const;
    // Enters Node under its name; a present entry is re-pointed only when Repoint.
    void Enter(TXmlDoc* Node, bool Repoint);
    void Erase(std::string_view Name, uint32_t Hash);
    void Clear();

  private:
    bool Hashed() const { return capacity_ > kLinear; }
    void Grow();
    static constexpr uint32_t kLinear = 8;
    TXmlDoc** slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
  };

  // A node's value, with the packed attributes of a node that has no rare part.
  struct TValuePart {
    std::string Text;
    const char* Packed = nullptr;
  };

  // What most nodes of a parsed tree do without, in one block made at the first need: the
  // attributes as nodes, the attached object and the explicit name index.
  struct TRarePart {
    TXmlDocList Properties;
    void* Object = nullptr;
    std::unique_ptr<TNodeIndex> Index;
    const char* Packed = nullptr;
    TValuePart* Value = nullptr;  // not owned: the node frees it
  };

  // One word for the value and the attributes: nothing, the packed block (its address shifted up
  // one bit: the top bit of a user address is clear on every 64-bit system, so packed blocks may
  // start anywhere), the value part (tagged 1), which then holds the packed block, or the rare part
  // (tagged 3), which then holds both. The attribute list, held in the rare part, holds nothing
  // until its first item.
  class TLazyList {
  public:
    using iterator = TXmlDocList::iterator;
    using const_iterator = TXmlDocList::const_iterator;
    TLazyList() = default;
    TLazyList(const TLazyList&) = delete;
    TLazyList& operator=(const TLazyList&) = delete;
    ~TLazyList() { delete Rare(); }
    bool empty() const { return !Rare() || Rare()->Properties.empty(); }
    size_t size() const { return Rare() ? Rare()->Properties.size() : 0; }
    bool HasPart() const { return Rare() != nullptr; }
    TRarePart& Part() {
      if (!Rare()) {
        auto* part = new TRarePart;
        part->Packed = Packed();
        part->Value = ValuePart();
        if (part->Value) part->Value->Packed = nullptr;
        Bits_ = reinterpret_cast<uintptr_t>(part) | kRareTag;
      }
      return *Rare();
    }
    const char* Packed() const {
      switch (Bits_ & kTagMask) {
        case kRareTag:
          return Rare()->Packed;
        case kValueTag:
          return OwnValue()->Packed;
        default:
          return reinterpret_cast<const char*>(Bits_ >> 1);
      }
    }
    void SetPacked(const char* Block) {
      switch (Bits_ & kTagMask) {
        case kRareTag:
          Rare()->Packed = Block;
          break;
        case kValueTag:
          OwnValue()->Packed = Block;
          break;
        default:
          Bits_ = reinterpret_cast<uintptr_t>(Block) << 1;
      }
    }
    TValuePart* ValuePart() const {
      switch (Bits_ & kTagMask) {
        case kRareTag:
          return Rare()->Value;
        case kValueTag:
          return OwnValue();
        default:
          return nullptr;
      }
    }
    const std::string* ValueText() const {
      const TValuePart* part = ValuePart();
      return part ? &part->Text : nullptr;
    }
    // Gives the node the value part it had none of.
    void SetValuePart(TValuePart* Part) {
      if (Rare()) {
        Rare()->Value = Part;
        return;
      }
      Part->Packed = Packed();
      Bits_ = reinterpret_cast<uintptr_t>(Part) | kValueTag;
    }
    void* Object() const { return Rare() ? Rare()->Object : nullptr; }
    TNodeIndex* Index() const { return Rare() ? Rare()->Index.get() : nullptr; }
    TXmlDocList& Get() { return Part().Properties; }
    const TXmlDocList& View() const { return Rare() ? Rare()->Properties : None(); }
    iterator begin() { return Rare() ? Rare()->Properties.begin() : None().begin(); }
    iterator end() { return Rare() ? Rare()->Properties.end() : None().end(); }
    const_iterator begin() const { return View().begin(); }
    const_iterator end() const { return View().end(); }
    TXmlDoc* operator[](size_t I) const { return Rare()->Properties[I]; }
    TXmlDoc* back() const { return Rare()->Properties.back(); }
    void push_back(TXmlDoc* Node) { Get().push_back(Node); }
    iterator erase(iterator At) { return Rare()->Properties.erase(At); }
    void reserve(size_t N) {
      if (N) Get().reserve(N);
    }
    void swap(TXmlDocList& Other) {
      if (Rare() || !Other.empty()) Get().swap(Other);
    }
    // No packed block, value or rare part.
    bool Bare() const { return Bits_ == 0; }
    // Frees the rare part; the value part, which it does not own, stays.
    void DropRare() noexcept {
      delete Rare();
      Bits_ = 0;
    }

  private:
    static constexpr uintptr_t kTagMask = 3, kValueTag = 1, kRareTag = 3;
    static_assert(sizeof(uintptr_t) == 8, "a packed block's address is shifted up one bit");
    static_assert(alignof(TRarePart) >= 4 && alignof(TValuePart) >= 4, "two bits for the tag");
    TRarePart* Rare() const {
      return (Bits_ & kTagMask) == kRareTag ? reinterpret_cast<TRarePart*>(Bits_ - kRareTag) : nullptr;
    }
    TValuePart* OwnValue() const { return reinterpret_cast<TValuePart*>(Bits_ - kValueTag); }
    // Never changed: the range of a list that holds nothing.
    static TXmlDocList& None() {
      static TXmlDocList none;
      return none;
    }
    uintptr_t Bits_ = 0;
  };

  enum : uint8_t {
    kIndexed = 1,         // the parent hears renames (the child was entered into its index)
    kAttribute = 2,       // an attribute of varParent
    kPhantomEncType = 4,  // one more attribute at the end: an empty "_enctype" not yet materialised
    kPooled = 8,          // lives in a slot of its tree's pools, its value too
    kOwnsPool = 16,       // a root that owns varOwnPools
  };
  static constexpr uint8_t kLifetimeFlags = kPooled | kOwnsPool;

  enum class TEnterReason { Attach, Parse, Rename };

  // A node of no name, value or data, for a slot of a tree's pools.
  struct TBlank {};
  explicit TXmlDoc(TBlank) noexcept {}
  TXmlDoc* MakeBlankNode();
  // What a node of a tree that goes whole holds in the heap; the slots and names go with the pools.
  void DropHeapParts() noexcept;

  static uint32_t NameHash(std::string_view Name);
  TTreePools& Pool();
  TTreePools& RootPool();
  TXmlDoc* ParentNode() const { return (varFlags & kPooled) ? varParent : nullptr; }
  // The value to write in, made empty when the node has none yet.
  std::string& ValueRef();
  // Frees the value part (the node must forget it).
  void FreeValuePart(TValuePart* Part) noexcept;
  void AssignValue(std::string_view AValue);
  // A node of this tree's pool, attached nowhere yet.
  TXmlDoc* MakeNode(std::string_view AName = {}, std::string_view AValue = {}, void* AData = nullptr);
  // A deep copy of Source (name, value, data, attributes, children) in this tree's pool, detached.
  TXmlDoc* CopyOf(const TXmlDoc& Source);
  // Deep copies of this node's attributes and children appended to Target.
  void CopyContentsTo(TXmlDoc& Target) const;
  TXmlDoc* AttachItem(TXmlDoc* Item, int AIndex);  // as a child, rule of attaching
  TXmlDoc* NewItem(std::string_view AName, int AIndex);
  void EnterChild(TXmlDoc* Child, TEnterReason Reason);
  void DoRename(TXmlDoc* Child, std::string_view OldName, std::string_view NewName);
  TXmlDoc* FindItem(std::string_view AName, bool Create);
  TXmlDoc* FindProperty(std::string_view PropertyName, bool Create);
  const std::string* FindPropValue(std::string_view PropertyName) const;
  TXmlDoc* GetNamedNode(int N, std::string_view AName);
  TXmlDoc* ResolveSegment(std::string_view Segment);
  void MaterializeEncType();
  // A block of packed attributes written straight into a tree's pool as they come: the run grows
  // where it lies while it is the pool's last, else moves to one twice as large.
  class TPackedRun {
  public:
    TPackedRun() = default;
    TPackedRun(const TPackedRun&) = delete;
    TPackedRun& operator=(const TPackedRun&) = delete;
    size_t Count() const { return Count_; }
    // Nothing taken from a pool since the last Finish.
    bool Idle() const { return Run_ == nullptr; }
    // Appends one attribute; raises std::bad_alloc (the run unchanged) when the heap refuses.
    void Append(TSlotPool& Pool, std::string_view Name, std::string_view Value);
    // Appends the Size bytes of Count entries of another block.
    void AppendEntries(TSlotPool& Pool, const char* Entries, size_t Size, size_t Count);
    // The finished block, nil when empty; the run's spare room goes back to the pool and the run
    // starts anew.
    const char* Finish(TSlotPool& Pool) noexcept;

  private:
    char* Reserve(TSlotPool& Pool, size_t N);
    void Grow(TSlotPool& Pool, size_t N);
    void KeepCountRoom(TSlotPool& Pool, size_t Count);
    char* Run_ = nullptr;
    size_t Used_ = 0;
    size_t Room_ = 0;
    size_t CountRoom_ = 0;  // bytes at the run's start kept for the count
    size_t Count_ = 0;
  };
  struct TNameEntry;
  // What one parse keeps beside the tree it reads into. Attributes read from a start tag stay packed
  // in the tree's pool (a count, then each name and value as length and bytes) until they are asked
  // for as nodes; the text form's writer and the searches by attribute read them where they lie.
  struct TParseScratch {
    TParseScratch() = default;
    TParseScratch(const TParseScratch&) = delete;
    TParseScratch& operator=(const TParseScratch&) = delete;
    ~TParseScratch();
    TPackedRun Run;
    std::string Name, Value;
    // Names that elements read lately bear, each held once more, so a name read again is found
    // without a look-up: two to a set, sets picked by the name's length and outer bytes.
    static constexpr size_t kRecentNameSets = 16;
    TNameEntry* RecentNames[2 * kRecentNameSets] = {};
    TTreePools* NamePools = nullptr;  // of those names
    TSlotPool* Bytes = nullptr;        // of the tree read into, once an attribute asked for it
    // The children read of the open elements, innermost last: each element takes its own, in one
    // run of the exact size, when it ends.
    TXmlDocList Children;
    TParseBudget* Budget = nullptr;  // of the parse that reads
  };
  void PackParsedProperty(std::string_view RawName, std::string_view RawValue, TParseScratch& Scratch);
  // The same where the reader has seen whether the name and the value hold an "&".
  void PackParsedProperty(std::string_view RawName, std::string_view RawValue, bool NameEntity, bool ValueEntity,
                          TParseScratch& Scratch);
  void AdoptPackedProperties(TParseScratch& Scratch);
  void AdoptPackedBlock(const char* Block);
  void MaterializeProps() const;
  size_t PackedCount() const;
  template <class F>
  void ForEachProperty(F&& Visit) const;
  void AppendProperty(std::string_view AName, std::string_view AValue);
  void ClearChildren();
  // The name index. While children are only appended with re-pointing (New, or a parse in the
  // engine's build) it is the list itself: the last entered child of each name is designated.
  // Anything else builds the explicit index first.
  TXmlDoc* IndexFind(std::string_view Name, uint32_t Hash) const;
  void IndexErase(std::string_view Name, uint32_t Hash);
  void MaterializeIndex() const;
  void DetachFromParent();
  bool IsInSubtreeOf(const TXmlDoc* Root) const;
  bool IsBlank() const;
  // Deep copies of ANode's attributes and children appended to this node.
  void CopyPropsFrom(const TXmlDoc& ANode);
  void CopyNodesFrom(const TXmlDoc& ANode);
  static void FreeSubtrees(TXmlDocList& Roots);
  static void FreeSubtrees(TXmlDocChildList& Roots);
  static void FreeAll(TXmlDocList& Pending);
  // Room for N children in all, taken from this tree's pool.
  void ReserveChildren(size_t N);
  void InsertChild(size_t At, TXmlDoc* Child);
  // Takes Child out of the list (searched from the end); its slots stay.
  void EraseChild(TXmlDoc* Child);
  // Gives the list's slots back (to the heap when they are not the pool's).
  void ReleaseChildSlots() noexcept;
  // Frees every node below this root, whose pools go right after.
  void DropTree() noexcept;
  bool HoldsText(std::string_view Text) const;
  void ReadText(std::string_view AXML, bool ChildrenOnly);
  // Steps of the text form's reader and writer (UnitParser).
  TXmlDoc* NewParsedChild(TParseScratch& Scratch);
  void EndParsedChild(TXmlDoc* Child, TParseScratch& Scratch);
  void AdoptParsedChildren(TParseScratch& Scratch, size_t First);
  const std::string& EncTypeForTextRun();
  static bool IsWrittenAttribute(std::string_view Name, std::string_view Value);
  bool IsSkippedChild() const;
  template <class TCursor>
  bool ReadStartTag(TCursor& Parser, bool& LengthValue, TParseScratch& Scratch, bool Made = false);
  template <class TCursor, bool Estimating>
  bool WriteStart(TCursor& Parser, int Level) const;
  template <class TCursor>
  void WriteEnd(TCursor& Parser, int Level) const;
  template <class TCursor, bool Estimating>
  void WriteTree(TCursor& Parser, int Level, bool ChildrenOnly) const;

  // The value of every node without one: most nodes of a parsed tree hold their text in attributes.
  // Made on first use and never destroyed, so it adds no constructor to the units that read it and
  // stays valid while static objects go.
  static const std::string& NoText() noexcept {
    alignas(std::string) static unsigned char storage[sizeof(std::string)];
    static const std::string* const text = new (storage) std::string();
    return *text;
  }

  // A name, held once for all nodes of a tree that bear it (element names repeat); it goes with
  // the last of them. A root's own name is its own.
  struct TNameEntry {
    std::string Text;
    uint32_t Hash;  // NameHash of Text
    uint32_t Refs;  // the nodes that bear it
  };
  friend struct TTreePools;
  // Names this node AName; nil stands for the empty name.
  void AssignName(std::string_view AName);
  void AssignParsedName(std::string_view AName, TParseScratch& Scratch);
  void ReleaseName() noexcept;
  uint32_t OwnNameHash() const;

  TNameEntry* varName = nullptr;
  // The value (nil while empty; in the tree's pool below a root), the attributes, packed or as
  // nodes, and the rare part.
  mutable TLazyList varProperties;
  // The flags below fill the end of the child list's last word.
  [[no_unique_address]] TXmlDocChildList varNodes;
  uint8_t varFlags = 0;
  mutable bool varIndexFromList = true;  // the explicit index is unused: the index is the child list
  uint8_t varPageShift = 0;  // of the pool page that holds a node below a root, which names the pools
  // A node below a root has a parent (nil while detached); a root has none and holds its pools here.
  union {
    TXmlDoc* varParent = nullptr;
    TTreePools* varOwnPools;
  };
};

}  // namespace qv
