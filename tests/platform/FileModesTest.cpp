// What the platform makes has the permissions it sets, whatever the file-creation mask; a folder or
// file that another account could change is tightened when it is ours on drive C:, else refused and
// reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatformDirectory.h"
#include "platform/PlatformEventLog.h"
#include "platform/PlatformFileSwap.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"
#include "tests/support/QvTest.h"

namespace file_modes_test {
namespace {

namespace fs = std::filesystem;
using namespace qv::platform;
using qvtest::ModeOf;
using qvtest::ReadFileBytes;
using qvtest::WriteFileBytes;

// 0277 takes even the owner's write access away.
constexpr unsigned kMasks[] = {0, 022, 077, 0277};

// Drive C: on a folder that does not exist yet, inside a fresh temporary folder; the event log goes
// to a file there.
class ModesDrive : public ::testing::Test {
protected:
  // root_ points at "c" inside the base folder, which does not exist yet. The first
  // CreateFolderTree of a test makes it, so its mode comes from the platform.
  void SetUp() override {
    base_ = std::make_unique<qvtest::TempDir>();
    root_ = base_->path() / "c";
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root_.string());
    events_ = base_->path() / "events.log";
    SetEventLogFile(events_.string());
    SetRefusalReporter(nullptr);  // forgets what earlier tests reported of their own drives
  }
  // The reporter and the event log file are reset before base_ and its events.log are deleted.
  void TearDown() override {
    SetRefusalReporter(nullptr);
    SetEventLogFile("");
  }
  // value() throws for a path the drive cannot translate, which fails the test.
  fs::path Host(const std::string& windows) const { return ToHostPath(windows).value(); }
  const fs::path& Base() const { return base_->path(); }
  const fs::path& Root() const { return root_; }
  // This returns an empty string when nothing was logged. Times are stripped so that whole lines
  // can be compared exactly.
  std::string Events() const { return fs::exists(events_) ? qvtest::EventLinesWithoutTimes(ReadFileBytes(events_)) : std::string(); }
  // The old setting goes first, so that its restoring does not undo the new one.
  void UseRootAt(const fs::path& root) {
    env_.reset();
    env_ = std::make_unique<qvtest::ScopedEnv>("QV_ROOT", root.string());
  }

private:
  // Members are destroyed in reverse order: env_ restores QV_ROOT before base_ removes the folder.
  std::unique_ptr<qvtest::TempDir> base_;
  fs::path root_, events_;
  std::unique_ptr<qvtest::ScopedEnv> env_;
};

// Tests that hand files to another account or run as nobody skip when this is false.
bool RunningAsRoot() { return geteuid() == 0; }

constexpr const char* kLogs = "C:\\ProgramData\\Quorvane\\Logs\\";
constexpr const char* kTemp = "C:\\ProgramData\\Quorvane\\Temp\\";

// ---- what is made ----

using TMade = std::vector<std::pair<std::string, unsigned>>;

// make performs the calls and returns each Windows path with the mode it must end up with.
struct TMakeRow {
  const char* name;
  TMade (*make)();
};

// Any other WriteResult counts as a failure.
bool WrittenWhole(WriteResult result) { return result == WriteResult::Written; }

// A file made by the test itself, readable and writable by everyone.
void LooseFile(const std::string& windows, const std::string& bytes) {
  const fs::path file = ToHostPath(windows).value();
  WriteFileBytes(file, bytes);
  // This gives mode 0666, loose on purpose, so the rows can show that the platform tightens it.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
}

const TMakeRow kMakeRows[] = {
    {"folder_with_its_missing_parents_and_drive_root",
     [] {
       // Every missing parent, including the drive root itself, is made 0755 whatever the mask.
       EXPECT_TRUE(CreateFolderTree(kLogs));
       return TMade{{"C:\\", 0755}, {"C:\\ProgramData\\", 0755}, {"C:\\ProgramData\\Quorvane\\", 0755}, {kLogs, 0755}};
     }},
    {"owner_only_folder_with_shared_parents",
     [] {
       // Only the asked folder is 0700. Its parents stay shared at 0755.
       EXPECT_TRUE(CreateFolderTree(kTemp, FolderMode::OwnerOnly));
       return TMade{{"C:\\", 0755}, {"C:\\ProgramData\\Quorvane\\", 0755}, {kTemp, 0700}};
     }},
    {"replaced_file",
     [] {
       EXPECT_TRUE(CreateFolderTree("C:\\"));
       EXPECT_TRUE(WrittenWhole(ReplaceFileContent("C:\\usual.txt", "u")));
       // Public gives the same 0644 as the default.
       EXPECT_TRUE(WrittenWhole(ReplaceFileContent("C:\\public.o", "p", FileAccess::Public)));
       EXPECT_TRUE(WrittenWhole(ReplaceFileContent("C:\\secret.key", "s", FileAccess::OwnerOnly)));
       return TMade{{"C:\\usual.txt", 0644}, {"C:\\public.o", 0644}, {"C:\\secret.key", 0600}};
     }},
    {"public_and_owner_only_files_replace_looser_ones",
     [] {
       EXPECT_TRUE(CreateFolderTree("C:\\"));
       LooseFile("C:\\public.o", "old");
       LooseFile("C:\\secret.key", "old");
       // Replacing resets the mode: the 0666 files become 0644 and 0600.
       EXPECT_TRUE(WrittenWhole(ReplaceFileContent("C:\\public.o", "p", FileAccess::Public)));
       EXPECT_TRUE(WrittenWhole(ReplaceFileContent("C:\\secret.key", "s", FileAccess::OwnerOnly)));
       return TMade{{"C:\\public.o", 0644}, {"C:\\secret.key", 0600}};
     }},
    {"appended_file",
     [] {
       EXPECT_TRUE(CreateFolderTree("C:\\"));
       EXPECT_TRUE(WrittenWhole(AppendFileContent("C:\\usual.log", "u")));
       EXPECT_TRUE(WrittenWhole(AppendFileContent("C:\\own.log", "o", FileAccess::OwnerOnly)));
       // A second owner-only append to an existing file keeps 0600.
       EXPECT_TRUE(WrittenWhole(AppendFileContent("C:\\own.log", "o", FileAccess::OwnerOnly)));
       return TMade{{"C:\\usual.log", 0644}, {"C:\\own.log", 0600}};
     }},
    {"owner_only_append_takes_a_loose_file_of_ours_back",
     [] {
       EXPECT_TRUE(CreateFolderTree("C:\\"));
       LooseFile("C:\\own.log", "old\r\n");
       // The file keeps its old bytes and gains the new ones, while going from 0666 to 0600.
       EXPECT_TRUE(WrittenWhole(AppendFileContent("C:\\own.log", "new\r\n", FileAccess::OwnerOnly)));
       EXPECT_EQ(ReadFileBytes(ToHostPath("C:\\own.log").value()), "old\r\nnew\r\n");
       return TMade{{"C:\\own.log", 0600}};
     }},
    {"exclusive_file",
     [] {
       EXPECT_TRUE(CreateFolderTree("C:\\"));
       // With no access argument, the exclusive file is still 0600.
       EXPECT_TRUE(CreateExclusiveFile("C:\\File.tmp").IsOpen());
       return TMade{{"C:\\File.tmp", 0600}};
     }},
    {"new_file",
     [] {
       EXPECT_TRUE(CreateFolderTree("C:\\"));
       EXPECT_TRUE(CreateNewFile("C:\\usual.~tmp").IsOpen());
       EXPECT_TRUE(CreateNewFile("C:\\own.~tmp", FileAccess::OwnerOnly).IsOpen());
       return TMade{{"C:\\usual.~tmp", 0644}, {"C:\\own.~tmp", 0600}};
     }},
    {"new_file_of_a_held_folder",
     [] {
       EXPECT_TRUE(CreateFolderTree(kLogs));
       const FolderHandle folder = FolderHandle::Open(kLogs);
       // A held folder creates files by bare name, and each gets the mode its FileAccess asks for.
       EXPECT_TRUE(folder.CreateNewFile("part.~kesttmp", FileAccess::OwnerOnly).IsOpen());
       EXPECT_TRUE(folder.CreateNewFile("usual.~kesttmp").IsOpen());
       return TMade{{std::string(kLogs) + "part.~kesttmp", 0600}, {std::string(kLogs) + "usual.~kesttmp", 0644}};
     }},
};

class MadeUnderEveryMask : public ModesDrive, public testing::WithParamInterface<TMakeRow> {};

TEST_P(MadeUnderEveryMask, HasThePermissionsSet) {
  // Mask 0277 even removes the owner's write bit. Every mode still matches, so the platform sets
  // modes explicitly rather than relying on the mask.
  for (const unsigned mask : kMasks) {
    SCOPED_TRACE(testing::Message() << "mask 0" << std::oct << mask);
    // The tree is removed for each mask so that every path is made anew.
    fs::remove_all(Root());
    TMade made;
    {
      // The mask applies only while make runs. The checks below run under the previous mask.
      const qvtest::ScopedUmask umask(mask);
      made = GetParam().make();
    }
    for (const auto& [windows, mode] : made) {
      EXPECT_EQ(ModeOf(Host(windows)), mode) << windows;
      EXPECT_EQ(qvtest::OwnerOf(Host(windows)), geteuid()) << windows;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, MadeUnderEveryMask, testing::ValuesIn(kMakeRows), qvtest::RowName{});

// ---- folders that others may write ----

struct TLooseRow {
  const char* name;
  const char* folder;   // loosened after the tree is made
  unsigned loosened;
  unsigned tightened;   // what the folder is after it was used
  // Whether an event line names the folder and says it has been tightened.
  bool reported;
};

// Only write bits for group and others are removed: 0777 becomes 0755, 0770 becomes 0750, and
// 02777 becomes 02755. A sticky shared folder is left as it is, but sticky is not enough for an
// owner-only folder: 01777 becomes 01755.
const TLooseRow kLooseRows[] = {
    {"drive_root_everyone_may_write", "C:\\", 0777, 0755, true},
    {"program_data_group_may_write", "C:\\ProgramData\\", 0775, 0755, true},
    {"logs_others_may_write", kLogs, 0757, 0755, true},
    {"group_read_stays", kLogs, 0770, 0750, true},
    {"set_group_id_stays", kLogs, 02777, 02755, true},
    {"sticky_folder_stays", kLogs, 01777, 01777, false},
    {"owner_only_folder_sticky_is_not_enough", kTemp, 01777, 01755, true},
    {"owner_only_folder_loses_write_only", kTemp, 0777, 0755, true},
};

class LooseFolderOfOurs : public ModesDrive, public testing::WithParamInterface<TLooseRow> {};

TEST_P(LooseFolderOfOurs, IsTightenedWhenUsed) {
  const TLooseRow& row = GetParam();
  // Rows for Temp ask for an owner-only kTemp. The others ask for kLogs, so the drive root and
  // ProgramData are checked on the way down.
  const FolderMode mode = std::string(row.folder) == kTemp ? FolderMode::OwnerOnly : FolderMode::Shared;
  const std::string asked = mode == FolderMode::OwnerOnly ? kTemp : kLogs;
  // Once when the folder is made again, once when it is only checked.
  for (const bool make : {true, false}) {
    SCOPED_TRACE(make ? "made" : "checked");
    fs::remove_all(Root());
    ASSERT_TRUE(CreateFolderTree(asked, mode));
    // The cast sets the whole mode, special bits included.
    fs::permissions(Host(row.folder), static_cast<fs::perms>(row.loosened));
    if (make) {
      // refused starts true to show that the call clears it.
      bool refused = true;
      EXPECT_TRUE(CreateFolderTree(asked, mode, &refused));
      EXPECT_FALSE(refused);
    } else {
      // The owner-only folder is checked with Strict, the shared ones with Shared.
      EXPECT_TRUE(TrustFolder(asked, mode == FolderMode::OwnerOnly ? TrustRule::Strict : TrustRule::Shared));
    }
    EXPECT_EQ(ModeOf(Host(row.folder)), row.tightened);
  }
  const std::string text = "The folder \"" + std::string(row.folder) + "\"";
  // Events gather over both passes. A row that is not reported must leave no line naming its
  // folder.
  EXPECT_EQ(Events().find(text) != std::string::npos, row.reported) << Events();
  if (row.reported) {
    EXPECT_NE(Events().find("only its owner may write it now"), std::string::npos) << Events();
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LooseFolderOfOurs, testing::ValuesIn(kLooseRows), qvtest::RowName{});

// Above drive C: the folders are the machine's: checked, never changed.
TEST_F(ModesDrive, ALooseFolderAboveTheDriveIsRefusedNotTightened) {
  const fs::path above = Base() / "above";
  fs::create_directories(above);
  // The folder above the drive is 0777 and has no sticky bit.
  fs::permissions(above, fs::perms::all);
  UseRootAt(above / "c");
  bool refused = false;
  // The refusal happens before anything is made: the drive folder is not created, and the folder
  // above keeps 0777.
  EXPECT_FALSE(CreateFolderTree(kLogs, FolderMode::Shared, &refused));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(fs::exists(above / "c"));
  EXPECT_EQ(ModeOf(above), 0777u);
  // The event names the folder above as a Windows path with a trailing backslash.
  EXPECT_NE(Events().find("The folder \"" + FromHostPath(above.string()) + "\\\" may be written by every user"),
            std::string::npos)
      << Events();
  EXPECT_NE(Events().find("could change the files of \"" + std::string(kLogs) + "\""), std::string::npos) << Events();
  // A file whose folder is refused is neither written nor read.
  EXPECT_FALSE(TrustFolder("C:\\"));
  // With the sticky bit added, the same folder is accepted and the tree is made.
  fs::permissions(above, fs::perms::sticky_bit, fs::perm_options::add);
  EXPECT_TRUE(CreateFolderTree(kLogs)) << "a sticky folder keeps its entries to their owners";
}

// The machine's own folders of root's: "/" itself and a sticky /tmp.
TEST_F(ModesDrive, TheMachinesRootAndItsStickyTemporaryFolderAreTrusted) {
  EXPECT_TRUE(TrustFolder("Z:\\"));
  EXPECT_TRUE(TrustFolder("Z:\\tmp\\"));
  // Under Strict a sticky folder that everyone may write is still refused.
  EXPECT_FALSE(TrustFolder("Z:\\tmp\\", TrustRule::Strict)) << "everyone may put entries there";
  // A missing folder is not trusted, but it produces no report.
  EXPECT_FALSE(TrustFolder("Z:\\no such folder\\"));
  EXPECT_EQ(Events().find("no such folder"), std::string::npos);
}

// ---- folders of another account ----

struct TTheirsRow {
  const char* name;
  const char* folder;  // given to the other account
};

// Each row hands a different level of the path to kLogs to another account.
const TTheirsRow kTheirsRows[] = {
    {"drive_root", "C:\\"},
    {"program_data", "C:\\ProgramData\\"},
    {"quorvane", "C:\\ProgramData\\Quorvane\\"},
    {"the_folder_itself", kLogs},
};

class FolderOfAnotherAccount : public ModesDrive, public testing::WithParamInterface<TTheirsRow> {};

TEST_P(FolderOfAnotherAccount, IsRefusedAndLeftAsItIs) {
  if (!RunningAsRoot()) GTEST_SKIP() << "giving a folder to another account needs root";
  const fs::path folder = Host(GetParam().folder);
  // The tree is made while it is still ours, and then one folder of the chain is given away.
  ASSERT_TRUE(CreateFolderTree(kLogs));
  qvtest::GiveToOtherAccount(folder);
  const std::string inside = std::string(kLogs) + "New\\";
  bool refused = false;
  // The refusal leaves the other account's folder with its owner and its 0755, and makes nothing
  // inside.
  EXPECT_FALSE(CreateFolderTree(inside, FolderMode::Shared, &refused));
  EXPECT_TRUE(refused);
  EXPECT_FALSE(fs::exists(Host(inside)));
  EXPECT_FALSE(TrustFolder(kLogs));
  EXPECT_EQ(qvtest::OwnerOf(folder), qvtest::kOtherAccount);
  EXPECT_EQ(ModeOf(folder), 0755u);
  // The event names the folder and the user number of its owner.
  EXPECT_NE(Events().find("The folder \"" + std::string(GetParam().folder) + "\" belongs to user 65534"),
            std::string::npos)
      << Events();
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderOfAnotherAccount, testing::ValuesIn(kTheirsRows), qvtest::RowName{});

TEST_F(ModesDrive, ADriveReachedThroughALinkIsCheckedWhereTheLinkLeads) {
  if (!RunningAsRoot()) GTEST_SKIP() << "giving a folder to another account needs root";
  const fs::path theirs = Base() / "theirs";
  fs::create_directories(theirs);
  // QV_ROOT points at the link, not at the folder it leads to.
  fs::create_directory_symlink(theirs, Base() / "link");
  UseRootAt(Base() / "link");
  EXPECT_TRUE(CreateFolderTree(kLogs));
  qvtest::GiveToOtherAccount(theirs);
  // After the target is given away the drive is refused, and the event names the target's path
  // rather than the link's.
  EXPECT_FALSE(CreateFolderTree(kLogs));
  EXPECT_FALSE(TrustFolder(kLogs));
  EXPECT_NE(Events().find("The folder \"" + FromHostPath(theirs.string()) + "\\\" belongs to user 65534"),
            std::string::npos)
      << Events();
}

// ---- files that only root and we may change ----

struct TFileRow {
  const char* name;
  void (*prepare)(const fs::path& folder);  // puts "id.dat" (or what stands for it) into the folder
  bool trusted;
  bool reported;
};

void OurFile(const fs::path& folder) { WriteFileBytes(folder / "id.dat", "id"); }

// Links to our own files are followed and trusted. A link into another account's folder is refused
// and reported. A missing file, a dangling link or a folder is only not trusted, with no report.
const TFileRow kFileRows[] = {
    {"ours", OurFile, true, false},
    {"ours_owner_only",
     [](const fs::path& f) {
       OurFile(f);
       fs::permissions(f / "id.dat", fs::perms::owner_read | fs::perms::owner_write);
     },
     true, false},
    {"group_may_write",
     [](const fs::path& f) {
       OurFile(f);
       fs::permissions(f / "id.dat", fs::perms::group_write, fs::perm_options::add);
     },
     false, true},
    {"everyone_may_write",
     [](const fs::path& f) {
       OurFile(f);
       fs::permissions(f / "id.dat", fs::perms::others_write, fs::perm_options::add);
     },
     false, true},
    {"of_another_account",
     [](const fs::path& f) {
       OurFile(f);
       qvtest::GiveToOtherAccount(f / "id.dat");
     },
     false, true},
    {"link_to_a_file_of_ours",
     [](const fs::path& f) {
       WriteFileBytes(f / "real.dat", "id");
       fs::create_symlink(f / "real.dat", f / "id.dat");
     },
     true, false},
    {"link_into_a_folder_of_another_account",
     [](const fs::path& f) {
       // "elsewhere" lies beside Terminal inside Quorvane, and the whole folder goes to the other
       // account.
       fs::create_directories(f.parent_path() / "elsewhere");
       WriteFileBytes(f.parent_path() / "elsewhere" / "id.dat", "id");
       qvtest::GiveToOtherAccount(f.parent_path() / "elsewhere");
       fs::create_symlink(f.parent_path() / "elsewhere" / "id.dat", f / "id.dat");
     },
     false, true},
    {"in_a_folder_of_another_account",
     [](const fs::path& f) {
       OurFile(f);
       qvtest::GiveToOtherAccount(f);
     },
     false, true},
    {"missing", [](const fs::path&) {}, false, false},
    {"dangling_link", [](const fs::path& f) { fs::create_symlink(f / "nowhere", f / "id.dat"); }, false, false},
    {"a_folder", [](const fs::path& f) { fs::create_directories(f / "id.dat"); }, false, false},
};

class TerminalFile : public ModesDrive, public testing::WithParamInterface<TFileRow> {};

TEST_P(TerminalFile, IsTrustedOnlyWhenRootOrWeAloneMayChangeIt) {
  if (!RunningAsRoot()) GTEST_SKIP() << "giving files to another account needs root";
  const std::string terminal = "C:\\ProgramData\\Quorvane\\Terminal\\";
  ASSERT_TRUE(CreateFolderTree(terminal));
  GetParam().prepare(Host(terminal));
  const std::string file = terminal + "id.dat";
  // The mode is recorded beforehand, 0 when the file is missing, so the check below can show that
  // TrustFile changes nothing.
  const unsigned before = fs::exists(Host(file)) ? ModeOf(Host(file)) : 0;
  EXPECT_EQ(TrustFile(file), GetParam().trusted);
  if (fs::exists(Host(file))) {
    EXPECT_EQ(ModeOf(Host(file)), before) << "a file is never changed, only refused";
  }
  // Either wording counts as a report.
  EXPECT_EQ(Events().find("could change it") != std::string::npos ||
                Events().find("could change \"" + file + "\", which is not used") != std::string::npos,
            GetParam().reported)
      << Events();
}

INSTANTIATE_TEST_SUITE_P(Rows, TerminalFile, testing::ValuesIn(kFileRows), qvtest::RowName{});

// Not root: the process's own tree, under folders of root's, is as usable as root's is for root.
TEST_F(ModesDrive, AnAccountOtherThanRootUsesItsOwnTree) {
  if (!RunningAsRoot()) GTEST_SKIP() << "running as another account needs root";
  // Mode 0711 lets the other account pass through the base folder without listing it.
  fs::permissions(Base(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(Root());
  // The drive folder goes to kOtherAccount, the account that RunAsNobody's child uses.
  qvtest::GiveToOtherAccount(Root());
  // A file of root's in the tree is trusted as well; a sticky folder that everyone may write (such as
  // /tmp) holds no keys.
  fs::create_directories(Root() / "Keys");
  // Keys and root.dat are made by the test itself, as root, inside the other account's tree.
  WriteFileBytes(Root() / "Keys" / "root.dat", "r");
  fs::create_directories(Root() / "Shared");
  // Shared becomes 01777, a sticky folder that everyone may write, as /tmp is.
  fs::permissions(Root() / "Shared", fs::perms::all | fs::perms::sticky_bit);
  // Logging to a file is turned off before the child runs, so the child does not write to the
  // events file that root made.
  SetEventLogFile("");
  // Each return code from 1 to 6 names the step that failed in the child.
  EXPECT_EQ(qvtest::RunAsNobody([&] {
              const qvtest::ScopedUmask umask(0);
              if (!CreateFolderTree(kLogs) || !WrittenWhole(ReplaceFileContent(std::string(kLogs) + "r.o", "r",
                                                                               FileAccess::Public)))
                return 1;
              if (ModeOf(Host(kLogs)) != 0755 || ModeOf(Host(std::string(kLogs) + "r.o")) != 0644) return 2;
              if (!TrustFolder(kLogs) || !TrustFile(std::string(kLogs) + "r.o")) return 3;
              if (!TrustFile("C:\\Keys\\root.dat")) return 4;
              if (!WrittenWhole(ReplaceFileContent("C:\\Shared\\k.dat", "k", FileAccess::OwnerOnly))) return 5;
              // The sticky folder is trusted as a folder, but a file in it is not trusted.
              if (!TrustFolder("C:\\Shared\\") || TrustFile("C:\\Shared\\k.dat")) return 6;
              return 0;
            }),
            0);
  // The folders the child made belong to it.
  EXPECT_EQ(qvtest::OwnerOf(Host(kLogs)), qvtest::kOtherAccount);
}

// ---- where refusals go ----

std::vector<std::string>& Kept() {
  // Kept is shared by the reporters below and cleared by the test before use.
  static std::vector<std::string> kept;
  return kept;
}
bool gKeep = true;

// The return value tells whether the reporter kept the text. The test shows that false also sends
// it to the event log.
bool KeepText(std::string_view text) {
  Kept().emplace_back(text);
  return gKeep;
}

// This reports again from inside the reporter. The test shows the inner text goes to the event log
// rather than back into the reporter.
bool KeepAndReportAnother(std::string_view text) {
  Kept().emplace_back(text);
  ReportRefusal(std::string(text) + " (met while keeping it)");
  return true;
}

TEST_F(ModesDrive, RefusalsGoToTheReporterOnceAndToTheEventLogWhenItCannotKeepThem) {
  Kept().clear();
  // The base path makes each text unique to this run, since a repeated text is reported only once.
  const std::string tag = Base().string();
  SetRefusalReporter(KeepText);
  gKeep = true;
  ReportRefusal("kept " + tag);
  // The second, identical report is dropped and reaches neither the reporter nor the log.
  ReportRefusal("kept " + tag);
  EXPECT_EQ(Kept(), std::vector<std::string>{"kept " + tag});
  EXPECT_EQ(Events(), "");

  gKeep = false;
  ReportRefusal("not kept " + tag);
  // The reporter still receives the text, but because it returned false the text also lands in the
  // log with the "test_platform warning: " prefix.
  EXPECT_EQ(Kept().size(), 2u);
  EXPECT_EQ(Events(), "test_platform warning: not kept " + tag + "\n");

  SetRefusalReporter(KeepAndReportAnother);
  ReportRefusal("outer " + tag);
  // The outer text is the last one kept, so the inner report did not reach the reporter again.
  EXPECT_EQ(Kept().back(), "outer " + tag);
  EXPECT_NE(Events().find("warning: outer " + tag + " (met while keeping it)\n"), std::string::npos) << Events();

  SetRefusalReporter(nullptr);
  // With no reporter, a refusal goes straight to the log.
  ReportRefusal("no reporter " + tag);
  EXPECT_NE(Events().find("warning: no reporter " + tag + "\n"), std::string::npos);
  // gKeep is restored for any later test that uses KeepText.
  gKeep = true;
}

}  // namespace
}  // namespace file_modes_test
