/*
 * Checks the platform's Windows-style listing: MatchesMask's wildcard rules, FindFiles over a
 * drive C: that QV_ROOT points at a fresh temporary folder, and how host names that are UTF-8
 * appear as code-page text. Each fixture sets QV_ROOT in SetUp and builds its files there.
 * ListedNames flattens a listing into one string, so one expectation compares a whole sorted
 * result. The code-page tests feed listed names back into ReadWholeFile, FileExists,
 * ReplaceFileContent and DeleteFile, and the last test shows that a relative QV_ROOT makes every
 * file call fail without touching the disk.
 */
#include "platform/PlatformDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"
#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

// One row: a file name, a mask, and whether MatchesMask must accept it.
struct MaskCase {
  const char* name;
  const char* mask;
  bool matches;
};

// The rows show that matching ignores case, that "*.*" also takes a name with no dot, that "?"
// stands for exactly one character ("r?dme" is one short of "readme"), that an empty mask matches
// nothing while "*" matches an empty name, and that "*a*a*a*b" needs backtracking across several
// stars.
TEST(MatchesMaskTest, FollowsWindowsRules) {
  const MaskCase cases[] = {
      {"a.txt", "*.txt", true},      {"A.TXT", "*.txt", true},       {"a.txt.bak", "*.txt", false},
      {"readme", "*.*", true},       {"readme", "*", true},          {"a.b.c", "*.*", true},
      {"readme", "read*.*", true},   {"readme", "r?adme", true},     {"readme", "r?dme", false},
      {"x.thc", "*.THC", true},      {"\xC7\xE3o.txt", "\xE7\xC3O.*", true},     {"abc", "a*c*", true},
      {"ab", "a*b*c", false},        {"", "*", true},                {"abc", "", false},
      {"a.b", "*.", false},          {"aaaaaaaaab", "*a*a*a*b", true}, {"readme", "*.t*", false},
  };
  // The trace names the failing row, because every row shares one expectation.
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches);
  }
}

// The names of a listing joined by "|", folders marked with a trailing "/".
std::string ListedNames(const std::vector<DirectoryEntry>& entries) {
  std::string out;
  // For a folder "Sub" followed by a file "Zeta" this gives "Sub/|Zeta".
  for (const DirectoryEntry& e : entries) out += (out.empty() ? "" : "|") + e.Name + (e.IsFolder ? "/" : "");
  return out;
}

class FindFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // root_ is declared before env_, so env_ is destroyed first and QV_ROOT is restored before the
    // temporary folder goes away.
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_.str());
    const std::filesystem::path d = root_.path() / "list";
    std::filesystem::create_directories(d / "Sub");
    std::filesystem::create_directories(d / "alpha.dir");
    // Mixed case exercises case-blind sorting, "a,b.txt" puts a comma into the order, and
    // "x.txt.bak" must not match "*.txt".
    for (const char* name : {"b.TXT", "A.txt", "c.txt", "README", "Zeta", "a,b.txt", "x.txt.bak", "beta.Txt"})
      qvtest::WriteFileBytes(d / name, "x");
    // A link to a file, a dangling link and a FIFO all end in ".txt". Only link.txt appears in the
    // expected listings.
    std::filesystem::create_symlink(d / "README", d / "link.txt");
    std::filesystem::create_symlink(d / "missing", d / "dangling.txt");
    ASSERT_EQ(mkfifo((d / "pipe.txt").c_str(), 0600), 0);
  }

  qvtest::TempDir root_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
};

TEST_F(FindFilesTest, ListsMatchingEntriesSortedIgnoringCase) {
  // ',' sorts before '.', so "a,b.txt" comes before "A.txt". For the same reason "b.TXT" comes
  // before "beta.Txt".
  EXPECT_EQ(ListedNames(FindFiles("C:\\list\\*.txt")), "a,b.txt|A.txt|b.TXT|beta.Txt|c.txt|link.txt");
  // "*.*" also takes README, Zeta and the folders, which are marked with "/".
  EXPECT_EQ(ListedNames(FindFiles("C:\\list\\*.*")),
            "a,b.txt|A.txt|alpha.dir/|b.TXT|beta.Txt|c.txt|link.txt|README|Sub/|x.txt.bak|Zeta");
  // A lower-case drive letter, forward slashes and a pattern without wildcards are accepted, and
  // "readme" finds README.
  EXPECT_EQ(ListedNames(FindFiles("c:/list/readme")), "README");
  EXPECT_EQ(ListedNames(FindFiles("C:\\list\\s*")), "Sub/");
}

TEST_F(FindFilesTest, AnswersNothingForMissingFoldersAndBadPatterns) {
  // A missing folder, an empty name part, a UNC path and a file used as a folder each give an
  // empty listing.
  EXPECT_EQ(ListedNames(FindFiles("C:\\nothere\\*.*")), "");
  EXPECT_EQ(ListedNames(FindFiles("C:\\list\\")), "");
  EXPECT_EQ(ListedNames(FindFiles("\\\\server\\share\\*.*")), "");
  EXPECT_EQ(ListedNames(FindFiles("C:\\list\\A.txt\\*")), "");
}

TEST_F(FindFilesTest, TakesRelativePatternsFromTheCurrentFolder) {
  const std::filesystem::path old = std::filesystem::current_path();
  // The current folder is shared by the whole process. It is changed only for the two calls and
  // put back before any check.
  std::filesystem::current_path(root_.path() / "list");
  const std::string here = ListedNames(FindFiles("z*"));
  // "C:sub" has no backslash after the drive, so it resolves against the current folder, and "sub"
  // finds "Sub" regardless of case.
  const std::string drive = ListedNames(FindFiles("C:sub"));
  std::filesystem::current_path(old);
  EXPECT_EQ(here, "Zeta");
  EXPECT_EQ(drive, "Sub/");
}

