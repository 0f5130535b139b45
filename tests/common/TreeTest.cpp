/*
 * Unit tests for the TTree node graph, where a node may have several parents, its children sit in
 * a case-insensitive name index plus an insertion-order list, and its properties sit in an
 * unsorted list. Most tests read LiveObjects before and after a change. That shows AutoFree nodes
 * are freed when their last parent lets go, in diamonds and cycles too, and that nothing else is
 * freed or created. Other tests cover the value conversions through a parameter table and the
 * statistic hooks fired on rename and on watched child counts. The rest check the name index
 * against a brute-force model under random steps, and the counters under several threads.
 */
#include "common/UnitTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformLocale.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using Holder = TTreeHolder<>;

// The root has no parent, so it is not AutoFree; the holder owns it instead.
Holder NewRoot() { return Holder(new TTree(nullptr)); }

// Each test runs in a process of its own, so the first node of this test is the first of the process.
TEST(Tree, SerialsStartAtOneAndNeverReturn) {
  // If any node had been built earlier in the process, the serials checked below would be off.
  ASSERT_EQ(LiveObjects(), 0);
  TTree* first = new TTree(nullptr);
  TTree* second = new TTree(nullptr);
  EXPECT_EQ(first->Serial(), 1);
  EXPECT_EQ(second->Serial(), 2);
  // Freeing the first node does not make its serial free again: the next node still takes 3.
  first->Free();
  TTree* third = new TTree(nullptr);
  EXPECT_EQ(third->Serial(), 3);
  second->Free();
  third->Free();
}

TEST(Tree, NewNodeIsEmpty) {
  Holder root = NewRoot();
  EXPECT_EQ(root->Name(), "");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(root->Value()));
  EXPECT_FALSE(root->AutoFree);
  EXPECT_FALSE(root->Watched());
  EXPECT_FALSE(root->Persistent);
  // Parents and properties are unsorted lists; only the children list keeps a sorted name index.
  EXPECT_FALSE(root->Parents().Sorted());
  EXPECT_FALSE(root->Properties().Sorted());
  EXPECT_TRUE(root->Children().Sorted());
  // A node built with a parent is attached to it as a child and becomes AutoFree, unlike the
  // parentless root.
  TTree* child = new TTree(root.get());
  EXPECT_TRUE(child->AutoFree);
  EXPECT_EQ(root->Count(0), 1);
  // In these tests Count(0) counts children, Count(1) properties and Count(2) parents.
  EXPECT_EQ(child->Count(2), 1);
}

