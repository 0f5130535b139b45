/*
 * Tests the folder helpers: macro expansion in path texts, known-folder lookup with its fallbacks,
 * folder normalisation and creation, and listing the files of a mask. FolderTest points QV_ROOT at
 * a fresh temporary directory that plays drive C:. It sets TMPDIR to that directory's Temp folder,
 * so ($MyTemp) resolves to C:\Temp\, and it fixes the program folder. TearDown clears every
 * known-folder override, every missing mark and the program folder, so one test's setup does not
 * reach the next. ListFilesTest adds a Signed folder of mixed names for the mask and attribute
 * cases.
 */
#include "common/UnitFolderUtils.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformPaths.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Drive C: on a fresh folder, the temporary folder inside it and the program's folder fixed.
class FolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = std::make_unique<qvtest::TempDir>();
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_->str());
    // Temp is created before TMPDIR points at it.
    std::filesystem::create_directories(root_->path() / "Temp");
    tmp_ = std::make_unique<qvtest::ScopedEnv>("TMPDIR", root_->str() + "/Temp");
    // Fixed so the ($App) expectations do not depend on where the test binary lives.
    platform::OverrideProgramFolder("C:\\Apps\\Tool\\");
  }
  void TearDown() override {
    // Undoes both MarkKnownFolderMissing and OverrideKnownFolder made by a test.
    platform::ResetKnownFolders();
    platform::OverrideProgramFolder(std::nullopt);
  }
  // Maps a path on drive C: to its place under the fresh root.
  std::filesystem::path Host(const std::string& windows) const { return platform::ToHostPath(windows).value(); }

  std::unique_ptr<qvtest::TempDir> root_;
  std::unique_ptr<qvtest::ScopedEnv> env_, tmp_;
};

// The expected profile folder, "C:\Users\" followed by the effective user's account name and a
// backslash.
std::string Profile() { return std::string("C:\\Users\\") + getpwuid(geteuid())->pw_name + "\\"; }

struct ExpandCase {
  const char* path;
  std::string expanded;
};

TEST_F(FolderTest, ExpandsMacros) {
  // Macro names match in any case. ($MyTemp) expands only at the start of the text and only when a
  // backslash follows it ("($MyTemp)x" and "x\($MyTemp)\y" stay). ($Kestrin) inside the text
  // becomes "($ProgramFiles)\Quorvane\Kestrin", which is left unexpanded there. ($App) also
  // expands after each ';'. Unknown macros and the empty text stay as given.
  const ExpandCase cases[] = {
      {"($Kestrin)\\a.txt", "C:\\Program Files\\Quorvane\\Kestrin\\a.txt"},
      {"($KESTRIN)\\a", "C:\\Program Files\\Quorvane\\Kestrin\\a"},
      {"($qv)\\b\\", "C:\\Program Files\\Quorvane\\b\\"},
      {"($CommomProgramData)\\Quorvane\\Kestrin\\", "C:\\ProgramData\\Quorvane\\Kestrin\\"},
      {"($commomprogramdata)\\x", "C:\\ProgramData\\x"},
      {"($MyTemp)\\y", "C:\\Temp\\y"},
      {"($MyTemp)\\($MyTemp)\\y", "C:\\Temp\\($MyTemp)\\y"},
      {"x\\($MyTemp)\\y", "x\\($MyTemp)\\y"},
      {"($MyTemp)x", "($MyTemp)x"},
      {"x\\($Kestrin)\\y", "x\\($ProgramFiles)\\Quorvane\\Kestrin\\y"},
      {"($App)\\qvClock.exe", "C:\\Apps\\Tool\\qvClock.exe"},
      {"x;($app)\\a;($APP)\\b", "x;C:\\Apps\\Tool\\a;C:\\Apps\\Tool\\b"},
      {"($Win)\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"($Sys)\\cmd.exe", "C:\\Windows\\System32\\cmd.exe"},
      {"($MyRoamingAppData)\\q", Profile() + "AppData\\Roaming\\q"},
      {"($MyDocuments)\\d.txt", Profile() + "Documents\\d.txt"},
      {"($MyProfile)\\", Profile()},
      {"($ProgramFilesCommom)\\z", "C:\\Program Files\\Common Files\\z"},
      {"($Unknown)\\z", "($Unknown)\\z"},
      {"C:\\plain\\path.txt", "C:\\plain\\path.txt"},
      {"", ""},
  };
  for (const ExpandCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExpandPathMacros(c.path), c.expanded);
  }
}

