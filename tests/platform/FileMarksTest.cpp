#include "platform/PlatformFileMarks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/PlatformFileSwap.h"
#include "tests/support/QvTest.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::platform;

// Drive C: on a fresh folder, for the Windows paths of the marks.
struct TMarkDrive {
  qvtest::TempDir dir;
  qvtest::ScopedEnv root{"QV_ROOT", dir.str()};
};

TEST(FileMarks, LastAsLongAsTheHandleAndShowInOtherProcesses) {
  TMarkDrive drive;
  FileHandle file = CreateNewFile("C:\\run.dat", FileAccess::OwnerOnly);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_FALSE(MarkedInUse("C:\\run.dat"));
  ASSERT_TRUE(MarkInUse(file));
  EXPECT_TRUE(MarkedInUse("C:\\run.dat"));
  EXPECT_EQ(qvtest::RunInChild([] { return MarkedInUse("C:\\run.dat") ? 0 : 1; }), 0);
  // A second mark beside the first is no conflict.
  FileHandle again(dup(file.Descriptor()));
  EXPECT_TRUE(MarkInUse(again));
  file.Close();
  again.Close();
  EXPECT_FALSE(MarkedInUse("C:\\run.dat"));
  EXPECT_EQ(qvtest::RunInChild([] { return MarkedInUse("C:\\run.dat") ? 0 : 1; }), 1);
}

TEST(FileMarks, WhatIsNoRegularFileIsNeverMarked) {
  TMarkDrive drive;
  EXPECT_FALSE(MarkedInUse("C:\\missing.dat"));
  EXPECT_FALSE(MarkedInUse("D:\\nowhere.dat"));
  EXPECT_FALSE(MarkInUse(FileHandle()));
  // A FIFO in a file's place neither blocks nor counts.
  ASSERT_EQ(mkfifo((drive.dir.path() / "fifo.dat").c_str(), 0600), 0);
  EXPECT_FALSE(MarkedInUse("C:\\fifo.dat"));
  // A link is not followed to the file it names.
  FileHandle target = CreateNewFile("C:\\target.dat", FileAccess::OwnerOnly);
  ASSERT_TRUE(MarkInUse(target));
  fs::create_symlink(drive.dir.path() / "target.dat", drive.dir.path() / "link.dat");
  EXPECT_FALSE(MarkedInUse("C:\\link.dat"));
  EXPECT_TRUE(MarkedInUse("C:\\target.dat"));
}

}  // namespace
