// The document tree: paths, the child name index, attributes, typed values, copying, searching,
// sorting and deleting (engine build).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "tests/common/XmlDocDump.h"

using qv::TXmlDoc;
using qvtest::Dump;

namespace {

// A node with children of the given names, each valued with its position.
std::unique_ptr<TXmlDoc> WithChildren(std::initializer_list<const char*> names) {
  auto doc = std::make_unique<TXmlDoc>("root");
  int i = 0;
  for (const char* name : names) doc->New(name)->SetValue(std::to_string(i++));
  return doc;
}

int PositionOf(const TXmlDoc& parent, const TXmlDoc* node) {
  for (int i = 0; i < parent.NodeCount(); ++i)
    if (parent.Nodes()[static_cast<size_t>(i)] == node) return i;
  return -1;
}

}  // namespace

// Each row builds a fresh tree, so a path that appends in one row cannot change the next. A row
// checks three things: where the found node sits, how many children exist afterwards (which shows
// whether the path created one), and the found node's name.
TEST(XmlDocPaths, Table) {
  struct Row {
    const char* name;
    std::initializer_list<const char*> children;
    const char* path;
    // -2 keeps "the node itself" apart from -1, which PositionOf returns for any node that is not
    // a direct child.
    int expectedPosition;  // -2: the node itself
    int expectedCount;     // children afterwards
    const char* expectedName;
  };
  // Worked cases: with A, B, C, "{-1}" is C and "{-3}" is A, so "{-4}" lies before the first and
  // appends an unnamed fourth child at position 3. "{1:Item}" counts only the children named Item
  // ignoring case, which are Item at 0 and item at 2, so it finds position 2. "{2:Item}" has no
  // third match, so it appends a child named Item.
  const Row rows[] = {
      {"empty path is the node", {"A"}, "", -2, 1, "root"},
      {"trailing backslash", {"A", "B"}, "A\\", 0, 2, "A"},
      {"lone backslash", {"A"}, "\\", -2, 1, "root"},
      {"name", {"A", "B"}, "B", 1, 2, "B"},
      {"name ignores case", {"Abc"}, "aBC", 0, 1, "Abc"},
      {"missing name appends", {"A"}, "C", 1, 2, "C"},
      {"index 0", {"A", "B", "C"}, "{0}", 0, 3, "A"},
      {"index -1 is the last", {"A", "B", "C"}, "{-1}", 2, 3, "C"},
      {"index -3 is the first", {"A", "B", "C"}, "{-3}", 0, 3, "A"},
      {"index -4 appends", {"A", "B", "C"}, "{-4}", 3, 4, ""},
      {"index -1 without children appends", {}, "{-1}", 0, 1, ""},
      {"index 5 of 3 appends", {"A", "B", "C"}, "{5}", 3, 4, ""},
      {"second of a name ignoring case", {"Item", "Other", "item"}, "{1:Item}", 2, 3, "item"},
      {"third of a name appends", {"Item", "Other", "item"}, "{2:Item}", 3, 4, "Item"},
      {"negative named index appends", {"Item"}, "{-1:Item}", 1, 2, "Item"},
      {"{:name} always appends", {"Item"}, "{:Item}", 1, 2, "Item"},
      {"one brace is a name", {"{abc"}, "{abc", 0, 1, "{abc"},
      {"closing brace only is a name", {}, "abc}", 0, 1, "abc}"},
      {"single brace is a name", {}, "{", 0, 1, "{"},
  };
  // WithChildren numbers its children from "0", so a found node's value also tells its original
  // place.
  for (const Row& row : rows) {
    auto doc = WithChildren(row.children);
    TXmlDoc* found = doc->GetNode(row.path);
    ASSERT_NE(found, nullptr) << row.name;
    if (row.expectedPosition == -2)
      EXPECT_EQ(found, doc.get()) << row.name;
    else
      EXPECT_EQ(PositionOf(*doc, found), row.expectedPosition) << row.name;
    // The count is checked even when the position matches, because an appended node and an
    // existing one can share a place only if the count also agrees.
    EXPECT_EQ(doc->NodeCount(), row.expectedCount) << row.name;
    EXPECT_EQ(found->Name(), row.expectedName) << row.name;
  }
}

// The first GetNode builds the chain A then B and the later paths resolve to the same node.
// Doubled and trailing backslashes and a change of case all reach B, and operator[] takes both
// names and integer positions.
TEST(XmlDocPaths, NestedPathsCreateOnceAndResolveAgain) {
  TXmlDoc doc;
  TXmlDoc* b = doc.GetNode("A\\B");
  EXPECT_EQ(b->Name(), "B");
  EXPECT_EQ(doc.NodeCount(), 1);
  EXPECT_EQ(doc.GetNode("A\\B"), b);
  EXPECT_EQ(doc.GetNode("A\\\\B"), b);
  EXPECT_EQ(doc.GetNode("a\\b\\"), b);
  EXPECT_EQ(doc.GetNode("A")->NodeCount(), 1);
  EXPECT_EQ(&doc["A"]["B"], b);
  EXPECT_EQ(&doc[0], doc.GetNode("A"));
}

