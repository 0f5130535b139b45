#include "platform/PlatformFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qvtest::ReadFileBytes;
using qvtest::TempDir;
using qvtest::WriteFileBytes;

namespace {

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

unsigned ModeOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// Runs `body` in a child process whose files may grow to `limit` bytes at most (a full disk, as
// the writer sees it: writes past the limit fail with EFBIG). The child's exit code is the result.
int InChildWithFileLimit(rlim_t limit, const std::function<int()>& body) {
  return qvtest::RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 100;
    return body();
  });
}

}  // namespace

TEST(NumberedFileName, Table) {
  struct Row {
    const char* path;
    int n;
    const char* expected;
  } rows[] = {
      {"C:\\a\\x.txt", 1, "C:\\a\\x.txt"},
      {"C:\\a\\x.txt", 2, "C:\\a\\x (2).txt"},
      {"C:\\a\\x.txt", 12, "C:\\a\\x (12).txt"},
      {"C:\\a.b\\name", 2, "C:\\a.b\\name (2)"},
      {"/tmp/a.b/name", 3, "/tmp/a.b/name (3)"},
      {"/tmp/x.tar.gz", 2, "/tmp/x.tar (2).gz"},
      {"/tmp/.profile", 2, "/tmp/ (2).profile"},
      {"name", 2, "name (2)"},
  };
  for (const auto& r : rows) EXPECT_EQ(NumberedFileName(r.path, r.n), r.expected) << r.path << " " << r.n;
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  std::string bytes("a\0b\r\n\xff", 6);
  bytes += std::string(200000, 'z');
  WriteFileBytes(dir.path() / "f.bin", bytes);
  std::string got = "old";
  ASSERT_TRUE(ReadWholeFile((dir.path() / "f.bin").string(), got));
  EXPECT_EQ(got, bytes);

  WriteFileBytes(dir.path() / "empty", "");
  ASSERT_TRUE(ReadWholeFile((dir.path() / "empty").string(), got));
  EXPECT_EQ(got, "");
}

TEST(ReadWholeFile, RefusesWhatIsNoFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"missing", "folder", "fifo"}) {
    std::string got = "kept";
    EXPECT_FALSE(ReadWholeFile((dir.path() / name).string(), got)) << name;
    EXPECT_EQ(got, "kept") << name;
  }
}

TEST(FileExists, OnlyRegularFiles) {
  TempDir dir;
  WriteFileBytes(dir.path() / "f", "x");
  fs::create_directory(dir.path() / "d");
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  EXPECT_TRUE(FileExists((dir.path() / "f").string()));
  EXPECT_TRUE(FileExists((dir.path() / "link").string()));
  EXPECT_FALSE(FileExists((dir.path() / "d").string()));
  EXPECT_FALSE(FileExists((dir.path() / "missing").string()));
}

TEST(CreateExclusiveFile, TakesTheNextFreeName) {
  TempDir dir;
  umask(022);
  const std::string base = (dir.path() / "File.tmp").string();
  int n = 0;
  FileHandle first = CreateExclusiveFile(base, &n);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ModeOf(base), 0600u);
  EXPECT_TRUE(WriteAll(first, "secret"));

  FileHandle second = CreateExclusiveFile(base, &n);
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(fs::exists(dir.path() / "File (2).tmp"));
  EXPECT_EQ(ReadFileBytes(base), "secret");
}

TEST(CreateExclusiveFile, NeverOpensAPlantedLink) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  WriteFileBytes(victim, "precious");
  fs::create_symlink(victim, dir.path() / "File.tmp");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "File (2).tmp");
  int n = 0;
  FileHandle file = CreateExclusiveFile((dir.path() / "File.tmp").string(), &n);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(WriteAll(file, "mine"));
  file.Close();
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "File (3).tmp"), "mine");
}

TEST(CreateExclusiveFile, FailsInAMissingFolder) {
  TempDir dir;
  EXPECT_FALSE(CreateExclusiveFile((dir.path() / "no" / "File.tmp").string()).IsOpen());
}

TEST(ReplaceFileContent, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  umask(022);
  const fs::path file = dir.path() / "a.txt";
  EXPECT_EQ(ReplaceFileContent(file.string(), "first"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "first");
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(ReplaceFileContent(file.string(), ""), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "");
  EXPECT_EQ(ReplaceFileContent(file.string(), "second"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "second");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"a.txt"});
}

