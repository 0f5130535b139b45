#include "platform/PlatformPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

// Runs a test with drive C: on a fresh folder and the current folder at its root.
class PathsTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = std::make_unique<qvtest::TempDir>();
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_->str());
    std::filesystem::create_directories(root_->path() / "work" / "sub");
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_->path() / "work" / "sub");
  }
  void TearDown() override { std::filesystem::current_path(oldCwd_); }

  std::string Root() const { return root_->str(); }

  std::unique_ptr<qvtest::TempDir> root_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
  std::filesystem::path oldCwd_;
};

struct ToHostCase {
  const char* windows;
  const char* host;  // "@" stands for the drive root; nullptr: refused
};

TEST_F(PathsTest, MapsWindowsPathsToHostPaths) {
  const ToHostCase cases[] = {
      {"C:\\a\\b.txt", "@/a/b.txt"},
      {"c:\\A\\B.TXT", "@/A/B.TXT"},
      {"C:\\", "@/"},
      {"C:/a/b", "@/a/b"},
      {"C:\\a\\\\b\\.\\c\\", "@/a/b/c/"},
      {"C:\\..\\..\\etc\\passwd", "@/etc/passwd"},
      {"C:\\a\\..\\..\\..\\b", "@/b"},
      {"C:\\a\\b\\..", "@/a"},
      {"C:\\..", "@"},
      {"Z:\\etc\\hosts", "/etc/hosts"},
      {"z:\\..\\..\\tmp", "/tmp"},
      {"Z:\\", "/"},
      {"x.txt", "@/work/sub/x.txt"},
      {"..\\..\\..\\..\\x", "@/x"},
      {".\\x\\", "@/work/sub/x/"},
      {"\\top", "@/top"},
      {"C:x", "@/work/sub/x"},
      {"Z:x", "/x"},
      {"a b\\\xE7.txt", "@/work/sub/a b/\xC3\xA7.txt"},
      {"", nullptr},
      {"D:\\x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"//server/share/x", nullptr},
      {"\\\\.\\PhysicalDrive0", nullptr},
      {"\\\\?\\C:\\x", nullptr},
      {"\\??\\C:\\x", nullptr},
      {"1:\\x", nullptr},
      {"C:\\caf?.bin", nullptr},
      {"C:\\a?\\b.txt", nullptr},
  };
  for (const ToHostCase& c : cases) {
    SCOPED_TRACE(c.windows);
    const std::optional<std::string> host = ToHostPath(c.windows);
    if (!c.host) {
      EXPECT_FALSE(host.has_value());
      EXPECT_FALSE(FullWindowsPath(c.windows).has_value());
      continue;
    }
    std::string expected = c.host;
    if (expected.front() == '@') expected = Root() + expected.substr(1);
    EXPECT_EQ(host.value_or("(refused)"), expected);
  }
}

TEST_F(PathsTest, RefusesNulBytes) {
  EXPECT_FALSE(ToHostPath(std::string_view("C:\\a\0b", 6)).has_value());
}

struct FromHostCase {
  const char* host;  // "@" stands for the drive root
  const char* windows;
};

TEST_F(PathsTest, MapsHostPathsToWindowsPaths) {
  const FromHostCase cases[] = {
      {"@/a/b.txt", "C:\\a\\b.txt"},
      {"@", "C:\\"},
      {"@/", "C:\\"},
      {"@/x/", "C:\\x\\"},
      {"@/x/../y/./z", "C:\\y\\z"},
      {"/etc/hosts", "Z:\\etc\\hosts"},
      {"/", "Z:\\"},
      {"/../..", "Z:\\"},
      {"@/../outside", nullptr},  // checked below: it leaves the drive
      {"rel/x", "C:\\work\\sub\\rel\\x"},
      {"", ""},
  };
  for (const FromHostCase& c : cases) {
    SCOPED_TRACE(c.host);
    std::string host = c.host;
    if (!host.empty() && host.front() == '@') host = Root() + host.substr(1);
    if (!c.windows) {
      EXPECT_EQ(FromHostPath(host).substr(0, 3), "Z:\\");
      continue;
    }
    EXPECT_EQ(FromHostPath(host), c.windows);
  }
  // A sibling folder whose name starts like the root is not on drive C:.
  EXPECT_EQ(FromHostPath(Root() + "x/y").substr(0, 3), "Z:\\");
}

TEST_F(PathsTest, CompletesWindowsPaths) {
  EXPECT_EQ(CurrentWindowsFolder(), "C:\\work\\sub\\");
  EXPECT_EQ(FullWindowsPath("..\\x").value_or(""), "C:\\work\\x");
  EXPECT_EQ(FullWindowsPath("c:").value_or(""), "C:\\work\\sub");
  EXPECT_EQ(FullWindowsPath("z:").value_or(""), "Z:\\");
  EXPECT_EQ(FullWindowsPath("\\").value_or(""), "C:\\");
}

// A service runs in "/": paths without a drive must still stay on C:.
TEST_F(PathsTest, PathsWithoutADriveStayOnCWhenTheCurrentFolderIsNot) {
  qvtest::TempDir outside;
  std::filesystem::create_directories(outside.path() / "a" / "b");
  std::filesystem::current_path(outside.path() / "a" / "b");
  const ToHostCase cases[] = {
      {"\\tmp\\x", "@/tmp/x"},
      {"\\", "@/"},
      {"/etc/passwd", "@/etc/passwd"},
      {"..\\..\\x", "@/x"},
      {"x.txt", "@/x.txt"},
      {".\\x\\", "@/x/"},
      {"C:x", "@/x"},
      {"C:..\\..\\y", "@/y"},
  };
  for (const ToHostCase& c : cases) {
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(ToHostPath(c.windows).value_or("(refused)"), Root() + (c.host + 1));
    EXPECT_EQ(FullWindowsPath(c.windows).value_or("(refused)").substr(0, 3), "C:\\");
  }
  // A path that names drive Z: is the caller's choice, as is a macro's folder there.
  EXPECT_EQ(ToHostPath("Z:x").value_or(""), (outside.path() / "a" / "b" / "x").string());
  EXPECT_EQ(ToHostPath("Z:\\opt\\app\\..\\data").value_or(""), "/opt/data");
  EXPECT_EQ(CurrentWindowsFolder().substr(0, 3), "Z:\\");
  std::filesystem::current_path("/");
  EXPECT_EQ(ToHostPath("..\\etc\\passwd").value_or(""), Root() + "/etc/passwd");
  EXPECT_EQ(ToHostPath("\\etc\\passwd").value_or(""), Root() + "/etc/passwd");
}

TEST_F(PathsTest, RoundTripsThroughTheHost) {
  for (const char* windows : {"C:\\a\\b.txt", "C:\\", "Z:\\usr\\lib\\", "C:\\x y\\ã"}) {
    SCOPED_TRACE(windows);
    EXPECT_EQ(FromHostPath(ToHostPath(windows).value()), windows);
  }
}

// Windows paths are texts of the code page; the names of this machine are UTF-8.
TEST_F(PathsTest, NamesOfTheCodePageAreUtf8NamesHere) {
  const ToHostCase cases[] = {
      {"C:\\caf\xE9.bin", "@/caf\xC3\xA9.bin"},
      {"C:\\Stra\xDF" "e\\\x80uro.txt", "@/Stra\xC3\x9F" "e/\xE2\x82\xAC" "uro.txt"},
      {"C:\\\x81\x8D\x8F\x90\x9D", "@/\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"C:\\\x8A\x9F\xA0\xFF\\", "@/\xC5\xA0\xC5\xB8\xC2\xA0\xC3\xBF/"},
      {"Z:\\tmp\\d\xE9j\xE0", "/tmp/d\xC3\xA9j\xC3\xA0"},
      {"\xE9t\xE9.txt", "@/work/sub/\xC3\xA9t\xC3\xA9.txt"},
  };
  for (const ToHostCase& c : cases) {
    SCOPED_TRACE(c.windows);
    const std::string host = Root() + (c.host + 1);
    EXPECT_EQ(ToHostPath(c.windows).value_or("(refused)"), c.host[0] == '@' ? host : c.host);
    const std::string full = FullWindowsPath(c.windows).value_or("(refused)");
    EXPECT_EQ(FromHostPath(ToHostPath(c.windows).value_or("")), full);
  }
  EXPECT_EQ(FullWindowsPath("\xE9t\xE9.txt").value_or(""), "C:\\work\\sub\\\xE9t\xE9.txt");
}

// As the system's ANSI interfaces give them, names the code page cannot spell read with "?", and
// such a name opens nothing again: a "?" is refused, never a wildcard or a file of that name.
TEST_F(PathsTest, HostNamesTheCodePageCannotSpellReadWithQuestionMarks) {
  const FromHostCase cases[] = {
      {"@/\xE6\xB5\x8B\xE8\xAF\x95.bin", "C:\\??.bin"},
      {"@/a\xFF" "b", "C:\\a?b"},
      {"@/x\xC0\xAF" "y", "C:\\x??y"},  // an overlong "/" is no separator
      {"@/\xF0\x9F\x98\x80/z", "C:\\?\\z"},
      {"/opt/\xE2\x84\xA2\xE2\x84\x96", "Z:\\opt\\\x99?"},
  };
  for (const FromHostCase& c : cases) {
    SCOPED_TRACE(c.windows);
    std::string host = c.host;
    if (host.front() == '@') host = Root() + host.substr(1);
    const std::string windows = FromHostPath(host);
    EXPECT_EQ(windows, c.windows);
    EXPECT_FALSE(ToHostPath(windows).has_value());
    EXPECT_FALSE(FullWindowsPath(windows).has_value());
  }
}

// The current folder and the drive root keep their names of this machine: relative paths work
// inside a folder the code page cannot spell, though its Windows name cannot be opened.
TEST_F(PathsTest, FoldersTheCodePageCannotSpellStillServeRelativePaths) {
  const std::filesystem::path here = root_->path() / "work" / "\xE6\xA0\xB9";
  std::filesystem::create_directories(here);
  std::filesystem::current_path(here);
  EXPECT_EQ(CurrentWindowsFolder(), "C:\\work\\?\\");
  EXPECT_EQ(ToHostPath("x\\caf\xE9").value_or(""), here.string() + "/x/caf\xC3\xA9");
  EXPECT_EQ(ToHostPath("..\\y").value_or(""), Root() + "/work/y");
  EXPECT_FALSE(ToHostPath(CurrentWindowsFolder()).has_value());

  const std::string root = Root() + "/\xE6\xA0\xB9 \xC3\xA9";
  qvtest::ScopedEnv drive("QV_ROOT", root);
  EXPECT_EQ(DriveRoot().value_or(""), root);
  EXPECT_EQ(ToHostPath("C:\\caf\xE9").value_or(""), root + "/caf\xC3\xA9");
  EXPECT_EQ(FromHostPath(root + "/caf\xC3\xA9"), "C:\\caf\xE9");
}

TEST_F(PathsTest, DefaultsAndCleansTheDriveRoot) {
  {
    qvtest::ScopedEnv unset("QV_ROOT", std::nullopt);
    EXPECT_EQ(DriveRoot().value_or(""), "/var/lib/qv/c");
    EXPECT_EQ(ToHostPath("C:\\ProgramData\\").value(), "/var/lib/qv/c/ProgramData/");
  }
  {
    qvtest::ScopedEnv messy("QV_ROOT", Root() + "//work/../");
    EXPECT_EQ(DriveRoot().value_or(""), Root());
  }
}

struct DriveRootRow {
  const char* name;
  std::optional<std::string> value;  // QV_ROOT; nullopt: unset
  const char* root;                  // nullptr: refused
};

const DriveRootRow kDriveRootRows[] = {
    {"relative", "rel/root", nullptr},
    {"dot", "./root", nullptr},
    {"dotdot", "../root", nullptr},
    {"tilde", "~/root", nullptr},
    {"blank_before", " /srv/qv", nullptr},
    {"drive_letter", "C:\\qv", nullptr},
    {"unset", std::nullopt, "/var/lib/qv/c"},
    {"empty", "", "/var/lib/qv/c"},
    {"absolute", "/srv/qv", "/srv/qv"},
    {"absolute_untidy", "/srv//qv/./x/../", "/srv/qv"},
    {"machine_root", "/", "/"},
};

class DriveRootSetting : public testing::TestWithParam<DriveRootRow> {};

// Only an absolute QV_ROOT names drive C:. Another would put the drive wherever the caller stands,
// so it names no folder, and then no path names anything here.
TEST_P(DriveRootSetting, OnlyAnAbsoluteRootNamesTheDrive) {
  const DriveRootRow& row = GetParam();
  qvtest::TempDir here;
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  qvtest::ScopedEnv env("QV_ROOT", row.value);
  const std::optional<std::string> root = DriveRoot();
  const std::string problem = DriveRootProblem();
  const std::optional<std::string> host = ToHostPath("C:\\ProgramData\\x"), other = ToHostPath("Z:\\etc\\hosts"),
                                   relative = ToHostPath("x"), full = FullWindowsPath("C:\\x");
  const std::string back = FromHostPath("/etc/hosts"), current = CurrentWindowsFolder();
  std::filesystem::current_path(old);
  if (row.root) {
    EXPECT_EQ(root.value_or("(none)"), row.root);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(host.value_or(""), (std::string(row.root) == "/" ? "" : row.root) + std::string("/ProgramData/x"));
    EXPECT_EQ(other.value_or(""), "/etc/hosts");
    return;
  }
  EXPECT_FALSE(root.has_value());
  EXPECT_EQ(problem, "QV_ROOT \"" + *row.value +
                         "\" is not an absolute path: drive C: needs the full path of its folder, from \"/\" (unset "
                         "or empty, QV_ROOT means /var/lib/qv/c)");
  EXPECT_FALSE(host.has_value());
  EXPECT_FALSE(other.has_value());
  EXPECT_FALSE(relative.has_value());
  EXPECT_FALSE(full.has_value());
  // Paths of this machine still read back, all of them on Z:.
  EXPECT_EQ(back, "Z:\\etc\\hosts");
  EXPECT_EQ(current.substr(0, 3), "Z:\\");
  EXPECT_TRUE(std::filesystem::is_empty(here.path()));
}

INSTANTIATE_TEST_SUITE_P(Rows, DriveRootSetting, testing::ValuesIn(kDriveRootRows), qvtest::RowName{});

// Python's ntpath is an outside oracle for the lexical part of the Windows rules.
TEST_F(PathsTest, AgreesWithNtpathOnRandomAbsolutePaths) {
  std::mt19937 rng(20240305);
  const char* pieces[] = {"a", "B", "..", ".", "", "c d", "...", "x.txt"};
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    std::string p = (rng() % 2) ? "C:" : "Z:";
    const int n = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) p += std::string((rng() % 3) ? "\\" : "/") + pieces[rng() % 8];
    paths.push_back(p);
  }
  std::string input;
  for (const std::string& p : paths) input += p + "\n";
  const qvtest::CommandResult r = qvtest::RunShell(
      "python3 -c 'import ntpath,sys\nfor l in sys.stdin.read().splitlines(): print(ntpath.normpath(l))'", input);
  ASSERT_EQ(r.exitCode, 0);
  std::istringstream lines(r.output);
  for (const std::string& p : paths) {
    std::string expected;
    std::getline(lines, expected);
    SCOPED_TRACE(p);
    std::string full = FullWindowsPath(p).value();
    if (full.size() > 3 && full.back() == '\\') full.pop_back();
    EXPECT_EQ(full, expected);
  }
}

}  // namespace
}  // namespace qv::platform