// "A\\{1.5}" resolves A first and then fails on the index, so the second check proves the failure
// adds nothing under the part already walked. "{a:b}" fails because the text before the colon is
// not an integer.
TEST(XmlDocPaths, NonIntegerIndexRaisesAndCreatesNothing) {
  for (const char* path : {"{x}", "{}", "{a:b}", "A\\{1.5}"}) {
    auto doc = WithChildren({"A"});
    // A already exists, so this finds it and adds nothing; the tree is as WithChildren left it.
    doc->GetNode("A");
    EXPECT_THROW(doc->GetNode(path), qv::EConvertError) << path;
    EXPECT_EQ(doc->NodeCount(), 1) << path;
    EXPECT_EQ(doc->GetNode("A")->NodeCount(), 0) << path;
  }
}

// Lookup and ValueAt are the const readers: the Dump comparison at the end shows that no bad path,
// missing name or out-of-range index created anything, and none of them raise.
TEST(XmlDocPaths, LookupReadsWithoutCreatingOrRaising) {
  auto doc = WithChildren({"A", "B", "A"});
  doc->GetNode("B")->New("C")->SetValue("c");
  doc->GetNode("B")->SetPropValue("p", "v");
  const TXmlDoc& tree = *doc;
  const std::string before = Dump(*doc);
  struct Row {
    const char* path;
    const char* found;  // the value of the found node, or nullptr for nil
  };
  // With children A=0, B=1, A=2: "{-2}" is B and then C, "{1:A}" is the second A valued "2",
  // "{:A}" appends under GetNode and so finds nothing here. "{99999999999}" is past the range of a
  // 32-bit int and gives nil rather than an error.
  for (const Row& row : std::initializer_list<Row>{
           {"", ""}, {"B\\C", "c"}, {"B\\C\\", "c"}, {"{1}\\{0}", "c"}, {"{-2}\\C", "c"}, {"{1:A}", "2"},
           {"{0:B}\\C", "c"}, {"Z", nullptr}, {"B\\Z", nullptr}, {"{3}", nullptr}, {"{-4}", nullptr},
           {"{2:A}", nullptr}, {"{:A}", nullptr}, {"{x}", nullptr}, {"{}", nullptr}, {"{1.5}", nullptr},
           {"{-1:A}", nullptr}, {"{99999999999}", nullptr}}) {
    const TXmlDoc* node = tree.Lookup(row.path);
    if (row.found) {
      ASSERT_NE(node, nullptr) << row.path;
      EXPECT_EQ(node->Value(), row.found) << row.path;
    } else {
      EXPECT_EQ(node, nullptr) << row.path;
    }
    // ValueAt gives the found value, or "" where Lookup gives nil.
    EXPECT_EQ(tree.ValueAt(row.path), row.found ? row.found : "") << row.path;
  }
  // Attribute names match ignoring case, so "P" finds "p"; a missing node or attribute both read
  // as "".
  EXPECT_EQ(tree.PropValueAt("B", "P"), "v");
  EXPECT_EQ(tree.PropValueAt("B", "q"), "");
  EXPECT_EQ(tree.PropValueAt("Z", "p"), "");
  // Unlike GetPropValue, FindProperty does not leave an empty attribute behind; the Dump check on
  // the next line relies on this.
  EXPECT_EQ(tree.Lookup("B")->FindProperty("q"), nullptr);
  EXPECT_EQ(Dump(*doc), before);
}

// A bool, a double or an empty variant finds nothing and creates nothing. An int32 is taken as a
// position, so 1 is B, and a string is taken as a path.
TEST(XmlDocPaths, VariantKinds) {
  auto doc = WithChildren({"A", "B"});
  EXPECT_EQ(doc->GetNode(qv::TVariant(true)), nullptr);
  EXPECT_EQ(doc->GetNode(qv::TVariant(1.5)), nullptr);
  EXPECT_EQ(doc->GetNode(qv::TVariant()), nullptr);
  EXPECT_EQ(doc->NodeCount(), 2);
  EXPECT_EQ(doc->GetNode(qv::TVariant(int32_t{1}))->Name(), "B");
  EXPECT_EQ(doc->GetNode(qv::TVariant(std::string("A")))->Name(), "A");
}

// The index keeps one designated child per name ignoring case. Parsing designates the last A
// (value "2"), and New("a") moves the entry to the new child.
TEST(XmlDocIndex, DesignationRules) {
  TXmlDoc doc;
  doc.SetXML("<r><A>1</A><A>2</A><B>b</B></r>");
  ASSERT_EQ(doc.NodeCount(), 3);
  EXPECT_EQ(doc.GetNode("A")->Value(), "2") << "the last parsed child is designated";
  TXmlDoc* third = doc.New("a");
  EXPECT_EQ(doc.GetNode("A"), third) << "attaching re-points";

  // Renaming the designated A to B while another B exists: A's entry goes, B designates the renamed.
  TXmlDoc* b = doc.GetNode("B");
  // Children are now A, A, B and the renamed node under B. Its old name A loses its entry, even
  // though two parsed A's remain, and B now designates it.
  third->SetName("B");
  EXPECT_EQ(doc.GetNode("B"), third);
  EXPECT_FALSE(doc.HasNode("A"));
  EXPECT_EQ(PositionOf(doc, b), 2) << "the other B stays, reachable by position";
  // With no entry for A, the path appends a fifth child.
  TXmlDoc* newA = doc.GetNode("A");
  EXPECT_EQ(newA->Value(), "") << "the path A now appends a new child";
  EXPECT_EQ(doc.NodeCount(), 5);
}