TEST_F(FolderTest, EveryKnownFolderMacroExpands) {
  // Each kind resolves to a folder on C: ending in one backslash that is not the drive root, and
  // "($Name)\f" expands to that folder plus "f".
  for (int kind = 0; kind < kFolderKindCount; ++kind) {
    SCOPED_TRACE(kind);
    const std::string name(FolderKindName(kind));
    ASSERT_FALSE(name.empty());
    const std::string folder = ResolveFolder(kind);
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_NE(folder.substr(folder.size() - 2), "\\\\");
    EXPECT_EQ(folder.substr(0, 3), "C:\\");
    EXPECT_NE(folder, "C:\\");
    EXPECT_EQ(ExpandPathMacros("($" + name + ")\\f"), folder + "f");
  }
  // Kinds 28 and -1 have no name.
  EXPECT_EQ(FolderKindName(28), "");
  EXPECT_EQ(FolderKindName(-1), "");
}

TEST_F(FolderTest, RandomMacroIsOneIdentifierPerText) {
  auto isGuid = [](const std::string& s) {
    return s.size() == 32 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
  };
  const std::string a = ExpandPathMacros("($Random)\\($random)");
  // 32 capital hex digits, one backslash and 32 more give 65; both macros in one text get the same
  // identifier, even in different case.
  ASSERT_EQ(a.size(), 65u);
  EXPECT_TRUE(isGuid(a.substr(0, 32))) << a;
  EXPECT_EQ(a.substr(32, 1), "\\");
  EXPECT_EQ(a.substr(33), a.substr(0, 32));
  const std::string b = ExpandPathMacros("($Random)\\($Random)");
  // A second text draws a new identifier.
  EXPECT_NE(a, b);
  const std::string temp = ExpandPathMacros("($MyTemp)\\($Random).tmp");
  EXPECT_EQ(temp.substr(0, 8), "C:\\Temp\\");
  EXPECT_TRUE(isGuid(temp.substr(8, 32))) << temp;
  EXPECT_EQ(temp.substr(40), ".tmp");
}

TEST_F(FolderTest, MissingKnownFoldersStandForTheDriveRoot) {
  platform::MarkKnownFolderMissing(fkCommomProgramData);
  platform::MarkKnownFolderMissing(fkProgramFiles);
  std::string path;
  EXPECT_FALSE(GetFolderPath(fkCommomProgramData, path));
  // A missing folder falls back to the drive root, with a subfolder still appended and ended by a
  // backslash.
  EXPECT_EQ(ResolveFolder(fkCommomProgramData), "C:\\");
  EXPECT_EQ(ResolveFolder(fkCommomProgramData, "Sub"), "C:\\Sub\\");
  EXPECT_EQ(ExpandPathMacros("($CommomProgramData)\\x"), "C:\\x");
  // ($Kestrin) builds on the program-files folder, so with that folder missing it lands at
  // C:\Quorvane\Kestrin.
  EXPECT_EQ(ExpandPathMacros("($Kestrin)\\a.txt"), "C:\\Quorvane\\Kestrin\\a.txt");
  // The Windows and system folders are kinds of the table too.
  platform::MarkKnownFolderMissing(fkWin);
  EXPECT_EQ(WindowsFolder(), "C:\\");
  EXPECT_EQ(ExpandPathMacros("($Win)\\w"), "C:\\w");
  EXPECT_FALSE(GetFolderPath(-1, path));
  EXPECT_FALSE(GetFolderPath(28, path));
  // A kind out of range fails GetFolderPath and resolves to the drive root.
  EXPECT_EQ(ResolveFolder(99), "C:\\");
}

TEST_F(FolderTest, FoldersEndWithExactlyOneSeparator) {
  platform::OverrideKnownFolder(fkCommomProgramData, "C:\\Data");
  platform::OverrideKnownFolder(fkMyDocuments, "C:\\Docs");
  platform::OverrideKnownFolder(fkFonts, "C:\\Fonts\\");
  std::string path;
  ASSERT_TRUE(GetFolderPath(fkCommomProgramData, path));
  // GetFolderPath adds the backslash to the program-data override but, per the next line, returns
  // the documents folder as given.
  EXPECT_EQ(path, "C:\\Data\\");
  ASSERT_TRUE(GetFolderPath(fkMyDocuments, path));
  EXPECT_EQ(path, "C:\\Docs");  // as the shell gives it
  EXPECT_EQ(ResolveFolder(fkMyDocuments), "C:\\Docs\\");
  EXPECT_EQ(ResolveFolder(fkFonts), "C:\\Fonts\\");
  // ResolveFolder ends the result with exactly one backslash, whether the subfolder came with one
  // or not.
  EXPECT_EQ(ResolveFolder(fkFonts, "a\\b"), "C:\\Fonts\\a\\b\\");
  EXPECT_EQ(ResolveFolder(fkFonts, "a\\b\\"), "C:\\Fonts\\a\\b\\");
  // The documents and temporary folders always count as found.
  platform::MarkKnownFolderMissing(fkMyDocuments);
  EXPECT_TRUE(GetFolderPath(fkMyDocuments, path));
}

