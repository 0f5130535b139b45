// What one parse may spend and how a tree holds its nodes: the budget of inflated bytes shared by
// the values of one parse, the bound on the nodes of one parse, running out of memory while
// reading, nodes from the tree's own pool (deleting, copying between trees), attributes read from
// a start tag and kept packed, and a text that lies in the tree it is parsed into (engine build).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>
#include <new>
#include <string>

#include "common/UnitEncode.h"
#include "common/UnitEncodeZlib.h"
#include "common/UnitMM.h"
#include "common/UnitXmlDoc.h"
#include "platform/PlatformHeap.h"
#include "tests/common/XmlDocDump.h"

using qv::TXmlDoc;
using qvtest::Dump;

namespace {

// The "zm" text of Size zero bytes: a small text that inflates to Size bytes.
std::string ZeroesInZm(size_t Size) { return qv::EncodeString(std::string(Size, '\0'), qv::etZm); }

// An element with Count attributes x="1".
std::string ElementWithAttributes(size_t Count) {
  std::string text = "<a";
  text.reserve(6 * Count + 8);
  for (size_t i = 0; i < Count; ++i) text += " x=\"1\"";
  return text + "/>";
}

struct TRefusedHeap {
  explicit TRefusedHeap(int Count) { qv::platform::RefuseHeapRequests(Count); }
  ~TRefusedHeap() { qv::platform::RefuseHeapRequests(0); }
};

}  // namespace

TEST(XmlDocBudget, CompressedValuesOfOneParseShareOneBudget) {
  // Each fits the budget of a parse, both do not.
  const size_t each = qv::kMaxParseInflated / 2 + (size_t{1} << 20);
  const std::string zm = ZeroesInZm(each);
  std::string text = "<r><a _enctype=\"zm\">" + zm + "</a><b>plain</b><c _enctype=\"zm\">" + zm + "</c></r>";
  TXmlDoc doc;
  doc.SetXML(text);
  ASSERT_EQ(doc.NodeCount(), 3);
  EXPECT_EQ(doc.GetNode("a")->Value().size(), each);
  EXPECT_EQ(doc.GetNode("b")->Value(), "plain");
  // Over the budget: the value keeps its raw text.
  EXPECT_EQ(doc.GetNode("c")->Value(), zm);
  doc.Clear();

  // The next parse has the whole budget again.
  TXmlDoc again;
  again.SetXML("<c _enctype=\"zm\">" + zm + "</c>");
  EXPECT_EQ(again.Value().size(), each);
}

// A parse inside it draws on its budget, cut to Size so that bombs are quick to make.
struct TSmallBudget {
  explicit TSmallBudget(size_t Size) { qv::CurrentParseBudget()->InflateLeft = Size; }
  size_t Left() const { return qv::CurrentParseBudget()->InflateLeft; }
  const qv::TParseBudgetScope Scope;  // made before the body runs
};

TEST(XmlDocBudget, ValuesOverTheBudgetCostNoMoreWorkThanTheBudget) {
  constexpr size_t kBudget = size_t{1} << 20;
  const std::string bomb = ZeroesInZm(4 * kBudget);
  std::string text = "<r>";
  for (int i = 0; i < 16; ++i) text += "<v _enctype=\"zm\">" + bomb + "</v>";
  text += "</r>";
  {
    const TSmallBudget budget(kBudget);
    const uint64_t before = qv::InflatedByteCount();
    TXmlDoc doc;
    doc.SetXML(text);
    const uint64_t inflated = qv::InflatedByteCount() - before;
    ASSERT_EQ(doc.NodeCount(), 16);
    for (TXmlDoc* v : doc.Nodes()) EXPECT_EQ(v->Value(), bomb);  // refused: the raw text stays
    // The first value inflates a byte past the budget, every later one a byte past nothing.
    EXPECT_LE(inflated, kBudget + 16);
    EXPECT_EQ(budget.Left(), 0u);
  }
  {
    // The chunked forms, decoded inside a parse's budget, draw on it as well.
    const std::string zip = qv::EncodeString(std::string(4 * kBudget, '\0'), qv::etZip);
    const TSmallBudget budget(kBudget);
    const uint64_t before = qv::InflatedByteCount();
    for (int i = 0; i < 8; ++i) EXPECT_THROW(qv::DecodeText(zip, qv::etZip), qv::EDecodeError);
    EXPECT_LE(qv::InflatedByteCount() - before, kBudget + 8);
    EXPECT_EQ(budget.Left(), 0u);
  }
}

