// The collectors of this machine's categories: the pure formatters over plain data, and the readers
// over a fixture tree of the files they read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/UnitSystemCollectors.h"
#include "engine/UnitSystemInformation.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// Root of the fixture tree that the readers take as their machine; kMachine + "/nothing" serves as
// a tree that holds none of the files they read.
const std::string kMachine = std::string(QV_FIXTURES_DIR) + "/sysinfo/machine";

// Block size 4096 times the counts gives the sizes in the expected texts: 262144 blocks are 1 GiB,
// printed as TotalSize=1024MB, and 131072 blocks are FreeSize=512MB; the 255 comes back as
// MaxFileNameLength=255.
platform::TVolumeStats Stats(uint64_t Blocks, uint64_t Available) { return {4096, Blocks, Available, 255, 4096, 0}; }

// One parameter row: the test name, the facts handed to FormatDrives and the exact text expected
// for that one drive.
struct TDriveRow {
  const char* name;
  TDriveFacts drive;
  const char* text;
};

// The second field of each fact row is the drive type, printed as Fixed for 3, Removable for 2,
// Remote for 4 and Unknown for 0; a remote drive with no stats prints only its type and UNC, with
// an empty UNC when the source is empty.
const TDriveRow kDriveRows[] = {
    {"fixed", {"/", 3, Stats(262144, 131072), "root", 1450748877u, "ext4", ""},
     "/\r\nDriveType=Fixed\r\nTotalSize=1024MB\r\nFreeSize=512MB\r\nVolumeName=root\r\nSerialNumber=1450748877\r\n"
     "MaxFileNameLength=255\r\nFlags=4096\r\nFileSysType=ext4\r\n\r\n"},
    // A removable drive has no size lines.
    {"removable", {"/media/usb", 2, Stats(10, 5), "USB", 286335522u, "vfat", ""},
     "/media/usb\r\nDriveType=Removable\r\nVolumeName=USB\r\nSerialNumber=286335522\r\nMaxFileNameLength=255\r\n"
     "Flags=4096\r\nFileSysType=vfat\r\n\r\n"},
    // A remote drive whose query did not answer: only its type and its source.
    {"remote_unanswered", {"/mnt/nfs", 4, std::nullopt, "", 0, "nfs4", "server:/export"},
     "/mnt/nfs\r\nDriveType=Remote\r\nUNC=server:/export\r\n\r\n"},
    {"remote_without_source", {"/mnt/x", 4, std::nullopt, "", 0, "cifs", ""}, "/mnt/x\r\nDriveType=Remote\r\nUNC=\r\n\r\n"},
    {"unknown_type", {"/", 0, Stats(1, 1), "", 7, "overlay", ""},
     "/\r\nDriveType=Unknown\r\nVolumeName=\r\nSerialNumber=7\r\nMaxFileNameLength=255\r\nFlags=4096\r\n"
     "FileSysType=overlay\r\n\r\n"},
};

class DriveLines : public testing::TestWithParam<TDriveRow> {};
// Formats a list of one drive, so each expected text is a single group closed by its blank line.
TEST_P(DriveLines, Text) { EXPECT_EQ(FormatDrives({GetParam().drive}), GetParam().text); }
// qvtest::RowName is passed as the name generator, so each row runs as a case of its own.
INSTANTIATE_TEST_SUITE_P(Rows, DriveLines, testing::ValuesIn(kDriveRows), qvtest::RowName{});

// The drive lines with the values of the machine the tests run on left out.
std::string Masked(const std::string& Text) {
  // Reads the text line by line and rebuilds it with bare "\n", so the expected text below is
  // written without CRs.
  std::istringstream in(Text);
  std::string line, group, out;
  bool groupNext = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // groupNext is true at the start and after each blank line, so group holds the first line of
    // the current group, which is the mount folder.
    if (groupNext) group = line;
    groupNext = line.empty();
    // With no '=' in the line, find returns npos and key becomes the whole line, which matches
    // none of the masked keys.
    const std::string key = line.substr(0, line.find('='));
    // Sizes, name length and flags depend on the filesystems of the host running the test, as do
    // the serials of /mnt/nfs and /run; every other serial is compared exactly.
    if (key == "TotalSize" || key == "FreeSize" || key == "MaxFileNameLength" || key == "Flags" ||
        (key == "SerialNumber" && (group == "/mnt/nfs" || group == "/run")))
      line = key + "=*";
    // Masked lines keep their key, so a missing or extra line still shows up as a mismatch.
    out += line + "\n";
  }
  return out;
}

