// The clock build saves a node through a temporary file beside its target, and its small helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "common/UnitClockUtils.h"
#include "common/UnitXmlDoc.h"
#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using qv::TXmlDoc;

namespace {

// Each test gets a fresh temporary folder set as QV_ROOT, under which the tests find "C:\\" paths.
// It also gets a Response node with a Status attribute and one child, whose saved text is kText.
class ClockSaveToFile : public testing::Test {
protected:
  qvtest::TempDir root;
  // Members initialize in declaration order, so root must come before env, which reads root's
  // path.
  qvtest::ScopedEnv env{"QV_ROOT", root.str()};
  TXmlDoc doc{"Response"};
  void SetUp() override {
    doc.SetPropValue("Status", "1");
    doc.New("a")->SetValue("x y");
  }
  // Lines end in CRLF, the child is indented by a tab, and the space in "x y" is written as a
  // character reference.
  static constexpr const char* kText = "<Response Status=\"1\">\r\n\t<a>x&#x20;y</a>\r\n</Response>\r\n";
  fs::path At(const char* name) const { return root.path() / name; }
};

// Success leaves only the target; the temporary name beside it is gone.
TEST_F(ClockSaveToFile, NewFileGetsTheTextFormAndNoTemporaryFileStays) {
  ASSERT_TRUE(doc.SaveToFile("C:\\r.xml"));
  EXPECT_EQ(qvtest::ReadFileBytes(At("r.xml")), kText);
  EXPECT_FALSE(fs::exists(At("r.xml.~tmp")));
  EXPECT_EQ(doc.XML(), kText) << "the file holds what XML gives";
}

TEST_F(ClockSaveToFile, ExistingFileIsReplacedAndALeftoverTemporaryFileGoes) {
  // The old text is longer than kText, so a leftover tail would show if the file were overwritten
  // in place.
  qvtest::WriteFileBytes(At("r.xml"), "old content, longer than the new one................................");
  qvtest::WriteFileBytes(At("r.xml.~tmp"), "leftover");
  ASSERT_TRUE(doc.SaveToFile("C:\\r.xml"));
  EXPECT_EQ(qvtest::ReadFileBytes(At("r.xml")), kText);
  EXPECT_FALSE(fs::exists(At("r.xml.~tmp")));
}

TEST_F(ClockSaveToFile, PathMacrosAreExpanded) {
  fs::create_directories(At("ProgramData"));
  // The ProgramData folder is made first, because saving creates no folders.
  ASSERT_TRUE(doc.SaveToFile("($CommomProgramData)\\r.xml")) << "the known folder of program data";
  EXPECT_EQ(qvtest::ReadFileBytes(At("ProgramData/r.xml")), kText);
}

TEST_F(ClockSaveToFile, MissingFolderGivesFalseAndCreatesNothing) {
  EXPECT_FALSE(doc.SaveToFile("C:\\missing\\r.xml"));
  EXPECT_FALSE(fs::exists(At("missing")));
  EXPECT_FALSE(doc.SaveToFile("\\\\server\\share\\r.xml")) << "no path of this machine";
}

// A target that cannot be replaced (here a folder): false, and the new text waits in the temporary file.
TEST_F(ClockSaveToFile, TargetThatCannotBeReplacedKeepsTheNewTextBesideIt) {
  fs::create_directories(At("r.xml/inner"));
  EXPECT_FALSE(doc.SaveToFile("C:\\r.xml"));
  EXPECT_TRUE(fs::is_directory(At("r.xml/inner")));
  // The new text stays in r.xml.~tmp when the replace fails.
  EXPECT_EQ(qvtest::ReadFileBytes(At("r.xml.~tmp")), kText);
  fs::remove(At("r.xml/inner"));
  EXPECT_FALSE(doc.SaveToFile("C:\\r.xml")) << "an empty folder is not replaced either";
  EXPECT_TRUE(fs::is_directory(At("r.xml")));
}

// Someone who can write the folder plants the temporary name as a link to a file we may write.
TEST_F(ClockSaveToFile, PlantedLinkAtTheTemporaryNameFailsAndItsTargetIsUntouched) {
  qvtest::WriteFileBytes(At("victim"), "precious");
  qvtest::WriteFileBytes(At("r.xml"), "old");
  fs::create_symlink(At("victim"), At("r.xml.~tmp"));
  EXPECT_FALSE(doc.SaveToFile("C:\\r.xml"));
  EXPECT_EQ(qvtest::ReadFileBytes(At("victim")), "precious");
  EXPECT_EQ(qvtest::ReadFileBytes(At("r.xml")), "old");
  EXPECT_TRUE(fs::is_symlink(At("r.xml.~tmp")));

  fs::remove(At("r.xml.~tmp"));
  // A link to a path that does not exist: saving must not create that path through it.
  fs::create_symlink(At("nowhere"), At("r.xml.~tmp"));
  EXPECT_FALSE(doc.SaveToFile("C:\\r.xml")) << "a dangling link is not followed either";
  EXPECT_FALSE(fs::exists(At("nowhere")));
  EXPECT_EQ(qvtest::ReadFileBytes(At("r.xml")), "old");
}

// A link at the target's name is replaced by the new file, never written through.
TEST_F(ClockSaveToFile, LinkAtTheTargetIsReplacedNotFollowed) {
  qvtest::WriteFileBytes(At("victim"), "precious");
  fs::create_symlink(At("victim"), At("r.xml"));
  ASSERT_TRUE(doc.SaveToFile("C:\\r.xml"));
  EXPECT_FALSE(fs::is_symlink(At("r.xml")));
  EXPECT_EQ(qvtest::ReadFileBytes(At("r.xml")), kText);
  EXPECT_EQ(qvtest::ReadFileBytes(At("victim")), "precious");
}

// A node with neither attributes nor children is written self-closed on one line.
TEST_F(ClockSaveToFile, EmptyElementIsOneLine) {
  TXmlDoc empty("Response");
  ASSERT_TRUE(empty.SaveToFile("C:\\e.xml"));
  EXPECT_EQ(qvtest::ReadFileBytes(At("e.xml")), "<Response/>\r\n");
}

// The file helpers reject folders, never overwrite an existing name when renaming, and fail on a
// second delete.
TEST_F(ClockSaveToFile, FileWrappers) {
  qvtest::WriteFileBytes(At("a"), "1");
  fs::create_directories(At("dir"));
  EXPECT_TRUE(qv::FileExistsAt("C:\\a"));
  EXPECT_FALSE(qv::FileExistsAt("C:\\dir")) << "a folder is no file";
  EXPECT_FALSE(qv::FileExistsAt("C:\\b"));
  EXPECT_TRUE(qv::RenameFileTo("C:\\a", "C:\\b"));
  EXPECT_FALSE(qv::FileExistsAt("C:\\a"));
  qvtest::WriteFileBytes(At("c"), "2");
  EXPECT_FALSE(qv::RenameFileTo("C:\\b", "C:\\c")) << "a taken name is not replaced";
  EXPECT_EQ(qvtest::ReadFileBytes(At("c")), "2");
  EXPECT_FALSE(qv::RenameFileTo("C:\\missing", "C:\\d"));
  EXPECT_TRUE(qv::DeleteFileAt("C:\\b"));
  EXPECT_FALSE(qv::DeleteFileAt("C:\\b"));
  EXPECT_FALSE(qv::DeleteFileAt("C:\\dir"));
}

struct FloatRow {
  const char* name;
  double value;
  const char* text;
};
// Up to 15 significant digits are kept, so 1.0/3 gives fifteen 3s and 0.1+0.2 rounds to 0.3. 1e15
// needs sixteen digits and switches to E notation, while a fifteen-digit whole number stays plain.
// 0.0001 stays plain but 0.00001 becomes 1E-5, and negative zero prints as 0.
constexpr FloatRow kFloatRows[] = {
    {"half", 1.5, "1.5"},
    {"third", 1.0 / 3, "0.333333333333333"},
    {"large", 1e20, "1E20"},
    {"fifteen_digits", 123456789012345.0, "123456789012345"},
    {"sixteen_digits", 1e15, "1E15"},
    {"small", 0.0001, "0.0001"},
    {"smaller", 0.00001, "1E-5"},
    {"negative", -2.25, "-2.25"},
    {"sum", 0.1 + 0.2, "0.3"},
    {"zero", 0.0, "0"},
    {"negative_zero", -0.0, "0"},
    {"whole", 42.0, "42"},
    {"infinite", INFINITY, "INF"},
};
class ClockFloatText : public testing::TestWithParam<FloatRow> {};
// SetAsFloat stores the same text that FloatToDotText returns.
TEST_P(ClockFloatText, ShortestTextWithADot) {
  EXPECT_EQ(qv::FloatToDotText(GetParam().value), GetParam().text);
  TXmlDoc node("n");
  node.SetAsFloat(GetParam().value);
  EXPECT_EQ(node.Value(), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Rows, ClockFloatText, testing::ValuesIn(kFloatRows), qvtest::RowName{});

// Integer text is decimal or $-prefixed hex within the 32-bit signed range; 2147483648 is one past
// the maximum and fails, as do a fraction and a trailing space.
TEST(ClockUtils, IntegerTextAndHexDigits) {
  for (const char* text : {"12", "-5", "$1F", "2147483647", "-2147483648"})
    EXPECT_TRUE(qv::IsIntegerText(text)) << text;
  for (const char* text : {"", "1.0", "2147483648", "x", "1 "}) EXPECT_FALSE(qv::IsIntegerText(text)) << text;
  EXPECT_EQ(qv::IntToHexText(10, 2), "0A");
  EXPECT_EQ(qv::IntToHexText(0x3C, 2), "3C");
  EXPECT_EQ(qv::IntToHexText(0x1234, 2), "1234") << "more digits when the value needs them";
  EXPECT_EQ(qv::IntToHexText(0, 0), "0");
  EXPECT_EQ(qv::IntToHexText(5, 6), "000005");
  // -1 gives eight F digits, its 32-bit two's-complement form, beyond the width of 2 asked for.
  EXPECT_EQ(qv::IntToHexText(-1, 2), "FFFFFFFF");
}

}  // namespace
