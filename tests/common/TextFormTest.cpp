// The document text form: the writer's exact bytes, the reader, the cursor and round trips.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitListUtils.h"
#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"
#include "tests/common/XmlDocDump.h"

using qv::TXmlDoc;
using qv::EqualText;
using qvtest::Dump;

namespace {

// Writes with the string cursor but without the estimate pass.
std::string WriteWithoutEstimate(const TXmlDoc& doc, bool childrenOnly) {
  // Writes straight into text: false as the third argument is the writing pass; the stream test
  // below runs it with true first, calls Allocate, then with false. Skipping that first pass
  // checks that the bytes do not depend on an estimate having been made.
  std::string text;
  qv::TStringParser parser;
  parser.SetData(text);
  doc.WriteNode(parser, 0, false, childrenOnly);
  // Finish is called before the string is read, as at every other use of the string cursor in
  // these tests.
  parser.Finish();
  return text;
}

// A cursor with the stream rules: NUL is an ordinary byte, a token that reaches the end reads ''.
// Reached only through the virtual interface, as any cursor of another unit would be.
class TStreamLikeCursor final : public qv::TGenericParser {
public:
  // The cursor owns its copy of the bytes; mark_, pos_ and estimate_ all start at 0, so a Read
  // before any Mark reads from the first byte.
  explicit TStreamLikeCursor(std::string bytes) : bytes_(std::move(bytes)) {}
  // Read returns the bytes from the last Mark up to the current position.
  void Mark() override { mark_ = pos_; }
  // Stops at the first byte outside tokens or at the end, whichever comes first; MoveUntil is the
  // same scan with the test negated.
  void MoveWhile(const qv::TTokenSet& tokens) override {
    while (ValidPos() && IsToken(tokens)) ++pos_;
  }
  void MoveUntil(const qv::TTokenSet& tokens) override {
    while (ValidPos() && !IsToken(tokens)) ++pos_;
  }
  // Once pos_ has reached the end, no move is made, not even backwards. Otherwise the clamp keeps
  // pos_ within 0..size: with 5 bytes, pos 3 and offset 100 it lands on 5.
  void MoveOffset(int offset) override {
    if (ValidPos()) pos_ = std::clamp<int64_t>(pos_ + offset, 0, static_cast<int64_t>(bytes_.size()));
  }
  // The byte goes through uint8_t, so bytes 0x80..0xFF index entries 128..255 of the set rather
  // than a negative index. At the end no byte is a token.
  bool IsToken(const qv::TTokenSet& tokens) override {
    return pos_ < static_cast<int64_t>(bytes_.size()) && tokens[static_cast<uint8_t>(bytes_[static_cast<size_t>(pos_)])];
  }
  bool ValidPos() override { return pos_ < static_cast<int64_t>(bytes_.size()); }
  // This is the stream rule: at the end Read gives '' even when a run was marked. For "<a>text"
  // the run 't'..'t' reaches the end and reads empty, so the value stays empty. A mark at the
  // current position also reads ''.
  std::string Read() override {
    if (!ValidPos() || pos_ - mark_ < 1) return {};
    return bytes_.substr(static_cast<size_t>(mark_), static_cast<size_t>(pos_ - mark_));
  }
  // Estimate only sums sizes, and Allocate reserves that sum. Output is the same whether or not
  // the estimate pass ran.
  void Estimate(int64_t size) override { estimate_ += size; }
  void Write(std::string_view text) override { out_ += text; }
  void Allocate() override { out_.reserve(static_cast<size_t>(estimate_)); }
  // Nothing to flush: writes already went to out_.
  void Finish() override {}
  const std::string& Output() const { return out_; }

private:
  std::string bytes_, out_;
  // Signed 64-bit positions let MoveOffset add a negative offset before clamping.
  int64_t mark_ = 0, pos_ = 0, estimate_ = 0;
};

// Reading goes through SetXML on a fresh document, so these tests exercise the reader's own
// in-memory loops, not a custom cursor.
std::unique_ptr<TXmlDoc> ParseXml(std::string_view text) {
  auto doc = std::make_unique<TXmlDoc>();
  doc->SetXML(text);
  return doc;
}

}  // namespace

