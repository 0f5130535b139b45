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
      {"a b\\ç.txt", "@/work/sub/a b/ç.txt"},
      {"", nullptr},
      {"D:\\x", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"//server/share/x", nullptr},
      {"\\\\.\\PhysicalDrive0", nullptr},
      {"\\\\?\\C:\\x", nullptr},
      {"\\??\\C:\\x", nullptr},
      {"1:\\x", nullptr},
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

TEST_F(PathsTest, DefaultsAndCleansTheDriveRoot) {
  {
    qvtest::ScopedEnv unset("QV_ROOT", std::nullopt);
    EXPECT_EQ(DriveRoot(), "/var/lib/qv/c");
    EXPECT_EQ(ToHostPath("C:\\ProgramData\\").value(), "/var/lib/qv/c/ProgramData/");
  }
  {
    qvtest::ScopedEnv messy("QV_ROOT", Root() + "//work/../");
    EXPECT_EQ(DriveRoot(), Root());
  }
}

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
