/*
 * Checks the file layer on Linux in two forms: the host:: functions, which take native paths, and
 * the unprefixed functions, which map system paths such as "C:\..." into the folder named by
 * QV_ROOT. Each test builds files in a temporary folder, calls one function, then checks bytes,
 * modes, owners and which names are left behind. A full disk is simulated in a child process with
 * RLIMIT_FSIZE, and a competing writer by holding flock on a second descriptor. Tests that set
 * umask(022) do so because they compare exact modes. Checks that need another account's file run
 * only as root.
 */
#include "platform/PlatformFiles.h"
#include "platform/PlatformFileSwap.h"
#include "platform/linux/HostFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "platform/PlatformClock.h"
#include "tests/support/FreedBlockWatch.h"
#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qvtest::ModeOf;
using qvtest::ReadFileBytes;
using qvtest::TempDir;
using qvtest::WriteFileBytes;

namespace {

// Runs `body` in a child process whose files may grow to `limit` bytes at most (a full disk, as
// the writer sees it: writes past the limit fail with EFBIG). The child's exit code is the result.
int InChildWithFileLimit(rlim_t limit, const std::function<int()>& body) {
  return qvtest::RunInChild([&] {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child, so the body can see the failure.
    signal(SIGXFSZ, SIG_IGN);
    // Soft and hard limits are equal, so the body cannot raise its own limit again.
    rlimit rl{limit, limit};
    // Code 100 is kept apart from the body's own results, so a failed setup cannot pass as
    // success.
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 100;
    return body();
  });
}

}  // namespace

// A number of 1 leaves the path as it is. A larger number goes before the last dot of the final
// name only: a dot in a folder counts for nothing, and a leading dot is treated as the extension.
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
  // The path and number are streamed so a failure names its row.
  for (const auto& r : rows) EXPECT_EQ(NumberedFileName(r.path, r.n), r.expected) << r.path << " " << r.n;
}

TEST(ReadWholeFile, ReadsEveryByte) {
  TempDir dir;
  std::string bytes("a\0b\r\n\xff", 6);
  bytes += std::string(200000, 'z');
  WriteFileBytes(dir.path() / "f.bin", bytes);
  // Starting from "old" shows that the result replaces what the string held instead of appending
  // to it.
  std::string got = "old";
  ASSERT_TRUE(host::ReadWholeFile((dir.path() / "f.bin").string(), got));
  EXPECT_EQ(got, bytes);

  // An empty file is still a success, and it clears the output.
  WriteFileBytes(dir.path() / "empty", "");
  ASSERT_TRUE(host::ReadWholeFile((dir.path() / "empty").string(), got));
  EXPECT_EQ(got, "");
}

// A key read from a file leaves none of its bytes in the reader's stack. The read runs on a thread
// whose stack this test maps and unmaps itself, so the stack is looked at only once that thread
// has ended; sizes of a short string, below, at and past one read's buffer.
TEST(ReadWholeFile, LeavesNoneOfTheBytesOnTheStack) {
  TempDir dir;
  for (size_t size : {size_t{12}, size_t{100}, size_t{65536}, size_t{200000}}) {
    SCOPED_TRACE(size);
    // Every byte value, its pieces found nowhere else (not in a path or a number).
    std::string key(size, '\0');
    // The formula spreads bytes so that a 32-byte run of the key is unlikely to appear by chance
    // anywhere on the stack.
    for (size_t i = 0; i < size; ++i) key[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    WriteFileBytes(dir.path() / "k.pfx", key);
    // The test maps the 1 MiB stack itself, so its memory stays readable after the thread is
    // joined. A stack allocated by pthread may be freed or reused at that point.
    constexpr size_t kStack = 1 << 20;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    struct Job {
      std::string path, key;
      bool read = false;
    } job{(dir.path() / "k.pfx").string(), key};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack, kStack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                    Job& job = *static_cast<Job*>(p);
                    std::string got;
                    // The comparison is made on the thread itself, and only the bool comes back to
                    // the test.
                    job.read = host::ReadWholeFile(job.path, got) && got == job.key;
                    return nullptr;
                  },
                  &job),
              0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(job.read);
    // A piece of the first read and of the last (of a short file, all but its first or last byte).
    const size_t piece = std::min<size_t>(size - 1, 32);
    const std::string pieces[] = {key.substr(0, piece), key.substr(size - piece)};
    // memmem searches the whole mapping, used and unused parts alike.
    for (const std::string& p : pieces) EXPECT_EQ(memmem(stack, kStack, p.data(), p.size()), nullptr);
    // The mapping is released only after the scan, once per size.
    munmap(stack, kStack);
  }
}

