// The clock build of the document tree: its index keeps the first parsed or renamed child of a
// name, and its further methods.
#include <gtest/gtest.h>

#include "common/UnitXmlDoc.h"
#include "tests/common/XmlDocDump.h"

using qv::TXmlDoc;
using qvtest::Dump;

// True when the type has a callable Asn1() member, checked with a requires-expression.
template <class TDoc>
constexpr bool kHasAsn1 = requires(TDoc& d) { d.Asn1(); };

TEST(ClockXmlDoc, ParsedAndRenamedChildrenLeaveAPresentEntry) {
  TXmlDoc doc;
  doc.SetXML("<r><A>1</A><A>2</A><B>b</B></r>");
  EXPECT_EQ(doc.GetNode("A")->Value(), "1") << "the first parsed child is designated";

  // Nodes()[1] is the second child named A, the one the index does not designate.
  TXmlDoc* second = doc.Nodes()[1];
  TXmlDoc* b = doc.GetNode("B");
  second->SetName("B");
  EXPECT_EQ(doc.GetNode("B"), b) << "a rename to a held name is not designated";
  EXPECT_FALSE(doc.HasNode("A")) << "the old name's entry goes, whichever child it designated";

  TXmlDoc* first = doc.Nodes()[0];
  first->SetName("C");
  EXPECT_EQ(doc.GetNode("C"), first) << "a rename to a free name is entered";

  // GetNode("B") finds this child named "b", so name lookup ignores case here.
  TXmlDoc* attached = doc.New("b");
  EXPECT_EQ(doc.GetNode("B"), attached) << "attaching still re-points";
  auto copy = doc.Duplicate();
  // The copy's children are C, B, B and b in order, so index 3 holds the attached b.
  EXPECT_EQ(copy->GetNode("B"), copy->Nodes()[3]) << "copies attach, so the last of a name is designated";
}

TEST(ClockXmlDoc, NoAsn1Accessors) {
  EXPECT_FALSE(kHasAsn1<TXmlDoc>);
  EXPECT_FALSE(qv::profile::kReindexOnParseAndRename);
}

TEST(ClockXmlDoc, FurtherMethods) {
  auto doc = TXmlDoc::CreateFromXML("<r><a id=\"X\"><b id=\"x\"/></a><c id=\"y\"/><d id=\"x\"/></r>");
  EXPECT_EQ(doc->Name(), "r");
  EXPECT_TRUE(doc->HasChildren());
  EXPECT_FALSE(doc->GetNode("c")->HasChildren());

  // found already holds doc itself; the recursive search appends a, b and d. ID matches id and "x"
  // matches a's "X", so both comparisons ignore case.
  qv::TXmlDocList found{doc.get()};
  EXPECT_TRUE(doc->FindNodeByProp("ID", "x", found, true));
  ASSERT_EQ(found.size(), 4u) << "added to what the list held";
  EXPECT_EQ(found[1]->Name(), "a");
  EXPECT_EQ(found[2]->Name(), "b");
  EXPECT_EQ(found[3]->Name(), "d");
  qv::TXmlDocList flat;
  // Without recursion, only r's direct children a and d match.
  EXPECT_TRUE(doc->FindNodeByProp("id", "x", flat, false));
  EXPECT_EQ(flat.size(), 2u);
  qv::TXmlDocList none;
  EXPECT_FALSE(doc->FindNodeByProp("id", "nothing", none, true));

  TXmlDoc* node = nullptr;
  EXPECT_EQ(doc->FindNode("b", node, true), node);
  EXPECT_EQ(node->Name(), "b");

  doc->ExchangeNodes(0, 2);
  EXPECT_EQ(Dump(*doc), "r(d[id=x],c[id=y],a[id=X](b[id=x]))");
  // Indices outside the child list leave the order unchanged.
  doc->ExchangeNodes(0, 5);
  doc->ExchangeNodes(-1, 1);
  EXPECT_EQ(doc->Nodes()[0]->Name(), "d");
  doc->ExchangeNodes(doc->GetNode("a"), doc->GetNode("d"));
  EXPECT_EQ(doc->Nodes()[0]->Name(), "a");
  TXmlDoc outside("x");
  doc->ExchangeNodes(&outside, doc->GetNode("a"));
  EXPECT_EQ(doc->Nodes()[0]->Name(), "a");

  TXmlDoc target("t", "v");
  // The copies follow target's own value v, in doc's order a, c, d after the swaps.
  target.CloneChildren(doc.get());
  EXPECT_EQ(Dump(target), "t=v(a[id=X](b[id=x]),c[id=y],d[id=x])");
}

TEST(ClockXmlDoc, ValueHelpers) {
  TXmlDoc doc("n", "a,b,c");
  // Pop takes the text up to the first separator; with no separator, the whole value goes.
  EXPECT_EQ(doc.Pop(","), "a");
  EXPECT_EQ(doc.Value(), "b,c");
  doc.SetValue("abc");
  EXPECT_EQ(doc.Pop(","), "abc");
  EXPECT_EQ(doc.Value(), "");
  doc.SetValue("a,");
  // Push adds the separator only when the value does not already end with it, and skips an empty
  // item.
  doc.Push("b", ",");
  EXPECT_EQ(doc.Value(), "a,b");
  doc.Push("", ",");
  EXPECT_EQ(doc.Value(), "a,b");
  doc.Push("c", ",");
  EXPECT_EQ(doc.Value(), "a,b,c");

  for (const char* text : {"12", "-7", "0"}) EXPECT_TRUE(TXmlDoc("n", text).IsNumeric()) << text;
  for (const char* text : {"", "1.5", "x", "99999999999"}) EXPECT_FALSE(TXmlDoc("n", text).IsNumeric()) << text;

  TXmlDoc typed("n");
  EXPECT_EQ(typed.EncType(), "");
  EXPECT_EQ(typed.PropertyCount(), 1) << "reading creates the attribute";
  typed.SetEncType("hexbin");
  EXPECT_EQ(typed.EncType(), "hexbin");
}