// Mounts are listed in the order the expected text gives; "/mnt/my share" keeps its space, and
// /media/usb, being removable, has no size lines.
TEST(DrivesOfATree, MountsTypesLabelsAndSerials) {
  EXPECT_EQ(Masked(DrivesInfo(kMachine)),
            "/\nDriveType=Fixed\nTotalSize=*\nFreeSize=*\nVolumeName=\nSerialNumber=1450748877\nMaxFileNameLength=*\n"
            "Flags=*\nFileSysType=ext4\n\n"
            "/boot\nDriveType=Fixed\nTotalSize=*\nFreeSize=*\nVolumeName=\nSerialNumber=2882343476\n"
            "MaxFileNameLength=*\nFlags=*\nFileSysType=vfat\n\n"
            "/media/usb\nDriveType=Removable\nVolumeName=USB\nSerialNumber=286335522\nMaxFileNameLength=*\nFlags=*\n"
            "FileSysType=vfat\n\n"
            "/mnt/nfs\nDriveType=Remote\nTotalSize=*\nFreeSize=*\nVolumeName=\nSerialNumber=*\nMaxFileNameLength=*\n"
            "Flags=*\nFileSysType=nfs4\nUNC=server:/export\n\n"
            "/mnt/my share\nDriveType=Fixed\nTotalSize=*\nFreeSize=*\nVolumeName=\nSerialNumber=255\n"
            "MaxFileNameLength=*\nFlags=*\nFileSysType=ext4\n\n"
            "/run\nDriveType=RamDisk\nTotalSize=*\nFreeSize=*\nVolumeName=\nSerialNumber=*\nMaxFileNameLength=*\n"
            "Flags=*\nFileSysType=tmpfs\n\n");
  // A tree without the files yields an empty text rather than an error.
  EXPECT_EQ(DrivesInfo(kMachine + "/nothing"), "");
}

// Mounts whose server is gone: the query of a folder under "/mnt/dead" hangs until the test ends.
class DeadMounts : public testing::Test {
protected:
  // Shared through a shared_ptr that the probe captures by value, so a probe thread still blocked
  // after the fixture is destroyed keeps this state alive.
  struct THang {
    std::mutex Lock;
    std::condition_variable Released;
    // Guarded by Lock; set once in TearDown to let every blocked probe return.
    bool Free = false;
    // Atomic because the probe for several dead mounts can run at the same time on different
    // threads.
    std::atomic<int> Calls{0};
  };
  // Writes a mount table with the root and three nfs4 mounts, creates their folders under the
  // temporary tree, then installs a probe in place of the real volume query.
  void SetUp() override {
    std::string table = "/dev/sda1 / ext4 rw 0 0\n";
    for (int i = 1; i <= 3; ++i) {
      table += "server:/export" + std::to_string(i) + " /mnt/dead" + std::to_string(i) + " nfs4 rw 0 0\n";
      std::filesystem::create_directories(tree_.path() / ("mnt/dead" + std::to_string(i)));
    }
    std::filesystem::create_directories(tree_.path() / "proc/self");
    // DrivesInfo reads the mount table from proc/self/mounts under the tree it is given.
    qvtest::WriteFileBytes(tree_.path() / "proc/self/mounts", table);
    // Folders outside /mnt/dead answer at once with 1024MB total and 512MB free; each dead folder
    // counts the call and blocks until released, then reports no answer.
    platform::SetVolumeProbe([hang = hang_](const std::string& Folder) -> std::optional<platform::TVolumeStats> {
      if (Folder.find("/mnt/dead") == std::string::npos) return Stats(262144, 131072);
      ++hang->Calls;
      std::unique_lock<std::mutex> guard(hang->Lock);
      // The predicate form of wait returns at once when Free is already set and ignores spurious
      // wakeups.
      hang->Released.wait(guard, [&] { return hang->Free; });
      return std::nullopt;
    });
  }
  // Releases every blocked probe before the probe is removed, so no thread stays waiting once the
  // test ends.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(hang_->Lock);
      // Free is set under the lock so a waiter cannot test the predicate, miss the change and then
      // sleep past the notify.
      hang_->Free = true;
    }
    hang_->Released.notify_all();
    // Uninstalls this fixture's probe so later tests do not query through it.
    platform::SetVolumeProbe(nullptr);
  }
  // DrivesInfo of the tree, and how long it took in milliseconds.
  std::string TimedDrives(int64_t& Ms) const {
    // steady_clock is monotonic, so changes to the wall clock cannot distort the measured time.
    const auto start = std::chrono::steady_clock::now();
    std::string text = DrivesInfo(tree_.str());
    Ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return text;
  }
  qvtest::TempDir tree_;
  std::shared_ptr<THang> hang_ = std::make_shared<THang>();
};