TEST(XmlDocBudget, ARefusedValueSpendsWhatItInflated) {
  constexpr size_t kBudget = size_t{1} << 20;
  const size_t each = 400 << 10;
  const std::string zm = ZeroesInZm(each);
  const std::string small = qv::EncodeString("hello", qv::etZm);
  const std::string text = "<r><a _enctype=\"zm\">" + zm + "</a><b _enctype=\"zm\">" + zm + "</b><c _enctype=\"zm\">" +
                           zm + "</c><d _enctype=\"zm\">" + small + "</d></r>";
  {
    const TSmallBudget budget(kBudget);
    const uint64_t before = qv::InflatedByteCount();
    TXmlDoc doc;
    doc.SetXML(text);
    // Within the budget values inflate; the third passes what is left, and its work spends the rest.
    EXPECT_EQ(doc.GetNode("a")->Value(), std::string(each, '\0'));
    EXPECT_EQ(doc.GetNode("b")->Value(), std::string(each, '\0'));
    EXPECT_EQ(doc.GetNode("c")->Value(), zm);
    EXPECT_EQ(doc.GetNode("d")->Value(), small);
    EXPECT_EQ(budget.Left(), 0u);
    EXPECT_LE(qv::InflatedByteCount() - before, kBudget + 2);
  }

  // A parse of its own has a whole budget again.
  TXmlDoc alone;
  alone.SetXML("<d _enctype=\"zm\">" + small + "</d>");
  EXPECT_EQ(alone.Value(), "hello");
}

TEST(XmlDocBudget, NodesOfOneParseAreBounded) {
  TXmlDoc doc;
  doc.SetXML(ElementWithAttributes(qv::kMaxParsedNodes - 1));
  EXPECT_EQ(static_cast<size_t>(doc.PropertyCount()), qv::kMaxParsedNodes - 1);

  // The element itself is no node of the parse (it is the node parsed into); one attribute more
  // than the bound is.
  TXmlDoc over;
  EXPECT_THROW(over.SetXML(ElementWithAttributes(qv::kMaxParsedNodes + 1)), qv::ENodeLimitError);
  std::string children = "<r>";
  for (size_t i = 0; i < 10; ++i) children += "<c/>";
  children += "</r>";
  TXmlDoc small;
  small.SetXML(children);  // a bound per parse: the parse above left nothing behind
  EXPECT_EQ(small.NodeCount(), 10);
}

TEST(XmlDocBudget, RunningOutOfMemoryWhileReadingIsNoParseError) {
  TXmlDoc doc;
  {
    // The first node of the tree asks its pool for a page, which the heap refuses.
    const TRefusedHeap refused(1);
    EXPECT_THROW(doc.SetXML("<r><a/><b/><c/></r>"), std::bad_alloc);
  }
  // A parse error is still caught, and what was read before it stays.
  TXmlDoc broken;
  broken.SetXML("<r><a v=\"1\"/><b w></r>");
  EXPECT_EQ(Dump(broken), "r(a[v=1],b)");
}

TEST(XmlDocPool, DeletingAndAddingAgainKeepsPathsAndTheIndex) {
  TXmlDoc doc;
  doc.SetXML("<r><a>1</a><b>2</b><a>3</a></r>");
  for (int round = 0; round < 100; ++round) {
    doc.DeleteNode("b");
    EXPECT_FALSE(doc.HasNode("b"));
    doc.GetNode("b")->SetValue(std::to_string(round));
    TXmlDoc* extra = doc.New("x");
    delete extra;  // a child freed directly leaves its parent
    EXPECT_EQ(doc.NodeCount(), 3);
  }
  EXPECT_EQ(doc.GetNode("a")->Value(), "3");
  EXPECT_EQ(doc.GetNode("b")->Value(), "99");
  EXPECT_EQ(doc.GetNode("{0}")->Value(), "1");
}