// Exact bytes: CRLF after every element, one tab of indent per level, empty elements as "<name/>",
// attribute values in double quotes.
TEST(TextFormWriter, GoldenBytes) {
  struct Row {
    const char* name;
    std::function<void(TXmlDoc&)> build;
    std::string expected;
  };
  // Each row is checked twice, through XML() and through WriteWithoutEstimate, so both paths must
  // give these bytes.
  const Row rows[] = {
      {"response with two children",
       [](TXmlDoc& d) {
         d.SetName("Response");
         d.New("Trusted")->SetValue("1");
         d.New("ImageHash")->SetValue("AB12");
       },
       "<Response>\r\n\t<Trusted>1</Trusted>\r\n\t<ImageHash>AB12</ImageHash>\r\n</Response>\r\n"},
      {"empty leaf", [](TXmlDoc& d) { d.SetName("Leaf"); }, "<Leaf/>\r\n"},
      {"empty root without a name", [](TXmlDoc&) {}, "</>\r\n"},
      {"value and children",
       [](TXmlDoc& d) {
         // A value followed by children is written right after the start tag, with a tab and no
         // line break before the first child. The children keep their own indent, and the end tag
         // goes on a new line.
         d.SetName("a");
         d.SetValue("v");
         d.New("b")->New("c")->SetValue("w");
       },
       "<a>v\t<b>\r\n\t\t<c>w</c>\r\n\t</b>\r\n</a>\r\n"},
      {"escaped names and values",
       [](TXmlDoc& d) {
         // Spaces and markup bytes in names, attribute names and values become "&#x" entities with
         // two uppercase hex digits. The byte 0xE9 is written as "&#xE9;" too.
         d.SetName("x y");
         d.SetPropValue("at tr", "a b");
         d.SetValue("<&>\r\n\xE9");
       },
       "<x&#x20;y at&#x20;tr=\"a&#x20;b\">&#x3C;&#x26;&#x3E;&#x0D;&#x0A;&#xE9;</x&#x20;y>\r\n"},
      {"attribute with an empty value is not written",
       [](TXmlDoc& d) {
         d.SetName("n");
         // An attribute whose value is empty is left out altogether; "full" after it is still
         // written.
         d.SetPropValue("empty", "");
         d.SetPropValue("full", "1");
       },
       "<n full=\"1\"/>\r\n"},
      {"none: value raw, attribute omitted",
       [](TXmlDoc& d) {
         d.SetName("n");
         // "none" makes the value raw, even with '<' in it, and the _enctype attribute itself is
         // not written.
         d.SetValue("a b<", "none");
       },
       "<n>a b<</n>\r\n"},
      {"length: raw value and its length",
       [](TXmlDoc& d) {
         d.SetName("n");
         // Under "length" the value is raw and _length counts its bytes: 'a', CR, LF, '<', 'b',
         // '>' make 6.
         d.SetValue("a\r\n<b>", "length");
       },
       "<n _enctype=\"length\" _length=\"6\">a\r\n<b></n>\r\n"},
      {"the last _enctype with a value sets the word",
       [](TXmlDoc& d) {
         d.SetName("n");
         d.SetValue("x y");
         d.SetPropValue("_enctype", "none");
         // GetPropertyByIndex(-1) appends an empty attribute. The list becomes _enctype=none,
         // _enctype=length, then a trailing _enctype with no value. The word comes from the last
         // one with a value, "length", and neither the "none" one nor the empty one appears in the
         // output.
         d.GetPropertyByIndex(-1)->SetName("_enctype");
         d.GetPropertyByIndex(1)->SetValue("length");
         d.GetPropertyByIndex(-1)->SetName("_enctype");
       },
       "<n _enctype=\"length\" _length=\"3\">x y</n>\r\n"},
      {"_enctype is recognised ignoring case",
       [](TXmlDoc& d) {
         d.SetName("n");
         d.SetValue("a b");
         // The name is matched without case, but it is written with the case it was stored with.
         d.SetPropValue("_EncType", "length");
       },
       "<n _EncType=\"length\" _length=\"3\">a b</n>\r\n"},
      {"_ENCTYPE none is omitted",
       [](TXmlDoc& d) {
         d.SetName("n");
         d.SetValue("a b");
         d.SetPropValue("_ENCTYPE", "none");
       },
       "<n>a b</n>\r\n"},
      {"an unknown word writes the value raw",
       [](TXmlDoc& d) {
         d.SetName("n");
         // The word is kept and the value is copied as it is. "a b" holds no '<', so no _length is
         // added; compare the "custom" value with '<' further down.
         d.SetValue("a b", "nosuchcodec");
       },
       "<n _enctype=\"nosuchcodec\">a b</n>\r\n"},
      {"empty unnamed children are skipped, named ones kept",
       [](TXmlDoc& d) {
         d.SetName("p");
         d.New("a");
         d.GetNode("{5}");
         // This child's only attribute has an empty name, which is never written, so the child
         // counts as empty and is skipped like any empty unnamed child.
         d.New("")->SetPropValue("", "x");
         d.New("b");
       },
       "<p>\r\n\t<a/>\r\n\t<b/>\r\n</p>\r\n"},
      {"an unnamed child with content is written",
       [](TXmlDoc& d) {
         d.SetName("p");
         // An unnamed child with a value or an attribute is kept, written with an empty tag name:
         // "<>v</>" and "< k=...".
         d.New("")->SetValue("v");
         d.New("")->SetPropValue("k", "1");
       },
       "<p>\r\n\t<>v</>\r\n\t< k=\"1\"/>\r\n</p>\r\n"},
      {"attribute with an empty name is skipped",
       [](TXmlDoc& d) {
         d.SetName("n");
         // The appended attribute gets a value but keeps its empty name, so the writer drops it.
         d.GetPropertyByIndex(-1)->SetValue("v");
         d.SetPropValue("k", "1");
       },
       "<n k=\"1\"/>\r\n"},
      {"a stored _length is written as a name, never as the value's length",
       [](TXmlDoc& d) {
         d.SetName("n");
         d.SetValue("a b");
         // The stored attribute's first byte is written as "&#x5F;" so the reader cannot take it
         // for a length prefix. The value then gets no length and is escaped ("a&#x20;b").
         d.SetPropValue("_length", "2");
       },
       "<n &#x5F;length=\"2\">a&#x20;b</n>\r\n"},
      {"length value with children",
       [](TXmlDoc& d) {
         d.SetName("n");
         // The raw length value is followed directly by a tab and the child, as with escaped
         // values.
         d.SetValue("<x>", "length");
         d.New("c");
       },
       "<n _enctype=\"length\" _length=\"3\"><x>\t<c/>\r\n</n>\r\n"},
  };
  for (const Row& row : rows) {
    TXmlDoc doc;
    row.build(doc);
    EXPECT_EQ(doc.XML(), row.expected) << row.name;
    EXPECT_EQ(WriteWithoutEstimate(doc, false), row.expected) << row.name << " (no estimate)";
  }
}