TEST(Tree, ChildCreatesAndFindsIgnoringCase) {
  Holder root = NewRoot();
  const int before = LiveObjects();
  TTree* stats = root->Child("Stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(stats->Name(), "Stats");
  EXPECT_TRUE(stats->AutoFree);
  EXPECT_TRUE(root->HasChild("stats"));
  EXPECT_EQ(root->Count(0), 1);
  // Lookup by name ignores case and returns the existing child instead of making a second one, as
  // the live count below confirms.
  EXPECT_EQ(root->Child("STATS"), stats);
  EXPECT_EQ(root->Count(0), 1);
  EXPECT_EQ(LiveObjects(), before + 1);
  // HasChild never creates: a miss leaves the count at one.
  EXPECT_FALSE(root->HasChild("Stat"));
  EXPECT_EQ(root->Count(0), 1);
}

TEST(Tree, IndexOutOfRangeRaisesAndCreatesNothing) {
  Holder root = NewRoot();
  root->AddChild("a");
  root->AddChild("b");
  const int live = LiveObjects();
  // Index lookups throw instead of creating, negative indexes included; Prop(0) fails because the
  // root has no properties.
  EXPECT_THROW(root->Child(5), std::out_of_range);
  EXPECT_THROW(root->Child(-1), std::out_of_range);
  EXPECT_THROW(root->Prop(0), std::out_of_range);
  EXPECT_THROW(root->DeleteChild(2), std::out_of_range);
  EXPECT_EQ(root->Count(0), 2);
  EXPECT_EQ(root->Count(1), 0);
  EXPECT_EQ(LiveObjects(), live);
  EXPECT_EQ(root->Child(1)->Name(), "b");
}

TEST(Tree, CountOfOtherKindsIsZero) {
  Holder root = NewRoot();
  root->AddChild("a");
  root->Prop("p");
  EXPECT_EQ(root->Count(0), 1);
  EXPECT_EQ(root->Count(1), 1);
  EXPECT_EQ(root->Count(2), 0);
  // Kinds beyond the three used here, and negative ones, count as zero rather than failing.
  EXPECT_EQ(root->Count(7), 0);
  EXPECT_EQ(root->Count(-1), 0);
}

TEST(Tree, EqualNamesFindTheNewestThenTheOther) {
  Holder root = NewRoot();
  TTree* older = root->AddChild("job");
  TTree* newer = root->AddChild("JOB");
  EXPECT_EQ(root->Count(0), 2);
  // With two equal names the index finds the newest; once that one is renamed the older is found
  // again, so both entries are kept.
  EXPECT_EQ(root->Child("job"), newer);
  newer->SetName("other");
  EXPECT_EQ(root->Child("job"), older);
  EXPECT_EQ(root->Child("Other"), newer);
  // The insertion-order list keeps the name each node had when it was added.
  EXPECT_EQ(root->Children().Items()[1].first, "JOB");
}

TEST(Tree, RenamingChildRekeysEveryParent) {
  Holder a = NewRoot();
  Holder b = NewRoot();
  TTree* node = a->AddChild("old");
  b->AttachChild(node);
  // The rename updates the name index of every parent, not only the one that created the node.
  node->SetName("new");
  for (TTree* parent : {a.get(), b.get()}) {
    EXPECT_TRUE(parent->HasChild("new"));
    EXPECT_FALSE(parent->HasChild("old"));
  }
}

TEST(Tree, RenamingPropertyDoesNotRekey) {
  Holder root = NewRoot();
  TTree* prop = root->Prop("size");
  // Properties are not rekeyed: the old name still finds this one, and asking for the new name
  // makes a second property.
  prop->SetName("width");
  EXPECT_EQ(root->Prop("size"), prop);
  EXPECT_EQ(root->Count(1), 1);
  EXPECT_EQ(root->Properties().Items()[0].first, "size");
  TTree* width = root->Prop("width");
  EXPECT_NE(width, prop);
  EXPECT_EQ(root->Count(1), 2);
  EXPECT_EQ(root->Prop(1), width);
  EXPECT_EQ(prop->Count(2), 0);  // properties get no parent link
}

TEST(Tree, UnsortedFindReturnsTheOldest) {
  // Passing false gives an unsorted list, where Find returns the first match in insertion order,
  // by the name stored at Add.
  TTreeList list(false);
  TTree* a = new TTree(nullptr);
  TTree* b = new TTree(nullptr);
  a->SetName("same");
  b->SetName("SAME");
  list.Add(a);
  list.Add(b);
  TTree* found = nullptr;
  ASSERT_TRUE(list.Find("Same", found));
  EXPECT_EQ(found, a);
  a->SetName("renamed");
  ASSERT_TRUE(list.Find("same", found));  // by the name a had when it was added
  EXPECT_EQ(found, a);
  // The new name is not in the list, since the list never rekeys.
  EXPECT_FALSE(list.Find("renamed", found));
  a->Free();
  b->Free();
}

TEST(Tree, AttachingTwiceListsOnce) {
  Holder root = NewRoot();
  Holder node = NewRoot();
  root->AttachChild(node.get());
  // The second attach is ignored, leaving one index entry and one parent link.
  root->AttachChild(node.get());
  EXPECT_EQ(root->Count(0), 1);
  EXPECT_EQ(node->Count(2), 1);
  EXPECT_EQ(root->Children().Index().size(), 1u);
}

TEST(Tree, SelfAttachmentIsRefused) {
  Holder root = NewRoot();
  // Attaching a node to itself and attaching null both leave the node unchanged.
  root->AttachChild(root.get());
  root->AttachChild(nullptr);
  EXPECT_EQ(root->Count(0), 0);
  EXPECT_EQ(root->Count(2), 0);
}

TEST(Tree, SharedChildIsFreedByTheLastParent) {
  Holder a = NewRoot();
  Holder b = NewRoot();
  const int base = LiveObjects();
  TTree* node = new TTree(a.get());
  b->AttachChild(node);
  EXPECT_EQ(LiveObjects(), base + 1);
  // A shared AutoFree node stays alive while another parent remains; the second removal frees it.
  a->RemoveChild(node);
  EXPECT_EQ(LiveObjects(), base + 1);
  EXPECT_EQ(node->Count(2), 1);
  b->RemoveChild(node);
  EXPECT_EQ(LiveObjects(), base);
  EXPECT_EQ(b->Count(0), 0);
}

TEST(Tree, DiamondSurvivesOneParentsDestruction) {
  Holder top = NewRoot();
  TTree* left = top->AddChild("left");
  TTree* right = top->AddChild("right");
  TTree* shared = left->AddChild("shared");
  right->AttachChild(shared);
  const int base = LiveObjects();
  // Deleting left frees only left (base - 1), since shared still has right; deleting right then
  // frees right and shared, three in all.
  top->DeleteChild("left");
  EXPECT_EQ(LiveObjects(), base - 1);
  EXPECT_TRUE(right->HasChild("shared"));
  EXPECT_EQ(shared->Count(2), 1);
  top->DeleteChild("right");
  EXPECT_EQ(LiveObjects(), base - 3);
  EXPECT_EQ(top->Count(0), 0);
}

TEST(Tree, NodeWithoutAutoFreeSurvivesRemovalAndLeavesParentsWhenFreed) {
  Holder a = NewRoot();
  Holder b = NewRoot();
  // Built without a parent, so AutoFree stays false and leaving every parent does not free it.
  TTree* node = new TTree(nullptr);
  node->SetName("n");
  a->AttachChild(node);
  b->AttachChild(node);
  const int base = LiveObjects();
  a->RemoveChild(node);
  b->RemoveChild(node);
  EXPECT_EQ(LiveObjects(), base);
  EXPECT_EQ(node->Count(2), 0);
  a->AttachChild(node);
  b->AttachChild(node);
  // Freeing the node itself detaches it from both parents, so neither keeps an entry for it.
  node->Free();
  EXPECT_EQ(LiveObjects(), base - 1);
  EXPECT_EQ(a->Count(0), 0);
  EXPECT_EQ(b->Count(0), 0);
  EXPECT_FALSE(a->HasChild("n"));
}

TEST(Tree, RemoveChildAlreadyGoneDoesNotTouchTheNode) {
  Holder root = NewRoot();
  TTree* child = root->AddChild("c");
  child->AutoFree = false;
  // The node's own destruction already took it out of the parent, so this changes nothing.
  child->Free();
  // The pointer is no longer in the list, so this call finds nothing to remove and the count stays
  // at zero.
  root->RemoveChild(child, true);
  EXPECT_EQ(root->Count(0), 0);
}

TEST(Tree, RemovingANonChildLeavesItAlone) {
  Holder root = NewRoot();
  Holder other = NewRoot();
  TTree* prop = root->Prop("p");  // AutoFree and without parents
  const int base = LiveObjects();
  // Removing from a parent it was never attached to does not free it, though it is AutoFree and
  // has no parents.
  other->RemoveChild(prop);
  EXPECT_EQ(LiveObjects(), base);
  EXPECT_EQ(root->Prop("p"), prop);
}

TEST(Tree, FreeingATreeReturnsLiveCountToBaseline) {
  const int base = LiveObjects();
  TTree* root = new TTree(nullptr);
  for (int i = 0; i < 20; ++i) {
    TTree* child = root->AddChild("c" + std::to_string(i));
    child->Prop("p")->Prop("q");
    child->AddChild("g")->AddChild("gg");
  }
  root->Prop("own")->AddChild("under-property");
  // Each child brings five nodes (itself, p, q, g, gg); with the root and the own property and its
  // child: 1 + 100 + 2 = 103.
  EXPECT_EQ(LiveObjects(), base + 1 + 20 * 5 + 2);
  root->Free();
  EXPECT_EQ(LiveObjects(), base);
}

TEST(Tree, PropertyAttachedElsewhereIsFreedOnce) {
  Holder owner = NewRoot();
  Holder other = NewRoot();
  const int base = LiveObjects();
  TTree* prop = owner->Prop("p");
  other->AttachChild(prop);
  // The owner also drops the freed property from its list, so tearing the owner down cannot free
  // it again.
  other->RemoveChild(prop);  // its last parent lets go, and it is AutoFree
  EXPECT_EQ(LiveObjects(), base);
  EXPECT_EQ(owner->Count(1), 0);
  EXPECT_NE(owner->Prop("p"), nullptr);  // a new one
  owner.reset();
  // Resetting frees the owner and the new property; base counted both roots, so the net is base -
  // 1.
  EXPECT_EQ(LiveObjects(), base - 1);
}

int gCycleReports = 0;
// Counts OnTreeStatSet calls for the cycle test below.
void CountReport(const std::string&, int32_t) { ++gCycleReports; }

TEST(Tree, CycleFreedByReleaseIsNotTouchedAfterwards) {
  const int base = LiveObjects();
  TTree* a = new TTree(nullptr);
  a->SetName("a");
  // AutoFree is set by hand so that a, made without a parent, is freed once b, its only parent,
  // lets go.
  a->AutoFree = true;
  TTree* b = a->AddChild("b");
  b->AttachChild(a);  // a and b hold each other
  OnTreeStatSet = CountReport;
  // Watching a makes its child-count changes call the hook during the chain of frees below.
  a->SetWatched(true);
  // Releasing b frees b, which lets go of a, which then has no parent left: a goes too, but only
  // after its own RemoveChild has finished with it.
  a->RemoveChild(b);
  OnTreeStatSet = nullptr;
  EXPECT_EQ(LiveObjects(), base);
  EXPECT_GE(gCycleReports, 1);
}

TEST(Tree, CycleFreedByReleaseChildren) {
  const int base = LiveObjects();
  TTree* a = new TTree(nullptr);
  a->AutoFree = true;
  TTree* b = a->AddChild("b");
  TTree* c = a->AddChild("c");
  b->AttachChild(a);
  c->AttachChild(a);
  // b and c were the only parents of a, so releasing both leaves a with none; it goes too and the
  // count returns to base.
  a->ReleaseChildren();
  EXPECT_EQ(LiveObjects(), base);
}

// Logs each rename with the child count at that moment, and its own destruction, so the order of
// teardown can be checked.
class Recorder : public TTree {
public:
  explicit Recorder(TTree* AParent, std::vector<std::string>* log) : TTree(AParent), log_(log) {}
  void SetName(std::string_view Value) override {
    log_->push_back(std::string(Name()) + "->" + std::string(Value) + " children " + std::to_string(Count(0)));
    TTree::SetName(Value);
  }

protected:
  ~Recorder() override { log_->push_back("destroyed"); }

private:
  std::vector<std::string>* log_;
};

TEST(Tree, TeardownRunsOverridesBeforeDestruction) {
  std::vector<std::string> log;
  Recorder* node = new Recorder(nullptr, &log);
  node->SetName("rec");
  node->AddChild("x");
  node->Free();
  // Teardown renames the node to an empty name after its children are gone and before the
  // destructor runs, so the override is still reached.
  EXPECT_EQ(log, (std::vector<std::string>{"->rec children 0", "rec-> children 0", "destroyed"}));
}

TEST(Tree, ClassReferenceMakesThatClass) {
  struct Maker : Recorder {
    // The log is a function-local static because the class reference passes only the parent.
    explicit Maker(TTree* AParent) : Recorder(AParent, Log()) {}
    static std::vector<std::string>* Log() {
      static std::vector<std::string> log;
      return &log;
    }
  };
  Holder root = NewRoot();
  // CreateTree<Maker> serves as a TTreeClass, a factory that takes the parent and builds the
  // derived type attached to it.
  const TTreeClass cls = CreateTree<Maker>;
  TTree* made = cls(root.get());
  ASSERT_NE(dynamic_cast<Maker*>(made), nullptr);
  EXPECT_TRUE(made->AutoFree);
  EXPECT_EQ(root->Count(0), 1);
  made->SetName("m");
  EXPECT_EQ(Maker::Log()->back(), "->m children 0");
}

// One row of the value table: a setter and the reading expected from each accessor.
struct ValueCase {
  const char* label;
  void (*set)(TTree&);
  int32_t asInteger;
  int64_t asInt64;
  bool asBoolean;
  const char* asString;
};

class TreeValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(TreeValue, Reads) {
  const ValueCase& c = GetParam();
  Holder node = NewRoot();
  c.set(*node);
  EXPECT_EQ(node->AsInteger(), c.asInteger);
  EXPECT_EQ(node->AsInt64(), c.asInt64);
  EXPECT_EQ(node->AsBoolean(), c.asBoolean);
  EXPECT_EQ(node->AsString(), c.asString);
  EXPECT_EQ(node->AsObject(), nullptr);
}

// 2^32 + 5 reads back as 5 everywhere, so the 64-bit setter keeps only the low 32 bits, and
// 0x80000000 reads as INT32_MIN. Text gives a number only when it fits 32 bits, with leading
// blanks allowed, and True is true but not a number.
INSTANTIATE_TEST_SUITE_P(
    Table, TreeValue,
    ::testing::Values(
        ValueCase{"empty", [](TTree&) {}, 0, 0, false, ""},
        ValueCase{"int64_low_bits", [](TTree& t) { t.SetAsInt64((int64_t{1} << 32) + 5); }, 5, 5, true, "5"},
        ValueCase{"int64_minus_one", [](TTree& t) { t.SetAsInt64(-1); }, -1, -1, true, "-1"},
        ValueCase{"int64_sign_extends", [](TTree& t) { t.SetAsInt64(0x80000000LL); }, INT32_MIN, INT32_MIN, true,
                  "-2147483648"},
        ValueCase{"boolean_true", [](TTree& t) { t.SetAsBoolean(true); }, 1, 1, true, "1"},
        ValueCase{"boolean_false", [](TTree& t) { t.SetAsBoolean(false); }, 0, 0, false, "0"},
        ValueCase{"text_not_number", [](TTree& t) { t.SetAsString("abc"); }, 0, 0, false, "abc"},
        ValueCase{"text_number", [](TTree& t) { t.SetAsString("-42"); }, -42, -42, true, "-42"},
        ValueCase{"text_blank_padded", [](TTree& t) { t.SetAsString("  12"); }, 12, 12, true, "  12"},
        ValueCase{"text_too_big", [](TTree& t) { t.SetAsString("5000000000"); }, 0, 0, false, "5000000000"},
        ValueCase{"text_true", [](TTree& t) { t.SetAsString("True"); }, 0, 0, true, "True"},
        ValueCase{"integer", [](TTree& t) { t.SetAsInteger(7); }, 7, 7, true, "7"},
        ValueCase{"date_time", [](TTree& t) { t.SetAsDateTime(TDateTime{45000.5}); }, 45000, 45000, true, "45000.5"}),
    qvtest::RowName{});

TEST(Tree, DateTimeKeepsItsValue) {
  Holder node = NewRoot();
  node->SetAsDateTime(TDateTime{36526.25});
  EXPECT_EQ(node->AsDateTime(), TDateTime{36526.25});
  // A date-time set from an integer reads back as that whole number, and text that is not a number
  // reads as zero.
  node->SetAsInteger(3);
  EXPECT_EQ(node->AsDateTime(), TDateTime{3});
  node->SetAsString("abc");
  EXPECT_EQ(node->AsDateTime(), TDateTime{0});
}

TEST(Tree, ObjectReferenceKeepsItsFullWidth) {
  Holder node = NewRoot();
  // An address above 32 bits must round-trip whole; an object reads 0 as an integer, and setting
  // an integer clears the object.
  void* far = reinterpret_cast<void*>(uintptr_t{0x7FFF12345678});
  node->SetAsObject(far);
  EXPECT_EQ(node->AsObject(), far);
  EXPECT_EQ(node->AsInteger(), 0);
  node->SetAsInteger(0x12345678);
  EXPECT_EQ(node->AsObject(), nullptr);
}

// ---- statistics hooks ----

std::vector<std::string> gHookLog;
void LogSet(const std::string& name, int32_t value) { gHookLog.push_back("set " + name + " " + std::to_string(value)); }
void LogPersistent(const std::string& name) { gHookLog.push_back("persistent " + name); }
void LogAdd(const std::string& name, int32_t delta) { gHookLog.push_back("add " + name + " " + std::to_string(delta)); }

// Installs all three hooks for each test and clears them afterwards, so none outlives its test.
class TreeHooks : public ::testing::Test {
protected:
  void SetUp() override {
    gHookLog.clear();
    OnTreeStatSet = LogSet;
    OnTreeStatPersistent = LogPersistent;
    OnTreeStatAdd = LogAdd;
  }
  void TearDown() override {
    OnTreeStatSet = nullptr;
    OnTreeStatPersistent = nullptr;
    OnTreeStatAdd = nullptr;
  }
};

TEST_F(TreeHooks, SetNameCountsObjectsByName) {
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::string> log;
  };
  // Each row lists the hook calls expected from one rename; a name containing a dot is neither
  // counted off nor counted on.
  const Case cases[] = {
      {"", "Task", {"add count.objTask 1"}},
      {"Task", "Job", {"add count.objTask -1", "add count.objJob 1"}},
      {"Task", "Stats", {}},
      {"Task", "a.b", {"add count.objTask -1"}},
      {"a.b", "Job", {"add count.objJob 1"}},
      {"Job", "", {"add count.objJob -1"}},
      {"Stats", "Job", {"add count.objStats -1", "add count.objJob 1"}},
  };
  for (const Case& c : cases) {
    // The hook is off while the starting name is set and again before Free, so only the rename
    // under test is logged.
    OnTreeStatAdd = nullptr;
    TTree* node = new TTree(nullptr);
    node->SetName(c.from);
    OnTreeStatAdd = LogAdd;
    gHookLog.clear();
    node->SetName(c.to);
    EXPECT_EQ(gHookLog, c.log) << c.from << " -> " << c.to;
    OnTreeStatAdd = nullptr;
    node->Free();
  }
}