// The root gets sizes from the probe and serial 0; each dead mount, whose query never answers,
// reports only its type and its source from the mount table as UNC.
const std::string kDeadMountsText =
    "/\r\nDriveType=Fixed\r\nTotalSize=1024MB\r\nFreeSize=512MB\r\nVolumeName=\r\nSerialNumber=0\r\n"
    "MaxFileNameLength=255\r\nFlags=4096\r\nFileSysType=ext4\r\n\r\n"
    "/mnt/dead1\r\nDriveType=Remote\r\nUNC=server:/export1\r\n\r\n"
    "/mnt/dead2\r\nDriveType=Remote\r\nUNC=server:/export2\r\n\r\n"
    "/mnt/dead3\r\nDriveType=Remote\r\nUNC=server:/export3\r\n\r\n";

TEST_F(DeadMounts, AreWaitedForTogetherAndReportedWithoutSize) {
  int64_t ms = 0;
  // One after the other, three dead mounts would take three time limits.
  EXPECT_EQ(TimedDrives(ms), kDeadMountsText);
  // The three queries run at once, so together they cost about one time limit; asked one after
  // another they would cost three, above this bound of two.
  EXPECT_LT(ms, 2 * kCollectorTimeLimitMs);
}

// A mount still hanging from an earlier question is not asked again: no thread more is left behind on it.
TEST_F(DeadMounts, AHangingQueryIsNotStartedAgain) {
  int64_t first = 0, second = 0;
  EXPECT_EQ(TimedDrives(first), kDeadMountsText);
  EXPECT_EQ(TimedDrives(second), kDeadMountsText);
  // Still three after two runs: the second run sees the three queries still hanging and starts no
  // new ones.
  EXPECT_EQ(hang_->Calls, 3);
  // The second run must finish within the bound as well, so it cannot be waiting on the hanging
  // queries.
  EXPECT_LT(second, 2 * kCollectorTimeLimitMs);
}

// Dashes are dropped and the last eight hex digits are kept: "0b7c…12345678abcd" gives 0x5678ABCD;
// fewer digits are taken whole, so "12" gives 0x12; empty or non-hex text gives no serial.
TEST(Serials, LowBitsOfTheUuid) {
  EXPECT_EQ(SerialOfUuid("ABCD-1234"), 0xABCD1234u);
  EXPECT_EQ(SerialOfUuid("0b7c3e2a-5d4f-4e1a-9c3b-12345678abcd"), 0x5678ABCDu);
  EXPECT_EQ(SerialOfUuid("12"), 0x12u);
  EXPECT_EQ(SerialOfUuid(""), std::nullopt);
  EXPECT_EQ(SerialOfUuid("xyz"), std::nullopt);
}

// A cpuinfo text and a machine name, and the entries SynthesisedVariables must return for them, in
// order.
struct TCpuRow {
  const char* name;
  const char* cpuinfo;
  const char* machine;
  std::vector<std::string> entries;
};

