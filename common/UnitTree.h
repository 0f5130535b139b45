// The runtime object model of the engine: named nodes with serial numbers, a typed value, owned
// properties and shared children found by name, which free themselves when their last parent lets go.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

class TTree;

// A list of nodes under the names they had when added. A sorted list also keeps an index ordered by
// the locale's comparison that ignores case, where equal names stand newest first.
class TTreeList {
public:
  using TEntry = std::pair<std::string, TTree*>;

  explicit TTreeList(bool ASorted);

  bool Sorted() const { return Sorted_; }
  int Count() const { return static_cast<int>(Items_.size()); }
  void Clear();
  // Appends Node unless it is already listed; returns its position.
  int Add(TTree* Node);
  // Deletes Node's entry (compared by identity); returns whether there was one.
  bool Remove(TTree* Node);
  // The node at Index of the insertion order; raises std::out_of_range outside 0..Count-1.
  TTree* Get(int Index) const;
  // Sorted: the newest of the nodes whose name equals Name ignoring case. Unsorted: the oldest, by the
  // name it had when added.
  bool Find(std::string_view Name, TTree*& Node) const;
  // Sorted lists only: files Node's index entry under NewName (the insertion-order name stays).
  void Rekey(TTree* Node, std::string_view OldName, std::string_view NewName);

  const std::vector<TEntry>& Items() const { return Items_; }
  const std::vector<TEntry>& Index() const { return Index_; }

private:
  void InsertIndex(std::string_view Name, TTree* Node);
  void EraseIndex(TTree* Node);

  bool Sorted_;
  std::vector<TEntry> Items_;
  std::vector<TEntry> Index_;
};

// Days since 1899-12-30, the fraction being the time of day.
struct TDateTime {
  double Days = 0;
  bool operator==(const TDateTime&) const = default;
};

// A node's value: nothing, a 32-bit integer, an 8-bit string, a date-time or an object reference.
using TTreeValue = std::variant<std::monostate, int32_t, std::string, TDateTime, void*>;

class TTree {
public:
  // Attaches the new node to AParent when one is given, and then frees it when its last parent lets go.
  explicit TTree(TTree* AParent = nullptr);
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  // Runs the teardown (with this node's own overrides) and deletes the node. Safe to call again while
  // the node is being freed; deferred while one of the node's own operations is still running.
  void Free();

  int64_t Serial() const { return Serial_; }
  const std::string& Name() const { return Name_; }
  virtual void SetName(std::string_view Value);

  const TTreeList& Parents() const { return Parents_; }
  const TTreeList& Properties() const { return Properties_; }
  const TTreeList& Children() const { return Children_; }

  // 0: children, 1: properties, 2: parents; any other kind: 0.
  int Count(int Kind) const;

  // Find-or-create: by position (std::out_of_range outside the list; nothing is created) or by name
  // (a new AutoFree node of that name when none is found).
  TTree* Child(int32_t Index);
  TTree* Child(std::string_view Name);
  TTree* Prop(int32_t Index);
  TTree* Prop(std::string_view Name);
  bool HasChild(std::string_view Name) const;
  TTree* AddChild(std::string_view Name);
  // A node is never listed twice, and never as its own child.
  void AttachChild(TTree* Node);
  // AlreadyGone: Node has been freed and is not touched.
  void RemoveChild(TTree* Node, bool AlreadyGone = false);
  void DeleteChild(int32_t Index);
  void DeleteChild(std::string_view Name);
  void DetachParents();
  void ReleaseChildren();

  bool Watched() const { return Watched_; }
  void SetWatched(bool Value);

  const TTreeValue& Value() const { return Value_; }
  int32_t AsInteger() const;
  void SetAsInteger(int32_t V) { Value_ = V; }
  int64_t AsInt64() const;
  void SetAsInt64(int64_t V) { Value_ = static_cast<int32_t>(static_cast<uint32_t>(V)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool V) { Value_ = int32_t{V ? 1 : 0}; }
  std::string AsString() const;
  void SetAsString(std::string_view V) { Value_ = std::string(V); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime V) { Value_ = V; }
  // An object reference keeps its full width; an integer value is no reference.
  void* AsObject() const;
  void SetAsObject(void* V) { Value_ = V; }

  bool AutoFree = false;
  bool Persistent = false;

protected:
  virtual ~TTree();
  // Runs first when the node is freed, while its children and links still stand: the part of a
  // class's own destruction that needs them.
  virtual void BeforeDestruction() {}

private:
  class TKeepAlive;

  void Teardown();
  void AddToChildren(TTree* Node);
  void LeaveParent(TTree* Parent);
  void ReportChildCount();
  TTree* NewNamedChild(TTreeList& List, std::string_view Name);

  const int64_t Serial_;
  std::string Name_;
  TTreeValue Value_;
  TTreeList Parents_{false};
  TTreeList Properties_{false};
  TTreeList Children_{true};
  TTree* Owner_ = nullptr;  // the node whose property this is
  bool Watched_ = false;
  bool TornDown_ = false;
  bool Freeing_ = false;
  bool FreePending_ = false;
  int KeepAlive_ = 0;
};

// A class reference: makes a node of one class, as the class's own constructor would.
using TTreeClass = TTree* (*)(TTree* AParent);
template <class T>
TTree* CreateTree(TTree* AParent) {
  return new T(AParent);
}

// Frees a node that its maker holds.
struct TTreeFree {
  void operator()(TTree* Node) const { Node->Free(); }
};
template <class T = TTree>
using TTreeHolder = std::unique_ptr<T, TTreeFree>;

class TTreeManager {
public:
  std::atomic<int32_t> Count{0};
};

TTreeManager* TreeManager();
int32_t LiveObjects();

// Statistics hooks, unset at start.
using TTreeStatSetProc = void (*)(const std::string& Name, int32_t Value);
using TTreeStatPersistentProc = void (*)(const std::string& Name);
using TTreeStatAddProc = void (*)(const std::string& Name, int32_t Delta);
extern TTreeStatSetProc OnTreeStatSet;
extern TTreeStatPersistentProc OnTreeStatPersistent;
extern TTreeStatAddProc OnTreeStatAdd;

}  // namespace qv
