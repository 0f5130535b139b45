#include "platform/PlatformProgramFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

std::string WinPath(const fs::path& p) { return FromHostPath(p.string()); }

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
  EXPECT_EQ(file.Path(), WinPath(fs::canonical(dir.path() / "real")));
  EXPECT_EQ(ReadAll(file, 2), "bytes");
}

TEST(ProgramFile, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  for (const fs::path& p : {dir.path() / "folder", dir.path() / "missing", fs::path("/dev/null")}) {
    const ProgramFile file = ProgramFile::Open(WinPath(p));
    EXPECT_FALSE(file.IsOpen()) << p;
    EXPECT_FALSE(file.Error().empty()) << p;
    EXPECT_FALSE(file.Identity());
  }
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
    EXPECT_TRUE(file.StillNames(*before));
    // Another file renamed over the path: the open file is still the first one.
    WriteText(dir.path() / "other", "other");
    fs::rename(dir.path() / "other", path);
    EXPECT_FALSE(file.StillNames(*before));
    EXPECT_EQ(ReadAll(file, 64), "first");
  }
  {
    const ProgramFile file = ProgramFile::Open(WinPath(path));
    const auto before = file.Identity();
    ASSERT_TRUE(before);
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_FALSE(file.StillNames(*before));
  }
  {
    const ProgramFile file = ProgramFile::Open(WinPath(path));
    const auto before = file.Identity();
    ASSERT_TRUE(before);
    fs::remove(path);
    fs::create_symlink(dir.path() / "elsewhere", path);
    EXPECT_FALSE(file.StillNames(*before));
  }
}

TEST(ProgramFile, TheOpenFileIsWhatStartsEvenAfterTheSwap) {
  TempDir dir;
  const fs::path prog = dir.path() / "prog";
  fs::copy_file(qvtest::kArgsEcho, prog);
  const ProgramFile file = ProgramFile::Open(WinPath(prog));
  ASSERT_TRUE(file.IsOpen()) << file.Error();
  // The path now names a script that would leave a mark of its own.
  fs::remove(prog);
  WriteText(prog, "#!/bin/sh\necho swapped > \"" + (dir.path() / "mark").string() + "\"\n");
  fs::permissions(prog, fs::perms::owner_all);

  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  ProcessStart start;
  start.File = WinPath(prog);
  start.CommandLine = "x /SERVICE \"two words\"";
  start.Program = &file;
  const ProcessHandle h = StartProcess(start);
  ASSERT_NE(h, 0) << LastProcessError();
  EXPECT_EQ(WaitForProcess(h, 20000), WaitResult::Ended);
  CloseProcess(h);
  const qvtest::EchoRecord e = qvtest::ReadEcho(dir.path() / "echo");
  EXPECT_EQ(e.Argv0, prog.string());
  EXPECT_EQ(e.Args, (std::vector<std::string>{"/SERVICE", "two words"}));
  EXPECT_EQ(e.Descriptors, "0 1 2");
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
  EXPECT_EQ(StartProcess(start), 0);
  EXPECT_FALSE(LastProcessError().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "mark"));

  const ProgramFile none = ProgramFile::Open(WinPath(dir.path() / "missing"));
  start.Program = &none;
  EXPECT_EQ(StartProcess(start), 0);
  EXPECT_NE(LastProcessError().find("not open"), std::string::npos) << LastProcessError();
}