TEST(TextFormWriter, ChildrenXmlAndLevels) {
  // The root's name, value and attribute must not appear in ChildrenXML, which writes only the
  // children, from level 0.
  TXmlDoc doc("ignored", "ignored too");
  doc.SetPropValue("a", "1");
  doc.New("x")->New("y");
  // An empty unnamed child, dropped from the output as in the golden rows.
  doc.New("");
  doc.New("z")->SetValue("1");
  EXPECT_EQ(doc.ChildrenXML(), "<x>\r\n\t<y/>\r\n</x>\r\n<z>1</z>\r\n");
  EXPECT_EQ(WriteWithoutEstimate(doc, true), doc.ChildrenXML());
  std::string text;
  qv::TStringParser parser;
  parser.SetData(text);
  // Level 2 prefixes the start and end tags with two tabs and the child with three.
  doc.GetNode("x")->WriteNode(parser, 2, false, false);
  EXPECT_EQ(text, "\t\t<x>\r\n\t\t\t<y/>\r\n\t\t</x>\r\n");
}

TEST(TextFormWriter, WordsOfTheCodecFamily) {
  // Forms built in other units: checked once they exist.
  if (qv::EncodeString("AB", qv::etHexBin).empty()) GTEST_SKIP() << "the hexbin form is not built yet";
  TXmlDoc doc("n");
  doc.SetValue("AB", "hexbin");
  EXPECT_EQ(doc.XML(), "<n _enctype=\"hexbin\">hexbin:/4142</n>\r\n");
  // Renaming the attribute changes only how it is spelled: the value's text stays the same, and
  // the reader still decodes under the new case.
  doc.GetProperty("_enctype")->SetName("_EncType");
  EXPECT_EQ(doc.XML(), "<n _EncType=\"hexbin\">hexbin:/4142</n>\r\n");
  EXPECT_EQ(Dump(*ParseXml(doc.XML())), "n=AB[_EncType=hexbin]");
}

TEST(TextFormReader, Table) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Dump writes name=value, then attributes in [] joined by ';', then children in () joined by
  // ','. In the rows, a value read as a text run gets an empty _enctype appended last, while a
  // value taken by _length does not. Text after the counted bytes is dropped. A NUL ends the whole
  // text, and end tags close the innermost open element whatever their name.
  const Row rows[] = {
      {"the response", "<Response>\r\n\t<Trusted>1</Trusted>\r\n\t<ImageHash>AB12</ImageHash>\r\n</Response>\r\n",
       "Response(Trusted=1[_enctype=],ImageHash=AB12[_enctype=])"},
      {"_length takes raw characters", "<n _length=\"3\">x<y</n>", "n=x<y"},
      {"_length with its word", "<n _enctype=\"length\" _length=\"6\">a\r\n<b></n>", "n=a\r\n<b>[_enctype=length]"},
      {"_length beyond the end stops there", "<n _length=\"2147483647\">abc", "n=abc"},
      {"negative _length is ignored", "<n _length=\"-5\">a&#x20;b</n>", "n=a b[_enctype=]"},
      {"_length value keeps its children", "<n _length=\"3\"><x>\t<c>1</c>\r\n</n><m/>",
       "n=<x>(c=1[_enctype=])"},
      {"text after a _length value does not replace it", "<n _length=\"1\">ab</n>", "n=a[_enctype=]"},
      {"two children of one name", "<r><A>1</A><A>2</A></r>", "r(A=1[_enctype=],A=2[_enctype=])"},
      {"text only", "<a>v</a>", "a=v[_enctype=]"},
      {"two attributes of one name", "<a b=\"1\" b=\"2\"/>", "a[b=1;b=2]"},
      {"single quotes hold double ones", "<a b='say \"x\"' c=\"it's\"/>", "a[b=say \"x\";c=it's]"},
      {"text ending inside a child", "<a><b>v", "a(b=v[_enctype=])"},
      {"NUL ends the text", std::string("<a>v\0w</a><b/>", 14), "a=v[_enctype=]"},
      {"text before the first tag is ignored", "junk <a/>", "a"},
      {"attribute name without value takes the next quoted value", "<a b c=\"1\">", "a[b=1]"},
      {"escapes decode", "<a&#x20;b x&#x3D;=\"&#x41;&#x6a;\">&#x3C;</a&#x20;b>", "a b=<[x==Aj;_enctype=]"},
      {"bad escapes keep the raw text", "<a&b x=\"&#xZZ;\" y=\"ok\">v&</a&b>", "a&b=v&[x=&#xZZ;;y=ok;_enctype=]"},
      {"cut-short escape keeps the raw text", "<a x=\"&#x4\"/>", "a[x=&#x4]"},
      {"an unknown word leaves the value raw", "<a _enctype=\"what\">&#x41;</a>", "a=&#x41;[_enctype=what]"},
      {"end tags are not matched", "<a><b>1</c><d/></x>", "a(b=1[_enctype=],d)"},
      {"a missing end tag is no error", "<a><b/><c>", "a(b,c)"},
      {"an empty unnamed child is dropped", "<a></><b/></a>", "a"},
      {"empty attributes are dropped", "<a =\"\" b=\"\"/>", "a[b=]"},
      {"empty text", "", ""},
      {"blanks and stray characters in a start tag", "<a \t= b = \"1\" ! c='2'/>", "a[b=1;!=2]"},
      {"text runs: the last one wins", "<a>x\t<b/>y</a>", "a=y[_enctype=](b)"},
      {"whitespace before the end leaves an empty run", "<a>\r\n", "a[_enctype=]"},
  };
  // Each text is read into a fresh document.
  for (const Row& row : rows) EXPECT_EQ(Dump(*ParseXml(row.text)), row.expected) << row.name;
}