TEST_F(TreeHooks, WatchedNodeReportsItsChildCount) {
  OnTreeStatAdd = nullptr;
  TTree* node = new TTree(nullptr);
  node->SetName("Queue");
  node->AddChild("a");
  gHookLog.clear();
  // Watching reports persistent and the current count once, and a repeat is silent. Each add or
  // delete reports the new count. Unwatching reports 0 once and stops reports, so adding c is not
  // logged. Watching again reports 2, and Free reports 0.
  node->SetWatched(true);
  node->SetWatched(true);
  node->AddChild("b");
  node->DeleteChild("a");
  node->SetWatched(false);
  node->SetWatched(false);
  node->AddChild("c");
  node->SetWatched(true);
  node->Free();
  EXPECT_EQ(gHookLog, (std::vector<std::string>{"persistent count.Queue", "set count.Queue 1", "set count.Queue 2",
                                                "set count.Queue 1", "set count.Queue 0", "persistent count.Queue",
                                                "set count.Queue 2", "set count.Queue 0"}));
}

TEST_F(TreeHooks, ConstructionFiresNoNameHook) {
  TTree* node = new TTree(nullptr);
  EXPECT_TRUE(gHookLog.empty());
  // Cleared before Free so teardown cannot add to the log.
  OnTreeStatAdd = nullptr;
  node->Free();
}