// Renaming the first A, which is not designated, still drops the entry of its old name, so the
// second A is reachable only by position.
TEST(XmlDocIndex, RenamingAnUndesignatedChildDropsTheEntryOfItsOldName) {
  auto doc = WithChildren({"A", "A"});
  TXmlDoc* first = doc->Nodes()[0];
  TXmlDoc* second = doc->Nodes()[1];
  ASSERT_EQ(doc->GetNode("A"), second);
  first->SetName("C");
  EXPECT_FALSE(doc->HasNode("A"));
  EXPECT_EQ(doc->GetNode("C"), first);
  first->SetName("");
  EXPECT_FALSE(doc->HasNode("C"));
  EXPECT_FALSE(doc->HasNode("")) << "renaming to '' enters nothing";
}

// DeleteNode by name removes the designated child, which is the last A (value "1"); the A valued
// "0" survives without an entry.
TEST(XmlDocIndex, DeleteAndClearTakeTheEntry) {
  auto doc = WithChildren({"A", "A", "B"});
  doc->DeleteNode("A");
  EXPECT_EQ(doc->NodeCount(), 2);
  EXPECT_EQ(doc->Nodes()[0]->Value(), "0") << "the other A stays";
  EXPECT_FALSE(doc->HasNode("A"));
  // Clear empties the node, its name included, so B's entry goes while the child itself stays.
  doc->GetNode("B")->Clear();
  EXPECT_FALSE(doc->HasNode("B"));
  EXPECT_EQ(doc->NodeCount(), 2);
  doc->DeleteNode("Missing");
  EXPECT_EQ(doc->NodeCount(), 2) << "a missing child is created and deleted at once";
  EXPECT_FALSE(doc->HasNode("Missing"));
}

// New("") enters the empty name. "{:}" appends a second unnamed child, and the entry then
// designates that one.
TEST(XmlDocIndex, EmptyNameIsIndexed) {
  TXmlDoc doc;
  TXmlDoc* unnamed = doc.New("");
  EXPECT_TRUE(doc.HasNode(""));
  TXmlDoc* appended = doc.GetNode("{:}");
  EXPECT_EQ(appended, doc.Nodes()[1]);
  EXPECT_NE(appended, unnamed);
  TXmlDoc* found = nullptr;
  EXPECT_TRUE(doc.HasNode("", found));
  EXPECT_EQ(found, doc.Nodes()[1]);
}

// Random operations on a wide node against a model of the six rules, past the size at which the
// index turns into a hash table.
TEST(XmlDocIndex, ModelOfTheRulesOnWideNodes) {
  // A fixed seed makes the 20000 steps repeat exactly. Out of every ten draws, four add, two
  // rename, two delete and two check, and adding is forced whenever the node is empty.
  std::mt19937 random(12345);
  TXmlDoc doc;
  std::map<std::string, TXmlDoc*> model;  // upper-cased name -> designated child
  auto key = [](const std::string& name) { return qv::UpperCaseText(name); };
  // Seven stems times 300 suffixes let names collide often. Stems differing only in case test the
  // folding, with the model keyed through the same UpperCaseText.
  auto randomName = [&] {
    static const char* const stems[] = {"item", "ITEM", "Node", "x", "Élan", "élan", ""};
    return std::string(stems[random() % 7]) + std::to_string(random() % 300);
  };
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(random() % 10);
    if (op < 4 || doc.NodeCount() == 0) {
      const std::string name = randomName();
      model[key(name)] = doc.New(name);
    } else if (op < 6) {
      TXmlDoc* child = doc.Nodes()[random() % doc.Nodes().size()];
      const std::string name = randomName();
      // The model's rule is that a rename drops the entry of the old name whether or not this
      // child held it. A new empty name enters nothing.
      model.erase(key(child->Name()));
      child->SetName(name);
      if (!name.empty()) model[key(name)] = child;
    } else if (op < 8) {
      TXmlDoc* child = doc.Nodes()[random() % doc.Nodes().size()];
      // The model's rule is that deleting a child drops the entry of its name.
      model.erase(key(child->Name()));
      doc.DeleteNode(child);
    } else {
      const std::string name = randomName();
      const auto it = model.find(key(name));
      TXmlDoc* found = nullptr;
      ASSERT_EQ(doc.HasNode(name, found), it != model.end()) << "step " << step << " " << name;
      if (it != model.end()) {
        ASSERT_EQ(found, it->second) << "step " << step << " " << name;
      }
    }
  }
}