TEST(TextFormReader, ErrorsEndTheElementAndKeepWhatWasRead) {
  // A start tag whose attribute never meets a quote.
  EXPECT_EQ(Dump(*ParseXml("<a b=\"1\" c>")), "a[b=1]");
  // Inside a child only the child ends; its parent goes on where the cursor stands.
  EXPECT_EQ(Dump(*ParseXml("<a><b x=\"1\" y")), "a(b[x=1])");
  // Checks that reading into a used document resets its name but leaves the Data pointer alone.
  TXmlDoc doc("keep");
  doc.SetData(&doc);
  // The attribute "c" never meets a quote, so the element ends there, keeping the name that was
  // already read.
  doc.SetXML("<n c");
  EXPECT_EQ(doc.Name(), "n");
  EXPECT_EQ(doc.Data(), &doc);
}

TEST(TextFormReader, IndexOfParsedChildren) {
  // With two children named A, GetNode finds the later one, whose value is "2".
  auto doc = ParseXml("<r><A>1</A><B/><A>2</A></r>");
  EXPECT_EQ(doc->GetNode("A")->Value(), "2");
  EXPECT_EQ(doc->GetNode("B")->Name(), "B");
}

TEST(TextFormReader, ClearingAndChildrenMode) {
  TXmlDoc doc("n", "v");
  int object = 0;
  doc.SetData(&object);
  doc.SetPropValue("a", "1");
  doc.New("c");
  // An empty children text removes the children only: name, value, attributes and Data stay.
  doc.SetChildrenXML("");
  EXPECT_EQ(Dump(doc), "n=v[a=1]");
  doc.SetChildrenXML("<x/><y>1</y>");
  EXPECT_EQ(Dump(doc), "n=v[a=1](x,y=1[_enctype=])");
  // A text run at the top level becomes the node's own value and brings the empty _enctype with
  // it.
  doc.SetChildrenXML("text<z/>");
  EXPECT_EQ(Dump(doc), "n=text[a=1;_enctype=](z)") << "a run at the top level is the node's value";
  // Stray characters with no start tag add no child.
  doc.SetChildrenXML("/>");
  EXPECT_EQ(doc.NodeCount(), 0);
  // SetXML with an empty text clears everything Dump shows, but Data survives, as in the error
  // test.
  doc.SetXML("");
  EXPECT_EQ(Dump(doc), "");
  EXPECT_EQ(doc.Data(), &object);
}

TEST(TextFormReader, ParseIntoAnIndexedChildRenamesIt) {
  TXmlDoc root;
  // The child is indexed under the empty name until the read gives it a name.
  TXmlDoc* request = root.New("");
  request->SetXML("<Trust><FileName>x</FileName></Trust>");
  EXPECT_FALSE(root.HasNode(""));
  // After the read the parent's index finds the child under its new name, even in other case, and
  // no longer under "".
  EXPECT_EQ(root.GetNode("trust"), request);
  EXPECT_EQ(request->GetNode("FileName")->Value(), "x");
}

TEST(TextFormReader, DeepNestingIsCappedAndLinear) {
  // A million unclosed start tags: the reader must stop nesting at kMaxDocumentDepth and stay
  // fast. The 20-second bound only catches work that grows faster than the text.
  constexpr int kDepth = 1000000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  const auto start = std::chrono::steady_clock::now();
  auto doc = ParseXml(text);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20.0);
  int depth = 0;
  // Follows the first child down to a leaf, counting the levels below the root.
  for (TXmlDoc* node = doc.get(); node->NodeCount() > 0; node = node->Nodes()[0]) ++depth;
  EXPECT_LE(depth, qv::kMaxDocumentDepth + 1);
  EXPECT_GE(depth, qv::kMaxDocumentDepth);

  std::string closed;
  // 100 levels, closed properly: the root plus 99 descents reach the innermost "a", which holds
  // "v".
  for (int i = 0; i < 100; ++i) closed += "<a>";
  closed += "v";
  for (int i = 0; i < 100; ++i) closed += "</a>";
  auto shallow = ParseXml(closed);
  TXmlDoc* node = shallow.get();
  for (int i = 0; i < 99; ++i) node = node->GetNode("a");
  EXPECT_EQ(node->Value(), "v") << "ordinary depths are untouched";
}