// ---- the name index against a plain model ----

TEST(Tree, NameIndexAgreesWithAModel) {
  // The fixed seed makes a failing run repeat with the same steps.
  std::mt19937 rng(4242);
  // Names come in pairs that differ only in case, plus an empty one, so case-insensitive matches
  // and duplicates come up often.
  const std::vector<std::string> names = {"a", "A", "b", "B", "\xE9t\xE9", "\xC9T\xC9", "_", "", "ab", "Ab"};
  Holder root = NewRoot();
  struct Entry {
    TTree* node;
    std::string name;
    uint64_t stamp;
  };
  std::vector<Entry> model;
  uint64_t clock = 0;
  // The expected answer is the entry whose current name matches ignoring case and was named most
  // recently, by adding or by renaming.
  auto newest = [&](const std::string& name) -> TTree* {
    const Entry* best = nullptr;
    for (const Entry& e : model)
      if (platform::EqualTextIgnoreCase(e.name, name) && (!best || e.stamp > best->stamp)) best = &e;
    return best ? best->node : nullptr;
  };
  for (int step = 0; step < 3000; ++step) {
    const std::string& name = names[rng() % names.size()];
    switch (rng() % 4) {
      case 0:
        model.push_back({root->AddChild(name), name, ++clock});
        break;
      case 1:
        if (!model.empty()) {
          Entry& e = model[rng() % model.size()];
          e.node->SetName(name);
          e.name = name;
          // A rename counts as the newest naming, as the index finds a renamed child before older
          // ones with the same name.
          e.stamp = ++clock;
        }
        break;
      case 2:
        if (!model.empty()) {
          const size_t i = rng() % model.size();
          root->RemoveChild(model[i].node);
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      default: {
        TTree* found = nullptr;
        const bool has = root->Children().Find(name, found);
        TTree* expected = newest(name);
        ASSERT_EQ(has, expected != nullptr) << "step " << step << " name " << name;
        if (has) {
          ASSERT_EQ(found, expected) << "step " << step << " name " << name;
        }
      }
    }
    // The child count must equal the model's size after every step, so removals and renames never
    // leave stray entries.
    ASSERT_EQ(root->Count(0), static_cast<int>(model.size()));
  }
}

// Each thread builds and frees its own tree; the test fails if two threads get the same serial or
// a live-count update is lost.
TEST(Tree, CountersHoldAcrossThreads) {
  const int base = LiveObjects();
  constexpr int kThreads = 4;
  constexpr int kNodes = 5000;
  std::vector<std::vector<int64_t>> serials(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&serials, t] {
      TTree* root = new TTree(nullptr);
      for (int i = 0; i < kNodes; ++i) serials[t].push_back(root->AddChild("n")->Serial());
      root->Free();
    });
  }
  for (auto& th : threads) th.join();
  std::set<int64_t> all;
  for (const auto& s : serials) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kNodes));
  EXPECT_EQ(LiveObjects(), base);
}

TEST(Tree, ManagerCountsLiveNodes) {
  const int base = TreeManager()->Count.load();
  EXPECT_EQ(LiveObjects(), base);
  Holder node = NewRoot();
  EXPECT_EQ(TreeManager()->Count.load(), base + 1);
  // TreeManager returns the same instance on every call, and its Count matches LiveObjects.
  EXPECT_EQ(TreeManager(), TreeManager());
}

}  // namespace
}  // namespace qv