// Widths on both sides of 16 and 17 run the appends-only case from a parse first, then New,
// Insert, delete and rename on the same index.
TEST(XmlDocIndex, AppendsOnlyThenEveryKindOfChange) {
  for (int width : {3, 16, 17, 40}) {
    std::string text = "<r>";
    for (int i = 0; i < width; ++i) text += "<n" + std::to_string(i % 5) + ">" + std::to_string(i) + "</n" + std::to_string(i % 5) + ">";
    TXmlDoc doc;
    doc.SetXML(text + "</r>");
    for (int k = 0; k < 5 && k < width; ++k) {
      // Worked number: width 17 and k = 1 give (17-1-1)/5*5+1 = 16, the last i below 17 with i % 5
      // == 1.
      const int last = (width - 1 - k) / 5 * 5 + k;
      EXPECT_EQ(doc.GetNode("N" + std::to_string(k))->Value(), std::to_string(last)) << width << " " << k;
    }
    TXmlDoc* fresh = doc.New("n0");
    EXPECT_EQ(doc.GetNode("n0"), fresh) << width;
    // Insert at position 1 designates the inserted n1 over the parsed ones. Deleting it leaves n1
    // with no entry, though parsed n1 children remain.
    TXmlDoc* inserted = doc.Insert(1, "n1");
    EXPECT_EQ(doc.GetNode("n1"), inserted) << width;
    doc.DeleteNode(inserted);
    EXPECT_FALSE(doc.HasNode("n1")) << width;
    if (width > 2) {
      EXPECT_TRUE(doc.HasNode("n2")) << width;
      doc.Nodes()[0]->SetName("n2");
      EXPECT_EQ(doc.GetNode("n2"), doc.Nodes()[0]) << width;
    }
  }
}

// GetPropValue on a missing name appends an empty attribute, and the text form omits it.
// GetPropertyByIndex appends for -1 and for any index past the end (7, later 9), each time with an
// unnamed attribute.
TEST(XmlDocProperties, CreatingGettersAndFinders) {
  TXmlDoc doc("n");
  EXPECT_EQ(doc.GetPropValue("X"), "");
  EXPECT_EQ(doc.PropertyCount(), 1) << "the lookup leaves an empty attribute behind";
  EXPECT_EQ(doc.XML(), "<n/>\r\n") << "which the text form does not show";
  EXPECT_EQ(doc.FindProperty("Y"), nullptr);
  EXPECT_EQ(doc.PropertyCount(), 1);
  doc.SetPropValue("x", "1");
  EXPECT_EQ(doc.PropertyCount(), 1) << "names compare ignoring case";
  TXmlDoc* appended = doc.GetPropertyByIndex(-1);
  EXPECT_EQ(doc.PropertyCount(), 2) << "negative attribute indexes append";
  EXPECT_EQ(appended->Name(), "");
  EXPECT_EQ(doc.GetPropertyByIndex(0)->Value(), "1");
  doc.GetPropertyByIndex(7);
  EXPECT_EQ(doc.PropertyCount(), 3);
  // The attributes are now X, an unnamed one, another unnamed one and b="first"; index 9 appends a
  // fifth and renames it B, so two attributes named b exist.
  doc.SetPropValue("b", "first");
  doc.GetPropertyByIndex(9)->SetName("B");
  EXPECT_EQ(doc.GetPropValue("B"), "first") << "the first attribute of a name wins";
  doc.DeleteProperty("b");
  EXPECT_EQ(doc.GetPropValue("B"), "");
  // Deleting an absent attribute raises nothing and changes nothing.
  doc.DeleteProperty("nothing");
  doc.DeleteProperties();
  EXPECT_EQ(doc.PropertyCount(), 0);
}

// A parsed text run carries an "_enctype" attribute with an empty value; it counts as an
// attribute, is found by FindNodeByProp and is copied by Duplicate and Clone.
TEST(XmlDocProperties, EncTypeOfATextRunBehavesAsAnAttribute) {
  TXmlDoc doc;
  doc.SetXML("<a>v</a>");
  EXPECT_EQ(doc.PropertyCount(), 1);
  EXPECT_EQ(Dump(doc), "a=v[_enctype=]");
  doc.SetPropValue("x", "1");
  EXPECT_EQ(Dump(doc), "a=v[_enctype=;x=1]") << "it stays in front of attributes added later";

  TXmlDoc parent;
  parent.SetXML("<p><a>v</a><b>w</b></p>");
  TXmlDoc* hit = nullptr;
  EXPECT_TRUE(parent.FindNodeByProp("_ENCTYPE", "", hit));
  EXPECT_EQ(hit->Name(), "a");
  auto copy = parent.Duplicate();
  EXPECT_EQ(Dump(*copy), Dump(parent));
  TXmlDoc target("t");
  target.SetPropValue("own", "1");
  // With cfAvoidReset and cfAvoidName the target keeps its name and its own attribute; the
  // source's value and attributes are added after them.
  target.Clone(copy->GetNode("a"), qv::cfAvoidReset | qv::cfAvoidName);
  EXPECT_EQ(Dump(target), "t=v[own=1;_enctype=]");
  copy->GetNode("b")->DeleteProperty("_enctype");
  EXPECT_EQ(copy->GetNode("b")->PropertyCount(), 0);
  copy->GetNode("a")->SetEncType("xml");
  EXPECT_EQ(Dump(*copy->GetNode("a")), "a=v[_enctype=xml]");
}

