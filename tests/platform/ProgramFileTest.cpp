/*
 * These tests cover ProgramFile, a handle that opens a program once and then serves both for
 * reading its bytes and for starting it. The first tests check that Open resolves links to the
 * file itself and refuses anything that is not a regular file. They also check that StillNames
 * notices when the path is replaced, appended to or relinked, and that StartProcess runs the
 * opened file rather than whatever the path names later. A table of folder and file modes and
 * owners then checks which step of the path Open refuses, and the exact text of the error. Every
 * path is passed through FromHostPath before it reaches the API.
 */
#include "platform/PlatformProgramFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "tests/programs/ArgsEchoRecord.h"
#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qvtest::ScopedEnv;
using qvtest::TempDir;

namespace {

void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Expected paths go through the same conversion as the ones handed to Open, so both sides of each
// comparison use one form.
std::string WinPath(const fs::path& p) { return FromHostPath(p.string()); }

// Each piece may be at most chunk bytes, and the callback returns true to keep reading. With chunk
// 2 and the five bytes "bytes", at least three pieces must arrive.
std::string ReadAll(const ProgramFile& file, size_t chunk) {
  std::string all;
  EXPECT_TRUE(file.ReadChunks(chunk, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), chunk);
    all += piece;
    return true;
  }));
  return all;
}

}  // namespace

TEST(ProgramFile, ResolvesLinksOnceAndNamesTheFileItself) {
  TempDir dir;
  WriteText(dir.path() / "real", "bytes");
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  const ProgramFile file = ProgramFile::Open(WinPath(dir.path() / "link"));
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  // Path names the resolved target, not the link. fs::canonical also resolves any link inside the
  // temporary folder itself.
  EXPECT_EQ(file.Path(), WinPath(fs::canonical(dir.path() / "real")));
  EXPECT_EQ(ReadAll(file, 2), "bytes");
}

TEST(ProgramFile, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  // /dev/null exists but is a device, so a present non-regular file is tested alongside a folder
  // and an absent path.
  for (const fs::path& p : {dir.path() / "folder", dir.path() / "missing", fs::path("/dev/null")}) {
    const ProgramFile file = ProgramFile::Open(WinPath(p));
    EXPECT_FALSE(file.IsOpen()) << p;
    EXPECT_FALSE(file.Error().empty()) << p;
    // A file that failed to open has no identity to compare against later.
    EXPECT_FALSE(file.Identity());
  }
  // A path to a server share is refused as well.
  EXPECT_FALSE(ProgramFile::Open("\\\\server\\share\\x").IsOpen());
}

TEST(ProgramFile, NoticesASwapAndAChangeBehindItsPath) {
  TempDir dir;
  const fs::path path = dir.path() / "prog";
  WriteText(path, "first");
  {
    const ProgramFile file = ProgramFile::Open(WinPath(path));
    const auto before = file.Identity();
    ASSERT_TRUE(before);
    // Right after opening, the identity still matches what the path names.
    EXPECT_TRUE(file.StillNames(*before));
    // Another file renamed over the path: the open file is still the first one.
    WriteText(dir.path() / "other", "other");
    fs::rename(dir.path() / "other", path);
    // The rename replaces only the folder entry, so the handle still reads the first file's bytes
    // below.
    EXPECT_FALSE(file.StillNames(*before));
    EXPECT_EQ(ReadAll(file, 64), "first");
  }
  {
    const ProgramFile file = ProgramFile::Open(WinPath(path));
    const auto before = file.Identity();
    ASSERT_TRUE(before);
    // Appending changes the same file in place, yet StillNames fails, so the identity covers more
    // than which file the path names.
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_FALSE(file.StillNames(*before));
  }
  {
    const ProgramFile file = ProgramFile::Open(WinPath(path));
    const auto before = file.Identity();
    ASSERT_TRUE(before);
    fs::remove(path);
    // The path becomes a dangling link to "elsewhere", which is never created.
    fs::create_symlink(dir.path() / "elsewhere", path);
    EXPECT_FALSE(file.StillNames(*before));
  }
}