// Only the first processor block counts: intel_64 still reports GenuineIntel after a later block
// naming vendor X; the revision is model and stepping as two hex bytes, so 158 and 10 give "9e0a"
// and 33 and 0 give "2100"; without a cpu family only SystemDrive and the architecture appear.
const TCpuRow kCpuRows[] = {
    {"intel_64", "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nstepping\t: 10\n\nvendor_id\t: X\n", "x86_64",
     {"SystemDrive=/", "PROCESSOR_ARCHITECTURE=AMD64", "PROCESSOR_IDENTIFIER=Intel64 Family 6 Model 158 Stepping 10, GenuineIntel",
      "PROCESSOR_LEVEL=6", "PROCESSOR_REVISION=9e0a"}},
    {"amd_64", "vendor_id : AuthenticAMD\ncpu family : 25\nmodel : 33\nstepping : 0\n", "x86_64",
     {"SystemDrive=/", "PROCESSOR_ARCHITECTURE=AMD64", "PROCESSOR_IDENTIFIER=AMD64 Family 25 Model 33 Stepping 0, AuthenticAMD",
      "PROCESSOR_LEVEL=25", "PROCESSOR_REVISION=2100"}},
    {"intel_32", "vendor_id : GenuineIntel\ncpu family : 6\nmodel : 9\nstepping : 5\n", "i686",
     {"SystemDrive=/", "PROCESSOR_ARCHITECTURE=x86", "PROCESSOR_IDENTIFIER=x86 Family 6 Model 9 Stepping 5, GenuineIntel",
      "PROCESSOR_LEVEL=6", "PROCESSOR_REVISION=0905"}},
    {"arm_without_family", "processor : 0\nBogoMIPS : 50\n", "aarch64", {"SystemDrive=/", "PROCESSOR_ARCHITECTURE=ARM64"}},
    {"no_cpuinfo", "", "riscv64", {"SystemDrive=/", "PROCESSOR_ARCHITECTURE=riscv64"}},
};

class CpuSynthesis : public testing::TestWithParam<TCpuRow> {};
TEST_P(CpuSynthesis, Entries) {
  EXPECT_EQ(SynthesisedVariables(GetParam().cpuinfo, GetParam().machine), GetParam().entries);
}
INSTANTIATE_TEST_SUITE_P(Rows, CpuSynthesis, testing::ValuesIn(kCpuRows), qvtest::RowName{});

// Environment entries come first, in their order; the CR/LF inside a value become spaces so it
// cannot start lines of its own; "processor_level=99" is dropped because an own entry has that
// name in another case; then come the own entries and the CUSTOM group, whose DOS and CONSOLE
// pages are the two passed in.
TEST(Variables, EnvironmentThenOwnEntriesThenCustom) {
  const std::vector<std::string> env = {"HOME=/root", "EVIL=a\r\nMOTHERBOARD\r\nSerialNumber=X", "processor_level=99",
                                        "=C:=C:\\"};
  EXPECT_EQ(FormatVariables(env, {"SystemDrive=/", "PROCESSOR_LEVEL=6"}, "2026-01-02 03:04:05.006 Z", {28591, 65001}),
            "SYSTEM\r\nHOME=/root\r\nEVIL=a  MOTHERBOARD  SerialNumber=X\r\n=C:=C:\\\r\nSystemDrive=/\r\n"
            "PROCESSOR_LEVEL=6\r\n\r\nCUSTOM\r\nCLOCK=2026-01-02 03:04:05.006 Z\r\nWINDOWS CP=1252\r\nDOS CP=28591\r\n"
            "CONSOLE CP=65001\r\n");
  // A codeset without a known page gives 0.
  EXPECT_EQ(CodePageOfCodeset("UTF-8"), 65001);
  EXPECT_EQ(CodePageOfCodeset("ANSI_X3.4-1968"), 20127);
  EXPECT_EQ(CodePageOfCodeset("KOI8-R"), 0);
}

// The tree's cpuinfo yields revision 9e0a, the same processor as the intel_64 row, and the
// processor entries close the SYSTEM group just before CUSTOM.
TEST(VariablesOfATree, TakeTheTreesProcessor) {
  const std::string text = VariablesInfo(kMachine);
  EXPECT_NE(text.find("\r\nPROCESSOR_REVISION=9e0a\r\n\r\nCUSTOM\r\nCLOCK="), std::string::npos) << text;
  EXPECT_EQ(text.substr(0, 8), "SYSTEM\r\n");
}