TEST(XmlDocPool, CopiesOutliveTheTreeTheyCameFrom) {
  TXmlDoc target("t");
  std::unique_ptr<TXmlDoc> copy;
  {
    auto source = std::make_unique<TXmlDoc>();
    source->SetXML("<s k=\"v\"><c q=\"1\">x<d/></c><e>long value that does not fit inline</e></s>");
    target.NewFromClone(source->GetNode("c"));
    target.Clone(source.get(), qv::cfAvoidReset | qv::cfAvoidName | qv::cfAvoidValue);
    copy = source->Duplicate();
  }
  EXPECT_EQ(Dump(target), "t[k=v](c=x[q=1;_enctype=](d),c=x[q=1;_enctype=](d),e=long value that does not fit inline[_enctype=])");
  EXPECT_EQ(Dump(*copy), "s[k=v](c=x[q=1;_enctype=](d),e=long value that does not fit inline[_enctype=])");
  // A copy of an ancestor taken into a child is whole, once.
  TXmlDoc* inner = copy->GetNode("c\\d");
  inner->NewFromClone(copy.get());
  EXPECT_EQ(Dump(*inner), "d(s[k=v](c=x[q=1;_enctype=](d),e=long value that does not fit inline[_enctype=]))");
}

TEST(XmlDocPool, ParsedAttributesBehaveAsNodes) {
  TXmlDoc doc;
  doc.SetXML("<n b=\"2\" a=\"1\" b=\"3\" c=\"&#x41;\">v</n>");
  const TXmlDoc& read = doc;
  EXPECT_EQ(doc.PropertyCount(), 5);  // with the "_enctype" the text run implies
  EXPECT_EQ(read.PropValue("B"), "2");
  EXPECT_EQ(read.PropValue("c"), "A");
  EXPECT_EQ(doc.FindNodeByProp("a", "1"), nullptr);  // searches the children only
  EXPECT_EQ(doc.GetPropertyByIndex(2)->Value(), "3");
  doc.DeleteProperty("b");
  doc.SetPropValue("d", "4");
  EXPECT_EQ(Dump(doc), "n=v[a=1;b=3;c=A;_enctype=;d=4]");

  TXmlDoc parent;
  parent.SetXML("<p><x id=\"7\"/><y id=\"8\" w=\"\"/></p>");
  EXPECT_EQ(parent.FindNodeByProp("ID", "8"), parent.GetNode("y"));
  EXPECT_EQ(parent.XML(), "<p>\r\n\t<x id=\"7\"/>\r\n\t<y id=\"8\"/>\r\n</p>\r\n");
  EXPECT_EQ(parent.Duplicate()->XML(), parent.XML());
}

TEST(XmlDocPool, TextThatLiesInTheTreeIsReadWhole) {
  TXmlDoc doc;
  doc.SetXML("<r><inner>&#x3C;a&#x3E;&#x3C;b&#x20;k&#x3D;&#x22;1&#x22;&#x2F;&#x3E;&#x3C;&#x2F;a&#x3E;</inner></r>");
  const std::string inner = doc.GetNode("inner")->Value();
  ASSERT_EQ(inner, "<a><b k=\"1\"/></a>");
  doc.SetXML(doc.GetNode("inner")->Value());
  EXPECT_EQ(Dump(doc), "a(b[k=1])");
  TXmlDoc holder("h", inner);
  holder.SetChildrenXML(holder.Value());
  EXPECT_EQ(Dump(holder), "h=<a><b k=\"1\"/></a>(a(b[k=1]))");
}