TEST_F(FolderTest, HelperFolders) {
  EXPECT_EQ(AppFolder(), "C:\\Apps\\Tool\\");
  EXPECT_EQ(WindowsFolder(), "C:\\Windows\\");
  EXPECT_EQ(SystemFolder(), "C:\\Windows\\System32\\");
  EXPECT_EQ(TempFolder(), "C:\\Temp\\");
  platform::OverrideProgramFolder(std::nullopt);
  // With the override cleared, AppFolder is the platform's own program folder.
  EXPECT_EQ(AppFolder(), platform::ProgramFolder());
  EXPECT_EQ(NormalizeFolder("C:\\a"), "C:\\a\\");
  EXPECT_EQ(NormalizeFolder("C:\\a\\"), "C:\\a\\");
  // NormalizeFolder expands macros as well as adding the trailing backslash.
  EXPECT_EQ(NormalizeFolder("($MyTemp)\\q"), "C:\\Temp\\q\\");
}

// What a macro puts in is never expanded again: a folder whose name holds a macro stays as it is
// (and "($App)" inside the program's own folder once expanded into itself without end).
TEST_F(FolderTest, ExpandsMacrosOnce) {
  platform::OverrideProgramFolder("C:\\Apps\\($App)\\");
  EXPECT_EQ(AppFolder(), "C:\\Apps\\($App)\\");
  EXPECT_EQ(ExpandPathMacros("($App)\\x"), "C:\\Apps\\($App)\\x");
  // Both ($App) macros expand, and neither copy of the inserted "($App)" is read again.
  EXPECT_EQ(ExpandPathMacros("($App)\\($App)\\x"), "C:\\Apps\\($App)\\C:\\Apps\\($App)\\x");
  EXPECT_EQ(NormalizeFolder("($App)\\"), "C:\\Apps\\($App)\\");

  platform::OverrideProgramFolder("C:\\($Win)\\($Random)\\");
  EXPECT_EQ(ExpandPathMacros("($App)\\y"), "C:\\($Win)\\($Random)\\y");
  platform::OverrideKnownFolder(fkWin, "C:\\($Sys)\\");
  EXPECT_EQ(ExpandPathMacros("($Win)\\a"), "C:\\($Sys)\\a");
  EXPECT_EQ(WindowsFolder(), "C:\\($Sys)\\");
  platform::OverrideKnownFolder(fkCommomProgramData, "C:\\Data\\($App)\\");
  // The ($Sys) later in the text still expands, while the "($App)" inside the overridden folder
  // stays literal.
  EXPECT_EQ(ExpandPathMacros("($CommomProgramData)\\x\\($Sys)\\"), "C:\\Data\\($App)\\x\\C:\\Windows\\System32\\");
  EXPECT_EQ(ResolveFolder(fkCommomProgramData, "Sub"), "C:\\Data\\($App)\\Sub\\");
  std::string path;
  ASSERT_TRUE(GetFolderPath(fkCommomProgramData, path));
  EXPECT_EQ(path, "C:\\Data\\($App)\\");
  // A known folder that is itself a macro text is not read again either.
  platform::OverrideKnownFolder(fkProgramFiles, "($MyTemp)\\");
  // The program-files override is returned literally, with "Quorvane" appended for ($QV).
  EXPECT_EQ(ExpandPathMacros("($QV)\\q"), "($MyTemp)\\Quorvane\\q");
  // A macro's folder on drive Z: stays as it is, ".." and all.
  platform::OverrideProgramFolder("Z:\\opt\\tool\\");
  EXPECT_EQ(ExpandPathMacros("($App)\\..\\data"), "Z:\\opt\\tool\\..\\data");
}