TEST(TextFormReader, StreamCursorRulesThroughTheVirtualInterface) {
  struct Row {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Row rows[] = {
      {"a complete element", "<a x=\"1\"><b>2</b></a>\r\n", "a[x=1](b=2[_enctype=])"},
      {"a value running to the end reads empty", "<a>text", "a[_enctype=]"},
      {"NUL is an ordinary byte", std::string("<a>v\0w</a>", 10), std::string("a=v\0w[_enctype=]", 16)},
  };
  for (const Row& row : rows) {
    TStreamLikeCursor cursor(row.text);
    TXmlDoc doc;
    // Binding to the base reference makes every call go through the virtual interface.
    qv::TGenericParser& generic = cursor;
    doc.ReadNode(generic, false);
    EXPECT_EQ(Dump(doc), row.expected) << row.name;
  }
  auto doc = ParseXml("<a x=\"1 2\"><b>2</b><c/></a>");
  TStreamLikeCursor writer("");
  qv::TGenericParser& generic = writer;
  // The estimate pass with true, then Allocate, then the writing pass with false, then Finish. The
  // result must equal XML() byte for byte.
  doc->WriteNode(generic, 0, true, false);
  generic.Allocate();
  doc->WriteNode(generic, 0, false, false);
  generic.Finish();
  EXPECT_EQ(writer.Output(), doc->XML());
}

// The reader scans a text in memory with loops of its own; every other cursor moves one call at a
// time. Both read any text alike: texts made of the pieces a start tag, an end tag and a text run
// are built from (quotes of both kinds, NUL, blanks, entities, "_length", stray characters), and
// pieces longer than the blocks the scans look at at once, so that tokens end in every place of a
// block and across blocks.
TEST(TextFormReader, ItsOwnLoopsReadAsTheCursorsMoves) {
  // Some pieces are longer than 16 bytes so that names, runs and attribute values cross the block
  // boundaries of the reader's scans.
  const std::string pieces[] = {"<", ">", "/", "</", "/>", "a", "b", "x", "_length", "=", "\"", "'", " ", "\t",
                                "\r\n", "&#x41;", "&", "!", std::string(1, '\0'), "<a>", "</a>", "<b x=\"1\">",
                                "<c y='2' z=\"3\"/>", "_length=\"2\"", "_enctype=\"hex\"", "12", "< />",
                                "Name_with.more:than-16#chars", "run&#x20;of&#x5C;text&#x20;longer than a block",
                                "&#x4", "\r\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t<",
                                "</an_end_tag_name_longer_than_16>", "<e v=\"a value with an &#x26; and 'quotes'\">",
                                "<f w='another value &#x3C; longer than sixteen'/>", "\xFF\x80[]^`{}~", "0123456789"};
  // A fixed seed makes any failing text reproducible; the text is printed on failure.
  std::mt19937 random(11);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // 0 to 39 pieces, so the empty text is among the inputs.
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    auto own = ParseXml(text);
    TXmlDoc moved;
    // ReadMovingTheCursor reads the same text through cursor moves. The two trees must dump alike
    // and must also write the same bytes.
    qvtest::ReadMovingTheCursor(text, moved);
    ASSERT_EQ(Dump(*own), Dump(moved)) << testing::PrintToString(text);
    ASSERT_EQ(own->XML(), moved.XML()) << testing::PrintToString(text);
  }
}

// Each scan of the reader's own loops stops where the cursor's move over its character set stops,
// from every position of texts of every byte, and says whether it passed an "&".
TEST(TextFormReader, ItsScansStopWhereTheCursorsMovesStop) {
  namespace scan = qv::textform::scan;
  using namespace qv::textform;
  // The length is given explicitly because the stop list holds a NUL; bytes at or above 0x80 are
  // included as well.
  const std::string stops = std::string("\t\n\r <>/\"'=&\0\x80\xFF[`{~", 18);
  std::mt19937 random(12);
  for (int round = 0; round < 400; ++round) {
    std::string text(random() % 80, '\0');
    // About one byte in stopRate is special, two thirds of those from the stop list and the rest
    // any byte. The rate varies per round from dense to sparse.
    const uint32_t stopRate = 1 + random() % 24;
    for (char& c : text)
      c = random() % stopRate == 0 ? (random() % 3 ? stops[random() % stops.size()] : static_cast<char>(random()))
                                   : static_cast<char>('a' + random() % 26);
    // from runs up to text.size() inclusive, so a scan starting at the very end is checked as
    // well.
    for (size_t from = 0; from <= text.size(); ++from)
      ASSERT_TRUE(qvtest::ScansStopAsTheCursor(text, from)) << testing::PrintToString(text) << " from " << from;
  }
  // Every byte in every place of a block ends a name exactly when it is no name character.
  for (int b = 0; b < 256; ++b)
    for (size_t at = 0; at < 16; ++at) {
      // The name bytes 'n' fill two blocks; only the byte at position at is changed.
      std::string text(32, 'n');
      text[at] = static_cast<char>(b);
      bool entity = false;
      const size_t to = scan::NameEnd(text.data(), 0, text.size(), entity);
      // A name character lets the scan run to the end, 32; any other byte stops it exactly at its
      // own position.
      ASSERT_EQ(to, kNameChars[static_cast<uint8_t>(b)] ? text.size() : at) << "byte " << b << " at " << at;
      // The flag is set only when the changed byte is '&'.
      ASSERT_EQ(entity, b == '&') << "byte " << b << " at " << at;
    }
}