TEST(XmlDocPool, AddedPropertiesStayPackedAndBehaveAsNodes) {
  TXmlDoc doc("n");
  doc.AddProperty("Tag", "48");
  doc.AddProperty("Value", "A&B");
  doc.AddProperty("tag", "2");  // no search for a present name
  const TXmlDoc& read = doc;
  EXPECT_EQ(doc.PropertyCount(), 3);
  EXPECT_EQ(read.PropValue("TAG"), "48");
  EXPECT_EQ(doc.XML(), "<n Tag=\"48\" Value=\"A&#x26;B\" tag=\"2\"/>\r\n");
  TXmlDoc parent;
  TXmlDoc* child = parent.New("c");
  child->AddProperty("id", "7");
  EXPECT_EQ(parent.FindNodeByProp("id", "7"), child);
  EXPECT_EQ(Dump(*parent.Duplicate()), "(c[id=7])");
  doc.SetPropValue("Value", "v");
  doc.AddProperty("x", "1");
  EXPECT_EQ(Dump(doc), "n[Tag=48;Value=v;tag=2;x=1]");
}

// Nodes that take turns appending keep each its own attributes, whether a block grows where it lies
// or moves; a count that needs a second length byte moves the block too.
TEST(XmlDocPool, AddedPropertiesOfInterleavedNodesStayApart) {
  TXmlDoc root;
  TXmlDoc* a = root.New("a");
  TXmlDoc* b = root.New("b");
  a->AddProperty("x", "1");
  a->AddProperty("y", "2");
  b->AddProperty("x", "3");
  a->AddProperty("z", std::string(300, 'v'));
  b->AddProperty("", "4");
  EXPECT_EQ(Dump(root), "(a[x=1;y=2;z=" + std::string(300, 'v') + "],b[x=3;=4])");
  TXmlDoc wide("w");
  std::string expected = "w[";
  for (int i = 0; i < 200; ++i) {
    wide.AddProperty("p" + std::to_string(i), std::to_string(i));
    expected += (i ? ";p" : "p") + std::to_string(i) + "=" + std::to_string(i);
  }
  const TXmlDoc& read = wide;
  std::string_view value;
  ASSERT_TRUE(read.FindPropView("P127", value));
  EXPECT_EQ(value, "127");
  ASSERT_TRUE(read.FindPropView("p199", value));
  EXPECT_EQ(value, "199");
  EXPECT_EQ(wide.PropertyCount(), 200);
  EXPECT_EQ(Dump(wide), expected + "]");
}

// Names are held once per tree for all the nodes that bear them: renaming, deleting or clearing one
// bearer leaves the others their name, and a name no node bears any more can be given again.
TEST(XmlDocPool, ANameSharedByNodesStaysWithEachBearer) {
  TXmlDoc doc("a");
  doc.SetXML("<a><a>1</a><a>2</a><a>3</a></a>");
  TXmlDoc* first = doc.GetNode("{0}");
  TXmlDoc* last = doc.GetNode("{2}");
  doc.GetNode("{1}")->SetName("b");
  EXPECT_EQ(Dump(doc), "a(a=1[_enctype=],b=2[_enctype=],a=3[_enctype=])");
  doc.DeleteNode(last);
  first->Clear();
  EXPECT_EQ(first->Name(), "");
  EXPECT_FALSE(doc.HasNode("a"));
  EXPECT_EQ(doc.Name(), "a");  // the root's own name is its own
  for (int round = 0; round < 1000; ++round) doc.GetNode("{1}")->SetName("n" + std::to_string(round));
  doc.GetNode("{1}")->SetName("a");
  doc.New("a")->SetValue("4");
  EXPECT_EQ(Dump(doc), "a(,a=2[_enctype=],a=4)");
  EXPECT_EQ(doc.GetNode("a")->Value(), "4");
  doc.SetName(doc.GetNode("a")->Name());  // a name given by one that lies in the same tree
  EXPECT_EQ(Dump(*doc.Duplicate()), "a(,a=2[_enctype=],a=4)");
}