// Names of this machine in UTF-8, as the listing gives them in the code page.
class CodePageListingTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_.str());
    std::filesystem::create_directories(Folder());
    // "bad\xFF" is not valid UTF-8. The listing shows that byte as "?".
    for (const char* name : {"caf\xC3\xA9.bin", "Stra\xC3\x9F" "e.txt", "\xE2\x82\xAC" "uro.txt", "bad\xFF.bin"})
      qvtest::WriteFileBytes(Folder() / name, std::string("content of ") + name);
    // A name the code page cannot spell, and one that really is "??.bin".
    qvtest::WriteFileBytes(Folder() / "\xE6\xB5\x8B\xE8\xAF\x95.bin", "the unspellable file");
    qvtest::WriteFileBytes(Folder() / "??.bin", "the file with question marks");
  }
  std::filesystem::path Folder() const { return root_.path() / "names"; }

  qvtest::TempDir root_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
};

TEST_F(CodePageListingTest, ListsNamesInTheCodePage) {
  EXPECT_EQ(ListedNames(FindFiles("C:\\names\\*")),
            "??.bin|??.bin|bad?.bin|caf\xE9.bin|Stra\xDF" "e.txt|\x80uro.txt");
  // Masks are texts of the code page too, and match its letters ignoring case.
  EXPECT_EQ(ListedNames(FindFiles("C:\\names\\CAF\xC9*")), "caf\xE9.bin");
  EXPECT_EQ(ListedNames(FindFiles("C:\\names\\*\xDF*")), "Stra\xDF" "e.txt");
  EXPECT_EQ(ListedNames(FindFiles("C:\\names\\\x80*.TXT")), "\x80uro.txt");
  // CreateFolderTree takes a code-page name and creates the UTF-8 folder on disk. The listing then
  // gives it back in the code page.
  ASSERT_TRUE(CreateFolderTree("C:\\names\\d\xE9j\xE0\\vu"));
  EXPECT_TRUE(std::filesystem::is_directory(Folder() / "d\xC3\xA9j\xC3\xA0" / "vu"));
  EXPECT_EQ(ListedNames(FindFiles("C:\\names\\d*")), "d\xE9j\xE0/");
}

// Each listed name opens its own file again, except one with a "?": that opens nothing, neither the
// file it stands for nor the file whose name really holds the "?".
TEST_F(CodePageListingTest, ListedNamesOpenTheirOwnFilesOrNone) {
  std::set<std::string> read;
  for (const DirectoryEntry& e : FindFiles("C:\\names\\*")) {
    SCOPED_TRACE(e.Name);
    std::string bytes;
    const bool opened = ReadWholeFile("C:\\names\\" + e.Name, bytes);
    EXPECT_EQ(opened, e.Name.find('?') == std::string::npos);
    EXPECT_EQ(FileExists("C:\\names\\" + e.Name), opened);
    if (opened) read.insert(bytes);
  }
  EXPECT_EQ(read, (std::set<std::string>{"content of caf\xC3\xA9.bin", "content of Stra\xC3\x9F" "e.txt",
                                         "content of \xE2\x82\xAC" "uro.txt"}));
  EXPECT_EQ(ReplaceFileContent("C:\\names\\??.bin", "overwritten"), WriteResult::NotOpened);
  EXPECT_FALSE(DeleteFile("C:\\names\\??.bin"));
  EXPECT_EQ(qvtest::ReadFileBytes(Folder() / "??.bin"), "the file with question marks");
  EXPECT_EQ(qvtest::ReadFileBytes(Folder() / "\xE6\xB5\x8B\xE8\xAF\x95.bin"), "the unspellable file");
}

// With a drive root that names no folder, nothing is listed, read, made or written, here or in the
// folder the caller stands in.
TEST(RelativeDriveRoot, NothingIsListedMadeOrWritten) {
  qvtest::TempDir here;
  std::filesystem::create_directories(here.path() / "rel" / "root" / "ProgramData");
  qvtest::WriteFileBytes(here.path() / "rel" / "root" / "ProgramData" / "a.txt", "x");
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  // "rel/root" does exist relative to the current folder, yet a relative root counts as no drive
  // at all.
  qvtest::ScopedEnv env("QV_ROOT", "rel/root");
  std::string bytes;
  const bool listed = !FindFiles("C:\\ProgramData\\*").empty();
  const bool read = ReadWholeFile("C:\\ProgramData\\a.txt", bytes);
  const bool made = CreateFolderTree("C:\\ProgramData\\Quorvane\\");
  const WriteResult replaced = ReplaceFileContent("C:\\ProgramData\\b.txt", "b");
  const WriteResult appended = AppendFileContent("C:\\ProgramData\\c.txt", "c");
  const bool created = CreateExclusiveFile("C:\\ProgramData\\d.txt").IsOpen();
  // A host path outside the drive, translated back into a Windows path, is refused too.
  const bool outside = CreateExclusiveFile(FromHostPath((here.path() / "z.txt").string())).IsOpen();
  std::filesystem::current_path(old);
  EXPECT_FALSE(listed);
  EXPECT_FALSE(read);
  EXPECT_FALSE(made);
  EXPECT_EQ(replaced, WriteResult::NotOpened);
  EXPECT_EQ(appended, WriteResult::NotOpened);
  EXPECT_FALSE(created);
  EXPECT_FALSE(outside);
  // Neither the drive folder nor the current folder gains any entry.
  EXPECT_EQ(qvtest::NamesIn(here.path() / "rel" / "root" / "ProgramData"), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(qvtest::NamesIn(here.path()), (std::set<std::string>{"rel"}));
}

}  // namespace
}  // namespace qv::platform