// Only the listed spellings read as false. Any other text, including "0.0", "false x" and a number
// past the int range, reads as true.
TEST(XmlDocValues, AsBool) {
  for (const char* text : {"", "0", "00", "$0", "f", "F", "False", "FALSE", " 0"})
    EXPECT_FALSE(TXmlDoc("n", text).AsBool()) << "'" << text << "'";
  for (const char* text : {"1", "-3", "2", "T", "yes", "0.0", "false x", "2147483648", "true"})
    EXPECT_TRUE(TXmlDoc("n", text).AsBool()) << "'" << text << "'";
  TXmlDoc doc;
  doc.SetAsBool(true);
  EXPECT_EQ(doc.Value(), "1");
  doc.SetAsBool(false);
  EXPECT_EQ(doc.Value(), "0");
}

// Text that does not parse gives 0 from every numeric getter, and IsFloat is false for it.
TEST(XmlDocValues, Numbers) {
  TXmlDoc doc;
  doc.SetAsInt(-42);
  EXPECT_EQ(doc.Value(), "-42");
  EXPECT_EQ(doc.AsInt(), -42);
  doc.SetAsInt64(int64_t{1} << 40);
  EXPECT_EQ(doc.Value(), "1099511627776");
  EXPECT_EQ(doc.AsInt64(), int64_t{1} << 40);
  doc.SetValue("2.5");
  EXPECT_DOUBLE_EQ(doc.AsFloat(), 2.5);
  EXPECT_TRUE(doc.IsFloat());
  doc.SetValue("abc");
  EXPECT_EQ(doc.AsInt(), 0);
  EXPECT_EQ(doc.AsInt64(), 0);
  EXPECT_EQ(doc.AsFloat(), 0);
  EXPECT_FALSE(doc.IsFloat());
}

// The codec word is stored as the "_enctype" attribute. A later SetValue without a word leaves it
// alone.
TEST(XmlDocValues, SetValueWithACodecWord) {
  TXmlDoc doc("n");
  doc.SetValue("AB", "hexbin");
  EXPECT_EQ(doc.GetPropValue("_enctype"), "hexbin");
  doc.SetValue("CD");
  EXPECT_EQ(doc.GetPropValue("_enctype"), "hexbin");
  EXPECT_EQ(doc.Value(), "CD");
}

// A value handed over with its storage reads and writes as the same value set by copy, on a root
// and on a node of a tree's pool alike, and an empty one leaves a node with no value empty.
TEST(XmlDocValues, AdoptedValueIsTheValue) {
  // The loop runs once on a root and once on a child of its tree. The data pointer check shows the
  // string's own buffer was kept.
  TXmlDoc root("r");
  TXmlDoc* child = root.New("c");
  const std::string large(100000, 'A');
  for (TXmlDoc* node : {&root, child}) {
    std::string text = large;
    const char* storage = text.data();
    node->AdoptValue(std::move(text));
    EXPECT_EQ(node->Value(), large);
    EXPECT_EQ(node->Value().data(), storage) << "not copied";
    node->AdoptValue("B");
    EXPECT_EQ(node->Value(), "B");
    node->AdoptValue("");
    EXPECT_EQ(node->Value(), "");
  }
  // A node given only an empty value still writes as a self-closing tag.
  TXmlDoc bare("b");
  bare.AdoptValue("");
  EXPECT_EQ(bare.XML(), "<b/>\r\n");
  bare.AdoptValue("x");
  EXPECT_EQ(bare.XML(), "<b>x</b>\r\n");
}

// The hooks are process-wide, so they are reset to null at the end. EXPECT failures do not abort
// the test, so the reset still runs for later tests. With no hooks, both readers return "" and
// SetAsn1 changes nothing.
TEST(XmlDocValues, Asn1Hooks) {
  TXmlDoc doc;
  doc.New("SEQUENCE");
  doc.New("INTEGER");
  EXPECT_EQ(doc.Asn1(), "");
  EXPECT_EQ(doc.ChildrenAsn1(), "");
  doc.SetAsn1("3000");
  EXPECT_EQ(doc.NodeCount(), 2) << "without a DER reader writing does nothing";
  qv::Asn1TreeToDerHook = [](TXmlDoc& node) { return std::string(node.Name() == "SEQUENCE" ? "3000" : "0201"); };
  qv::Asn1DerToTreeHook = [](TXmlDoc& node, std::string_view hex) {
    node.SetName(std::string(hex));
    return 1;
  };
  // The children's hex strings are joined in order: "3000" for SEQUENCE, then "0201" for INTEGER.
  EXPECT_EQ(doc.ChildrenAsn1(), "30000201");
  // The whole hex string reaches the hook along with this node, and the hook renames it.
  doc.SetChildrenAsn1("0500");
  EXPECT_EQ(doc.Name(), "0500");
  qv::Asn1TreeToDerHook = nullptr;
  qv::Asn1DerToTreeHook = nullptr;
}