TEST_F(FolderTest, CreatesFoldersOnDemand) {
  std::string path = "($CommomProgramData)\\Quorvane\\Kestrin";
  // Without creating, ForceFolder still rewrites the path in place to its expanded form ending in
  // one backslash and reports true.
  EXPECT_TRUE(ForceFolder(path, false));
  EXPECT_EQ(path, "C:\\ProgramData\\Quorvane\\Kestrin\\");
  EXPECT_FALSE(std::filesystem::exists(Host(path)));
  EXPECT_TRUE(ForceFolder(path, true));
  EXPECT_TRUE(std::filesystem::is_directory(Host(path)));
  // Creating a folder that already exists also succeeds.
  EXPECT_TRUE(ForceFolder(path, true));  // already there

  // ForcedFolder returns the normalised path and creates every missing level.
  EXPECT_EQ(ForcedFolder("C:\\w\\x\\y"), "C:\\w\\x\\y\\");
  EXPECT_TRUE(std::filesystem::is_directory(root_->path() / "w" / "x" / "y"));

  // A third argument of true makes ResolveFolder create the folder as well.
  EXPECT_EQ(ResolveFolder(fkMyLocalAppData, "Quorvane", true), Profile() + "AppData\\Local\\Quorvane\\");
  EXPECT_TRUE(std::filesystem::is_directory(Host(Profile() + "AppData\\Local\\Quorvane\\")));

  // A file in the way, or a path of no drive, cannot become a folder; the path is still normalised.
  qvtest::WriteFileBytes(root_->path() / "file", "x");
  path = "C:\\file\\sub";
  // A file in the way gives false, yet the path has already been normalised in place.
  EXPECT_FALSE(ForceFolder(path, true));
  EXPECT_EQ(path, "C:\\file\\sub\\");
  path = "\\\\server\\share";
  EXPECT_FALSE(ForceFolder(path, true));
  // ".." stays inside the drive.
  EXPECT_EQ(ForcedFolder("C:\\..\\..\\escaped"), "C:\\..\\..\\escaped\\");
  // The ".." levels cannot climb above the root: the folder is made directly under it.
  EXPECT_TRUE(std::filesystem::is_directory(root_->path() / "escaped"));
}

class ListFilesTest : public FolderTest {
protected:
  // Signed holds seven files, a "z.thc.bak" that no "*.thc" mask takes, a name holding a comma,
  // and two folders, Inner and old.thc.
  void SetUp() override {
    FolderTest::SetUp();
    const std::filesystem::path d = root_->path() / "ProgramData" / "Quorvane" / "Kestrin" / "Signed";
    std::filesystem::create_directories(d / "Inner");
    std::filesystem::create_directories(d / "old.thc");
    for (const char* name : {"b.THC", "A.thc", "c.Thc", "a,b.thc", "readme", "Notes.txt", "z.thc.bak"})
      qvtest::WriteFileBytes(d / name, "x");
  }
  static constexpr const char* kFolder = "($CommomProgramData)\\Quorvane\\Kestrin\\Signed\\";
};

TEST_F(ListFilesTest, ListsFilesOfAMaskInWindowsOrder) {
  std::string list;
  // Masks match in any case, and names sort ignoring case: A, b, c.
  EXPECT_EQ(ListFiles(kFolder, "*.THC", list), 3);
  EXPECT_EQ(list, "A.thc,b.THC,c.Thc");
  list.clear();
  // Attribute 32 still lists only files. "*.*" takes "readme" without a dot, giving 6 of the 7
  // files; "a,b.thc" is left out because it holds the separator.
  EXPECT_EQ(ListFiles(kFolder, "*.*", list, ",", 32), 6);
  EXPECT_EQ(list, "A.thc,b.THC,c.Thc,Notes.txt,readme,z.thc.bak");
  list = "first";
  // New names are appended to existing text, joined by the given separator.
  EXPECT_EQ(ListFiles(kFolder, "readme", list, ";"), 1);
  EXPECT_EQ(list, "first;readme");
}

TEST_F(ListFilesTest, SkipsNamesHoldingTheSeparator) {
  std::string list;
  EXPECT_EQ(ListFiles(kFolder, "a*", list), 1);
  EXPECT_EQ(list, "A.thc");
  list.clear();
  // With "|" as separator, "a,b.thc" is listed and sorts before "A.thc", because ',' comes before
  // '.' when case is ignored.
  EXPECT_EQ(ListFiles(kFolder, "a*", list, "|"), 2);
  EXPECT_EQ(list, "a,b.thc|A.thc");
}

TEST_F(ListFilesTest, ListsFoldersWithAttribute16) {
  std::string list;
  // Attribute 16 lists folders only.
  EXPECT_EQ(ListFiles(kFolder, "*.*", list, ",", 16), 2);
  EXPECT_EQ(list, "Inner,old.thc");
  list.clear();
  // Attribute 48 is 16 plus 32: the three .thc files and the folder old.thc.
  EXPECT_EQ(ListFiles(kFolder, "*.thc", list, ",", 48), 4);
  EXPECT_EQ(list, "A.thc,b.THC,c.Thc,old.thc");
}

TEST_F(ListFilesTest, MissingFoldersListNothing) {
  std::string list = "keep";
  // A missing folder and a UNC path list nothing, return 0 and leave the text as it was.
  EXPECT_EQ(ListFiles("C:\\none\\", "*.*", list), 0);
  EXPECT_EQ(ListFiles("\\\\server\\share\\", "*.*", list), 0);
  EXPECT_EQ(list, "keep");
}

}  // namespace
}  // namespace qv
