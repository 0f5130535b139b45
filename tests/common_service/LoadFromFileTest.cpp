/*
 * Checks that TXmlDoc::LoadFromFile builds the same tree from a file as SetXML builds from the
 * same text, with two specified exceptions: a value or attribute that runs to the end of the file
 * is dropped, and a NUL byte stays in the data instead of ending it. The fixture points drive C:
 * at a fresh temporary folder through QV_ROOT and sets the program folder so path macros resolve,
 * and Put writes raw bytes there and returns their Windows path. Other tests cover failed loads
 * that leave the document untouched, and TStreamParser, the byte cursor that ReadNode and
 * WriteNode take, for both reading and writing.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "common/UnitParser.h"
#include "common/UnitXmlDoc.h"
#include "platform/PlatformKnownFolders.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using namespace std::string_literals;

// Drive C: on a fresh folder; files are written there and named by their Windows paths.
class LoadFromFile : public ::testing::Test {
protected:
  // With this program folder, the ($App) macro resolves to C:\Apps\, which is root/Apps on disk in
  // PathMacrosAreExpanded; TearDown clears the override so later tests see the default again.
  void SetUp() override { platform::OverrideProgramFolder("C:\\Apps\\"); }
  void TearDown() override { platform::OverrideProgramFolder(std::nullopt); }

  // Writes the exact bytes, NULs included, under root and returns the path as seen on C:, e.g.
  // Put("a.xml", ...) gives "C:\a.xml"; the table test reuses "case.xml" and relies on each write
  // giving the new bytes.
  std::string Put(const std::string& name, const std::string& bytes) {
    qvtest::WriteFileBytes(root.path() / name, bytes);
    return "C:\\" + name;
  }

  // Declared before env so the folder exists when QV_ROOT takes its path; members are destroyed in
  // reverse, so the variable is restored before the folder goes.
  qvtest::TempDir root;
  qvtest::ScopedEnv env{"QV_ROOT", root.str()};
};

// The reference tree: what the string reader builds, written back as text, so the two readers are
// compared as strings.
std::string ParsedByString(const std::string& text) {
  TXmlDoc doc;
  doc.SetXML(text);
  return doc.XML();
}

struct LoadCase {
  const char* name;
  std::string text;
  // Only a start tag whose attribute has no value makes LoadFromFile return false in the table;
  // errors inside a child still return true.
  bool result = true;
  // The tree read from the file, as text; unset: the same as the string reader's.
  std::optional<std::string> fromFile = std::nullopt;
};

// The file's tree against the string reader's tree for the same text.
TEST_F(LoadFromFile, ReadsLikeTheStringReaderExceptAtTheEndAndAtNul) {
  // Each row loads into a document that already holds the name "old" and a value, so expected text
  // without them shows the load replaced the old content rather than merging into it.
  const LoadCase cases[] = {
      {"empty element", "<Config Name=\"svc\" Shell=\"($App)\\x\" Guard=\"1\"/>\r\n"},
      {"children", "<Response>\r\n\t<Trusted>1</Trusted>\r\n\t<ImageHash>AB12</ImageHash>\r\n</Response>\r\n"},
      {"value and children", "<a>v\t<b>w</b>\r\n</a>\r\n"},
      {"both quotes", "<a b='x\"y' c=\"p'q\"/>"},
      {"repeated attribute", "<a b=\"1\" b=\"2\"/>"},
      {"escapes", "<a&#x20;b c&#x3D;=\"d&#x20;e\">f&#x0D;&#x0A;g</a&#x20;b>"},
      {"length value", "<a _enctype=\"length\" _length=\"3\">x<y</a>\r\n"},
      {"hexbin value", "<a _enctype=\"hexbin\">414243</a>"},
      {"two of a name", "<a><b>1</b><b>2</b></a>"},
      {"end tag cut", "<a>x</a"},
      {"text after the element", "<a/><b/>"},
      {"no start tag", "just text"},
      {"empty", ""},
      {"child error is the child's", "<a><b>1</b><c d></a>"},
      {"attribute without a value", "<a b", false},
      {"second attribute without a value", "<a b=\"1\" c", false},
      {"value runs to the end", "<a>text", true, "<a/>\r\n"s},
      {"child value runs to the end", "<a><b>v", true, "<a>\r\n\t<b/>\r\n</a>\r\n"s},
      {"attribute value runs to the end", "<a b=\"xyz", true, "<a/>\r\n"s},
      {"nul in a value", "<a>x\0y</a>"s, true, "<a>x&#x00;y</a>\r\n"s},
      {"nul between children", "<a><b>1</b>\0<c>2</c></a>"s, true,
       "<a>&#x00;\t<b>1</b>\r\n\t<c>2</c>\r\n</a>\r\n"s},  // a text run of its own
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TXmlDoc doc("old", "value");
    EXPECT_EQ(doc.LoadFromFile(Put("case.xml", c.text)), c.result);
    // value_or evaluates ParsedByString even when fromFile is set; that costs time but does not
    // change the result.
    EXPECT_EQ(doc.XML(), c.fromFile.value_or(ParsedByString(c.text)));
  }
}

// Value() shows both differences: the unfinished value is empty from the file but kept by SetXML,
// and the file keeps the bytes after a NUL that the string reader stops at.
TEST_F(LoadFromFile, SpecifiedDifferencesFromTheStringReader) {
  TXmlDoc file, text;
  ASSERT_TRUE(file.LoadFromFile(Put("a.xml", "<a>text")));
  text.SetXML("<a>text");
  EXPECT_EQ(file.Value(), "");
  EXPECT_EQ(text.Value(), "text");

  // The same document is loaded again, so the second file's tree must replace the first.
  ASSERT_TRUE(file.LoadFromFile(Put("b.xml", "<a>x\0y</a>"s)));
  text.SetXML("<a>x\0y</a>"s);
  EXPECT_EQ(file.Value(), "x\0y"s);
  EXPECT_EQ(text.Value(), "x");
}

// A start tag cut off after an attribute name fails, yet the name and the attribute read so far
// have already replaced "old".
TEST_F(LoadFromFile, BrokenStartTagKeepsWhatWasRead) {
  TXmlDoc doc("old");
  EXPECT_FALSE(doc.LoadFromFile(Put("a.xml", "<a x=\"1\" b")));
  EXPECT_EQ(doc.Name(), "a");
  EXPECT_EQ(doc.GetPropValue("x"), "1");
}

// Each path must fail with the document unchanged: a missing file, a missing folder, a directory,
// a file one byte past kMaxStreamSize, a UNC path and an empty path.
TEST_F(LoadFromFile, FileThatCannotBeReadLeavesTheDocument) {
  std::filesystem::create_directories(root.path() / "folder.xml");
  Put("big.xml", "");
  {
    // One byte more than the cursor's offsets reach; sparse, so nothing is written.
    int fd = open((root.path() / "big.xml").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // off_t{} widens the limit before adding one so the sum cannot overflow a narrower type.
    ASSERT_EQ(ftruncate(fd, off_t{TStreamParser::kMaxStreamSize} + 1), 0);
    close(fd);
  }
  for (const char* name : {"C:\\missing.xml", "C:\\nofolder\\a.xml", "C:\\folder.xml", "C:\\big.xml",
                           "\\\\server\\share\\a.xml", ""}) {
    SCOPED_TRACE(name);
    TXmlDoc doc("kept", "value");
    doc.New("child")->SetValue("1");
    const std::string before = doc.XML();
    EXPECT_FALSE(doc.LoadFromFile(name));
    EXPECT_EQ(doc.XML(), before);
  }
}

// An empty file is a successful load that clears name, value, children and properties.
TEST_F(LoadFromFile, EmptyFileGivesAnEmptyDocument) {
  TXmlDoc doc("old", "value");
  doc.New("child");
  doc.SetPropValue("p", "q");
  EXPECT_TRUE(doc.LoadFromFile(Put("empty.xml", "")));
  EXPECT_EQ(doc.Name(), "");
  EXPECT_EQ(doc.Value(), "");
  EXPECT_EQ(doc.NodeCount(), 0);
  EXPECT_EQ(doc.PropertyCount(), 0);
}

TEST_F(LoadFromFile, PathMacrosAreExpanded) {
  std::filesystem::create_directories(root.path() / "Apps");
  qvtest::WriteFileBytes(root.path() / "Apps" / "qvService.XML", "<Config Name=\"svc\"/>");
  TXmlDoc doc;
  EXPECT_TRUE(doc.LoadFromFile("($App)\\qvService.XML"));
  EXPECT_EQ(doc.GetPropValue("Name"), "svc");
}

// Both children stay in the tree, but FindNode returns the second, so a name's index points at the
// last child of that name read.
TEST_F(LoadFromFile, LastParsedChildOfANameIsIndexed) {
  TXmlDoc doc;
  ASSERT_TRUE(doc.LoadFromFile(Put("a.xml", "<a><b>1</b><b>2</b></a>")));
  EXPECT_EQ(doc.FindNode("b")->Value(), "2");
}

// Random trees written by the string writer read back from a file as the string reader reads them.
TEST_F(LoadFromFile, RandomTreesReadAsFromText) {
  // A fixed seed makes every run build the same 200 trees, so a failure repeats.
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A random length from 0 to max, each byte any of 256 values, so NUL, quotes and markup
  // characters all occur in names and values.
  auto bytes = [&](int max) {
    std::string s(static_cast<size_t>(pick(max + 1)), '\0');
    for (char& ch : s) ch = static_cast<char>(pick(256));
    return s;
  };
  // Nine words to match pick(9); "" is included.
  const char* words[] = {"", "xml", "hexbin", "length", "none", "mime64", "qvn64", "html", "json"};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    TXmlDoc tree(bytes(6));
    std::vector<TXmlDoc*> nodes{&tree};
    // Each new node is a child of a random earlier node, so one call adds up to 12 nodes in chains
    // or fans.
    for (int i = pick(12); i > 0; --i) nodes.push_back(nodes[static_cast<size_t>(pick(static_cast<int>(nodes.size())))]->New(bytes(5)));
    for (TXmlDoc* node : nodes) {
      if (pick(2)) {
        const char* word = words[pick(9)];
        std::string value = bytes(8);
        // Unconverted values, and the html and json forms, keep their NUL bytes, which end the text
        // for the string reader.
        if (word == "length"s || word == "none"s || word == "html"s || word == "json"s) std::replace(value.begin(), value.end(), '\0', 'N');
        node->SetValue(value, word);
      }
      for (int a = pick(3); a > 0; --a) node->SetPropValue(bytes(4), bytes(4));
    }
    // The string writer's text is the input for both readers, so the test checks that what one
    // side writes both sides read alike.
    const std::string text = tree.XML();
    TXmlDoc file;
    ASSERT_TRUE(file.LoadFromFile(Put("r.xml", text)));
    EXPECT_EQ(file.XML(), ParsedByString(text)) << text;
  }
}

// NUL is an ordinary byte to the cursor: MoveWhile stops at it as a non-letter, and Mark,
// MoveOffset and Read take it as one byte. Once MoveWhile runs past the last byte the cursor is
// invalid, Read gives nothing and a move back is ignored.
TEST(StreamParser, ScansBytesIncludingNul) {
  TMemoryStream stream("ab\0c"s);
  TStreamParser p;
  ASSERT_TRUE(p.SetData(stream));
  const TTokenSet letters("abc");
  p.MoveWhile(letters);
  EXPECT_TRUE(p.ValidPos());  // at the NUL
  EXPECT_FALSE(p.IsToken(letters));
  p.Mark();
  p.MoveOffset(1);
  EXPECT_EQ(p.Read(), "\0"s);
  p.MoveWhile(letters);
  EXPECT_FALSE(p.ValidPos());
  EXPECT_FALSE(p.IsToken(TTokenSet("c")));
  EXPECT_EQ(p.Read(), "");  // the token ran to the end
  p.MoveOffset(-1);         // nothing moves once the end is reached
  EXPECT_FALSE(p.ValidPos());
}

// Moves clamp at the start: -100 from offset 2 lands on 0, still valid, and Read from a mark after
// the position gives "". Marking at 0 and moving 3 reads "abc"; INT32_MAX goes past the end.
TEST(StreamParser, MovesStayInsideTheStream) {
  TMemoryStream stream("abcdef");
  TStreamParser p;
  ASSERT_TRUE(p.SetData(stream));
  p.MoveOffset(2);
  p.Mark();
  p.MoveOffset(-100);
  EXPECT_TRUE(p.ValidPos());
  EXPECT_EQ(p.Read(), "");  // before the mark
  p.Mark();
  p.MoveOffset(3);
  EXPECT_EQ(p.Read(), "abc");
  p.MoveOffset(INT32_MAX);
  EXPECT_FALSE(p.ValidPos());
}

// Nothing is bound: the reads give empty results, and Write, Allocate and Finish only have to
// return.
TEST(StreamParser, UnboundCursorReadsNothing) {
  TStreamParser p;
  EXPECT_FALSE(p.ValidPos());
  EXPECT_FALSE(p.IsToken(TTokenSet("<")));
  EXPECT_EQ(p.Read(), "");
  p.Write("x");
  p.Allocate();
  p.Finish();
}

// A stream that claims a size beyond the cursor's offsets.
class THugeStream final : public TStream {
public:
  // Only Size is large; every read answers "<", so nothing but the size check can stop a parse of
  // this stream.
  int64_t Size() const override { return TStreamParser::kMaxStreamSize + 1; }
  void SetSize(int64_t) override {}
  int ReadByteAt(int64_t) const override { return '<'; }
  std::string ReadAt(int64_t, int64_t) const override { return "<"; }
  int64_t WriteAt(int64_t, std::string_view) override { return 0; }
};

TEST(StreamParser, StreamTooLargeForTheOffsetsIsRefused) {
  THugeStream huge;
  TStreamParser p;
  // SetData refuses, the cursor stays unbound, and ReadNode on it leaves the document's name
  // empty.
  EXPECT_FALSE(p.SetData(huge));
  EXPECT_FALSE(p.ValidPos());
  TXmlDoc doc;
  doc.ReadNode(p, false);
  EXPECT_EQ(doc.Name(), "");
}

// WriteNode runs twice with Allocate between them and Finish after; the stream's whole content is
// returned so a test sees whether start kept its place in front.
std::string WrittenToStream(const TXmlDoc& doc, std::string start) {
  TMemoryStream stream(std::move(start));
  TStreamParser p;
  EXPECT_TRUE(p.SetData(stream));
  doc.WriteNode(p, 0, true, false);
  p.Allocate();
  doc.WriteNode(p, 0, false, false);
  p.Finish();
  return stream.Bytes();
}

TEST(StreamParser, WritesTheTextFormAfterWhatTheStreamHeld) {
  TXmlDoc doc("Response");
  doc.New("Trusted")->SetValue("1");
  doc.New("ImageHash")->SetValue("AB12");
  doc.New("Raw")->SetValue("a\0<b"s, "length");
  // The stream form must match XML() byte for byte, including a length-encoded value that holds a
  // NUL and a "<".
  EXPECT_EQ(WrittenToStream(doc, ""), doc.XML());
  EXPECT_EQ(WrittenToStream(doc, "HEAD"), "HEAD" + doc.XML());
  TXmlDoc empty;
  EXPECT_EQ(WrittenToStream(empty, ""), "</>\r\n");
}

// The _length attribute makes the reader take the value by count, so the NUL and "<" inside do not
// end it.
TEST(StreamParser, LengthValueWithNulReadsWhole) {
  TXmlDoc doc("a");
  doc.SetValue("x\0y<z"s, "length");
  TMemoryStream stream(doc.XML());
  TStreamParser p;
  ASSERT_TRUE(p.SetData(stream));
  TXmlDoc back;
  back.ReadNode(p, false);
  EXPECT_EQ(back.Value(), "x\0y<z"s);
}

}  // namespace
}  // namespace qv
