#include "platform/PlatformDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

struct MaskCase {
  const char* name;
  const char* mask;
  bool matches;
};

TEST(MatchesMaskTest, FollowsWindowsRules) {
  const MaskCase cases[] = {
      {"a.txt", "*.txt", true},      {"A.TXT", "*.txt", true},       {"a.txt.bak", "*.txt", false},
      {"readme", "*.*", true},       {"readme", "*", true},          {"a.b.c", "*.*", true},
      {"readme", "read*.*", true},   {"readme", "r?adme", true},     {"readme", "r?dme", false},
      {"x.thc", "*.THC", true},      {"\xC7\xE3o.txt", "\xE7\xC3O.*", true},     {"abc", "a*c*", true},
      {"ab", "a*b*c", false},        {"", "*", true},                {"abc", "", false},
      {"a.b", "*.", false},          {"aaaaaaaaab", "*a*a*a*b", true}, {"readme", "*.t*", false},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches);
  }
}

class FindFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_.str());
    const std::filesystem::path d = root_.path() / "list";
    std::filesystem::create_directories(d / "Sub");
    std::filesystem::create_directories(d / "alpha.dir");
    for (const char* name : {"b.TXT", "A.txt", "c.txt", "README", "Zeta", "a,b.txt", "x.txt.bak", "beta.Txt"})
      qvtest::WriteFileBytes(d / name, "x");
    std::filesystem::create_symlink(d / "README", d / "link.txt");
    std::filesystem::create_symlink(d / "missing", d / "dangling.txt");
    ASSERT_EQ(mkfifo((d / "pipe.txt").c_str(), 0600), 0);
  }

  static std::string Names(const std::vector<DirectoryEntry>& entries) {
    std::string out;
    for (const DirectoryEntry& e : entries) out += (out.empty() ? "" : "|") + e.Name + (e.IsFolder ? "/" : "");
    return out;
  }

  qvtest::TempDir root_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
};

TEST_F(FindFilesTest, ListsMatchingEntriesSortedIgnoringCase) {
  EXPECT_EQ(Names(FindFiles("C:\\list\\*.txt")), "a,b.txt|A.txt|b.TXT|beta.Txt|c.txt|link.txt");
  EXPECT_EQ(Names(FindFiles("C:\\list\\*.*")),
            "a,b.txt|A.txt|alpha.dir/|b.TXT|beta.Txt|c.txt|link.txt|README|Sub/|x.txt.bak|Zeta");
  EXPECT_EQ(Names(FindFiles("c:/list/readme")), "README");
  EXPECT_EQ(Names(FindFiles("C:\\list\\s*")), "Sub/");
}

TEST_F(FindFilesTest, AnswersNothingForMissingFoldersAndBadPatterns) {
  EXPECT_EQ(Names(FindFiles("C:\\nothere\\*.*")), "");
  EXPECT_EQ(Names(FindFiles("C:\\list\\")), "");
  EXPECT_EQ(Names(FindFiles("\\\\server\\share\\*.*")), "");
  EXPECT_EQ(Names(FindFiles("C:\\list\\A.txt\\*")), "");
}

TEST_F(FindFilesTest, TakesRelativePatternsFromTheCurrentFolder) {
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(root_.path() / "list");
  const std::string here = Names(FindFiles("z*"));
  const std::string drive = Names(FindFiles("C:sub"));
  std::filesystem::current_path(old);
  EXPECT_EQ(here, "Zeta");
  EXPECT_EQ(drive, "Sub/");
}

}  // namespace
}  // namespace qv::platform