// A value can be set, emptied and set again; emptying keeps the node's text in place.
TEST(XmlDocPool, ValuesComeAndGo) {
  TXmlDoc root;
  TXmlDoc* node = root.New("n");
  EXPECT_EQ(node->Value(), "");
  node->SetValue("a value too long to be held inside the text itself");
  node->SetValue("");
  EXPECT_EQ(node->Value(), "");
  node->SetValue(node->Value() + "x");
  EXPECT_EQ(node->Value(), "x");
  node->SetAsInt(42);
  EXPECT_EQ(node->AsInt(), 42);
  root.SetValue("r");
  root.Clear();
  EXPECT_EQ(root.Value(), "");
}

// A whole tree goes at once with its root: long values, attribute nodes, attached objects, names
// longer than a text holds inline and an index built for a wide node are all freed with it (the
// sanitizer build sees a leak or a double free).
TEST(XmlDocPool, ATreeGoesWholeWithItsRoot) {
  int object = 0;
  for (int round = 0; round < 3; ++round) {
    auto root = std::make_unique<TXmlDoc>("root", "value of the root that does not fit inline", &object);
    std::string text = "<w>";
    for (int i = 0; i < 40; ++i)
      text += "<child_with_a_long_name_" + std::to_string(i) + " k=\"" + std::to_string(i) + "\">" +
              std::string(40, 'v') + "</child_with_a_long_name_" + std::to_string(i) + ">";
    text += "</w>";
    TXmlDoc* wide = root->New("wide");
    wide->SetXML(text);
    ASSERT_EQ(wide->NodeCount(), 40);
    EXPECT_TRUE(wide->HasNode("CHILD_WITH_A_LONG_NAME_39"));
    wide->GetNode("{3}")->SetPropValue("extra", "1");
    wide->GetNode("{4}")->SetData(&object);
    wide->GetNode("{5}")->SetName("renamed");
    EXPECT_EQ(wide->GetNode("renamed")->GetPropValue("k"), "5");
    root->NewFromClone(wide);
    EXPECT_EQ(root->GetNode("{1}")->GetNode("{4}")->Data(), &object);
  }
}

// Names of DER elements' attributes are packed as one byte; others, even those that begin alike or
// differ in case only, keep their bytes. Either way a name reads back exactly as it was given.
TEST(XmlDocPool, PackedNamesReadBackExactly) {
  const std::string names[] = {"Value", "value", "VALUE", "Val", "Values", "Binary", "Unused", "Tag",
                               "T",     "Tags",  "Inexact", "Inexac", "x", "_enctype"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TXmlDoc added("n");
    added.AddProperty(name, "1");
    added.AddProperty("after", "2");
    TXmlDoc parsed;
    parsed.SetXML("<n " + name + "=\"1\" after=\"2\"/>");
    for (TXmlDoc* doc : {&added, &parsed}) {
      const TXmlDoc& read = *doc;
      EXPECT_EQ(read.PropValue(name), "1");
      EXPECT_EQ(read.PropValue("after"), "2");
      EXPECT_EQ(doc->XML(), "<n " + name + "=\"1\" after=\"2\"/>\r\n");
      EXPECT_EQ(doc->Duplicate()->XML(), doc->XML());
      ASSERT_EQ(doc->Properties().size(), 2u);
      EXPECT_EQ(doc->Properties()[0]->Name(), name);
    }
  }
}