struct TLocaleRow {
  const char* name;
  const char* locale;
  int page;
};

// The codeset after the dot decides, in any case and with or without the hyphen; C, POSIX and an
// empty locale give 20127; pt_BR with no codeset gives 28591 here; an "@euro" modifier is ignored;
// an unknown codeset gives 0.
const TLocaleRow kLocaleRows[] = {
    {"Utf8", "de_DE.UTF-8", 65001},
    {"Utf8Lower", "en_US.utf8", 65001},
    {"CUtf8", "C.UTF-8", 65001},
    {"C", "C", 20127},
    {"Posix", "POSIX", 20127},
    {"None", "", 20127},
    {"Latin1", "pt_BR.ISO-8859-1", 28591},
    {"WithoutCodeSet", "pt_BR", 28591},
    {"Latin9WithModifier", "fr_FR.ISO8859-15@euro", 28605},
    {"UnknownCodeSet", "ru_RU.KOI8-R", 0},
};

class LocaleCodePage : public testing::TestWithParam<TLocaleRow> {};
TEST_P(LocaleCodePage, OfItsCodeSet) { EXPECT_EQ(CodePageOfLocale(GetParam().locale), GetParam().page); }
INSTANTIATE_TEST_SUITE_P(Rows, LocaleCodePage, testing::ValuesIn(kLocaleRows), qvtest::RowName{});

// LC_CTYPE wins over LANG and LC_ALL over LANG in these cases; quotes, trailing CRs and an "export
// " prefix are removed, while commented lines and LC_MESSAGES set nothing.
TEST(LocaleFile, SetsTheLocaleOfCharacterTypes) {
  EXPECT_EQ(ConfiguredLocale("LANG=de_DE.UTF-8\n"), "de_DE.UTF-8");
  EXPECT_EQ(ConfiguredLocale("#  File generated by update-locale\nLANG=\"pt_BR.UTF-8\"\nLC_CTYPE='C.UTF-8'\n"), "C.UTF-8");
  EXPECT_EQ(ConfiguredLocale("LANG=b\r\nLC_ALL=a\r\n"), "a");
  EXPECT_EQ(ConfiguredLocale("export LANG=en_GB.UTF-8\n"), "en_GB.UTF-8");
  EXPECT_EQ(ConfiguredLocale("LC_MESSAGES=C\n# LANG=x\n"), "");
  EXPECT_EQ(ConfiguredLocale(""), "");
}

// A temporary tree of the machine's files.
class MachineTree : public testing::Test {
protected:
  // Creates the missing parent folders first, so any relative path can be written at once.
  void Write(const std::string& Relative, const std::string& Text) {
    const std::filesystem::path file = dir_.path() / Relative;
    std::filesystem::create_directories(file.parent_path());
    qvtest::WriteFileBytes(file, Text);
  }
  std::string Root() const { return dir_.str(); }

private:
  qvtest::TempDir dir_;
};

// The OEM page follows the machine's configured locale, the console page the locale a program
// started here from this environment takes; never the C locale of this process, which sets none.
TEST_F(MachineTree, CodePagesFollowTheConfiguredLocale) {
  // With no locale file, an empty environment locale gives 20127, and DOS follows the environment
  // locale when one is given.
  EXPECT_EQ(MachineCodePages(Root(), "").Dos, 20127);
  EXPECT_EQ(MachineCodePages(Root(), "").Console, 20127);
  EXPECT_EQ(MachineCodePages(Root(), "de_DE.UTF-8").Dos, 65001);
  Write("etc/default/locale", "LANG=pt_BR.ISO-8859-1\n");
  // Once etc/default/locale exists, DOS follows it even when the environment names another locale;
  // the console follows the environment when it is given and otherwise the file.
  EXPECT_EQ(MachineCodePages(Root(), "").Dos, 28591);
  EXPECT_EQ(MachineCodePages(Root(), "").Console, 28591);
  EXPECT_EQ(MachineCodePages(Root(), "en_US.UTF-8").Dos, 28591);
  EXPECT_EQ(MachineCodePages(Root(), "en_US.UTF-8").Console, 65001);
  // With both files present, etc/locale.conf decides DOS, and an environment locale of "C" still
  // sets the console rather than falling back to the file.
  Write("etc/locale.conf", "LANG=fr_FR.ISO-8859-15@euro\n");
  EXPECT_EQ(MachineCodePages(Root(), "C").Dos, 28605);
  EXPECT_EQ(MachineCodePages(Root(), "C").Console, 20127);
}

