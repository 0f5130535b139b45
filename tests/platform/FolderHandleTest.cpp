// A folder held open for many new files: names inside it only, new files only, moves that never
// replace, deletions that never take a folder, and the folder kept whatever later takes its path.
#include "platform/PlatformFileSwap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qvtest::ModeOf;
using qvtest::ReadFileBytes;
using qvtest::TempDir;
using qvtest::WriteFileBytes;

namespace {

// One row of the name table: name labels the instantiated case through RowName, fileName is the
// candidate and plain is what IsPlainFileName must answer for it.
struct TPlainNameRow {
  const char* name;
  std::string fileName;
  bool plain;
};

// Plain takes one path component other than empty, "." or ".."; three dots are an ordinary name.
// The NUL row passes length 3 so the zero byte stays inside the string instead of ending it after
// "a".
const TPlainNameRow kPlainNames[] = {
    {"simple", "Log A - B - 0000000001.LUP.~kesttmp", true},
    {"dot_inside", "a.b", true},
    {"three_dots", "...", true},
    {"empty", "", false},
    {"dot", ".", false},
    {"dot_dot", "..", false},
    {"slash", "a/b", false},
    {"leading_slash", "/etc", false},
    {"nul", std::string("a\0b", 3), false},
};

class PlainFileName : public testing::TestWithParam<TPlainNameRow> {};

TEST_P(PlainFileName, Table) {
  EXPECT_EQ(IsPlainFileName(GetParam().fileName), GetParam().plain);
  // Names that are not plain are refused by every operation of a folder handle.
  if (GetParam().plain) return;
  TempDir root;
  // QV_ROOT puts drive C at the temporary directory, so "C:\f\" opens root/f, which holds only
  // "x".
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  fs::create_directories(root.path() / "f");
  WriteFileBytes(root.path() / "f" / "x", "x");
  const FolderHandle folder = FolderHandle::Open("C:\\f\\");
  ASSERT_TRUE(folder.IsOpen());
  EXPECT_FALSE(folder.CreateNewFile(GetParam().fileName).IsOpen());
  EXPECT_FALSE(folder.RenameFile("x", GetParam().fileName));
  // A bad name is tried both as the target and as the source of a rename.
  EXPECT_FALSE(folder.RenameFile(GetParam().fileName, "y"));
  EXPECT_FALSE(folder.DeleteFile(GetParam().fileName));
  // The folder must still hold only "x": a refused call must not have created, renamed or deleted
  // anything.
  EXPECT_EQ(qvtest::NamesIn(root.path() / "f"), std::set<std::string>{"x"});
}

INSTANTIATE_TEST_SUITE_P(Rows, PlainFileName, testing::ValuesIn(kPlainNames), qvtest::RowName{});

TEST(FolderHandle, OpensFoldersOnly) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  WriteFileBytes(root.path() / "file", "x");
  fs::create_directories(root.path() / "real");
  fs::create_symlink(root.path() / "real", root.path() / "linked");
  // Open takes a folder with or without its trailing backslash and through a link to a folder, but
  // refuses a missing path, a plain file and a server share path; a default-constructed handle is
  // closed and each operation on it fails.
  EXPECT_TRUE(FolderHandle::Open("C:\\real\\").IsOpen());
  EXPECT_TRUE(FolderHandle::Open("C:\\real").IsOpen());
  EXPECT_TRUE(FolderHandle::Open("C:\\linked\\").IsOpen());
  EXPECT_FALSE(FolderHandle::Open("C:\\missing\\").IsOpen());
  EXPECT_FALSE(FolderHandle::Open("C:\\file").IsOpen());
  EXPECT_FALSE(FolderHandle::Open("\\\\server\\share\\").IsOpen());
  const FolderHandle none;
  EXPECT_FALSE(none.CreateNewFile("a").IsOpen());
  EXPECT_FALSE(none.FlushFiles());
  EXPECT_FALSE(none.FlushNames());
}

TEST(FolderHandle, WritesNewFilesMovesThemAndFlushes) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  fs::create_directories(root.path() / "f");
  const FolderHandle folder = FolderHandle::Open("C:\\f\\");
  ASSERT_TRUE(folder.IsOpen());
  FileHandle a = folder.CreateNewFile("a.tmp", FileAccess::OwnerOnly);
  ASSERT_TRUE(a.IsOpen());
  EXPECT_TRUE(WriteAll(a, "first"));
  EXPECT_TRUE(a.Close());
  // OwnerOnly gives the new file mode 0600.
  EXPECT_EQ(ModeOf(root.path() / "f" / "a.tmp"), 0600u);
  // Each step must report success in the order write, close, FlushFiles, RenameFile, FlushNames;
  // the renamed file then holds what was written.
  EXPECT_TRUE(folder.FlushFiles());
  EXPECT_TRUE(folder.RenameFile("a.tmp", "a"));
  EXPECT_TRUE(folder.FlushNames());
  EXPECT_EQ(ReadFileBytes(root.path() / "f" / "a"), "first");

  // Nothing already at a name is ever opened or replaced.
  WriteFileBytes(root.path() / "f" / "b", "theirs");
  fs::create_symlink(root.path() / "f" / "b", root.path() / "f" / "link");
  fs::create_directories(root.path() / "f" / "sub");
  // Each taken name is a different kind of entry: the file just renamed, a file already there, a
  // link to that file and a folder, so CreateNewFile neither opens an existing file nor follows a
  // link.
  for (const char* taken : {"a", "b", "link", "sub"}) EXPECT_FALSE(folder.CreateNewFile(taken).IsOpen()) << taken;
  EXPECT_FALSE(folder.RenameFile("a", "b"));
  EXPECT_FALSE(folder.RenameFile("a", "sub"));
  // A folder cannot be the source of a move, nor can a missing name.
  EXPECT_FALSE(folder.RenameFile("sub", "moved"));
  EXPECT_FALSE(folder.RenameFile("missing", "moved"));
  EXPECT_EQ(ReadFileBytes(root.path() / "f" / "b"), "theirs");
  EXPECT_EQ(ReadFileBytes(root.path() / "f" / "a"), "first");

  // Deleting takes files and links, never a folder.
  EXPECT_FALSE(folder.DeleteFile("sub"));
  // Deleting the link removes only the link: the file b it points to stays.
  EXPECT_TRUE(folder.DeleteFile("link"));
  EXPECT_TRUE(fs::exists(root.path() / "f" / "b"));
  EXPECT_TRUE(folder.DeleteFile("a"));
  // A second delete of the same name fails, so a missing name counts as failure.
  EXPECT_FALSE(folder.DeleteFile("a"));
  EXPECT_EQ(qvtest::NamesIn(root.path() / "f"), (std::set<std::string>{"b", "sub"}));
}

TEST(FolderHandle, KeepsTheFolderItOpenedWhateverTakesItsPath) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  fs::create_directories(root.path() / "f");
  fs::create_directories(root.path() / "elsewhere");
  const FolderHandle folder = FolderHandle::Open("C:\\f\\");
  ASSERT_TRUE(folder.IsOpen());
  // After opening, the folder is moved and a link to another folder takes its old path; the new
  // file must land in the moved folder and leave elsewhere empty, so the handle does not look up
  // its path again.
  fs::rename(root.path() / "f", root.path() / "moved");
  fs::create_symlink(root.path() / "elsewhere", root.path() / "f");
  FileHandle file = folder.CreateNewFile("part");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_TRUE(WriteAll(file, "x"));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(fs::exists(root.path() / "moved" / "part"));
  EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));
}

}  // namespace