// A file that tells no size (the system's own files) grows the buffer as it is read: each block it
// leaves is wiped first, as is the buffer of a read in chunks.
TEST(ReadWholeFile, LeavesNoneOfTheBytesInFreedBlocks) {
  std::string maps;
  // The first read gives a line to use as the marker, and shows the file holds more than one
  // read's worth.
  ASSERT_TRUE(host::ReadWholeFile("/proc/self/maps", maps));
  ASSERT_GT(maps.size(), 4096u);  // more than one read
  const std::string firstLine = maps.substr(0, maps.find('\n'));
  bool read = false;
  // The count of freed blocks still holding the marker is expected to be 0, which means every
  // buffer the reader let go of while growing was wiped.
  const int grown = qvtest::FreedBlocksHolding(firstLine, [&] {
    std::string got;
    read = host::ReadWholeFile("/proc/self/maps", got);
    // The final buffer is zeroed by the caller, so only blocks freed inside the reader are
    // measured.
    std::fill(got.begin(), got.end(), '\0');
  });
  EXPECT_TRUE(read);
  EXPECT_EQ(grown, 0);

  TempDir dir;
  const std::string key = "a key read in chunks: 0123456789abcdef";
  WriteFileBytes(dir.path() / "k.bin", key);
  const std::string path = (dir.path() / "k.bin").string();
  size_t total = 0;
  // The first 20 bytes serve as the marker. The 4096-byte chunk exceeds the 38-byte file, so the
  // whole key passes through one buffer.
  const int chunks = qvtest::FreedBlocksHolding(key.substr(0, 20), [&] {
    read = host::ReadFileChunks(path, 4096, [&](std::string_view chunk) {
      total += chunk.size();
      return true;
    });
  });
  EXPECT_TRUE(read);
  EXPECT_EQ(total, key.size());
  EXPECT_EQ(chunks, 0);
}

TEST(ReadWholeFile, RefusesWhatIsNoFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  // A fifo with no writer is something a plain blocking open would wait on, so the test ending at
  // all is part of the check.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"missing", "folder", "fifo"}) {
    // After each failure the output is left untouched.
    std::string got = "kept";
    EXPECT_FALSE(host::ReadWholeFile((dir.path() / name).string(), got)) << name;
    EXPECT_EQ(got, "kept") << name;
  }
}

// The identity tells a content from any other: each way of putting other bytes at the same name
// shows, also with the same size and modification time.
TEST(FileIdentity, ChangesWithEveryNewContent) {
  TempDir dir;
  const fs::path file = dir.path() / "list";
  WriteFileBytes(file, "first content");
  // Each change puts this time back afterwards, so the modification time alone can never tell the
  // contents apart.
  const auto modified = fs::last_write_time(file);
  FileIdentity first, now;
  ASSERT_TRUE(host::GetFileIdentity(file.string(), first));
  // 13 is the length of "first content". Each replacement below is also 13 bytes.
  EXPECT_EQ(first.Size, 13u);
  ASSERT_TRUE(host::GetFileIdentity(file.string(), now));
  EXPECT_EQ(now, first);
  // The three changes are an overwrite in place, a rename of a new file over the name, and a
  // permission change.
  const std::function<void()> changes[] = {
      [&] { WriteFileBytes(file, "other content"); },
      [&] {
        WriteFileBytes(dir.path() / "new", "third content");
        fs::rename(dir.path() / "new", file);
      },
      [&] { fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write); },
  };
  FileIdentity before = first;
  for (const auto& change : changes) {
    // The pause lets the system's own times move on between changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    change();
    fs::last_write_time(file, modified);
    ASSERT_TRUE(host::GetFileIdentity(file.string(), now));
    EXPECT_EQ(now.Size, 13u);
    EXPECT_EQ(now.ModifiedNs, first.ModifiedNs);
    // Each identity is compared with the one just before it, so every change must show on its own.
    EXPECT_FALSE(now == before);
    before = now;
  }
  // Links are followed; what is no regular file has none.
  fs::create_symlink(file, dir.path() / "link");
  ASSERT_TRUE(host::GetFileIdentity((dir.path() / "link").string(), now));
  // The link gives its target's identity.
  EXPECT_EQ(now, before);
  fs::create_directory(dir.path() / "folder");
  EXPECT_FALSE(host::GetFileIdentity((dir.path() / "folder").string(), now));
  EXPECT_FALSE(host::GetFileIdentity((dir.path() / "missing").string(), now));
}