// The reader's decoding of entities gives what the xml form's decoder gives, and the raw text where
// that fails, whatever the text holds (NUL, "&" cut short, digits that are none, long texts).
TEST(TextFormReader, ItsEntityDecodingIsTheXmlForms) {
  const std::string pieces[] = {"&#x41;", "&#x5c;", "&#xZZ;", "&", "&#x4", "&#x20;", "abc", std::string(1, '\0'),
                                "0123456789abcdefghij", "&&&&&&", ";", "\xFF"};
  std::mt19937 random(13);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // One round in twenty builds up to 119 pieces, so long texts are covered; the others use up to
    // 11.
    const int count = static_cast<int>(random() % (round % 20 == 0 ? 120 : 12));
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    std::string expected;
    // The reference is XmlDecodeTo's result, or the raw text when that decoder fails or there is
    // no '&' to decode.
    if (!qv::XmlDecodeTo(text, expected) || text.find('&') == std::string::npos) expected = text;
    // "stale" checks that DecodeXmlTo replaces the output rather than appending to it.
    std::string out = "stale";
    qv::textform::DecodeXmlTo(text, out);
    ASSERT_EQ(out, expected) << testing::PrintToString(text);
    // Texts holding a NUL are checked only with DecodeXmlTo.
    if (text.find('\0') != std::string::npos) continue;
    out = "stale";
    const bool decoded = qv::textform::DecodeEntitiesTo(text, out);
    std::string direct;
    ASSERT_EQ(decoded, qv::XmlDecodeTo(text, direct)) << testing::PrintToString(text);
    // On failure DecodeEntitiesTo must leave the output untouched, so "stale" is still there.
    ASSERT_EQ(out, decoded ? direct : std::string("stale")) << testing::PrintToString(text);
  }
}

TEST(TextFormCursor, StringParserOperations) {
  // The string cursor: Mark at 0, MoveWhile over letters stops at 2 (the space), so "ab" is read.
  // MoveUntil then stops at 3, on 'c'.
  std::string text("ab cd", 5);
  qv::TStringParser p;
  p.SetData(text);
  const qv::TTokenSet letters = qv::TTokenSet().AddRange('a', 'z');
  EXPECT_TRUE(p.ValidPos());
  p.Mark();
  p.MoveWhile(letters);
  EXPECT_EQ(p.Read(), "ab");
  p.MoveUntil(letters);
  EXPECT_TRUE(p.IsToken(letters));
  // Clamped to the end, 5. Unlike the stream-like cursor above, Read at the end still returns the
  // run, here from the mark at 0 to 5.
  p.MoveOffset(100);
  EXPECT_FALSE(p.ValidPos());
  EXPECT_EQ(p.Read(), "ab cd") << "the move stopped at the end";
  p.MoveOffset(-1);
  EXPECT_FALSE(p.ValidPos()) << "no move once the end is reached";

  std::string out = "old";
  qv::TStringParser w;
  w.SetData(out);
  // Allocate empties the target string ("old" becomes ""); writes then append to it.
  w.Estimate(10);
  w.Allocate();
  EXPECT_EQ(out, "");
  w.Write("hello");
  w.Write("");
  // WriteXml escapes what it writes, so the space becomes "&#x20;", while Write copies bytes as
  // they are.
  w.WriteXml(" ");
  w.Finish();
  EXPECT_EQ(out, "hello&#x20;");
}