// Without the recursive flag only direct children are searched, and root has none named y. In b,
// the direct y (2) wins over c\y (3) because each level's own children are checked before
// descending. From root, a's subtree comes first and gives 1.
TEST(XmlDocFind, FindNodeConsultsEachLevelBeforeDescending) {
  TXmlDoc doc;
  doc.SetXML("<r><a><c><y>1</y></c></a><b><c><y>3</y></c><y>2</y></b></r>");
  EXPECT_EQ(doc.FindNode("y"), nullptr);
  EXPECT_EQ(doc.FindNode("y", true)->Value(), "1") << "the first subtree in document order wins";
  EXPECT_EQ(doc.GetNode("b")->FindNode("Y", true)->Value(), "2") << "its own index before descending";
  EXPECT_EQ(doc.FindNode("z", true), nullptr);
  EXPECT_EQ(doc.NodeCount(), 2) << "finders create nothing";
}

// Both name and value compare ignoring case. Non-recursive, only root's children a and c are
// checked, so c matches. Pre-order reaches b (id "X") inside a before c.
TEST(XmlDocFind, FindNodeByPropIsPreOrder) {
  TXmlDoc doc;
  doc.SetXML("<r><a id=\"1\"><b id=\"X\"/></a><c id=\"x\"/></r>");
  EXPECT_EQ(doc.FindNodeByProp("ID", "x")->Name(), "c");
  EXPECT_EQ(doc.FindNodeByProp("id", "x", true)->Name(), "b");
  TXmlDoc* found = nullptr;
  // A failed search sets the out parameter to nullptr.
  EXPECT_FALSE(doc.FindNodeByProp("id", "2", found, true));
  EXPECT_EQ(found, nullptr);
  EXPECT_FALSE(doc.FindNodeByProp("missing", "", found, true));
  EXPECT_EQ(doc.GetNode("a")->PropertyCount(), 1) << "nothing is created";
}

// "-Price" sorts by each child's Price value, descending. The order 100,10,9.5 shows numeric
// rather than textual comparison, and children without a Price get an empty one created and sort
// last.
TEST(XmlDocSort, ByChildValueDescendingAndByAttribute) {
  TXmlDoc doc;
  doc.SetXML("<r><i id=\"b\"><Price>10</Price></i><i id=\"10\"><Price>9.5</Price></i><i id=\"9\"/>"
             "<i id=\"a\"><Price>100</Price></i></r>");
  doc.SortNodes(false, "-Price");
  std::string order;
  for (TXmlDoc* child : doc.Nodes()) order += child->GetNode("Price")->Value() + ",";
  EXPECT_EQ(order, "100,10,9.5,,");
  EXPECT_EQ(doc.Nodes()[3]->NodeCount(), 1) << "an empty Price was added to the child that had none";

  // A leading dot names an attribute. "9" comes before "10" numerically, and both numbers precede
  // the letters.
  doc.SortNodes(false, ".id");
  order.clear();
  for (TXmlDoc* child : doc.Nodes()) order += child->GetPropValue("id") + ",";
  EXPECT_EQ(order, "9,10,a,b,");
}

// The sort is stable for equal keys. Ascending keeps b before B and A before a from their input
// order, and descending keeps those same pairs in input order ("bB", "Aa") instead of reversing
// them.
TEST(XmlDocSort, ByNameFoldsAsciiLettersToUpperCase) {
  auto doc = WithChildren({"b", "_", "A", "a", "B", "[", "1"});
  doc->SortNodes(false, "");
  std::string order;
  for (TXmlDoc* child : doc->Nodes()) order += child->Name();
  EXPECT_EQ(order, "1AabB[_") << "stable among equal names, '_' after the letters";
  doc->SortNodes(false, "-");
  order.clear();
  for (TXmlDoc* child : doc->Nodes()) order += child->Name();
  EXPECT_EQ(order, "_[bBAa1");
}

// 9 < 10 numerically, "10" < "1a" and "1a" < "9" as text, so the comparison cycles; the sort must
// still end and keep all 3000 values.
TEST(XmlDocSort, NonTransitiveComparisonFinishes) {
  TXmlDoc doc;
  const char* values[] = {"9", "10", "1a"};
  for (int i = 0; i < 3000; ++i) doc.New("v")->SetValue(values[i % 3]);
  doc.SortNodes(false, ".");  // no child path, no attribute: the children's own values
  EXPECT_EQ(doc.NodeCount(), 3000);
  std::map<std::string, int> counts;
  for (TXmlDoc* child : doc.Nodes()) ++counts[child->Value()];
  EXPECT_EQ(counts["9"], 1000);
  EXPECT_EQ(counts["10"], 1000);
  EXPECT_EQ(counts["1a"], 1000);
}