TEST_F(MachineTree, VariablesTellTheCodePagesOfTheMachineAndTheEnvironment) {
  Write("etc/default/locale", "LANG=\"pt_BR.ISO-8859-1\"\n");
  // LC_ALL is unset, so LC_CTYPE's UTF-8 outranks LANG=C for the console page, while the quoted
  // locale in the file gives DOS 28591.
  qvtest::ScopedEnv all("LC_ALL", std::nullopt), ctype("LC_CTYPE", "en_US.UTF-8"), lang("LANG", "C");
  const std::string text = VariablesInfo(Root());
  EXPECT_NE(text.find("\r\nWINDOWS CP=1252\r\nDOS CP=28591\r\nCONSOLE CP=65001\r\n"), std::string::npos) << text;
}

// The included file's shares come first because the include sits in [global] above [a]; exports
// follow, the main table first, then the ".exports" files in name order, leaving out hidden files,
// other names, export options and comments.
TEST_F(MachineTree, SharesOfIncludedSambaFilesAndOfExportFolders) {
  Write("etc/samba/smb.conf", "[global]\n   include = /etc/samba/shares.conf\n[a]\n   path = /srv/a\n");
  // An include of a file already read, and one that names the client, read nothing.
  Write("etc/samba/shares.conf", "[b]\npath=/srv/b\ninclude = /etc/samba/../samba/smb.conf\nINCLUDE=/etc/samba/%m.conf\n");
  Write("etc/samba/client.conf", "[never]\npath=/srv/never\n");
  Write("etc/exports", "/srv/nfs host(rw)\n");
  Write("etc/exports.d/b.exports", "/srv/two *(ro)\n");
  Write("etc/exports.d/a.exports", "# the first\n/srv/one\n");
  Write("etc/exports.d/.hidden.exports", "/srv/hidden\n");
  Write("etc/exports.d/notes.txt", "/srv/notes\n");
  EXPECT_EQ(SharesInfo(Root()), "b\r\nPath=/srv/b\r\n\r\na\r\nPath=/srv/a\r\n\r\n/srv/nfs\r\nPath=/srv/nfs\r\n\r\n"
                                "/srv/one\r\nPath=/srv/one\r\n\r\n/srv/two\r\nPath=/srv/two\r\n\r\n");
}

// Names of this machine's folders, shares and volumes are UTF-8; the texts report them in the code
// page, with "?" where it cannot spell them.
TEST_F(MachineTree, SharesAndDrivesAreReportedInTheCodePage) {
  // "é" comes out as the single byte 0xE9, and each of the two characters of the second share
  // name, which the page cannot spell, becomes "?".
  Write("etc/samba/smb.conf", "[donn\xC3\xA9" "es]\npath=/srv/donn\xC3\xA9" "es\n[\xE5\x85\xB1\xE6\x9C\x89]\npath=/srv/x\n");
  // The exports table writes é as octal escapes of its UTF-8 bytes; they are decoded before the
  // name is converted.
  Write("etc/exports", "/srv/caf\\303\\251 *(rw)\n");
  EXPECT_EQ(SharesInfo(Root()), "donn\xE9" "es\r\nPath=/srv/donn\xE9" "es\r\n\r\n??\r\nPath=/srv/x\r\n\r\n"
                                "/srv/caf\xE9\r\nPath=/srv/caf\xE9\r\n\r\n");
  Write("proc/self/mounts", "/dev/sdb1 /mnt/d\\303\\251j\\303\\240 ext4 rw 0 0\n");
  // Creates the mount folder under the tree so the mount table's entry points at an existing
  // folder.
  Write("mnt/d\xC3\xA9j\xC3\xA0/file", "");
  const std::string drives = DrivesInfo(Root());
  EXPECT_TRUE(drives.starts_with("/mnt/d\xE9j\xE0\r\nDriveType=Fixed\r\n")) << drives;
}