// Every length of name and value the packed form encodes apart (short and long values of the
// common names, the pairs those names form with one value, literal names short and long) reads
// back as given, between other attributes, through the text form and as nodes.
TEST(XmlDocPool, PackedAttributesReadBackExactly) {
  const std::string names[] = {"Value", "Binary", "binary", "Inexact", "Tag", "x", std::string(87, 'n'),
                               std::string(88, 'n'), std::string(89, 'n'), std::string(90, 'n'),
                               std::string(300, 'n')};
  const std::string values[] = {"1",  "0", "10", "11", std::string(31, 'v'), std::string(32, 'v'),
                                std::string(33, 'v'), std::string(127, 'v'), std::string(128, 'v'),
                                std::string(20000, 'v')};
  for (const std::string& name : names)
    for (const std::string& value : values) {
      SCOPED_TRACE(name.substr(0, 8) + "/" + std::to_string(name.size()) + "=" + value.substr(0, 4) + "/" +
                   std::to_string(value.size()));
      const std::string text = "<n a=\"1\" " + name + "=\"" + value + "\" Binary=\"1\"/>\r\n";
      TXmlDoc added("n");
      added.AddProperty("a", "1");
      added.AddProperty(name, value);
      added.AddProperty("Binary", "1");
      TXmlDoc parsed;
      parsed.SetXML(text);
      for (TXmlDoc* doc : {&added, &parsed}) {
        const TXmlDoc& read = *doc;
        EXPECT_EQ(read.PropertyCount(), 3);
        EXPECT_EQ(read.PropValue("a"), "1");
        EXPECT_EQ(doc->XML(), text);
        EXPECT_EQ(doc->Duplicate()->XML(), text);
        ASSERT_EQ(doc->Properties().size(), 3u);
        EXPECT_EQ(doc->Properties()[1]->Name(), name);
        EXPECT_EQ(doc->Properties()[1]->Value(), value);
        EXPECT_EQ(doc->Properties()[2]->Name(), "Binary");
        EXPECT_EQ(doc->Properties()[2]->Value(), "1");
      }
    }
}