// A read with the identity of what it read: settled only once the file's last change lies a second
// back, so that no later change can share its time stamp.
TEST(ReadWholeFileWithIdentity, SaysWhenTheIdentityWillTellTheContent) {
  TempDir dir;
  const fs::path file = dir.path() / "list";
  const std::string bytes = std::string("a\0b", 3) + std::string(100000, 'z');
  WriteFileBytes(file, bytes);
  std::string got;
  FileIdentity identity, stat;
  bool settled = true;
  // Both outputs are preset to the opposite of what is expected, to show the call writes them.
  FileError error = FileError::ReadFailed;
  // UINT64_MAX places no limit on the size.
  ASSERT_TRUE(host::ReadWholeFileWithIdentity(file.string(), got, UINT64_MAX, identity, settled, &error));
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(error, FileError::None);
  ASSERT_TRUE(host::GetFileIdentity(file.string(), stat));
  EXPECT_EQ(identity, stat);
  // The file was written just now, within the current second, so the identity is not yet settled.
  EXPECT_FALSE(settled);
  // 1100 ms puts the last change more than a second back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(host::ReadWholeFileWithIdentity(file.string(), got, UINT64_MAX, identity, settled, &error));
  EXPECT_TRUE(settled);
  EXPECT_EQ(identity, stat);
  // Too large: nothing read, but the identity tells which file was.
  got = "kept";
  // The identity is cleared so the check below shows that even a refused read fills it in.
  identity = {};
  // A limit of 1000 is below the 100003-byte file.
  EXPECT_FALSE(host::ReadWholeFileWithIdentity(file.string(), got, 1000, identity, settled, &error));
  EXPECT_EQ(error, FileError::TooLarge);
  EXPECT_EQ(got, "kept");
  EXPECT_EQ(identity, stat);
  EXPECT_TRUE(settled);
  // Through a system path, and what cannot be read.
  qvtest::ScopedEnv env("QV_ROOT", dir.str());
  ASSERT_TRUE(ReadWholeFileWithIdentity("C:\\list", got, UINT64_MAX, identity, settled, &error));
  EXPECT_EQ(got, bytes);
  ASSERT_TRUE(GetFileIdentity("C:\\list", identity));
  EXPECT_EQ(identity, stat);
  EXPECT_FALSE(ReadWholeFileWithIdentity("C:\\missing", got, UINT64_MAX, identity, settled, &error));
  EXPECT_EQ(error, FileError::NotFound);
  // A missing file is reported as not settled.
  EXPECT_FALSE(settled);
  fs::create_directory(dir.path() / "folder");
  EXPECT_FALSE(ReadWholeFileWithIdentity("C:\\folder", got, UINT64_MAX, identity, settled, &error));
  EXPECT_EQ(error, FileError::NotAFile);
}

TEST(FileExists, OnlyRegularFiles) {
  TempDir dir;
  WriteFileBytes(dir.path() / "f", "x");
  fs::create_directory(dir.path() / "d");
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  EXPECT_TRUE(host::FileExists((dir.path() / "f").string()));
  // The link is followed to its regular target.
  EXPECT_TRUE(host::FileExists((dir.path() / "link").string()));
  EXPECT_FALSE(host::FileExists((dir.path() / "d").string()));
  EXPECT_FALSE(host::FileExists((dir.path() / "missing").string()));
}

TEST(FileModifiedMs, GivesTheLastWriteOfRegularFilesOnly) {
  TempDir dir;
  WriteFileBytes(dir.path() / "f", "x");
  fs::create_directory(dir.path() / "d");
  fs::create_symlink(dir.path() / "f", dir.path() / "link");
  // 2026-01-02 01:30:00.250 UTC.
  const auto written = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1767317400250)));
  fs::last_write_time(dir.path() / "f", written);
  int64_t ms = 0;
  ASSERT_TRUE(host::FileModifiedMs((dir.path() / "f").string(), ms));
  EXPECT_EQ(ms, 1767317400250);
  ms = 0;
  EXPECT_TRUE(host::FileModifiedMs((dir.path() / "link").string(), ms));
  EXPECT_EQ(ms, 1767317400250);
  // The value 7 shows that a failing call leaves the output alone.
  ms = 7;
  EXPECT_FALSE(host::FileModifiedMs((dir.path() / "d").string(), ms));
  EXPECT_FALSE(host::FileModifiedMs((dir.path() / "missing").string(), ms));
  EXPECT_EQ(ms, 7);
  qvtest::ScopedEnv env("QV_ROOT", dir.str());
  ms = 0;
  EXPECT_TRUE(FileModifiedMs("C:\\f", ms));
  EXPECT_EQ(ms, 1767317400250);
}

TEST(CreateExclusiveFile, TakesTheNextFreeName) {
  TempDir dir;
  // The umask would allow 0644, so getting 0600 shows the mode is set to owner-only on its own
  // terms.
  umask(022);
  const std::string base = (dir.path() / "File.tmp").string();
  int n = 0;
  FileHandle first = host::CreateExclusiveFile(base, &n);
  ASSERT_TRUE(first.IsOpen());
  // n is 1 when the base name itself was free.
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ModeOf(base), 0600u);
  EXPECT_TRUE(WriteAll(first, "secret"));

  // The base now exists, so the next call takes "(2)" and leaves the first file's content alone.
  FileHandle second = host::CreateExclusiveFile(base, &n);
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(fs::exists(dir.path() / "File (2).tmp"));
  EXPECT_EQ(ReadFileBytes(base), "secret");
}