// A hierarchical sort orders the children at each level, and the name index still reaches the same
// b.
TEST(XmlDocSort, HierarchyAndTheIndexStays) {
  TXmlDoc doc;
  doc.SetXML("<r><b><z/><y/></b><a><d/><c/></a></r>");
  TXmlDoc* b = doc.GetNode("b");
  doc.SortNodes(true, "");
  EXPECT_EQ(Dump(doc), "r(a(c,d),b(y,z))");
  EXPECT_EQ(doc.GetNode("b"), b);
}

TEST(XmlDocSort, HierarchyWithAKeyPathEnds) {
  TXmlDoc doc;
  doc.SetXML("<r><i><n>2</n><m><k/><j/></m></i><i><n>1</n></i></r>");
  doc.SortNodes(true, "n");
  // Keys are created where missing; nodes created by the sort are sorted by their parents but not
  // descended into, so the walk ends.
  EXPECT_EQ(Dump(doc), "r(i(n=1[_enctype=](n(n))),i(n=2[_enctype=](n(n)),m(k(n(n)),j(n(n)),n(n))))");
}

// The root's own paths, the node itself, a node from another tree, an attribute node and null are
// all ignored by DeleteNode.
TEST(XmlDocDelete, OnlyNodesBelowAreDeleted) {
  TXmlDoc doc;
  doc.SetXML("<r><a><b>1</b></a><c/></r>");
  doc.DeleteNode("\\");
  doc.DeleteNode("");
  doc.DeleteNode(&doc);
  EXPECT_EQ(Dump(doc), "r(a(b=1[_enctype=]),c)");
  TXmlDoc other("other");
  doc.DeleteNode(&other);
  // GetProperty creates the empty attribute x, and DeleteNode leaves it because it is no child;
  // that makes the count 1.
  doc.DeleteNode(doc.GetNode("a")->GetProperty("x"));
  EXPECT_EQ(doc.GetNode("a")->PropertyCount(), 1);
  doc.GetNode("a")->DeleteProperties();
  doc.DeleteNode("a\\b");
  EXPECT_EQ(Dump(doc), "r(a,c)") << "a deeper path deletes from its own parent";
  EXPECT_FALSE(doc.GetNode("a")->HasNode("b"));
  doc.DeleteNode(static_cast<TXmlDoc*>(nullptr));
  doc.DeleteNodes();
  EXPECT_EQ(doc.NodeCount(), 0);
  EXPECT_FALSE(doc.HasNode("c"));
}

// Clear empties the name, value, children and attributes but keeps the attached data pointer.
// Deleting a child directly removes it from its parent's list and index.
TEST(XmlDocDelete, ClearKeepsDataAndDirectFreeingOfAChildLeavesTheParentSound) {
  int object = 0;
  TXmlDoc doc("n", "v", &object);
  doc.New("a");
  doc.SetPropValue("p", "1");
  doc.Clear();
  EXPECT_EQ(Dump(doc), "");
  EXPECT_EQ(doc.Data(), &object);
  TXmlDoc* child = doc.New("x");
  delete child;
  EXPECT_EQ(doc.NodeCount(), 0);
  EXPECT_FALSE(doc.HasNode("x"));
}

// With every avoid flag set, only the children are copied, as new nodes, and the data pointer
// stays null. A full Clone and Duplicate copy the pointer itself, and Clone(nullptr) changes
// nothing.
TEST(XmlDocClone, FlagsAndSharing) {
  int object = 0;
  TXmlDoc source("s", "v", &object);
  source.SetPropValue("p", "1");
  source.New("c1")->New("g");
  source.New("c2");
  TXmlDoc target("t", "tv");
  target.SetPropValue("q", "2");
  target.Clone(&source, qv::cfAvoidReset | qv::cfAvoidName | qv::cfAvoidValue | qv::cfAvoidData | qv::cfAvoidProps);
  EXPECT_EQ(Dump(target), "t=tv[q=2](c1(g),c2)");
  EXPECT_EQ(target.Data(), nullptr);
  EXPECT_NE(target.GetNode("c1"), source.GetNode("c1"));

  TXmlDoc full;
  full.Clone(&source);
  EXPECT_EQ(Dump(full), Dump(source));
  EXPECT_EQ(full.Data(), &object);
  auto copy = source.Duplicate();
  EXPECT_EQ(Dump(*copy), Dump(source));
  EXPECT_EQ(copy->Data(), &object);
  EXPECT_EQ(copy->GetNode("c1")->GetNode("g")->Name(), "g");
  full.Clone(nullptr);
  EXPECT_EQ(Dump(full), Dump(source));
}

