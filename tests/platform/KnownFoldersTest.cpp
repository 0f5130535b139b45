/*
 * Checks KnownFolderPath's answer for each numbered folder kind, the temp folder it derives from
 * TMPDIR through QV_ROOT and the code page, overrides and missing marks that ResetKnownFolders
 * undoes, and ProgramFolder, taken from the running executable unless overridden. Overrides are
 * process-wide, so each test that sets one takes it back before it ends.
 */
#include "platform/PlatformKnownFolders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

// The expected profile folder: "C:\Users\" plus the effective user's login name from the password
// database, ending in a backslash.
std::string Profile() { return std::string("C:\\Users\\") + getpwuid(geteuid())->pw_name + "\\"; }

TEST(KnownFoldersTest, DefaultsAreTheUsualWindowsFolders) {
  // TMPDIR is fixed so kind 25 has a known answer: /var/tmp is reported under drive Z with each
  // slash turned into a backslash.
  qvtest::ScopedEnv tmp("TMPDIR", "/var/tmp");
  const std::pair<int, std::string> cases[] = {
      {17, "C:\\ProgramData\\"},
      {22, "C:\\Program Files\\"},
      {23, "C:\\Program Files\\Common Files\\"},
      {26, "C:\\Windows\\"},
      {27, "C:\\Windows\\System32\\"},
      {9, "C:\\Windows\\Fonts\\"},
      {0, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\"},
      {13, Profile() + "AppData\\Roaming\\"},
      {12, Profile() + "AppData\\Local\\"},
      {16, Profile()},
      {24, Profile() + "Documents"},
      {25, "Z:\\var\\tmp\\"},
  };
  for (const auto& [kind, path] : cases) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(KnownFolderPath(kind).value_or("(none)"), path);
  }
  // Every kind below kKnownFolderCount gives a path at least as long as "C:\", ending in a
  // backslash except kind 24, whose default has none.
  for (int kind = 0; kind < kKnownFolderCount; ++kind) {
    SCOPED_TRACE(kind);
    const std::string path = KnownFolderPath(kind).value_or("");
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path.back() == '\\', kind != 24);
  }
  EXPECT_FALSE(KnownFolderPath(-1).has_value());
  EXPECT_FALSE(KnownFolderPath(28).has_value());
}

TEST(KnownFoldersTest, TempFolderUnderTheDriveRootIsOnDriveC) {
  qvtest::TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  qvtest::ScopedEnv tmp("TMPDIR", root.str() + "/Temp");
  // A TMPDIR under QV_ROOT is reported on drive C relative to that root.
  EXPECT_EQ(KnownFolderPath(25).value_or(""), "C:\\Temp\\");
}

// A folder of this machine is reported in the code page; one it cannot spell reads with "?" and
// names no folder, as the system's ANSI interfaces give it.
TEST(KnownFoldersTest, TempFolderIsReportedInTheCodePage) {
  qvtest::TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  {
    qvtest::ScopedEnv tmp("TMPDIR", root.str() + "/T\xC3\xABmp \xE2\x82\xAC");
    EXPECT_EQ(KnownFolderPath(25).value_or(""), "C:\\T\xEBmp \x80\\");
    // Every character of this name exists in the code page, so ToHostPath turns the reported path
    // back into the original host bytes, now with a trailing slash.
    EXPECT_EQ(ToHostPath(KnownFolderPath(25).value_or("")).value_or(""), root.str() + "/T\xC3\xABmp \xE2\x82\xAC/");
  }
  qvtest::ScopedEnv tmp("TMPDIR", root.str() + "/\xE4\xB8\xB4\xE6\x97\xB6");
  EXPECT_EQ(KnownFolderPath(25).value_or(""), "C:\\??\\");
  // Characters the code page lacks come back as question marks, and ToHostPath refuses such a
  // path.
  EXPECT_FALSE(ToHostPath(KnownFolderPath(25).value_or("")).has_value());
}

TEST(KnownFoldersTest, OverridesAndMissingFolders) {
  OverrideKnownFolder(17, "C:\\Data");
  MarkKnownFolderMissing(22);
  EXPECT_EQ(KnownFolderPath(17).value_or(""), "C:\\Data");
  EXPECT_FALSE(KnownFolderPath(22).has_value());
  // ResetKnownFolders removes both the override and the missing mark.
  ResetKnownFolders();
  EXPECT_EQ(KnownFolderPath(17).value_or(""), "C:\\ProgramData\\");
  EXPECT_EQ(KnownFolderPath(22).value_or(""), "C:\\Program Files\\");
}

TEST(KnownFoldersTest, ProgramFolderIsTheFolderOfTheRunningProgram) {
  char file[4096] = {};
  // The buffer is zeroed and readlink reads at most one byte less than its size, so the path ends
  // in a zero; cutting after the last slash keeps the folder with its trailing slash.
  ASSERT_GT(readlink("/proc/self/exe", file, sizeof file - 1), 0);
  std::string folder = file;
  folder.resize(folder.rfind('/') + 1);
  EXPECT_EQ(ProgramFolder(), FromHostPath(folder));
  EXPECT_EQ(ProgramFolder().back(), '\\');
  OverrideProgramFolder("C:\\App\\");
  EXPECT_EQ(ProgramFolder(), "C:\\App\\");
  // std::nullopt drops the override and brings back the executable's folder.
  OverrideProgramFolder(std::nullopt);
  EXPECT_EQ(ProgramFolder(), FromHostPath(folder));
}

}  // namespace
}  // namespace qv::platform