TEST(ReplaceFileContent, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const fs::path file = dir.path() / "key.bin";
  WriteFileBytes(file, "old");
  chmod(file.c_str(), 0600);
  EXPECT_EQ(ReplaceFileContent(file.string(), "new"), WriteResult::Written);
  EXPECT_EQ(ModeOf(file), 0600u);
  chmod(file.c_str(), 0640);
  EXPECT_EQ(ReplaceFileContent(file.string(), "newer"), WriteResult::Written);
  EXPECT_EQ(ModeOf(file), 0640u);
}

TEST(ReplaceFileContent, ReplacesALinkWithoutWritingThroughIt) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  WriteFileBytes(victim, "precious");
  fs::create_symlink(victim, dir.path() / "out.txt");
  EXPECT_EQ(ReplaceFileContent((dir.path() / "out.txt").string(), "data"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "out.txt"), "data");
}

TEST(ReplaceFileContent, AFullDiskLeavesTheOldContent) {
  TempDir dir;
  const fs::path file = dir.path() / "state.xml";
  WriteFileBytes(file, "old content");
  const int code = InChildWithFileLimit(4096, [&] {
    return ReplaceFileContent(file.string(), std::string(100000, 'n')) == WriteResult::NotWritten ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(file), "old content");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"state.xml"});
}

TEST(ReplaceFileContent, AFailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "taken");
  WriteFileBytes(dir.path() / "taken" / "inside", "x");
  EXPECT_EQ(ReplaceFileContent((dir.path() / "taken").string(), "data"), WriteResult::NotWritten);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"taken"});
  EXPECT_EQ(ReadFileBytes(dir.path() / "taken" / "inside"), "x");
}

TEST(ReplaceFileContent, AMissingFolderIsNotOpened) {
  TempDir dir;
  EXPECT_EQ(ReplaceFileContent((dir.path() / "no" / "a.txt").string(), "x"), WriteResult::NotOpened);
}

TEST(AppendFileContent, CreatesThenAppends) {
  TempDir dir;
  const fs::path file = dir.path() / "log.txt";
  EXPECT_EQ(AppendFileContent(file.string(), "one\r\n"), WriteResult::Written);
  EXPECT_EQ(AppendFileContent(file.string(), "two\r\n"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "one\r\ntwo\r\n");
  EXPECT_EQ(AppendFileContent((dir.path() / "no" / "log.txt").string(), "x"), WriteResult::NotOpened);
}

TEST(AppendFileContent, AShortWriteIsAnError) {
  TempDir dir;
  const fs::path file = dir.path() / "log.txt";
  WriteFileBytes(file, "start");
  const int code = InChildWithFileLimit(4096, [&] {
    return AppendFileContent(file.string(), std::string(100000, 'n')) == WriteResult::NotWritten ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(file).substr(0, 5), "start");
}

TEST(WipeAndDeleteFile, OverwritesEveryByteBeforeDeleting) {
  TempDir dir;
  const fs::path file = dir.path() / "key.tmp";
  const std::string secret = "-----PRIVATE-----" + std::string(70000, 's');
  WriteFileBytes(file, secret);
  // A second name for the same data shows what the wipe left in it.
  fs::create_hard_link(file, dir.path() / "witness");
  std::string error;
  EXPECT_TRUE(WipeAndDeleteFile(file.string(), error)) << error;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadFileBytes(dir.path() / "witness"), std::string(secret.size(), 'A'));
}

TEST(WipeAndDeleteFile, DeletesAnEmptyFile) {
  TempDir dir;
  WriteFileBytes(dir.path() / "empty", "");
  std::string error;
  EXPECT_TRUE(WipeAndDeleteFile((dir.path() / "empty").string(), error)) << error;
  EXPECT_FALSE(fs::exists(dir.path() / "empty"));
}

TEST(WipeAndDeleteFile, RefusesMissingFilesAndLinks) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(WipeAndDeleteFile((dir.path() / "missing").string(), error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  WriteFileBytes(dir.path() / "victim", "precious");
  fs::create_symlink(dir.path() / "victim", dir.path() / "link");
  error.clear();
  EXPECT_FALSE(WipeAndDeleteFile((dir.path() / "link").string(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(ReadFileBytes(dir.path() / "victim"), "precious");
}

TEST(DeleteFile, FilesOnly) {
  TempDir dir;
  WriteFileBytes(dir.path() / "f", "x");
  fs::create_directory(dir.path() / "d");
  EXPECT_TRUE(DeleteFile((dir.path() / "f").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  EXPECT_FALSE(DeleteFile((dir.path() / "f").string()));
  EXPECT_FALSE(DeleteFile((dir.path() / "d").string()));
  EXPECT_TRUE(fs::exists(dir.path() / "d"));
}