// A node's value, its packed attributes and its rare part (attached object, attributes as nodes)
// share one word: in whatever order they come, on a root or below one, each stays as set.
TEST(XmlDocPool, ValueAttributesAndObjectKeepEachOtherInAnyOrder) {
  const std::string steps = "vpdmc";  // value, packed attribute, data, attributes as nodes, clear value
  std::string order = steps;
  std::sort(order.begin(), order.end());
  int checked = 0;
  int marker = 0;
  do {
    for (bool below : {false, true}) {
      SCOPED_TRACE(order + (below ? " below a root" : " on a root"));
      TXmlDoc root;
      TXmlDoc& node = below ? *root.New("n") : root;
      std::string value;
      size_t attributes = 0;
      void* data = nullptr;
      for (char step : order) {
        switch (step) {
          case 'v':
            value = std::string(40, 'w');
            node.SetValue(value);
            break;
          case 'p':
            node.AddProperty("Value", "p" + std::to_string(attributes));
            ++attributes;
            break;
          case 'd':
            data = &marker;
            node.SetData(data);
            break;
          case 'm':
            ASSERT_EQ(node.Properties().size(), attributes);
            break;
          case 'c':
            value.clear();
            node.SetValue("");
            break;
        }
        const TXmlDoc& read = node;
        EXPECT_EQ(read.Value(), value);
        EXPECT_EQ(read.Data(), data);
        ASSERT_EQ(read.PropertyCount(), static_cast<int>(attributes));
        if (attributes) {
          EXPECT_EQ(read.PropValue("Value"), "p0");
        }
      }
      EXPECT_EQ(node.Duplicate()->Value(), value);
      ++checked;
    }
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(checked, 240);
}

// Children are inserted and deleted anywhere, across every size a list of slots passes through
// (those of the pool and the longer ones of the heap), in the order a plain list would hold them.
TEST(XmlDocPool, ChildListsKeepTheirOrderAcrossEverySize) {
  std::mt19937 random(7);
  TXmlDoc root;
  TXmlDoc* parent = root.New("p");
  std::vector<TXmlDoc*> model;
  for (int step = 0; step < 6000; ++step) {
    const bool grow = model.size() < 700 && (model.empty() || random() % 3 != 0 || step < 1500);
    if (grow) {
      const int at = static_cast<int>(random() % (model.size() + 1));
      TXmlDoc* child = parent->Insert(at, "c" + std::to_string(step));
      model.insert(model.begin() + at, child);
    } else {
      const size_t at = random() % model.size();
      parent->DeleteNode(model[at]);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_EQ(parent->Nodes().size(), model.size());
    if (step % 97 == 0) {
      ASSERT_TRUE(std::equal(model.begin(), model.end(), parent->Nodes().begin())) << "step " << step;
    }
  }
  ASSERT_TRUE(std::equal(model.begin(), model.end(), parent->Nodes().begin()));
  EXPECT_EQ(parent->GetNode(model.back()->Name()), model.back());
}

// A tree that lives long and changes without end (children of every size added, cleared, deleted
// with their parent) holds no more after many rounds than after a few: the slots of a list that
// goes serve the next list of that size.
TEST(XmlDocPool, ALongLivedTreeThatKeepsChangingHoldsNoMore) {
  const auto heapInUse = [] {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  TXmlDoc root("r");
  const auto round = [&](int r) {
    TXmlDoc* a = root.New("a");
    for (int i = 0; i < 1 + r % 300; ++i) a->New("x");
    TXmlDoc* b = root.New("b");
    for (int i = 0; i < 600; ++i) b->Insert(0, "y");
    b->DeleteNodes();
    for (int i = 0; i < 5; ++i) b->New("z");
    root.DeleteNode(a);
    root.DeleteNode(b);
  };
  for (int r = 0; r < 300; ++r) round(r);
  const size_t settled = heapInUse();
  for (int r = 0; r < 3000; ++r) round(r);
  EXPECT_LE(heapInUse(), settled + 4096);
}

// The attributes of a start tag go straight into the tree's pool, their count first: every count
// up to where it takes one, two and three bytes reads back whole, with a sibling's attributes read
// after them and one added to the element later (which then moves to a block of its own).
TEST(XmlDocPool, ParsedAttributesOfEveryCountReadBackWhole) {
  for (size_t count : {size_t{1}, size_t{2}, size_t{127}, size_t{128}, size_t{129}, size_t{16383}, size_t{16384},
                       size_t{16385}, size_t{40000}}) {
    SCOPED_TRACE(count);
    std::string element = "\t<a";
    for (size_t i = 0; i < count; ++i)
      element += " x" + std::to_string(i) + "=\"" + std::string(i % 40, 'v') + std::to_string(i) + "\"";
    element += "/>\r\n";
    const std::string text = "<r>\r\n" + element + "\t<b y=\"2\" z=\"3\"/>\r\n</r>\r\n";
    TXmlDoc doc;
    doc.SetXML(text);
    EXPECT_EQ(doc.XML(), text);
    TXmlDoc* a = doc.GetNode("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(static_cast<size_t>(a->PropertyCount()), count);
    const TXmlDoc& read = *a;
    EXPECT_EQ(read.PropValue("x" + std::to_string(count - 1)),
              std::string((count - 1) % 40, 'v') + std::to_string(count - 1));
    EXPECT_EQ(Dump(*doc.GetNode("b")), "b[y=2;z=3]");
    a->AddProperty("late", "1");
    EXPECT_EQ(read.PropValue("late"), "1");
    EXPECT_EQ(read.PropValue("x0"), "0");
    EXPECT_EQ(static_cast<size_t>(a->PropertyCount()), count + 1);
    EXPECT_EQ(Dump(*doc.GetNode("b")), "b[y=2;z=3]");
  }
}

// An element takes its children when it ends, in one list of their number: every number around
// the sizes a list comes in keeps the children in order, drops the blank ones and finds the last
// of a name by it; nested elements keep theirs apart.
TEST(XmlDocPool, ParsedChildrenOfEveryNumberKeepTheirOrder) {
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 255, 256, 257, 1000}) {
    SCOPED_TRACE(count);
    std::string text = "<r>";
    std::string expected = "r(";
    for (int i = 0; i < count; ++i) {
      const std::string name = i % 5 == 4 ? "same" : "c" + std::to_string(i);
      text += "<" + name + " i=\"" + std::to_string(i) + "\"><g/><g k=\"1\"/></" + name + ">< />";
      if (i) expected += ",";
      expected += name + "[i=" + std::to_string(i) + "](g,g[k=1])";
    }
    text += "<tail/></r>";
    expected += ",tail)";
    TXmlDoc doc;
    doc.SetXML(text);
    EXPECT_EQ(Dump(doc), expected);
    EXPECT_EQ(doc.NodeCount(), count + 1);
    if (count >= 5) {
      const int last = count - 1 - (count - 1 - 4) % 5;  // the last i with i % 5 == 4
      EXPECT_EQ(doc.GetNode("same")->GetPropValue("i"), std::to_string(last));
    }
    EXPECT_EQ(doc.GetNode("tail"), doc.GetNode("{" + std::to_string(count) + "}"));
  }
}

// A parse stopped by the bound on its nodes leaves what it read in the tree, each open element
// holding the children read so far, and the tree goes cleanly.
TEST(XmlDocBudget, AParseStoppedAtTheBoundKeepsItsOpenElementsWhole) {
  const int depth = 50;
  std::string text = "<r><a/><b x=\"1\"/>";
  for (int i = 0; i < depth; ++i) text += "<d>";
  text += "<c/><c/><c/>";
  const size_t spent = 2 + 1 + depth + 3 + 1;  // a, b, its attribute, the d's, the c's, e
  text += ElementWithAttributes(qv::kMaxParsedNodes - spent + 1).replace(0, 2, "<e");
  auto doc = std::make_unique<TXmlDoc>();
  EXPECT_THROW(doc->SetXML(text), qv::ENodeLimitError);
  EXPECT_EQ(doc->NodeCount(), 3);
  EXPECT_EQ(Dump(*doc->GetNode("b")), "b[x=1]");
  // Elements still open were never ended, so their parents do not know them by name: by place.
  TXmlDoc* inner = doc->Nodes()[2];
  for (int i = 1; i < depth; ++i) {
    ASSERT_EQ(inner->NodeCount(), 1) << i;
    inner = inner->Nodes()[0];
    ASSERT_EQ(inner->Name(), "d");
  }
  ASSERT_EQ(inner->NodeCount(), 4);
  EXPECT_EQ(inner->GetNode("c"), inner->Nodes()[2]);
  TXmlDoc* e = inner->Nodes()[3];
  EXPECT_EQ(e->Name(), "e");
  EXPECT_EQ(static_cast<size_t>(e->PropertyCount()), qv::kMaxParsedNodes - spent);
  doc.reset();
}

// A tree that goes with its root frees what its nodes hold in the heap: long values and names,
// lists of children past the pooled sizes, attributes made nodes, attached objects, name indexes.
TEST(XmlDocPool, ATreeOfEveryKindOfNodeGoesWhole) {
  int object = 0;
  auto root = std::make_unique<TXmlDoc>("root");
  std::string text = "<w a=\"" + std::string(100, 'a') + "\">";
  for (int i = 0; i < 600; ++i) text += "<c" + std::to_string(i % 7) + " k=\"" + std::to_string(i) + "\"/>";
  text += "<long>" + std::string(200, 'v') + "</long></w>";
  for (int copy = 0; copy < 3; ++copy) {
    TXmlDoc* w = root->New("w");
    w->SetXML(text);
    ASSERT_EQ(w->NodeCount(), 601);
    EXPECT_EQ(w->GetNode("c6")->GetPropValue("k"), "594");  // builds the index
    w->Properties();                                         // attributes as nodes
    w->GetNode("{5}")->Properties();
    w->GetNode("{6}")->SetData(&object);
    w->GetNode("long")->New(std::string(300, 'n'))->SetValue(std::string(400, 'x'));
  }
  root->NewFromClone(root->GetNode("{1}"));
  EXPECT_EQ(root->GetNode("{3}")->GetNode("long")->GetNode("{0}")->Value(), std::string(400, 'x'));
  root.reset();
}