// Cloning from a node inside the target's own subtree yields that node's copy. With cfAvoidReset,
// a self clone appends copies of its own attributes and children, doubling both.
TEST(XmlDocClone, FromInsideItsOwnSubtree) {
  TXmlDoc doc;
  doc.SetXML("<r a=\"1\"><A x=\"2\"><B>b</B></A><C/></r>");
  doc.Clone(doc.GetNode("A"));
  EXPECT_EQ(Dump(doc), "A[x=2](B=b[_enctype=])");

  TXmlDoc self;
  self.SetXML("<r a=\"1\"><c/></r>");
  self.Clone(&self, qv::cfAvoidReset);
  EXPECT_EQ(Dump(self), "r[a=1;a=1](c,c)");

  TXmlDoc attributeSource;
  attributeSource.SetXML("<r a=\"1\"><c/></r>");
  // Cloning an attribute node turns the whole tree into that one name and value.
  attributeSource.Clone(attributeSource.GetProperty("a"));
  EXPECT_EQ(Dump(attributeSource), "a=1");

  TXmlDoc ancestor;
  ancestor.SetXML("<r><a><b/></a></r>");
  TXmlDoc* a = ancestor.GetNode("a");
  // a is reset before copying its ancestor, so the copy sees a renamed and emptied a. NewFromClone
  // of itself copies the tree as it was before the append, so the new child has one child.
  a->Clone(&ancestor);
  EXPECT_EQ(Dump(ancestor), "r(r(r))") << "the renamed, cleared child receives a copy of itself";
  EXPECT_EQ(ancestor.NewFromClone(&ancestor)->NodeCount(), 1);
  EXPECT_EQ(ancestor.NodeCount(), 2);
  EXPECT_EQ(ancestor.NewFromClone(nullptr), nullptr);
}

// Insert at 0 designates the new B. Positions -1 and 99 both append at the end, and the clone
// named "A" takes the entry for "a".
TEST(XmlDocClone, InsertAndNewFromCloneAreAttached) {
  auto doc = WithChildren({"A", "B"});
  TXmlDoc* inserted = doc->Insert(0, "B");
  EXPECT_EQ(doc->Nodes()[0], inserted);
  EXPECT_EQ(doc->GetNode("B"), inserted);
  TXmlDoc* z = doc->Insert(-1, "Z");
  EXPECT_EQ(z, doc->Nodes()[3]);
  TXmlDoc* y = doc->Insert(99, "Y");
  EXPECT_EQ(y, doc->Nodes()[4]);
  TXmlDoc source("A", "copy");
  TXmlDoc* copy = doc->NewFromClone(&source);
  EXPECT_EQ(doc->GetNode("a"), copy);
  EXPECT_EQ(copy->Value(), "copy");
}

// SaveToNode writes the full text form as the holder's value and the codec word as its "_enctype".
TEST(XmlDocNodes, SaveToNodeAndLoadFromNode) {
  TXmlDoc doc;
  doc.SetXML("<n a=\"1\"><c>v</c></n>");
  const std::string text = doc.XML();
  TXmlDoc holder("h");
  doc.SaveToNode(&holder, "length");
  EXPECT_EQ(holder.Value(), text);
  EXPECT_EQ(holder.GetPropValue("_enctype"), "length");

  // Given null, the node saves into itself: its children and attributes are replaced by the text
  // value and one "_enctype", and its name is kept.
  doc.SaveToNode(nullptr, "hexbin");
  EXPECT_EQ(doc.Name(), "n");
  EXPECT_EQ(doc.NodeCount(), 0);
  EXPECT_EQ(doc.Value(), text);
  ASSERT_EQ(doc.PropertyCount(), 1);
  EXPECT_EQ(doc.GetPropertyByIndex(0)->Name(), "_enctype");
  EXPECT_EQ(doc.GetPropValue("_enctype"), "hexbin");

  // LoadFromNode with no argument parses the node's own value back into it. Given another node, it
  // parses that node's value into this tree, which takes the parsed name "n".
  doc.LoadFromNode();
  EXPECT_EQ(Dump(doc), "n[a=1](c=v[_enctype=])");
  TXmlDoc other;
  other.New("x")->SetValue(text);
  other.LoadFromNode(other.GetNode("x"));
  EXPECT_EQ(Dump(other), "n[a=1](c=v[_enctype=])");
}

// A chain 200000 levels deep goes through Duplicate, the recursive finds, a hierarchical sort,
// Clone and the freeing of three trees. Reaching SUCCEED means each of these walked the whole
// depth without running out of stack.
TEST(XmlDocNodes, DeepTreesNeedNoDeepStack) {
  constexpr int kDepth = 200000;
  auto doc = std::make_unique<TXmlDoc>("d");
  TXmlDoc* node = doc.get();
  for (int i = 0; i < kDepth; ++i) node = node->New("d");
  node->SetValue("bottom");
  auto copy = doc->Duplicate();
  EXPECT_EQ(copy->FindNode("missing", true), nullptr);
  EXPECT_EQ(copy->FindNodeByProp("id", "1", true), nullptr);
  copy->SortNodes(true, "");
  TXmlDoc target;
  target.Clone(copy.get());
  copy.reset();
  doc.reset();
  target.Clear();
  SUCCEED();
}
