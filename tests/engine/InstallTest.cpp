// The installed tree as a caller meets it: installed under one prefix, moved elsewhere, a C program
// built against it with the header and pkg-config only, and the installed request driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/engine/EngineTest.h"
#include "tests/support/QvTest.h"

namespace {

namespace fs = std::filesystem;
using qvtest::kIdResponse;
using qvtest::MatchesPattern;
using qvtest::ShellQuote;

// Installs the build into "first", then renames it to "moved"; every test works on the moved tree,
// so an absolute path to "first" baked into any installed file would fail them.
class InstalledTree : public testing::Test {
protected:
  void SetUp() override {
    const fs::path first = dir.path() / "first";
    // stderr is joined to stdout so a failed install shows its full output in the assertion
    // message.
    const auto install = qvtest::RunShell(std::string(QV_CMAKE_COMMAND) + " --install " + ShellQuote(QV_BINARY_DIR) +
                                          " --prefix " + ShellQuote(first.string()) + " 2>&1");
    ASSERT_EQ(install.exitCode, 0) << install.output;
    // Nothing in the tree may depend on where it was installed.
    fs::rename(first, prefix);
  }

  std::string PkgConfig(const std::string& args) const {
    // Prefixes a pkg-config command with PKG_CONFIG_PATH pointing at the moved tree, so only its
    // qvLocal.pc is found.
    return "PKG_CONFIG_PATH=" + ShellQuote((prefix / QV_INSTALL_LIBDIR / "pkgconfig").string()) + " pkg-config " + args;
  }

  // dir must stay declared before prefix: members initialize in declaration order, and prefix's
  // initializer calls dir.path().
  qvtest::TempDir dir;
  const fs::path prefix = dir.path() / "moved";
};

TEST_F(InstalledTree, HoldsTheVersionedLibrariesTheHeaderAndThePkgConfigFile) {
  const fs::path lib = prefix / QV_INSTALL_LIBDIR;
  for (const fs::path& file :
       {prefix / "include" / "qvLocal.h", lib / "pkgconfig" / "qvLocal.pc", lib / "libqvLocal.so",
        lib / "libqvLocal.so.0", lib / "libqvPlatform.so.0", prefix / QV_INSTALL_BINDIR / "qvRequest"})
    EXPECT_TRUE(fs::exists(file)) << file;
  // The .so.0 name is checked to be a link rather than a copy.
  EXPECT_TRUE(fs::is_symlink(lib / "libqvLocal.so.0"));
  const auto version = qvtest::RunShell(PkgConfig("--modversion qvLocal"));
  EXPECT_EQ(version.exitCode, 0);
  // The version must be three dot-separated numbers, e.g. "1.2.3\n", with pkg-config's newline.
  EXPECT_TRUE(MatchesPattern(version.output, "[0-9]+\\.[0-9]+\\.[0-9]+\n")) << version.output;
}

TEST_F(InstalledTree, ACProgramBuiltAgainstItRunsARequest) {
  const fs::path caller = dir.path() / "caller";
  // -Werror fails the build on any warning from the public header; the rpath is the libdir
  // pkg-config reports, so the run finds the moved libraries without LD_LIBRARY_PATH.
  const auto build = qvtest::RunShell(
      std::string(QV_C_COMPILER) + " -std=c11 -Wall -Wextra -Werror " QV_CALLER_FLAGS " " +
      ShellQuote(std::string(QV_SOURCE_DIR) + "/tests/engine/caller/caller.c") + " -o " + ShellQuote(caller.string()) +
      " $(" + PkgConfig("--cflags --libs qvLocal") + ") -Wl,-rpath,$(" + PkgConfig("--variable=libdir qvLocal") +
      ") 2>&1");
  ASSERT_EQ(build.exitCode, 0) << build.output;

  const auto generated = qvtest::RunShell(ShellQuote(caller.string()) + " '<GenerateID/>'");
  EXPECT_EQ(generated.exitCode, 0);
  EXPECT_TRUE(MatchesPattern(generated.output, kIdResponse)) << generated.output;

  const auto refused = qvtest::RunShell(ShellQuote(caller.string()) + " '<Sign/>'");
  // An unsupported request makes the caller exit with 1 and an empty response element.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.output, "<Response/>\r\n");

  // Both libraries come from the moved tree, none from the build.
  const auto loaded = qvtest::RunShell("LD_DEBUG=libs " + ShellQuote(caller.string()) + " '<GenerateID/>' 2>&1");
  // glibc's LD_DEBUG=libs prints an "init:" line for each library it initializes; the moved libdir
  // must appear there and the build folder nowhere.
  EXPECT_NE(loaded.output.find("init: " + (prefix / QV_INSTALL_LIBDIR).string()), std::string::npos) << loaded.output;
  EXPECT_EQ(loaded.output.find(std::string(QV_BINARY_DIR) + "/"), std::string::npos) << loaded.output;
}

// The C example of the README, as a reader copies it.
TEST_F(InstalledTree, TheReadmeExampleBuildsAndRuns) {
  const std::string readme = qvtest::ReadFileBytes(std::string(QV_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("```c\n");
  ASSERT_NE(start, std::string::npos);
  // Starts searching after the 5 characters of the opening fence, "```c\n".
  const size_t end = readme.find("\n```", start + 5);
  ASSERT_NE(end, std::string::npos);
  // The text runs from after the opening fence up to and including the newline before the closing
  // fence: opening at 100 and "\n```" at 200 gives bytes 105 through 200, 96 bytes.
  qvtest::WriteFileBytes(dir.path() / "example.c", readme.substr(start + 5, end + 1 - (start + 5)));
  const fs::path example = dir.path() / "example";
  // Here the rpath is the moved libdir given directly rather than asked of pkg-config.
  const auto build = qvtest::RunShell(std::string(QV_C_COMPILER) +
                                      " -std=c11 -Wall -Wextra -Werror " QV_CALLER_FLAGS " " +
                                      ShellQuote((dir.path() / "example.c").string()) + " -o " +
                                      ShellQuote(example.string()) + " $(" + PkgConfig("--cflags --libs qvLocal") +
                                      ") -Wl,-rpath," + ShellQuote((prefix / QV_INSTALL_LIBDIR).string()) + " 2>&1");
  ASSERT_EQ(build.exitCode, 0) << build.output;
  const auto run = qvtest::RunShell(ShellQuote(example.string()));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(MatchesPattern(run.output, kIdResponse)) << run.output;
}

TEST_F(InstalledTree, TheDriverFindsTheInstalledLibrary) {
  const std::string driver = ShellQuote((prefix / QV_INSTALL_BINDIR / "qvRequest").string());
  // The request is passed as RunShell's second argument rather than on the command line; the
  // driver adds "Execute: true" after the response.
  const auto run = qvtest::RunShell(driver, "<GenerateID/>");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(MatchesPattern(run.output, std::string(kIdResponse) + "Execute: true\n")) << run.output;
  const auto loaded = qvtest::RunShell("LD_DEBUG=libs " + driver + " 2>&1", "<GenerateID/>");
  EXPECT_EQ(loaded.output.find(std::string(QV_BINARY_DIR) + "/"), std::string::npos) << loaded.output;
  // The driver must initialize libqvLocal.so.0 from the moved tree, not a copy elsewhere.
  EXPECT_NE(loaded.output.find("calling init: " + (prefix / QV_INSTALL_LIBDIR / "libqvLocal.so.0").string()),
            std::string::npos)
      << loaded.output;
}

}  // namespace