TEST(ProgramFile, TheOpenFileIsWhatStartsEvenAfterTheSwap) {
  TempDir dir;
  const fs::path prog = dir.path() / "prog";
  // The copy is the echo helper, which records its arguments and open descriptors.
  fs::copy_file(qvtest::kArgsEcho, prog);
  const ProgramFile file = ProgramFile::Open(WinPath(prog));
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  // The path now names a script that would leave a mark of its own.
  fs::remove(prog);
  WriteText(prog, "#!/bin/sh\necho swapped > \"" + (dir.path() / "mark").string() + "\"\n");
  fs::permissions(prog, fs::perms::owner_all);

  // The echo helper writes its record to this file, and the record is read back below.
  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  ProcessStart start;
  start.File = WinPath(prog);
  // The command line's first word "x" does not become argv[0]: the record expects the program's
  // path there. The quoted "two words" arrives as one argument.
  start.CommandLine = "x /SERVICE \"two words\"";
  start.Program = &file;
  const ProcessHandle h = StartProcess(start);
  ASSERT_NE(h, 0) << LastProcessError();
  EXPECT_EQ(WaitForProcess(h, 20000), WaitResult::Ended);
  CloseProcess(h);
  const qvtest::EchoRecord e = qvtest::ReadEcho(dir.path() / "echo");
  EXPECT_EQ(e.Argv0, prog.string());
  EXPECT_EQ(e.Args, (std::vector<std::string>{"/SERVICE", "two words"}));
  // The child sees only descriptors 0, 1 and 2.
  EXPECT_EQ(e.Descriptors, "0 1 2");
  // No mark means the swapped-in script never ran.
  EXPECT_FALSE(fs::exists(dir.path() / "mark"));
}

TEST(ProgramFile, AScriptOrAnUnopenedFileDoesNotStart) {
  TempDir dir;
  const fs::path script = dir.path() / "script";
  WriteText(script, "#!/bin/sh\necho ran > \"" + (dir.path() / "mark").string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const ProgramFile file = ProgramFile::Open(WinPath(script));
  ASSERT_TRUE(file.IsOpen());
  ProcessStart start;
  start.File = WinPath(script);
  start.Program = &file;
  // The script is refused even though it opened, so StartProcess returns the zero handle and
  // records an error.
  EXPECT_EQ(StartProcess(start), 0);
  EXPECT_FALSE(LastProcessError().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "mark"));

  const ProgramFile none = ProgramFile::Open(WinPath(dir.path() / "missing"));
  start.Program = &none;
  EXPECT_EQ(StartProcess(start), 0);
  // An unopened ProgramFile is refused with an error that mentions "not open".
  EXPECT_NE(LastProcessError().find("not open"), std::string::npos) << LastProcessError();
}

// ---- files another account could change ----