namespace {

// Random trees for the round trip: names and values of any byte but NUL.
std::unique_ptr<TXmlDoc> RandomTree(std::mt19937& random, std::string_view word) {
  // Lengths run from 0 to maxLength and bytes from 1 to 255, so the texts never hold a NUL, which
  // would end the text.
  auto text = [&](size_t maxLength) {
    std::string s(random() % (maxLength + 1), ' ');
    for (char& c : s) c = static_cast<char>(1 + random() % 255);
    return s;
  };
  auto root = std::make_unique<TXmlDoc>(text(6));
  // An explicit stack, with depth limited to 4 below the root.
  std::vector<std::pair<TXmlDoc*, int>> pending{{root.get(), 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    // About two nodes in three get a value.
    if (random() % 3 != 0) node->SetValue(text(12));
    // The word is set only on nodes that have a value.
    if (!word.empty() && !node->Value().empty() && random() % 2) node->SetEncType(word);
    for (int i = static_cast<int>(random() % 3); i > 0; --i) {
      std::string name = text(4);
      // Keeps a random attribute from matching "_enctype" in any case, which would change the word
      // the writer uses.
      if (EqualText(name, "_enctype")) name += "x";
      // About one attribute in four gets an empty value, which the writer drops.
      node->SetPropValue(name, random() % 4 ? text(8) : std::string());
    }
    if (depth < 4)
      for (int i = static_cast<int>(random() % 4); i > 0; --i) {
        // "a" and "A" collide without case, and "" gives unnamed children. Both exercise the
        // last-of-name index and the dropping of empty unnamed children.
        const char* names[] = {"a", "A", "b", ""};
        TXmlDoc* child = node->New(random() % 2 ? std::string(names[random() % 4]) : text(5));
        pending.push_back({child, depth + 1});
      }
  }
  return root;
}

// What a tree reads back as: empty and unnamed attributes gone, an empty "_enctype" on every node
// whose value is read as a text run, nothing left of empty unnamed children.
void ExpectedAfterRoundTrip(TXmlDoc& node) {
  // The list is rebuilt keeping only attributes with both a name and a value, in their order.
  std::vector<std::pair<std::string, std::string>> kept;
  for (TXmlDoc* a : node.Properties())
    if (!a->Name().empty() && !a->Value().empty()) kept.push_back({a->Name(), a->Value()});
  node.DeleteProperties();
  bool hasEncType = false;
  for (auto& [name, value] : kept) {
    TXmlDoc* a = node.GetPropertyByIndex(-1);
    a->SetName(name);
    a->SetValue(value);
    hasEncType = hasEncType || EqualText(name, "_enctype");
  }
  // Goes backwards so DeleteNode does not shift children not yet visited. Each child is pruned
  // first, so one that becomes empty only after its own pruning is removed too.
  for (int i = node.NodeCount() - 1; i >= 0; --i) {
    TXmlDoc* child = node.Nodes()[static_cast<size_t>(i)];
    ExpectedAfterRoundTrip(*child);
    if (child->Name().empty() && child->Value().empty() && child->PropertyCount() == 0 && child->NodeCount() == 0)
      node.DeleteNode(child);
  }
  // A node with a value but no word is expected to end with an empty _enctype, which is how the
  // reader rows show a text run (a=v[_enctype=]).
  if (!node.Value().empty() && !hasEncType) node.GetProperty("_enctype");
}

}  // namespace

class TextFormRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(TextFormRoundTrip, RandomTreesReadBackEqual) {
  const std::string word = GetParam();
  const int type = qv::EncodeTypeOfName(word);
  // A type of 0 or below, or the xml type, always runs; another form is skipped while EncodeString
  // gives nothing for it.
  if (type > 0 && type != qv::etXml && qv::EncodeString("AB", type).empty())
    GTEST_SKIP() << "the form " << word << " is not built yet";
  std::mt19937 random(2024);
  for (int round = 0; round < 300; ++round) {
    auto tree = RandomTree(random, word);
    const std::string text = tree->XML();
    auto back = ParseXml(text);
    // The tree is pruned only after its text is taken, so the written text comes from the full
    // tree.
    ExpectedAfterRoundTrip(*tree);
    ASSERT_EQ(Dump(*back), Dump(*tree)) << "round " << round << "\n" << text;
    const std::string again = tree->XML();
    // Writing the read tree and the pruned tree must give the same bytes, with and without the
    // estimate pass.
    ASSERT_EQ(back->XML(), again) << "round " << round;
    ASSERT_EQ(WriteWithoutEstimate(*back, false), again) << "round " << round;
    // The index designates the last child of each name.
    for (TXmlDoc* child : back->Nodes()) {
      TXmlDoc* last = nullptr;
      for (TXmlDoc* other : back->Nodes())
        if (EqualText(other->Name(), child->Name())) last = other;
      TXmlDoc* designated = nullptr;
      // HasNode must designate the last child with a case-equal name, as worked out by the loop
      // above.
      ASSERT_TRUE(back->HasNode(child->Name(), designated));
      ASSERT_EQ(designated, last) << "round " << round;
    }
    auto children = std::make_unique<TXmlDoc>("holder");
    // The children are written with ChildrenXML and read back with SetChildrenXML into another
    // node; count and order must match.
    children->SetChildrenXML(back->ChildrenXML());
    ASSERT_EQ(children->NodeCount(), back->NodeCount()) << "round " << round;
    for (int i = 0; i < back->NodeCount(); ++i)
      ASSERT_EQ(Dump(*children->Nodes()[static_cast<size_t>(i)]), Dump(*back->Nodes()[static_cast<size_t>(i)]));
  }
}

INSTANTIATE_TEST_SUITE_P(Words, TextFormRoundTrip,
                         testing::Values("", "xml", "XML", "length", "hexbin", "mime64", "zm", "qvn64", "html", "json",
                                         "Json", "custom"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // An empty parameter is named "none_given", since a test name cannot be
                           // empty.
                           return std::string(*info.param ? info.param : "none_given");
                         });

TEST(TextFormRoundTrip, ValuesWhoseTextWouldHoldTheReadersStopCharactersAreWrittenRaw) {
  // The value of an unknown word is copied, so one holding "<" is written raw behind its length;
  // the reader takes it whole, also before a child.
  TXmlDoc doc("n");
  doc.SetValue("a<b>c", "custom");
  // The word is unknown, so the value is copied; it holds '<', so _length is added: 'a', '<', 'b',
  // '>', 'c' make 5.
  EXPECT_EQ(doc.XML(), "<n _enctype=\"custom\" _length=\"5\">a<b>c</n>\r\n");
  EXPECT_EQ(Dump(*ParseXml(doc.XML())), "n=a<b>c[_enctype=custom]");
  doc.New("k")->SetValue("v");
  // The counted value is followed directly by the tab and the child, and the reader still takes
  // all 5 bytes.
  EXPECT_EQ(doc.XML(), "<n _enctype=\"custom\" _length=\"5\">a<b>c\t<k>v</k>\r\n</n>\r\n");
  EXPECT_EQ(Dump(*ParseXml(doc.XML())), "n=a<b>c[_enctype=custom](k=v[_enctype=])");
}

TEST(TextFormRoundTrip, AnAttributeNamedLengthIsWrittenAsAName) {
  TXmlDoc doc("n");
  doc.SetPropValue("_length", "2");
  doc.SetValue("abc");
  EXPECT_EQ(doc.XML(), "<n &#x5F;length=\"2\">abc</n>\r\n");
  // Read back as an ordinary attribute, followed by the empty _enctype of a text run.
  EXPECT_EQ(Dump(*ParseXml(doc.XML())), "n=abc[_length=2;_enctype=]");
}

// The reader decodes a value with the first "_enctype" written; the writer's word is the last. When
// they differ, or a "length" word stands beside another, the value is written raw behind its length.
TEST(TextFormRoundTrip, ValuesUnderSeveralWordsReadBack) {
  const std::vector<std::vector<std::string>> wordSets = {
      {"hexbin", "xml"}, {"xml", "hexbin"}, {"hexbin", "none"}, {"none", "hexbin"}, {"length", "hexbin"},
      {"hexbin", "length"}, {"html", "json"}, {"qvn64", "mime64"}, {"custom", "none"}, {"none", "none"}};
  for (const auto& words : wordSets)
    for (const std::string value : {"plain", "a<b&c\t\r\n", " x"}) {
      TXmlDoc doc("n");
      doc.SetValue(value);
      std::string expected = "n=" + value + "[";
      bool first = true;
      for (const std::string& word : words) {
        // Each word is appended as another _enctype attribute, in order.
        TXmlDoc* a = doc.GetPropertyByIndex(-1);
        a->SetName("_enctype");
        a->SetValue(word);
        // "none" is not written, so it cannot appear in what is read back.
        if (word == "none") continue;  // not written
        expected += (first ? "" : ";") + std::string("_enctype=") + word;
        first = false;
      }
      // With only "none", the value is read as a text run, which adds an empty _enctype.
      if (first) expected += "_enctype=";  // only "none": read back as a text run
      expected += "]";
      const std::string text = doc.XML();
      // Under "none" alone the raw markup and whitespace in the other values would be parsed as
      // xml, so only "plain" is compared.
      if (first && value != "plain") continue;  // "none" alone: the raw text is read as xml
      EXPECT_EQ(Dump(*ParseXml(text)), expected) << text;
    }
}

namespace {

// Random values for one word: bytes the reader or a codec treats specially, often, and any byte;
// NUL only where WithNul (a NUL ends the text, so only a codec's text can carry one).
std::string RandomValue(std::mt19937& random, bool WithNul) {
  // 25 bytes, reader stop characters and other bytes given special handling, given with an
  // explicit length.
  static const std::string kSpecial = std::string("<>&#x;\t\r\n \\\"/u0A9e'=br\xE0\xE3\xC0", 25);
  std::string value(random() % 24, ' ');
  for (char& c : value) {
    // Half the bytes come from the special set, the others are any byte.
    if (random() % 2)
      c = kSpecial[random() % kSpecial.size()];
    else
      c = static_cast<char>(random() % 256);
    // A NUL becomes '<' unless the word's text can carry it.
    if (c == '\0' && !WithNul) c = '<';
  }
  return value;
}

}  // namespace

class TextFormValueRoundTrip : public testing::TestWithParam<const char*> {};

// Every form: a value, before a child or alone, reads back equal; texts that read back unchanged
// are written as they are.
TEST_P(TextFormValueRoundTrip, RandomValuesReadBackEqual) {
  const std::string word = GetParam();
  const int type = qv::EncodeTypeOfName(word);
  // These are the words for which the test lets values hold NUL: the empty word, xml, hexbin,
  // mime64, zm and qvn64.
  const bool binary = word.empty() || type == qv::etXml || type == qv::etHexBin || type == qv::etMime64 ||
                      type == qv::etZm || type == qv::etQvn64;
  std::mt19937 random(38);
  for (int round = 0; round < 3000; ++round) {
    const std::string value = RandomValue(random, binary);
    TXmlDoc doc("r");
    TXmlDoc* v = doc.New("v");
    v->SetValue(value, word);
    // Odd rounds give v a child, so the value is also read where a child follows it.
    if (round % 2) v->New("c")->SetValue("k");
    // The sibling checks that the reader resumes in the right place after v.
    doc.New("s")->SetValue("t");
    const std::string text = doc.XML();
    auto back = ParseXml(text);
    TXmlDoc* read = back->GetNode("v");
    ASSERT_EQ(read->Value(), value) << "round " << round << "\n" << text;
    ASSERT_EQ(back->NodeCount(), 2) << text;
    ASSERT_EQ(read->NodeCount(), round % 2) << text;
    std::string readWord;
    // The word must read back exactly: case kept ("QVN64"), and an empty _enctype when none was
    // given.
    for (TXmlDoc* a : read->Properties())
      if (a->Name() == "_enctype") readWord = a->Value();
    ASSERT_EQ(readWord, word) << text;
    // The read tree must write the same bytes as the original.
    ASSERT_EQ(back->XML(), text) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Words, TextFormValueRoundTrip,
                         testing::Values("", "xml", "hexbin", "mime64", "zm", "qvn64", "QVN64", "html", "json",
                                         "length", "custom"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? info.param : "none_given");
                         });