TEST(CreateExclusiveFile, NeverOpensAPlantedLink) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  WriteFileBytes(victim, "precious");
  // Two names are taken by links, one to a real file and one dangling. Neither is opened, so the
  // file made is the third name.
  fs::create_symlink(victim, dir.path() / "File.tmp");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "File (2).tmp");
  int n = 0;
  FileHandle file = host::CreateExclusiveFile((dir.path() / "File.tmp").string(), &n);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(n, 3);
  EXPECT_TRUE(WriteAll(file, "mine"));
  file.Close();
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  // The dangling link's target was not created either.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "File (3).tmp"), "mine");
}

TEST(CreateExclusiveFile, FailsInAMissingFolder) {
  TempDir dir;
  EXPECT_FALSE(host::CreateExclusiveFile((dir.path() / "no" / "File.tmp").string()).IsOpen());
}

TEST(ReplaceFileContent, CreatesAndReplacesLeavingNoTemporaryFile) {
  TempDir dir;
  umask(022);
  const fs::path file = dir.path() / "a.txt";
  // The first call creates the file, since no file existed before it.
  EXPECT_EQ(host::ReplaceFileContent(file.string(), "first"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "first");
  // A new file gets 0666 minus the umask 022, which is 0644.
  EXPECT_EQ(ModeOf(file), 0644u);
  // Empty content is written as well and gives an empty file.
  EXPECT_EQ(host::ReplaceFileContent(file.string(), ""), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "");
  EXPECT_EQ(host::ReplaceFileContent(file.string(), "second"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "second");
  // The only name left in the folder is the file itself, with no temporary beside it.
  EXPECT_EQ(qvtest::NamesIn(dir.path()), std::set<std::string>{"a.txt"});
}

TEST(ReplaceFileContent, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const fs::path file = dir.path() / "key.bin";
  WriteFileBytes(file, "old");
  // The mode the file already had carries over to the replacement, whatever it is.
  chmod(file.c_str(), 0600);
  EXPECT_EQ(host::ReplaceFileContent(file.string(), "new"), WriteResult::Written);
  EXPECT_EQ(ModeOf(file), 0600u);
  chmod(file.c_str(), 0640);
  EXPECT_EQ(host::ReplaceFileContent(file.string(), "newer"), WriteResult::Written);
  EXPECT_EQ(ModeOf(file), 0640u);
}

// The file an owner-only write replaces may be anyone's who may write the folder: the new one is
// always ours. An ordinary file keeps the owner it had.
TEST(ReplaceFileContent, AnOwnerOnlyFileIsOursWhoeverMadeTheOldOne) {
  // chown to another account needs root.
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another account";
  TempDir dir;
  // OwnerOnly yields a file owned by the running account (0 here, as root) with mode 0600. Usual
  // keeps the planted owner and its 0666 mode.
  for (const auto& [access, owner, mode] : {std::tuple{FileAccess::OwnerOnly, 0u, 0600u},
                                            std::tuple{FileAccess::Usual, 65534u, 0666u}}) {
    const fs::path file = dir.path() / "planted";
    WriteFileBytes(file, "planted");
    // The planted file belongs to another account and can be written by anyone.
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    EXPECT_EQ(host::ReplaceFileContent(file.string(), "secret", access), WriteResult::Written);
    struct stat st {};
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, owner) << mode;
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(ReadFileBytes(file), "secret");
  }
}

TEST(ReplaceFileContent, ReplacesALinkWithoutWritingThroughIt) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  WriteFileBytes(victim, "precious");
  fs::create_symlink(victim, dir.path() / "out.txt");
  // The link is replaced by a regular file, and its target keeps its bytes.
  EXPECT_EQ(host::ReplaceFileContent((dir.path() / "out.txt").string(), "data"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out.txt"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "out.txt"), "data");
}

TEST(ReplaceFileContent, AFullDiskLeavesTheOldContent) {
  TempDir dir;
  const fs::path file = dir.path() / "state.xml";
  WriteFileBytes(file, "old content");
  // 100000 bytes against a limit of 4096 makes the write fail partway.
  const int code = InChildWithFileLimit(4096, [&] {
    return host::ReplaceFileContent(file.string(), std::string(100000, 'n')) == WriteResult::NotWritten ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(file), "old content");
  // Neither a temporary file nor a partial result is left behind.
  EXPECT_EQ(qvtest::NamesIn(dir.path()), std::set<std::string>{"state.xml"});
}

TEST(ReplaceFileContent, AFailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "taken");
  WriteFileBytes(dir.path() / "taken" / "inside", "x");
  // The target is a non-empty folder, so the final rename fails after the temporary file was
  // written.
  EXPECT_EQ(host::ReplaceFileContent((dir.path() / "taken").string(), "data"), WriteResult::NotWritten);
  EXPECT_EQ(qvtest::NamesIn(dir.path()), std::set<std::string>{"taken"});
  EXPECT_EQ(ReadFileBytes(dir.path() / "taken" / "inside"), "x");
}

TEST(ReplaceFileContent, AMissingFolderIsNotOpened) {
  TempDir dir;
  // A missing folder is reported as NotOpened, which is distinct from NotWritten.
  EXPECT_EQ(host::ReplaceFileContent((dir.path() / "no" / "a.txt").string(), "x"), WriteResult::NotOpened);
}

TEST(AppendFileContent, CreatesThenAppends) {
  TempDir dir;
  const fs::path file = dir.path() / "log.txt";
  EXPECT_EQ(host::AppendFileContent(file.string(), "one\r\n"), WriteResult::Written);
  EXPECT_EQ(host::AppendFileContent(file.string(), "two\r\n"), WriteResult::Written);
  // The second call appended to the file the first one created.
  EXPECT_EQ(ReadFileBytes(file), "one\r\ntwo\r\n");
  // A missing folder fails before anything is opened.
  EXPECT_EQ(host::AppendFileContent((dir.path() / "no" / "log.txt").string(), "x"), WriteResult::NotOpened);
}

// An owner-only log is made readable by us alone, and a file another account put at its name is
// never written: it would hand that account our lines.
TEST(AppendFileContent, AnOwnerOnlyFileIsNewAndOursAlone) {
  TempDir dir;
  umask(022);
  const fs::path file = dir.path() / "log.txt";
  EXPECT_EQ(host::AppendFileContent(file.string(), "one\r\n", FileAccess::OwnerOnly), WriteResult::Written);
  EXPECT_EQ(host::AppendFileContent(file.string(), "two\r\n", FileAccess::OwnerOnly), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(file), "one\r\ntwo\r\n");
  EXPECT_EQ(ModeOf(file), 0600u);
  // Planting a file of another account needs root, so the rest of the test stops here for other
  // users.
  if (geteuid() != 0) return;
  const fs::path planted = dir.path() / "planted.txt";
  WriteFileBytes(planted, "planted");
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
  // A file already at the name that is not ours is refused and left as it was.
  EXPECT_EQ(host::AppendFileContent(planted.string(), "ours", FileAccess::OwnerOnly), WriteResult::NotWritten);
  EXPECT_EQ(ReadFileBytes(planted), "planted");
}

TEST(AppendFileContent, AShortWriteIsAnError) {
  TempDir dir;
  const fs::path file = dir.path() / "log.txt";
  WriteFileBytes(file, "start");
  const int code = InChildWithFileLimit(4096, [&] {
    return host::AppendFileContent(file.string(), std::string(100000, 'n')) == WriteResult::NotWritten ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  // The part of the append written before the limit was taken back, leaving the old bytes alone.
  EXPECT_EQ(ReadFileBytes(file), "start");
}

// A text cut short by the disk is taken back whole, whatever its size: the file ends in a line of
// its own, and the next append after room was made starts right there.
struct TCutAppendRow {
  // The sizes run from 20 to 100 KiB, all past the 16 KiB limit the test sets, so each text is cut
  // at a different point.
  const char* name;
  size_t size;
};

const TCutAppendRow kCutAppends[] = {
    {"kib_20", 20 << 10}, {"kib_40", 40 << 10}, {"kib_70", 70 << 10}, {"kib_100", 100 << 10}};

class CutAppend : public testing::TestWithParam<TCutAppendRow> {};

TEST_P(CutAppend, TakesItsBytesBackAndTheNextAppendFollowsTheLastLine) {
  TempDir dir;
  const fs::path file = dir.path() / "log.txt";
  WriteFileBytes(file, "first\r\n");
  // size-2 fill bytes plus CR LF make exactly size bytes, ending in a line end.
  const std::string text = std::string(GetParam().size - 2, 'n') + "\r\n";
  const int code = qvtest::RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{16 << 10, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 100;
    // With "first\r\n" already in the file, the append hits the limit partway through the text.
    if (host::AppendFileContent(file.string(), text, FileAccess::OwnerOnly) != WriteResult::NotWritten) return 1;
    // The checks run inside the child, which has its own limit. Each failure gets a different exit
    // code.
    if (ReadFileBytes(file) != "first\r\n") return 2;
    rl.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 100;
    // The next append must follow "first\r\n" directly.
    return host::AppendFileContent(file.string(), "next\r\n", FileAccess::OwnerOnly) == WriteResult::Written ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFileBytes(file), "first\r\nnext\r\n");
}

// RowName names each instance after its row.
INSTANTIATE_TEST_SUITE_P(Rows, CutAppend, testing::ValuesIn(kCutAppends), qvtest::RowName{});

// Bytes that another writer appended after ours (one that ignores the lock) are never cut: taking
// ours back would take theirs too.
TEST(AppendFileContent, NeverCutsWhatAnotherWriterAppendedAfterIt) {
  TempDir dir;
  const fs::path file = dir.path() / "log.txt";
  WriteFileBytes(file, "first\r\n");
  // The other writer appends from the signal that the write past the limit raises: after our first
  // piece, before our write fails.
  static int other = -1;
  // With O_APPEND, the other writer's bytes always go to the current end of the file.
  other = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(other, 0);
  const int code = qvtest::RunInChild([&] {
    struct sigaction sa {};
    // The handler lifts the limit, writes its 8 bytes, then sets the limit back, so our own write
    // still fails afterwards.
    sa.sa_handler = [](int) {
      rlimit open{RLIM_INFINITY, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &open);
      // _exit can be called from a signal handler. Code 50 marks the other writer's failure.
      if (write(other, "theirs\r\n", 8) != 8) _exit(50);
      rlimit limited{16 << 10, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limited);
    };
    sigaction(SIGXFSZ, &sa, nullptr);
    rlimit rl{16 << 10, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 100;
    // 40 KiB passes the 16 KiB limit.
    return host::AppendFileContent(file.string(), std::string(40 << 10, 'n')) == WriteResult::NotWritten ? 0 : 1;
  });
  close(other);
  EXPECT_EQ(code, 0);
  const std::string content = ReadFileBytes(file);
  EXPECT_TRUE(content.starts_with("first\r\n")) << content.substr(0, 40);
  // The file still ends in the other writer's line, so the undo did not truncate past it.
  EXPECT_TRUE(content.ends_with("theirs\r\n")) << content.size();
}

TEST(AppendFileContent, NeverThroughALink) {
  TempDir dir;
  WriteFileBytes(dir.path() / "victim", "precious");
  fs::create_symlink(dir.path() / "victim", dir.path() / "log.txt");
  // A link at the name is refused outright, not followed.
  EXPECT_EQ(host::AppendFileContent((dir.path() / "log.txt").string(), "x"), WriteResult::NotOpened);
  EXPECT_EQ(ReadFileBytes(dir.path() / "victim"), "precious");
  // A dangling link would otherwise create its target.
  fs::create_symlink(dir.path() / "made", dir.path() / "dangling.txt");
  EXPECT_EQ(host::AppendFileContent((dir.path() / "dangling.txt").string(), "x"), WriteResult::NotOpened);
  EXPECT_FALSE(fs::exists(dir.path() / "made"));
}

// A log file holding "first ", whose lock another writer holds until Release.
struct TLockedLog {
  TempDir dir;
  // This initializer uses dir, so dir must stay declared before file.
  fs::path file = dir.path() / "log.txt";
  int held = -1;
  TLockedLog() {
    WriteFileBytes(file, "first ");
    // A read-only descriptor is enough to hold an exclusive flock.
    held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(held, 0);
    EXPECT_EQ(flock(held, LOCK_EX), 0);
  }
  // The destructor releases, so the lock is gone however the test ends.
  ~TLockedLog() { Release(); }
  void Release() {
    // Closing the only descriptor that holds the flock drops the lock.
    if (held >= 0) close(held);
    held = -1;
  }
};

TEST(AppendFileContent, WaitsForTheLockOfAnotherWriter) {
  TLockedLog log;
  std::thread writer([&] { EXPECT_EQ(host::AppendFileContent(log.file.string(), "second"), WriteResult::Written); });
  // The file is still unchanged after 300 ms, which shows the writer is waiting for the lock.
  SleepMs(300);
  EXPECT_EQ(ReadFileBytes(log.file), "first ");
  log.Release();
  writer.join();
  EXPECT_EQ(ReadFileBytes(log.file), "first second");
}

// Anyone who may open the file may take its lock: holding it must not stop the log for good.
TEST(AppendFileContent, ALockNeverReleasedDelaysTheAppendOnly) {
  TLockedLog log;
  // The lock is never released here, yet the append still finishes and succeeds, so the wait has a
  // limit.
  EXPECT_EQ(host::AppendFileContent(log.file.string(), "second"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(log.file), "first second");
}

TEST(WipeAndDeleteFile, OverwritesEveryByteBeforeDeleting) {
  TempDir dir;
  const fs::path file = dir.path() / "key.tmp";
  // 17 + 70000 bytes, more than one buffer of wiping.
  const std::string secret = "-----PRIVATE-----" + std::string(70000, 's');
  WriteFileBytes(file, secret);
  // A second name for the same data shows what the wipe left in it.
  fs::create_hard_link(file, dir.path() / "witness");
  std::string error;
  EXPECT_TRUE(host::WipeAndDeleteFile(file.string(), error)) << error;
  EXPECT_FALSE(fs::exists(file));
  // Every byte, across the original length, was overwritten with 'A'.
  EXPECT_EQ(ReadFileBytes(dir.path() / "witness"), std::string(secret.size(), 'A'));
}

TEST(WipeAndDeleteFile, DeletesAnEmptyFile) {
  TempDir dir;
  WriteFileBytes(dir.path() / "empty", "");
  std::string error;
  EXPECT_TRUE(host::WipeAndDeleteFile((dir.path() / "empty").string(), error)) << error;
  EXPECT_FALSE(fs::exists(dir.path() / "empty"));
}

TEST(WipeAndDeleteFile, RefusesMissingFilesAndLinks) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(host::WipeAndDeleteFile((dir.path() / "missing").string(), error));
  // The error message names the missing path.
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  WriteFileBytes(dir.path() / "victim", "precious");
  fs::create_symlink(dir.path() / "victim", dir.path() / "link");
  error.clear();
  EXPECT_FALSE(host::WipeAndDeleteFile((dir.path() / "link").string(), error));
  EXPECT_FALSE(error.empty());
  // The link is refused, and its target keeps its bytes.
  EXPECT_EQ(ReadFileBytes(dir.path() / "victim"), "precious");
}

TEST(DeleteFile, FilesOnly) {
  TempDir dir;
  WriteFileBytes(dir.path() / "f", "x");
  fs::create_directory(dir.path() / "d");
  EXPECT_TRUE(host::DeleteFile((dir.path() / "f").string()));
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  // Deleting a name that is already gone fails.
  EXPECT_FALSE(host::DeleteFile((dir.path() / "f").string()));
  // A folder is never removed, even an empty one.
  EXPECT_FALSE(host::DeleteFile((dir.path() / "d").string()));
  EXPECT_TRUE(fs::exists(dir.path() / "d"));
}

// The functions everyone else calls take the system's paths: the same files through drive C:, and a
// path that names nothing here fails as a missing file.
TEST(FilesOnSystemPaths, ReachTheFilesOfTheDrive) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  // The ".." cancels "a", which never exists, so the write lands at the root's f.txt.
  EXPECT_EQ(ReplaceFileContent("C:\\a\\..\\f.txt", "one"), WriteResult::Written);
  EXPECT_EQ(ReadFileBytes(root.path() / "f.txt"), "one");
  EXPECT_TRUE(FileExists("C:\\f.txt"));
  EXPECT_EQ(AppendFileContent("C:\\f.txt", "+two"), WriteResult::Written);
  std::string got;
  // The reason is preset to Stopped, so the None below shows the call wrote it.
  FileError why = FileError::Stopped;
  ASSERT_TRUE(ReadWholeFile("C:\\f.txt", got, UINT64_MAX, &why));
  EXPECT_EQ(got, "one+two");
  EXPECT_EQ(why, FileError::None);

  std::vector<std::string> chunks;
  EXPECT_TRUE(ReadFileChunks("C:\\f.txt", 3, [&](std::string_view c) {
    chunks.emplace_back(c);
    return true;
  }));
  // Seven bytes in chunks of 3 give two full chunks and a 1-byte tail.
  EXPECT_EQ(chunks, (std::vector<std::string>{"one", "+tw", "o"}));
  // A callback that returns false ends the read as a failure with Stopped as the reason.
  EXPECT_FALSE(ReadFileChunks("C:\\f.txt", 3, [](std::string_view) { return false; }, &why));
  EXPECT_EQ(why, FileError::Stopped);

  int n = 0;
  // f.txt exists, so the new file takes the second name.
  FileHandle temp = CreateExclusiveFile("C:\\f.txt", &n);
  EXPECT_TRUE(temp.IsOpen());
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(fs::exists(root.path() / "f (2).txt"));
  EXPECT_TRUE(DeleteFile("C:\\f (2).txt"));
  std::string error;
  // The system path works for the wipe as for every other call.
  EXPECT_TRUE(WipeAndDeleteFile("C:\\f.txt", error)) << error;
  EXPECT_FALSE(fs::exists(root.path() / "f.txt"));
}

TEST(FilesOnSystemPaths, SayWhyAReadFailed) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  WriteFileBytes(root.path() / "f.txt", "12345");
  struct Row {
    const char* path;
    uint64_t max;
    FileError why;
  } rows[] = {
      {"C:\\missing", UINT64_MAX, FileError::NotFound},
      {"\\\\server\\share\\f.txt", UINT64_MAX, FileError::NotFound},
      {"D:\\f.txt", UINT64_MAX, FileError::NotFound},
      {"C:\\", UINT64_MAX, FileError::NotAFile},
      {"C:\\f.txt", 4, FileError::TooLarge},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    std::string got = "kept";
    FileError why = FileError::None;
    EXPECT_FALSE(ReadWholeFile(r.path, got, r.max, &why));
    EXPECT_EQ(why, r.why);
    EXPECT_EQ(got, "kept");
  }
  EXPECT_FALSE(FileExists("\\\\server\\share\\f.txt"));
  EXPECT_FALSE(DeleteFile("\\\\server\\share\\f.txt"));
  EXPECT_EQ(ReplaceFileContent("\\\\server\\share\\f.txt", "x"), WriteResult::NotOpened);
  EXPECT_EQ(AppendFileContent("D:\\f.txt", "x"), WriteResult::NotOpened);
  // A "\\?\" path is refused too.
  EXPECT_FALSE(CreateExclusiveFile("\\\\?\\C:\\x").IsOpen());
  std::string error;
  EXPECT_FALSE(WipeAndDeleteFile("\\\\server\\share\\f.txt", error));
  // The message quotes the system path as it was given.
  EXPECT_NE(error.find("\\\\server\\share\\f.txt"), std::string::npos) << error;
}

TEST(FilesOnSystemPaths, SecretsAreTheOwnersOnly) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  WriteFileBytes(root.path() / "k.key", "old");
  // The old file is 0644. OwnerOnly narrows it to 0600 even though a usual replacement keeps the
  // old mode.
  ASSERT_EQ(chmod((root.path() / "k.key").c_str(), 0644), 0);
  EXPECT_EQ(ReplaceFileContent("C:\\k.key", "secret", FileAccess::OwnerOnly), WriteResult::Written);
  EXPECT_EQ(ModeOf(root.path() / "k.key"), 0600u);
  EXPECT_EQ(ReadFileBytes(root.path() / "k.key"), "secret");
  // A new owner-only file starts at 0600.
  EXPECT_EQ(ReplaceFileContent("C:\\new.key", "s", FileAccess::OwnerOnly), WriteResult::Written);
  EXPECT_EQ(ModeOf(root.path() / "new.key"), 0600u);
}

// A new file made for writing: nothing already at the name is ever opened, and an owner-only one
// is ours alone from its first moment.
TEST(FilesOnSystemPaths, ANewFileIsNeverOneSomeonePrepared) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  umask(022);
  FileHandle usual = CreateNewFile("C:\\usual.txt");
  ASSERT_TRUE(usual.IsOpen());
  // A usual new file follows the umask: 0666 minus 022.
  EXPECT_EQ(ModeOf(root.path() / "usual.txt"), 0644u);
  FileHandle secret = CreateNewFile("C:\\secret.bin", FileAccess::OwnerOnly);
  ASSERT_TRUE(secret.IsOpen());
  // WriteSyncClose writes the content, syncs it and closes the handle.
  EXPECT_TRUE(WriteSyncClose(secret, "sealed"));
  EXPECT_EQ(ModeOf(root.path() / "secret.bin"), 0600u);
  EXPECT_EQ(ReadFileBytes(root.path() / "secret.bin"), "sealed");

  const fs::path victim = root.path() / "victim";
  WriteFileBytes(victim, "precious");
  fs::create_symlink(victim, root.path() / "link");
  fs::create_symlink(root.path() / "nowhere", root.path() / "dangling");
  // An existing file, a link, a dangling link and the drive root are all names already taken.
  for (const char* taken : {"C:\\secret.bin", "C:\\link", "C:\\dangling", "C:\\"})
    EXPECT_FALSE(CreateNewFile(taken, FileAccess::OwnerOnly).IsOpen()) << taken;
  EXPECT_EQ(ReadFileBytes(root.path() / "secret.bin"), "sealed");
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  // Following the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(root.path() / "nowhere"));
}

TEST(FilesOnSystemPaths, FolderAccess) {
  TempDir root;
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  WriteFileBytes(root.path() / "f.txt", "x");
  fs::create_directory(root.path() / "locked");
  // The flag asks for write access as well, as the 0500 folder below shows.
  EXPECT_EQ(CheckFolderAccess("C:\\", true), FolderAccess::Granted);
  EXPECT_EQ(CheckFolderAccess("C:\\none\\", false), FolderAccess::Missing);
  // A file at the path is Denied, not Missing.
  EXPECT_EQ(CheckFolderAccess("C:\\f.txt", false), FolderAccess::Denied);
  EXPECT_EQ(CheckFolderAccess("\\\\server\\share\\", false), FolderAccess::Denied);
  // Root ignores permission bits, so the locked folder is tried only as another user.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((root.path() / "locked").c_str(), 0500), 0);
    EXPECT_EQ(CheckFolderAccess("C:\\locked", false), FolderAccess::Granted);
    EXPECT_EQ(CheckFolderAccess("C:\\locked", true), FolderAccess::Denied);
    // The 0700 mode is restored so the temporary folder can be removed.
    chmod((root.path() / "locked").c_str(), 0700);
  }
}