// Files in exports.d are read even when etc/exports is absent.
TEST_F(MachineTree, ExportFoldersWithoutTheMainTable) {
  Write("etc/exports.d/only.exports", "/srv/only\n");
  EXPECT_EQ(SharesInfo(Root()), "/srv/only\r\nPath=/srv/only\r\n\r\n");
}

// Includes are bounded in depth and in number of files.
TEST_F(MachineTree, SambaIncludesAreBounded) {
  // smb.conf includes 1.conf and each i.conf includes i+1.conf, two files past the depth bound; a
  // share is reported up to s<depth> and not s<depth+1>.
  std::string main = "[s0]\npath=/s0\ninclude=/etc/samba/1.conf\n";
  for (int i = 1; i <= kMaxSambaIncludeDepth + 2; ++i)
    Write("etc/samba/" + std::to_string(i) + ".conf", "[s" + std::to_string(i) + "]\npath=/s" + std::to_string(i) +
                                                           "\ninclude=/etc/samba/" + std::to_string(i + 1) + ".conf\n");
  Write("etc/samba/smb.conf", main);
  std::string deep = SharesInfo(Root());
  EXPECT_NE(deep.find("Path=/s" + std::to_string(kMaxSambaIncludeDepth) + "\r\n"), std::string::npos) << deep;
  EXPECT_EQ(deep.find("Path=/s" + std::to_string(kMaxSambaIncludeDepth + 1) + "\r\n"), std::string::npos) << deep;

  std::string wide;
  // Twice as many single-share files as the file bound, all included straight from smb.conf, which
  // holds no share of its own.
  for (int i = 0; i < 2 * kMaxSambaFiles; ++i) {
    Write("etc/samba/w" + std::to_string(i) + ".conf", "[w" + std::to_string(i) + "]\npath=/w" + std::to_string(i) + "\n");
    wide += "include = /etc/samba/w" + std::to_string(i) + ".conf\n";
  }
  Write("etc/samba/smb.conf", wide);
  const std::string shares = SharesInfo(Root());
  size_t count = 0;
  // One "Path=" line per reported share.
  for (size_t at = shares.find("Path="); at != std::string::npos; at = shares.find("Path=", at + 1)) ++count;
  // With a bound of N files, smb.conf uses one of them, leaving N−1 included files and so N−1
  // shares.
  EXPECT_EQ(count, size_t(kMaxSambaFiles - 1));  // the configuration itself is one of the files
}

TEST(Shares, SambaSectionsAndExports) {
  EXPECT_EQ(SharesInfo(kMachine), "data\r\nPath=/srv/data\r\n\r\n/srv/nfs\r\nPath=/srv/nfs\r\n\r\n/home x\r\nPath=/home x\r\n\r\n");
  EXPECT_EQ(SharesInfo(kMachine + "/nothing"), "");
  // FormatShares takes the samba text and the exports text as optionals; a missing or empty text
  // adds nothing.
  EXPECT_EQ(FormatShares(std::string("[s]\npath=/a\n"), std::nullopt), "s\r\nPath=/a\r\n\r\n");
  EXPECT_EQ(FormatShares(std::nullopt, std::string("")), "");
}

