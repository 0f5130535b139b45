/*
 * Keeps nodes in lists and manages their lifetime. TTreeList holds nodes in insertion order and,
 * when sorted, a second vector ordered by the locale's case-ignoring comparison so that Find can
 * binary-search it. A TTree shares its children with other parents through the two-way
 * Children_/Parents_ links, but owns its properties through Owner_. A node with AutoFree frees
 * itself when its last parent leaves. Free runs BeforeDestruction and then Teardown; while one of
 * the node's own operations holds a TKeepAlive, Free is put off until that operation ends.
 * Renames, child-count changes and watching are reported through the three statistics hooks, and
 * gTreeManager counts the nodes that are live.
 */
#include "common/UnitTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "common/UnitStringUtils.h"
#include "platform/PlatformLocale.h"

namespace qv {

// A null hook means the matching report is not made at all.
TTreeStatSetProc OnTreeStatSet = nullptr;
TTreeStatPersistentProc OnTreeStatPersistent = nullptr;
TTreeStatAddProc OnTreeStatAdd = nullptr;

namespace {

// Constant-initialised and trivially destructible: nodes freed late in process teardown still count.
constinit std::atomic<int64_t> gSerialCounter{0};
// Count goes up in each constructor and down in Teardown, so LiveObjects counts nodes that have
// not yet been torn down.
constinit TTreeManager gTreeManager;

// The "less" side for lower_bound over an index, e.g. "abc" comes before "ABD" because the
// comparison ignores case.
bool NameBefore(const TTreeList::TEntry& entry, std::string_view name) {
  return platform::CompareTextIgnoreCase(entry.first, name) < 0;
}

// Truncates toward zero: 3.7 gives 3 and -3.7 gives -3. The negated range test is also false for
// NaN, so NaN is refused along with values such as 3e9 that lie outside int32.
bool DaysToInt32(double days, int32_t& out) {
  const double whole = std::trunc(days);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return false;
  out = static_cast<int32_t>(whole);
  return true;
}

}  // namespace

// ---- TTreeList ----

TTreeList::TTreeList(bool ASorted) : Sorted_(ASorted) {}

void TTreeList::Clear() {
  Items_.clear();
  Index_.clear();
}

// The scan by identity makes Add linear in the count. Adding a node a second time returns its
// first position and does not touch the index. The name is copied as it stands now.
int TTreeList::Add(TTree* Node) {
  for (size_t i = 0; i < Items_.size(); ++i)
    if (Items_[i].second == Node) return static_cast<int>(i);
  Items_.emplace_back(Node->Name(), Node);
  if (Sorted_) InsertIndex(Node->Name(), Node);
  return static_cast<int>(Items_.size() - 1);
}

// Both entries are matched by pointer and not by name, so a renamed node is still removed.
bool TTreeList::Remove(TTree* Node) {
  const auto it = std::find_if(Items_.begin(), Items_.end(), [&](const TEntry& e) { return e.second == Node; });
  if (it == Items_.end()) return false;
  Items_.erase(it);
  if (Sorted_) EraseIndex(Node);
  return true;
}

TTree* TTreeList::Get(int Index) const {
  if (Index < 0 || static_cast<size_t>(Index) >= Items_.size())
    throw std::out_of_range("tree list index " + std::to_string(Index) + " out of range");
  return Items_[static_cast<size_t>(Index)].second;
}

bool TTreeList::Find(std::string_view Name, TTree*& Node) const {
  if (Sorted_) {
    // InsertIndex puts a new name before any equal ones, so the first equal entry is the newest
    // one.
    const auto it = std::lower_bound(Index_.begin(), Index_.end(), Name, NameBefore);
    if (it == Index_.end() || !platform::EqualTextIgnoreCase(it->first, Name)) return false;
    Node = it->second;
    return true;
  }
  for (const TEntry& e : Items_) {
    if (platform::EqualTextIgnoreCase(e.first, Name)) {
      Node = e.second;
      return true;
    }
  }
  return false;
}

// Only the index entry moves. The Items_ entry keeps the old name, and an unsorted list goes on
// finding the node under the name it had when it was added.
void TTreeList::Rekey(TTree* Node, std::string_view, std::string_view NewName) {
  if (!Sorted_) return;
  const auto it = std::find_if(Index_.begin(), Index_.end(), [&](const TEntry& e) { return e.second == Node; });
  if (it == Index_.end()) return;
  Index_.erase(it);
  InsertIndex(NewName, Node);
}

void TTreeList::InsertIndex(std::string_view Name, TTree* Node) {
  // The index order only serves the binary search; it needs to agree with the equality of Find.
  const auto at = std::lower_bound(Index_.begin(), Index_.end(), Name, NameBefore);
  Index_.emplace(at, std::string(Name), Node);
}

void TTreeList::EraseIndex(TTree* Node) {
  const auto it = std::find_if(Index_.begin(), Index_.end(), [&](const TEntry& e) { return e.second == Node; });
  if (it != Index_.end()) Index_.erase(it);
}

// ---- TTree ----

// Holds off freeing a node until the operation that it runs has finished with it: releasing a child
// may free the node itself when the two form a cycle.
class TTree::TKeepAlive {
public:
  // Calls nest: only the outermost keeper, on leaving, runs a Free that was put off.
  explicit TKeepAlive(TTree* node) : node_(node) { ++node_->KeepAlive_; }
  ~TKeepAlive() {
    // Clearing FreePending_ first lets Free go ahead instead of putting itself off again.
    if (--node_->KeepAlive_ == 0 && node_->FreePending_) {
      node_->FreePending_ = false;
      node_->Free();
    }
  }
  TKeepAlive(const TKeepAlive&) = delete;
  TKeepAlive& operator=(const TKeepAlive&) = delete;

private:
  TTree* node_;
};

// The counter is bumped before the new value is read, so the first serial is 1; relaxed order is
// enough because only uniqueness counts.
TTree::TTree(TTree* AParent) : Serial_(gSerialCounter.fetch_add(1, std::memory_order_relaxed) + 1) {
  gTreeManager.Count.fetch_add(1, std::memory_order_relaxed);
  // A node made without a parent is held by its maker and is never freed by LeaveParent.
  AutoFree = AParent != nullptr;
  if (AParent) AParent->AttachChild(this);
}

TTree::~TTree() {
  // Reached without Free only by a derived class's own destruction; overrides no longer run here.
  if (!TornDown_) Teardown();
}

void TTree::Free() {
  // Stops re-entry when a cycle of children leads back to a node that is already being freed.
  if (Freeing_) return;
  if (KeepAlive_ > 0) {
    FreePending_ = true;
    return;
  }
  // Freeing_ is set before the teardown, so cascades that reach this node return at once.
  // BeforeDestruction runs while the links still stand.
  Freeing_ = true;
  BeforeDestruction();
  Teardown();
  delete this;
}

void TTree::Teardown() {
  // Set first so that the destructor does not run the teardown a second time.
  TornDown_ = true;
  SetWatched(false);
  // Links are cut on both sides directly and not through LeaveParent, so the parents are not
  // prompted to free anything.
  DetachParents();
  if (Owner_) {
    Owner_->Properties_.Remove(this);
    Owner_ = nullptr;
  }
  ReleaseChildren();
  // Each property loses Owner_ before it is freed, so its own teardown does not reach back into
  // this list.
  while (Properties_.Count() > 0) {
    TTree* prop = Properties_.Get(0);
    Properties_.Remove(prop);
    prop->Owner_ = nullptr;
    prop->Free();
  }
  gTreeManager.Count.fetch_sub(1, std::memory_order_relaxed);
  // Reports the name's removal to the statistics hook. The parents are already gone, so nothing is
  // rekeyed.
  SetName({});
  Parents_.Clear();
  Properties_.Clear();
  Children_.Clear();
}

void TTree::SetName(std::string_view Value) {
  std::string newName(Value);
  // Names that contain a dot are not counted, and a rename to "Stats" reports neither the old name
  // nor the new one.
  if (OnTreeStatAdd && newName != "Stats") {
    if (!Name_.empty() && Name_.find('.') == std::string::npos) OnTreeStatAdd("count.obj" + Name_, -1);
    if (!newName.empty() && newName.find('.') == std::string::npos) OnTreeStatAdd("count.obj" + newName, +1);
  }
  // Runs before Name_ changes, while every parent's sorted index still files the node under the
  // old name.
  for (const TTreeList::TEntry& parent : Parents_.Items()) parent.second->Children_.Rekey(this, Name_, newName);
  Name_ = std::move(newName);
}

int TTree::Count(int Kind) const {
  switch (Kind) {
    case 0: return Children_.Count();
    case 1: return Properties_.Count();
    case 2: return Parents_.Count();
    default: return 0;
  }
}

// Made without a parent so that the constructor attaches nothing. The name is set before listing,
// so the sorted index files the node under it.
TTree* TTree::NewNamedChild(TTreeList& List, std::string_view Name) {
  TTree* node = new TTree(nullptr);
  node->SetName(Name);
  node->AutoFree = true;
  // Children get a two-way link and a count report. Properties get only the owner pointer and no
  // parent link.
  if (&List == &Children_) {
    AddToChildren(node);
  } else {
    List.Add(node);
    node->Owner_ = this;
  }
  return node;
}

TTree* TTree::Child(int32_t Index) { return Children_.Get(Index); }

TTree* TTree::Child(std::string_view Name) {
  TTree* node = nullptr;
  if (Children_.Find(Name, node)) return node;
  return NewNamedChild(Children_, Name);
}

TTree* TTree::Prop(int32_t Index) { return Properties_.Get(Index); }

TTree* TTree::Prop(std::string_view Name) {
  TTree* node = nullptr;
  if (Properties_.Find(Name, node)) return node;
  return NewNamedChild(Properties_, Name);
}

bool TTree::HasChild(std::string_view Name) const {
  TTree* node = nullptr;
  return Children_.Find(Name, node);
}

TTree* TTree::AddChild(std::string_view Name) { return NewNamedChild(Children_, Name); }

void TTree::AttachChild(TTree* Node) {
  // A node as its own child could never be released, and one that is being freed must not gain links.
  if (Node == nullptr || Node == this || Node->Freeing_ || Freeing_) return;
  AddToChildren(Node);
}

// Add ignores a node that is already listed, so attaching it again changes nothing except for a
// repeated count report.
void TTree::AddToChildren(TTree* Node) {
  Children_.Add(Node);
  Node->Parents_.Add(this);
  ReportChildCount();
}

void TTree::RemoveChild(TTree* Node, bool AlreadyGone) {
  // LeaveParent may free Node, and if Node holds this node as a child that may release this one as
  // well; the keeper puts that off until RemoveChild is done.
  TKeepAlive keep(this);
  // A node that is no child of this one is left alone: it may be a property, which its owner frees.
  if (!Children_.Remove(Node)) return;
  if (!AlreadyGone) Node->LeaveParent(this);
  ReportChildCount();
}

void TTree::DeleteChild(int32_t Index) { RemoveChild(Children_.Get(Index), false); }

void TTree::DeleteChild(std::string_view Name) {
  TTree* node = nullptr;
  if (Children_.Find(Name, node)) RemoveChild(node, false);
}

// A node made by a user without a parent has AutoFree false and survives losing its last parent.
void TTree::LeaveParent(TTree* Parent) {
  Parents_.Remove(Parent);
  if (Parents_.Count() == 0 && AutoFree) Free();
}

void TTree::DetachParents() {
  while (Parents_.Count() > 0) {
    TTree* parent = Parents_.Get(0);
    Parents_.Remove(parent);
    // The count is reported only when this node really was listed as that parent's child.
    if (parent->Children_.Remove(this)) parent->ReportChildCount();
  }
}

void TTree::ReleaseChildren() {
  TKeepAlive keep(this);
  // One child at a time from the live list: freeing one may free or detach others.
  while (Children_.Count() > 0) {
    // Always takes position 0 again, because freeing a child can change the rest of the list.
    TTree* child = Children_.Get(0);
    Children_.Remove(child);
    child->LeaveParent(this);
  }
}

void TTree::ReportChildCount() {
  if (Watched_ && OnTreeStatSet) OnTreeStatSet("count." + Name_, Children_.Count());
}

void TTree::SetWatched(bool Value) {
  // The first watch marks the statistic as persistent and reports the current count; unwatching
  // reports 0.
  if (Value && !Watched_) {
    Watched_ = true;
    if (OnTreeStatPersistent) OnTreeStatPersistent("count." + Name_);
    ReportChildCount();
  } else if (!Value && Watched_) {
    Watched_ = false;
    if (OnTreeStatSet) OnTreeStatSet("count." + Name_, 0);
  }
}

// ---- values ----

int32_t TTree::AsInteger() const {
  int32_t n = 0;
  // Strings use TextToIntDef with a default of 0; dates go through DaysToInt32 and give 0 when out
  // of range; empty values and object values give 0.
  if (const auto* i = std::get_if<int32_t>(&Value_)) return *i;
  if (const auto* s = std::get_if<std::string>(&Value_)) return TextToIntDef(*s, 0);
  if (const auto* d = std::get_if<TDateTime>(&Value_)) return DaysToInt32(d->Days, n) ? n : 0;
  return 0;
}

// Widens the 32-bit reading, while SetAsInt64 keeps only the low 32 bits, e.g. 2^32+5 is read back
// as 5.
int64_t TTree::AsInt64() const { return AsInteger(); }

bool TTree::AsBoolean() const {
  if (const auto* i = std::get_if<int32_t>(&Value_)) return *i != 0;
  if (const auto* s = std::get_if<std::string>(&Value_)) {
    // "true" in any case and with spaces around it counts as true; any other text counts only if
    // it reads as a non-zero integer.
    if (platform::EqualTextIgnoreCase(TrimText(*s), "true")) return true;
    return TextToIntDef(*s, 0) != 0;
  }
  if (const auto* d = std::get_if<TDateTime>(&Value_)) return d->Days != 0;
  return false;
}

std::string TTree::AsString() const {
  if (const auto* i = std::get_if<int32_t>(&Value_)) return IntToText(*i);
  if (const auto* s = std::get_if<std::string>(&Value_)) return *s;
  if (const auto* d = std::get_if<TDateTime>(&Value_)) {
    char buf[32];
    // Gives the shortest text that reads back to the same double, e.g. 1.5 gives "1.5"; 32 bytes
    // hold any double.
    const auto r = std::to_chars(buf, buf + sizeof buf, d->Days);
    return std::string(buf, r.ptr);
  }
  return {};
}

TDateTime TTree::AsDateTime() const {
  if (const auto* i = std::get_if<int32_t>(&Value_)) return TDateTime{static_cast<double>(*i)};
  if (const auto* s = std::get_if<std::string>(&Value_)) {
    const double days = TextToFloatDef(*s, 0);
    // A text that reads as infinity or NaN gives day zero.
    return std::isfinite(days) ? TDateTime{days} : TDateTime{};
  }
  if (const auto* d = std::get_if<TDateTime>(&Value_)) return *d;
  return {};
}

void* TTree::AsObject() const {
  if (const auto* p = std::get_if<void*>(&Value_)) return *p;
  return nullptr;
}

// ---- manager ----

TTreeManager* TreeManager() { return &gTreeManager; }

int32_t LiveObjects() { return gTreeManager.Count.load(std::memory_order_relaxed); }

}  // namespace qv
