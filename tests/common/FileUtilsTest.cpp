/*
 * Tests the file helpers that map Windows-style paths on drive C: onto a test folder on the host.
 * They cover existence checks, unique and temporary names, whole-file reads, saves that replace or
 * append, wiping and FreeAndNilObject. Each fixture test runs on a fresh drive from TestDrive.
 * TearDown clears the save-attempt hook, so a counting or file-removing callback set by one test
 * is never called by a later save. Full-disk cases run the save inside WithFullDisk and carry the
 * outcome out as an int code. They then check that the old content and the folder's names are left
 * as they were.
 */
#include "common/UnitFileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "common/UnitFolderUtils.h"
#include "tests/common/TestDrive.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qvtest::ReadFileBytes;
using qvtest::WithFullDisk;
using qvtest::WriteFileBytes;

class FileUtilsTest : public qvtest::TestDrive {
protected:
  void TearDown() override {
    // Cleared before the drive goes, so no later SaveTextFile calls a lambda that captured a
    // finished test's locals by reference.
    SetSaveAttemptHook(nullptr);
    TestDrive::TearDown();
  }
};

TEST(ExtractFilePath, Table) {
  // The folder is everything up to and including the last backslash, slash or drive colon:
  // "C:b.txt" keeps "C:", and a bare name or an empty path gives "".
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a\\b.txt", "C:\\a\\"}, {"C:\\a\\", "C:\\a\\"}, {"C:b.txt", "C:"},
      {"C:/a/b", "C:/a/"},         {"b.txt", ""},          {"", ""},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(ExtractFilePath(path), folder) << path;
}

// A service runs in "/": a path without a drive is still a file of drive C:, never one of the rest
// of the machine.
TEST_F(FileUtilsTest, PathsWithoutADriveStayOnTheDrive) {
  // Moves the process's working directory to "/" for the test body; the destructor puts back the
  // directory the test started in, so later tests are unaffected.
  struct InRoot {
    fs::path old = fs::current_path();
    InRoot() { fs::current_path("/"); }
    ~InRoot() { fs::current_path(old); }
  } inRoot;
  std::string text = "kept";
  // With the working directory at "/", a rooted path, a relative path and a ".." climb must all
  // miss the host's /etc/passwd, and the failed loads keep the text.
  EXPECT_FALSE(FileExistsExpanded("\\etc\\passwd"));
  EXPECT_FALSE(LoadTextFile("etc\\passwd", text));
  EXPECT_FALSE(LoadTextFile("..\\..\\etc\\passwd", text));
  EXPECT_EQ(text, "kept");
  // The driveless save lands under Root(), and the relative load then reads that same file back.
  EXPECT_TRUE(SaveTextFile("\\data\\x.txt", "a", false));
  EXPECT_EQ(ReadFileBytes(Root() / "data" / "x.txt"), "a");
  EXPECT_TRUE(LoadTextFile("data\\x.txt", text));
  EXPECT_EQ(text, "a");
}

TEST_F(FileUtilsTest, FileExistsExpandedSeesFilesOnly) {
  WriteFileBytes(Root() / "Temp" / "a.txt", "x");
  fs::create_directories(Root() / "Temp" / "folder");
  // Lookups are case sensitive on the host, so "A.TXT" misses a file written as "a.txt"; a folder
  // and a UNC path both count as no file.
  const std::pair<const char*, bool> cases[] = {
      {"($MyTemp)\\a.txt", true},  {"C:\\Temp\\A.TXT", false},  {"C:\\Temp\\a.txt", true},
      {"($MyTemp)\\folder", false}, {"($MyTemp)\\none.txt", false}, {"\\\\server\\share\\a.txt", false},
  };
  for (const auto& [path, exists] : cases) EXPECT_EQ(FileExistsExpanded(path), exists) << path;
}

TEST_F(FileUtilsTest, UniqueFileNameTakesTheFirstFreeNumber) {
  fs::create_directories(Root() / "a.b");
  for (const char* name : {"a.txt", "a (2).txt", "name", "x.y.z", "a.b/name"}) WriteFileBytes(Root() / name, "");
  fs::create_directories(Root() / "dir.txt");
  // "a (2).txt" exists, so "a.txt" takes 3. The number goes before the last dot only ("x.y.z"
  // gives "x.y (2).z"), a name without a dot gets it at the end, and the dot of folder "a.b" is
  // not taken for an extension. The result comes back with its macro expanded.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\free.txt", "C:\\free.txt"},
      {"C:\\a.txt", "C:\\a (3).txt"},
      {"C:\\name", "C:\\name (2)"},
      {"C:\\x.y.z", "C:\\x.y (2).z"},
      {"C:\\a.b\\name", "C:\\a.b\\name (2)"},
      {"C:\\dir.txt", "C:\\dir.txt"},  // a folder is no file
      {"($MyTemp)\\t.tmp", "C:\\Temp\\t.tmp"},
  };
  for (const auto& [path, unique] : cases) EXPECT_EQ(UniqueFileName(path), unique) << path;
}