TEST(IpText, IpconfigShapeThatTheConversionReads) {
  // The entry with 0 in the second field and six raw bytes becomes the Physical Address, printed
  // as dash-separated upper-case hex; the 4 and 6 entries give the IPv4 and IPv6 lines.
  const std::vector<platform::TInterfaceAddress> addresses = {
      {"eth0", 0, std::string("\x02\x42\xAC\x11\x00\x02", 6), ""},
      {"eth0", 4, "10.0.0.5", "255.255.255.0"},
      {"eth0", 6, "fe80::42:acff:fe11:2", ""},
      {"lo", 4, "127.0.0.1", "255.0.0.0"},
  };
  // Dereferences at once, so the fixture tree must hold both files.
  const std::string route = *platform::ReadSystemFile(kMachine, "proc/net/route");
  const std::string resolver = *platform::ReadSystemFile(kMachine, "etc/resolv.conf");
  // DNS servers come from the resolver file, and the default gateway appears only under eth0; lo
  // gets neither a gateway nor a physical address.
  const std::string text = FormatIpText("host1", addresses, route, resolver);
  EXPECT_EQ(text,
            "\r\nIP Configuration\r\n\r\n"
            "   Host Name . . . . . . . . . . . . : host1\r\n"
            "   DNS Servers . . . . . . . . . . . : 10.0.0.53\r\n"
            "   DNS Servers . . . . . . . . . . . : fd00::53\r\n"
            "\r\nEthernet adapter eth0:\r\n\r\n"
            "   Physical Address. . . . . . . . . : 02-42-AC-11-00-02\r\n"
            "   IPv4 Address. . . . . . . . . . . : 10.0.0.5\r\n"
            "   Subnet Mask . . . . . . . . . . . : 255.255.255.0\r\n"
            "   IPv6 Address. . . . . . . . . . . : fe80::42:acff:fe11:2\r\n"
            "   Default Gateway . . . . . . . . . : 10.0.0.1\r\n"
            "\r\nEthernet adapter lo:\r\n\r\n"
            "   IPv4 Address. . . . . . . . . . . : 127.0.0.1\r\n"
            "   Subnet Mask . . . . . . . . . . . : 255.0.0.0\r\n");
  // Headings lose their colon and get a blank line before them, and item lines lose their dot
  // leaders to become "key=value".
  EXPECT_EQ(FormatIpConfig(text),
            "\r\nIP Configuration\r\nHost Name=host1\r\nDNS Servers=10.0.0.53\r\nDNS Servers=fd00::53\r\n"
            "\r\nEthernet adapter eth0\r\nPhysical Address=02-42-AC-11-00-02\r\nIPv4 Address=10.0.0.5\r\n"
            "Subnet Mask=255.255.255.0\r\nIPv6 Address=fe80::42:acff:fe11:2\r\nDefault Gateway=10.0.0.1\r\n"
            "\r\nEthernet adapter lo\r\nIPv4 Address=127.0.0.1\r\nSubnet Mask=255.0.0.0\r\n");
}

// Only a LF without a CR before it gains one, so "b\r\n" is not doubled.
TEST(CrLf, LoneLineFeedsOnly) { EXPECT_EQ(ToCrLf("a\nb\r\nc\n\n"), "a\r\nb\r\nc\r\n\r\n"); }

TEST(ThisMachine, CategoryZeroIsWellFormed) {
  // Empty sources, the same call the fake-source test makes to undo its own, so the text checked
  // is this machine's run.
  SetSystemSources({});
  const std::string text = GetSystemInformation(0);
  size_t at = 0;
  // Each heading is searched from the end of the one before, so this checks their order too, and
  // each must be followed by its own Time<i>= line.
  for (int i = 1; i <= kCategoryCount; ++i) {
    const std::string heading = "---- " + std::string(CategoryNames[i]) + " ----\r\n\r\n";
    const size_t found = text.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + heading.size();
    EXPECT_NE(text.find("\r\nTime" + std::to_string(i) + "=", at), std::string::npos);
  }
  // 19 characters are "---- HARDWARE ----" plus its CR, so HARDWARE is the first section.
  EXPECT_EQ(text.substr(0, 19), "---- HARDWARE ----\r");
  // Every LF in the whole text must follow a CR.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
    }
  }
  const size_t drives = text.find("---- DRIVES ----");
  EXPECT_NE(text.find("\r\n/\r\nDriveType=", drives), std::string::npos) << text.substr(drives, 2000);
  // Round trip from text through the environment document to the hardware key, which must carry
  // the processor architecture with its length encoding.
  const std::string key = BuildHardwareKey(BuildEnvironmentXml(text));
  EXPECT_NE(key.find("<SYSTEM.PROCESSOR_ARCHITECTURE _enctype=\"length\""), std::string::npos) << key;
}

}  // namespace
}  // namespace qv