namespace program_file_test {

// A program at <dir>/outer/inner/prog; each row sets the modes (and, as root, the owners) of the
// two folders and the file, and says which step, if any, refuses it.
struct TGuardRow {
  const char* name;
  mode_t outer, inner, file;
  uid_t innerOwner = 0, fileOwner = 0;  // 0: ours
  const char* refusedAt = "";           // "", "outer", "inner" or "prog"
  const char* why = "";
};

// A folder writable by everyone passes when it is sticky, but stickiness does not excuse another
// account owning the folder or the file.
const TGuardRow kGuardRows[] = {
    {"ours_alone", 0755, 0755, 0755},
    {"read_only_everywhere", 0555, 0555, 0555},
    {"file_written_by_its_group", 0755, 0755, 0775, 0, 0, "prog", "may be written by its group"},
    {"file_written_by_everyone", 0755, 0755, 0757, 0, 0, "prog", "may be written by every user"},
    {"folder_written_by_everyone", 0755, 0777, 0755, 0, 0, "inner", "may be written by every user"},
    {"folder_written_by_its_group", 0755, 0775, 0755, 0, 0, "inner", "may be written by its group"},
    {"folder_above_written_by_everyone", 0777, 0755, 0755, 0, 0, "outer", "may be written by every user"},
    {"sticky_folder_written_by_everyone", 0755, 01777, 0755},
    {"file_of_another_account", 0755, 0755, 0755, 0, 65534, "prog", "belongs to user 65534"},
    {"folder_of_another_account", 0755, 0755, 0755, 65534, 0, "inner", "belongs to user 65534"},
    {"sticky_folder_of_another_account", 0755, 01777, 0755, 65534, 0, "inner", "belongs to user 65534"},
    {"another_accounts_file_in_a_sticky_folder", 0755, 01777, 0755, 0, 65534, "prog", "belongs to user 65534"},
};

class ProgramFileGuard : public testing::TestWithParam<TGuardRow> {};

TEST_P(ProgramFileGuard, OpensOnlyWhatNoOtherAccountCanChange) {
  const TGuardRow& row = GetParam();
  // Rows that change owners need root, so they are skipped for any other user.
  if ((row.innerOwner || row.fileOwner) && geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  TempDir dir;
  const fs::path outer = dir.path() / "outer", inner = outer / "inner", prog = inner / "prog";
  fs::create_directories(inner);
  fs::copy_file(qvtest::kArgsEcho, prog);
  const uid_t us = geteuid();
  // Passing -1 as the group leaves the group unchanged, and the outer folder always stays ours.
  ASSERT_EQ(chown(inner.c_str(), row.innerOwner ? row.innerOwner : us, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(prog.c_str(), row.fileOwner ? row.fileOwner : us, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod(prog.c_str(), row.file), 0);
  ASSERT_EQ(chmod(inner.c_str(), row.inner), 0);
  ASSERT_EQ(chmod(outer.c_str(), row.outer), 0);
  const ProgramFile file = ProgramFile::Open(WinPath(prog));
  // Folder modes are restored after Open so that TempDir can remove the entries of folders left at
  // 0555.
  chmod(outer.c_str(), 0755);
  chmod(inner.c_str(), 0755);
  // An empty refusedAt means the row expects Open to succeed.
  if (*row.refusedAt == '\0') {
    EXPECT_TRUE(file.IsOpen()) << file.Error();
    EXPECT_FALSE(file.ChangeableByOthers());
    EXPECT_EQ(file.Path(), WinPath(prog));
    return;
  }
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.ChangeableByOthers());
  const std::string at = row.refusedAt;
  // Maps refusedAt to the folder or file the error must name.
  const fs::path step = at == "outer" ? outer : at == "inner" ? inner : prog;
  // The error must quote the converted path of that step, followed by the reason, as in "<inner>"
  // may be written by every user.
  EXPECT_NE(file.Error().find("\"" + WinPath(step) + "\" " + row.why), std::string::npos) << file.Error();
}

INSTANTIATE_TEST_SUITE_P(Rows, ProgramFileGuard, testing::ValuesIn(kGuardRows), qvtest::RowName{});

// A link may lead there from anywhere: what counts is the folders of the file it resolves to.
TEST(ProgramFile, ALinkInAFolderOfEveryoneToAGuardedFileOpens) {
  TempDir dir;
  fs::create_directories(dir.path() / "open");
  // 01777 makes the link's folder writable by everyone and sticky, but only the target's folders
  // are checked.
  chmod((dir.path() / "open").c_str(), 01777);
  fs::copy_file(qvtest::kArgsEcho, dir.path() / "prog");
  fs::create_symlink(dir.path() / "prog", dir.path() / "open" / "link");
  const ProgramFile file = ProgramFile::Open(WinPath(dir.path() / "open" / "link"));
  EXPECT_TRUE(file.IsOpen()) << file.Error();
  EXPECT_EQ(file.Path(), WinPath(fs::canonical(dir.path() / "prog")));
}

// The running image reads as the test program's own bytes and is named as the kernel names it.
TEST(ProgramFile, OpensTheRunningImage) {
  const ProgramFile image = ProgramFile::OpenRunningImage();
  ASSERT_TRUE(image.IsOpen()) << image.Error();
  // The expected name is the target of /proc/self/exe, converted like every other path.
  EXPECT_EQ(image.Path(), FromHostPath(fs::read_symlink("/proc/self/exe").string()));
  std::string bytes;
  // The image is read in chunks of 65536 bytes and compared byte for byte with /proc/self/exe.
  ASSERT_TRUE(image.ReadChunks(1 << 16, [&](std::string_view piece) {
    bytes += piece;
    return true;
  }));
  EXPECT_EQ(bytes, qvtest::ReadFileBytes("/proc/self/exe"));
}

}  // namespace program_file_test