TEST_F(FileUtilsTest, TempFileNameCreatesAPrivateEmptyFile) {
  const std::string first = TempFileName(".tmp");
  const std::string second = TempFileName(".tmp");
  for (const std::string& name : {first, second}) {
    SCOPED_TRACE(name);
    // 28 characters: "C:\Temp\File" (12), then 12 digits or capital letters, then ".tmp" (4).
    ASSERT_EQ(name.size(), 28u);
    EXPECT_EQ(name.substr(0, 12), "C:\\Temp\\File");
    EXPECT_EQ(name.substr(24), ".tmp");
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 12), 24u);
    struct stat st {};
    // lstat does not follow a link, so the checks below see the created entry itself: a regular,
    // empty file of mode 0600.
    ASSERT_EQ(lstat(Host(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(TempFilePattern(".dat").substr(0, 12), "C:\\Temp\\File");
}

TEST_F(FileUtilsTest, TempFileNameWithoutATemporaryFolderIsEmpty) {
  fs::remove_all(Root() / "Temp");
  // With no temporary folder, the name is empty and nothing is created.
  EXPECT_EQ(TempFileName(".tmp"), "");
}

TEST_F(FileUtilsTest, LoadTextFileReadsEveryByte) {
  // The length is given explicitly so the NUL byte is kept; the CR LF pair, NUL and high bytes
  // must come back unchanged, replacing the old text.
  const std::string bytes = std::string("line\r\n\0\xFF\x80 end", 12);
  WriteFileBytes(Root() / "data.bin", bytes);
  std::string text = "old";
  ASSERT_TRUE(LoadTextFile("C:\\data.bin", text));
  EXPECT_EQ(text, bytes);
}

TEST_F(FileUtilsTest, LoadTextFileFailsLeavingTheText) {
  fs::create_directories(Root() / "folder");
  // An empty path fails like a missing file, a folder or a UNC path, and the text stays as it was.
  for (const char* path : {"C:\\missing.txt", "C:\\folder", "\\\\server\\share\\a", ""}) {
    std::string text = "kept";
    EXPECT_FALSE(LoadTextFile(path, text)) << path;
    EXPECT_EQ(text, "kept") << path;
  }
}

struct TextSaveCase {
  const char* label;
  const char* existing;  // nullptr: no file before
  bool append;
  const char* expected;
};

TEST_F(FileUtilsTest, SaveTextFileWritesOrAppends) {
  const TextSaveCase cases[] = {
      {"append_to_missing_creates", nullptr, true, "new"},
      {"append_adds_at_the_end", "old\r\n", true, "old\r\nnew"},
      {"replace_missing_creates", nullptr, false, "new"},
      {"replace_empties_first", "old content that is longer", false, "new"},
  };
  // n gives each case its own numbered file under C:\Save; the final NamesIn check shows that no
  // temporary file of a replace is left beside them.
  int n = 0;
  for (const TextSaveCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = "C:\\Save\\" + std::to_string(++n) + ".txt";
    // The Save folder is made here only when a file exists beforehand; the first case relies on
    // SaveTextFile creating it.
    if (c.existing) {
      fs::create_directories(Root() / "Save");
      WriteFileBytes(Host(path), c.existing);
    }
    EXPECT_TRUE(SaveTextFile(path, "new", c.append));
    EXPECT_EQ(ReadFileBytes(Host(path)), c.expected);
  }
  EXPECT_EQ(qvtest::NamesIn(Root() / "Save"), (std::set<std::string>{"1.txt", "2.txt", "3.txt", "4.txt"}));
}

TEST_F(FileUtilsTest, SaveTextFileCreatesMissingFolders) {
  for (bool append : {false, true}) {
    // Replace goes through a plain drive path and append through the ($MyTemp) macro, each with
    // missing folder levels to create.
    const std::string path = append ? "($MyTemp)\\x\\y\\log.txt" : "C:\\ProgramData\\Q\\Temp\\in.dat";
    EXPECT_TRUE(SaveTextFile(path, "text", append)) << path;
    EXPECT_EQ(ReadFileBytes(Host(ExpandPathMacros(path))), "text") << path;
  }
}

TEST_F(FileUtilsTest, SaveTextFileKeepsTheOldContentWhenTheWriteFails) {
  WriteFileBytes(Root() / "state.txt", "old content");
  const int code = WithFullDisk([] {
    int attempts = 0;
    // The hook counts open attempts; the lambda returns 0 only when the save failed after exactly
    // one attempt.
    SetSaveAttemptHook([&](int) { ++attempts; });
    const bool saved = SaveTextFile("C:\\state.txt", std::string(100000, 'n'), false);
    // A failed write is not retried.
    return !saved && attempts == 1 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(Root() / "state.txt"), "old content");
  // Only Temp and state.txt remain in the root, so a failed replace leaves no temporary file
  // behind.
  EXPECT_EQ(qvtest::NamesIn(Root()), (std::set<std::string>{"Temp", "state.txt"}));
}

TEST_F(FileUtilsTest, SaveTextFileAppendThatFailsIsFalse) {
  WriteFileBytes(Root() / "log.txt", "start");
  const int code = WithFullDisk([] { return SaveTextFile("C:\\log.txt", std::string(100000, 'n'), true) ? 1 : 0; });
  EXPECT_EQ(code, 0);
  // Only the original five bytes are checked; what follows them after the failed append is not
  // checked.
  EXPECT_EQ(ReadFileBytes(Root() / "log.txt").substr(0, 5), "start");
}

// A file where the folder should be keeps the file from being opened until it is removed.
struct RetryCase {
  // The attempt number at which the hook deletes the file blocking the folder.
  int freedAtAttempt;  // 0: never
  bool saved;
  int attempts;
};

TEST_F(FileUtilsTest, SaveTextFileRetriesOnlyAFailedOpen) {
  // Freed at attempt 2, the save succeeds on attempt 2; freed at 101, on attempt 101; never freed,
  // it gives up after 101 attempts.
  const RetryCase cases[] = {{2, true, 2}, {101, true, 101}, {0, false, 101}};
  for (bool append : {false, true}) {
    for (const RetryCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.freedAtAttempt) + (append ? " append" : " replace"));
      fs::remove_all(Root() / "Busy");
      // A plain file named Busy keeps the Busy folder from being created, so each open fails until
      // the hook removes it.
      WriteFileBytes(Root() / "Busy", "a file in the folder's place");
      int attempts = 0;
      SetSaveAttemptHook([&](int attempt) {
        attempts = attempt;
        // The removal happens inside the attempt it is called for, so the open on that same
        // attempt succeeds, as the expected counts show.
        if (attempt == c.freedAtAttempt) fs::remove(Root() / "Busy");
      });
      EXPECT_EQ(SaveTextFile("C:\\Busy\\out.txt", "data", append), c.saved);
      EXPECT_EQ(attempts, c.attempts);
      if (c.saved) {
        EXPECT_EQ(ReadFileBytes(Root() / "Busy" / "out.txt"), "data");
      }
    }
  }
}

TEST_F(FileUtilsTest, SaveTextFileToAPathOfNoDriveIsFalse) {
  int attempts = 0;
  SetSaveAttemptHook([&](int) { ++attempts; });
  EXPECT_FALSE(SaveTextFile("\\\\server\\share\\a.txt", "x", false));
  EXPECT_FALSE(SaveTextFile("D:\\a.txt", "x", true));
  // Neither a UNC path nor drive D: reaches an open attempt.
  EXPECT_EQ(attempts, 0);
}

// Names are texts of the code page: the file helpers find, make and list a name of it under its
// UTF-8 name here; a name the code page cannot spell is listed with "?" and opens nothing.
TEST_F(FileUtilsTest, NamesOfTheCodePageAreFoundCreatedAndListed) {
  // The host folder is made under UTF-8 bytes, while the helpers below use the single-byte
  // code-page spelling of the same name.
  const fs::path folder = Root() / "Temp" / "Na\xC3\xAFve";
  fs::create_directories(folder);
  WriteFileBytes(folder / "caf\xC3\xA9.bin", "made here");
  EXPECT_TRUE(FileExistsExpanded("($MyTemp)\\Na\xEFve\\caf\xE9.bin"));
  std::string text;
  EXPECT_TRUE(LoadTextFile("($MyTemp)\\Na\xEFve\\caf\xE9.bin", text));
  EXPECT_EQ(text, "made here");
  EXPECT_FALSE(FileExistsExpanded("($MyTemp)\\Na\xEFve\\caf\xC3\xA9.bin"));  // its UTF-8 bytes are other letters

  // The literal is split after "\xDF" because a following "e" would otherwise be read as a further
  // hex digit of that escape.
  EXPECT_TRUE(SaveTextFile("($MyTemp)\\Na\xEFve\\Stra\xDF" "e \x80\\\xE9t\xE9.txt", "saved", false));
  EXPECT_EQ(ReadFileBytes(folder / "Stra\xC3\x9F" "e \xE2\x82\xAC" / "\xC3\xA9t\xC3\xA9.txt"), "saved");
  // The unique name keeps the code-page spelling and adds " (2)" before the extension.
  EXPECT_EQ(UniqueFileName("($MyTemp)\\Na\xEFve\\caf\xE9.bin"), "C:\\Temp\\Na\xEFve\\caf\xE9 (2).bin");

  WriteFileBytes(folder / "\xE6\x96\x87\xE4\xBB\xB6.bin", "unspellable");
  std::string files, folders;
  EXPECT_EQ(ListFiles("($MyTemp)\\Na\xEFve\\", "*.*", files), 2);
  EXPECT_EQ(files, "??.bin,caf\xE9.bin");
  EXPECT_EQ(ListFiles("($MyTemp)\\Na\xEFve\\", "*", folders, ",", 16), 1);
  EXPECT_EQ(folders, "Stra\xDF" "e \x80");
  text = "kept";
  EXPECT_FALSE(FileExistsExpanded("($MyTemp)\\Na\xEFve\\??.bin"));
  EXPECT_FALSE(LoadTextFile("($MyTemp)\\Na\xEFve\\??.bin", text));
  // The "?" spelling neither finds, loads nor overwrites the unspellable file, whose content is
  // checked below.
  EXPECT_FALSE(SaveTextFile("($MyTemp)\\Na\xEFve\\??.bin", "x", false));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(ReadFileBytes(folder / "\xE6\x96\x87\xE4\xBB\xB6.bin"), "unspellable");
}

TEST_F(FileUtilsTest, WipeFileOverwritesFlushesAndDeletes) {
  const std::string content(70000, 'k');
  WriteFileBytes(Root() / "Temp" / "key.tmp", content);
  // A second name of the same file shows what the wipe wrote before the first name went.
  fs::create_hard_link(Root() / "Temp" / "key.tmp", Root() / "witness");
  // The hard-link witness shows all 70000 bytes replaced by 'A', so the overwrite reached the data
  // before the name was removed.
  WipeFile("($MyTemp)\\key.tmp");
  EXPECT_FALSE(fs::exists(Root() / "Temp" / "key.tmp"));
  EXPECT_EQ(ReadFileBytes(Root() / "witness"), std::string(content.size(), 'A'));

  WriteFileBytes(Root() / "empty", "");
  // An empty file, with nothing to overwrite, is still deleted.
  WipeFile("C:\\empty");
  EXPECT_FALSE(fs::exists(Root() / "empty"));
}

TEST_F(FileUtilsTest, WipeFileRaisesWhenItCannot) {
  fs::create_directories(Root() / "folder");
  fs::create_symlink(Root() / "target", Root() / "link");
  WriteFileBytes(Root() / "target", "secret");
  // A missing file, a folder, a symbolic link and a UNC path each throw EFileError; the link's
  // target keeps its content.
  for (const char* path : {"C:\\missing", "C:\\folder", "C:\\link", "\\\\server\\share\\x"})
    EXPECT_THROW(WipeFile(path), EFileError) << path;
  EXPECT_EQ(ReadFileBytes(Root() / "target"), "secret");
}

TEST(FreeAndNilObject, TheReferenceIsNoneBeforeTheObjectGoes) {
  struct Watched {
    std::function<void()> onDestroy;
    ~Watched() { onDestroy(); }
  };
  std::unique_ptr<Watched> owned = std::make_unique<Watched>();
  bool sawNone = false;
  // The destructor's callback records whether the owning reference was already null when the
  // object was destroyed.
  owned->onDestroy = [&] { sawNone = owned == nullptr; };
  FreeAndNilObject(owned);
  EXPECT_TRUE(sawNone);
  EXPECT_EQ(owned, nullptr);

  Watched* raw = new Watched;
  sawNone = false;
  raw->onDestroy = [&] { sawNone = raw == nullptr; };
  // The same holds for a raw pointer.
  FreeAndNilObject(raw);
  EXPECT_TRUE(sawNone);
  EXPECT_EQ(raw, nullptr);
  FreeAndNilObject(raw);  // none stays none
}

}  // namespace
}  // namespace qv
