// The daily log file: its name and local date, the line layout, the indentation that entries share,
// and the Log command's plain levels, through the handler and through the engine's exports.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitFileUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalLog.h"
#include "platform/PlatformEventLog.h"
#include "platform/PlatformPaths.h"
#include "tests/engine/EngineTest.h"
#include "tests/engine/FixedClockDrive.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// 2026-01-02 01:30:00.000 UTC.
constexpr int64_t kAfterMidnightUtc = 1767317400000;
const std::string kStampPrefix = "[2026-01-02 01:30:00.000] ";

class LogFolder : public qvtest::FixedClockDrive {
protected:
  void SetUp() override {
    FixedClockDrive::SetUp();
    Fix(kAfterMidnightUtc, 180);
    LogIndent = 0;
  }
  fs::path Folder() const { return Host(ExpandPathMacros(kLogsFolder)); }
  // The test program is the host: its file name, without folder, names the log.
  fs::path LogFile(const std::string& Day) const { return Folder() / ("test_engine - " + Day + ".LOG"); }
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    if (fs::exists(Folder()))
      for (const auto& e : fs::directory_iterator(Folder())) names.push_back(e.path().filename().string());
    return names;
  }
  // The file a level-0 entry of these lines gives: the first line after the stamp and marker, the
  // others after as many blanks.
  static std::string Lines(const std::vector<std::string>& Lines, const std::string& Marker = "L") {
    const std::string prefix = kStampPrefix + Marker + " ";
    std::string out;
    for (size_t i = 0; i < Lines.size(); ++i)
      out += (i == 0 ? prefix : std::string(prefix.size(), ' ')) + Lines[i] + "\r\n";
    return out;
  }
};

struct TIndentRow {
  const char* name;
  const char* message;
  std::vector<std::string> lines;
  int indentAfter;
};

const TIndentRow kIndentRows[] = {
    {"open_inner_close", "begin {\r\nsecond\r\n}\r\nfourth", {"begin {", "   second", "}", "fourth"}, 0},
    {"nested", "a{\r\nb{\r\nc\r\n}\r\n}\r\nd", {"a{", "   b{", "      c", "   }", "}", "d"}, 0},
    {"close_below_zero", "}\r\n}\r\nx{\r\ny", {"}", "}", "x{", "y"}, -1},
    {"blanks_after_brace_open_nothing", "a{  \r\nb", {"a{  ", "b"}, 0},
    {"close_with_blanks_around", "a{\r\n  }  \r\nb", {"a{", "  }  ", "b"}, 0},
    {"lone_brace_opens", "{\r\nx", {"{", "   x"}, 1},
    {"trailing_line_break_writes_no_empty_line", "one\r\n", {"one"}, 0},
    {"empty_inner_line", "one\r\n\r\nthree", {"one", "", "three"}, 0},
    // A CR or LF of its own would start a line that no entry wrote.
    {"lone_cr_and_lf_become_blanks", "a\rb\nc\r\nd\n", {"a b c", "d "}, 0},
    {"forged_line_stays_inside", "x\n[2026-01-02 01:30:00.000] L forged", {"x [2026-01-02 01:30:00.000] L forged"}, 0},
};

class LogIndentTable : public LogFolder, public testing::WithParamInterface<TIndentRow> {};

TEST_P(LogIndentTable, WritesTheLinesAndKeepsTheIndent) {
  const TIndentRow& row = GetParam();
  ASSERT_TRUE(LogText(row.message, 0));
  EXPECT_EQ(qvtest::ReadFileBytes(LogFile("2026-01-01")), Lines(row.lines));
  EXPECT_EQ(LogIndent, row.indentAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogIndentTable, testing::ValuesIn(kIndentRows), qvtest::RowName{});

TEST_F(LogFolder, TheIndentCarriesOverToTheNextEntry) {
  ASSERT_TRUE(LogText("outer {", 0));
  ASSERT_TRUE(LogText("inner\r\n}", 0));
  ASSERT_TRUE(LogText("after", 0));
  const std::string blanks(kStampPrefix.size() + 2, ' ');
  EXPECT_EQ(qvtest::ReadFileBytes(LogFile("2026-01-01")),
            kStampPrefix + "L outer {\r\n" + kStampPrefix + "L    inner\r\n" + blanks + "}\r\n" + kStampPrefix +
                "L after\r\n");
}

// An entry of many opening lines is no reason for a file that grows with its square, nor for
// every later entry to carry thousands of blanks: past 64 levels the lines are written at 64.
TEST_F(LogFolder, DeepNestingIsWrittenAtABoundedDepth) {
  constexpr int kOpenings = 5000;
  std::string text;
  for (int i = 0; i < kOpenings; ++i) text += "{\r\n";
  text += "x";
  ASSERT_TRUE(LogText(text, 0));
  EXPECT_EQ(LogIndent, kOpenings);
  const std::string blanks(kStampPrefix.size() + 2, ' ');
  const std::string deepest = blanks + std::string(3 * 64, ' ');
  const std::string file = qvtest::ReadFileBytes(LogFile("2026-01-01"));
  EXPECT_LE(file.size(), size_t(kOpenings + 1) * (deepest.size() + 3));
  EXPECT_TRUE(file.ends_with("\r\n" + deepest + "{\r\n" + deepest + "x\r\n"));
  // The count goes on below the written depth, so closings are still matched with their openings.
  ASSERT_TRUE(LogText("}\r\ny", 0));
  EXPECT_EQ(LogIndent, kOpenings - 1);
  EXPECT_TRUE(qvtest::ReadFileBytes(LogFile("2026-01-01")).ends_with(kStampPrefix + "L " + std::string(3 * 64, ' ') + "}\r\n" + deepest + "y\r\n"));
}

TEST_F(LogFolder, TheIndentCountStopsAtItsBounds) {
  LogIndent = std::numeric_limits<int32_t>::max();
  ASSERT_TRUE(LogText("{", 0));
  EXPECT_EQ(LogIndent, std::numeric_limits<int32_t>::max());
  LogIndent = std::numeric_limits<int32_t>::min();
  ASSERT_TRUE(LogText("}", 0));
  EXPECT_EQ(LogIndent, std::numeric_limits<int32_t>::min());
}

TEST_F(LogFolder, EntriesAppend) {
  ASSERT_TRUE(LogText("one", 0));
  ASSERT_TRUE(LogText("two", 0));
  EXPECT_EQ(qvtest::ReadFileBytes(LogFile("2026-01-01")), Lines({"one"}) + Lines({"two"}));
}

TEST_F(LogFolder, EmptyTextAndLevelThreeWriteNothing) {
  EXPECT_TRUE(LogText("", 0));
  EXPECT_TRUE(LogText("ignored", 3));
  EXPECT_TRUE(LogFiles().empty());
}

struct TLevelRow {
  const char* name;
  int level;
  const char* message;
  std::vector<std::string> lines;
};

const TLevelRow kUnknownLevels[] = {
    {"seven", 7, "first\r\nsecond", {"LOGLEVEL 7 IS NOT RECOGNIZED.", "first", "second"}},
    {"seven_empty", 7, "", {"LOGLEVEL 7 IS NOT RECOGNIZED."}},
    {"negative", -1, "x", {"LOGLEVEL -1 IS NOT RECOGNIZED.", "x"}},
    // Levels 1 and 2 are upload entries only by the command; the log itself does not know them.
    {"one_written_directly", 1, "x", {"LOGLEVEL 1 IS NOT RECOGNIZED.", "x"}},
};

class UnknownLevel : public LogFolder, public testing::WithParamInterface<TLevelRow> {};

TEST_P(UnknownLevel, MarksTheEntryAndNamesTheLevel) {
  const TLevelRow& row = GetParam();
  ASSERT_TRUE(LogText(row.message, row.level));
  EXPECT_EQ(qvtest::ReadFileBytes(LogFile("2026-01-01")), Lines(row.lines, "!"));
}

INSTANTIATE_TEST_SUITE_P(Rows, UnknownLevel, testing::ValuesIn(kUnknownLevels), qvtest::RowName{});

struct TMidnightRow {
  const char* name;
  int64_t utcMs;
  int32_t bias;
  const char* day;    // local
  const char* stamp;  // UTC
};

const TMidnightRow kMidnight[] = {
    // UTC-3: the UTC date is already the next one.
    {"west_of_utc", kAfterMidnightUtc, 180, "2026-01-01", "2026-01-02 01:30:00.000"},
    // UTC+3: the local date is already the next one.
    {"east_of_utc", 1767306600000, -180, "2026-01-02", "2026-01-01 22:30:00.000"},
    {"utc", 1767306600000, 0, "2026-01-01", "2026-01-01 22:30:00.000"},
};

class LogDate : public LogFolder, public testing::WithParamInterface<TMidnightRow> {};

TEST_P(LogDate, FileTakesTheLocalDateLineTheUtcTime) {
  const TMidnightRow& row = GetParam();
  Fix(row.utcMs, row.bias);
  ASSERT_TRUE(LogText("entry", 0));
  EXPECT_EQ(LogFiles(), std::vector<std::string>{LogFile(row.day).filename().string()});
  EXPECT_EQ(qvtest::ReadFileBytes(LogFile(row.day)), "[" + std::string(row.stamp) + "] L entry\r\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, LogDate, testing::ValuesIn(kMidnight), qvtest::RowName{});

TEST_F(LogFolder, AFailedWriteIsReportedAndTheEntryIsOneWrite) {
  // A folder in the log file's place: no line can be written.
  fs::create_directories(LogFile("2026-01-01"));
  int writes = 0;
  SetSaveAttemptHook([&](int Attempt) { writes += Attempt == 1; });
  EXPECT_FALSE(LogText("a\r\nb", 0));
  SetSaveAttemptHook(nullptr);
  EXPECT_EQ(writes, 1);
  EXPECT_TRUE(fs::is_directory(LogFile("2026-01-01")));
}

// Whoever may write the logs folder could put a link where today's file goes and have the engine
// append to any file it may write.
TEST_F(LogFolder, APlantedLinkIsNotWrittenThrough) {
  qvtest::TempDir outside;
  const fs::path victim = outside.path() / "victim.txt";
  qvtest::WriteFileBytes(victim, "precious");
  fs::create_directories(Folder());
  fs::create_symlink(victim, LogFile("2026-01-01"));
  EXPECT_FALSE(LogText("aimed at the victim", 0));
  EXPECT_EQ(qvtest::ReadFileBytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(LogFile("2026-01-01")));
}

// The host program's lines are its own: the day's file is made readable by its owner only, and a
// file of another account at its name (whoever may write the logs folder could put one there) is
// never written.
TEST_F(LogFolder, TheDaysFileIsTheHostsAlone) {
  umask(022);
  ASSERT_TRUE(LogText("one", 0));
  struct stat st {};
  ASSERT_EQ(lstat(LogFile("2026-01-01").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  if (geteuid() != 0) return;
  fs::remove(LogFile("2026-01-01"));
  qvtest::WriteFileBytes(LogFile("2026-01-01"), "planted\r\n");
  ASSERT_EQ(chown(LogFile("2026-01-01").c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(LogFile("2026-01-01").c_str(), 0666), 0);
  EXPECT_FALSE(LogText("two", 0));
  EXPECT_EQ(qvtest::ReadFileBytes(LogFile("2026-01-01")), "planted\r\n");
}

// The day's lines go to a folder that everyone may read and only the host's account may write, made
// so whatever the mask (a daemon's start often clears it).
TEST_F(LogFolder, TheLogsFolderAndThoseAboveItAreMadeOursWhateverTheMask) {
  for (const unsigned mask : {0u, 077u}) {
    SCOPED_TRACE(mask);
    fs::remove_all(Root() / "ProgramData");
    {
      const qvtest::ScopedUmask umask(mask);
      ASSERT_TRUE(LogText("one", 0));
    }
    for (const fs::path& folder : {Root() / "ProgramData", Root() / "ProgramData" / "Quorvane", Folder()})
      EXPECT_EQ(qvtest::ModeOf(folder), 0755u) << folder;
    EXPECT_EQ(qvtest::ModeOf(LogFile("2026-01-01")), 0600u);
  }
}

// A logs folder that everyone may write (as a mask of 000 used to leave it) is ours again at the next
// entry, which the log tells first: no other account can then take the name of a day's file.
TEST_F(LogFolder, ALooseLogsFolderOfOursIsTightenedSoNoOneElseTakesADaysName) {
  if (geteuid() != 0) GTEST_SKIP() << "the other account's attempt needs root";
  const qvtest::TRefusalsToLog toLog;
  fs::create_directories(Folder());
  fs::permissions(Folder(), fs::perms::all);
  ASSERT_TRUE(LogText("one", 0));
  EXPECT_EQ(qvtest::ModeOf(Folder()), 0755u);
  const std::string text = qvtest::ReadFileBytes(LogFile("2026-01-01"));
  EXPECT_EQ(text, Lines({"The folder \"C:\\ProgramData\\Quorvane\\Logs\\\" may be written by every user: only its "
                         "owner may write it now, for the files of \"C:\\ProgramData\\Quorvane\\Logs\\\""}) +
                      Lines({"one"}));
  for (fs::path p = Folder(); p != Root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string tomorrow = LogFile("2026-01-02").string();
  EXPECT_EQ(qvtest::RunAsNobody([&] { return open(tomorrow.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666) >= 0 ? 1 : 0; }),
            0);
}

// A logs folder of another account, or one above it, takes no line of ours; the log cannot say why,
// so the event log does, once.
TEST_F(LogFolder, ALogsFolderOfAnotherAccountIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  const qvtest::TRefusalsToLog toLog;
  const fs::path events = Root() / "events.log";
  platform::SetEventLogFile(events.string());
  struct TEventsBack {
    ~TEventsBack() { platform::SetEventLogFile(""); }
  } back;
  fs::create_directories(Folder());
  qvtest::GiveToOtherAccount(Folder());
  EXPECT_FALSE(LogText("one", 0));
  EXPECT_FALSE(LogText("two", 0));
  EXPECT_TRUE(LogFiles().empty());
  EXPECT_EQ(qvtest::EventLinesWithoutTimes(qvtest::ReadFileBytes(events)),
            "test_engine warning: The folder \"C:\\ProgramData\\Quorvane\\Logs\\\" belongs to user 65534: an "
            "account other than root and this one could change the files of \"" +
                platform::FromHostPath(LogFile("2026-01-01").parent_path().string()) + "\\\", which are not used\n");
}

// The lines "w<writer> e<entry> l<line>" of one entry, to be found whole and in order in the file.
std::string TaggedEntry(int Writer, int Entry, int Lines) {
  std::string text;
  for (int l = 0; l < Lines; ++l)
    text += "w" + std::to_string(Writer) + " e" + std::to_string(Entry) + " l" + std::to_string(l) + "\r\n";
  return text;
}

// Reads a log of tagged entries: an entry begins at a line with the stamp prefix, its other lines
// begin with blanks. Fails the test when an entry holds lines of another or lacks some of its own;
// gives the number of whole entries.
int CountWholeEntries(const std::string& File, int Lines) {
  std::vector<std::vector<std::string>> entries;
  for (size_t at = 0; at < File.size();) {
    const size_t end = File.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its line break at " << at;
      break;
    }
    const std::string line = File.substr(at, end - at);
    at = end + 2;
    if (line.rfind(kStampPrefix + "L ", 0) == 0)
      entries.push_back({line.substr(kStampPrefix.size() + 2)});
    else if (!entries.empty() && line.rfind(std::string(kStampPrefix.size() + 2, ' '), 0) == 0)
      entries.back().push_back(line.substr(kStampPrefix.size() + 2));
    else
      ADD_FAILURE() << "a line of no entry: " << line;
  }
  int whole = 0;
  for (const auto& lines : entries) {
    const std::string tag = lines.front().substr(0, lines.front().find(" l"));
    bool ok = lines.size() == size_t(Lines);
    for (size_t l = 0; ok && l < lines.size(); ++l) ok = lines[l] == tag + " l" + std::to_string(l);
    EXPECT_TRUE(ok) << "entry " << tag << " is not whole";
    whole += ok;
  }
  return whole;
}

TEST_F(LogFolder, EntriesOfThreadsNeverMix) {
  constexpr int kWriters = 4, kEntries = 40, kLines = 30;
  std::vector<std::thread> writers;
  std::vector<int> failures(kWriters, 0);
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([w, &failures] {
      for (int e = 0; e < kEntries; ++e) failures[size_t(w)] += !LogText(TaggedEntry(w, e, kLines), 0);
    });
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
  EXPECT_EQ(CountWholeEntries(qvtest::ReadFileBytes(LogFile("2026-01-01")), kLines), kWriters * kEntries);
}

// Two host programs of one name write the same daily file at once.
TEST_F(LogFolder, EntriesOfProcessesNeverMix) {
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << qvtest::kNoClockSeams;
  constexpr int kEntries = 5, kLines = 400;
  std::string script;
  for (int w = 0; w < 2; ++w) {
    script += "(";
    for (int e = 0; e < kEntries; ++e) {
      TXmlDoc request;
      request.SetName("Log");
      request.New("Level")->SetValue("0");
      request.New("Message")->SetValue(TaggedEntry(w, e, kLines));
      const fs::path file = Root() / ("request-" + std::to_string(w) + "-" + std::to_string(e) + ".txt");
      qvtest::WriteFileBytes(file, request.XML());
      script += qvtest::ShellQuote(std::string(QV_BINARY_DIR) + "/tools/qvRequest") + " --library " +
                qvtest::ShellQuote(QV_QVLOCAL_FILE) + " " + qvtest::ShellQuote(file.string()) + " >/dev/null || exit 1; ";
    }
    script += ") & p" + std::to_string(w) + "=$!; ";
  }
  script += "wait $p0 && wait $p1";
  const auto r = qvtest::RunShell("QV_FIXED_TIME=" + std::to_string(kAfterMidnightUtc) + " QV_FIXED_TZ_BIAS=180; " +
                                  "export QV_FIXED_TIME QV_FIXED_TZ_BIAS; " + script);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(CountWholeEntries(qvtest::ReadFileBytes(Folder() / "qvRequest - 2026-01-01.LOG"), kLines), 2 * kEntries);
}

// ---- a disk that fills up ----

// How the disk runs full under the log: a file system of its own under the logs folder (which its
// filler file shares until it is removed), or a file size limit on the process (raised afterwards).
enum class TFullDisk { SmallFileSystem, FileSizeLimit };

struct TFullDiskRow {
  const char* name;
  TFullDisk kind;
  size_t entryBytes;
};

const TFullDiskRow kFullDisks[] = {
    {"small_file_system_20_kib", TFullDisk::SmallFileSystem, 20 << 10},
    {"small_file_system_40_kib", TFullDisk::SmallFileSystem, 40 << 10},
    {"small_file_system_70_kib", TFullDisk::SmallFileSystem, 70 << 10},
    {"small_file_system_100_kib", TFullDisk::SmallFileSystem, 100 << 10},
    {"file_size_limit_20_kib", TFullDisk::FileSizeLimit, 20 << 10},
    {"file_size_limit_100_kib", TFullDisk::FileSizeLimit, 100 << 10},
};

// Room for the log: two of the largest entries and a part of a third.
constexpr size_t kLogRoomKib = 256;
constexpr size_t kFillerKib = 128;
// A child that could not make its disk (not root, no mount namespaces): the row is skipped.
constexpr int kNoDisk = 77;

class FullDisk : public LogFolder, public testing::WithParamInterface<TFullDiskRow> {
protected:
  // Runs Body in a child process whose logs folder runs full as the row says; Free makes room again.
  int OnFullDisk(const std::function<int(const std::function<bool()>& Free)>& Body) {
    const fs::path folder = Folder();
    const fs::path filler = folder / "filler.bin";
    if (GetParam().kind == TFullDisk::FileSizeLimit)
      return qvtest::RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{kLogRoomKib << 10, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return kNoDisk;
        return Body([&] {
          rl.rlim_cur = RLIM_INFINITY;
          return setrlimit(RLIMIT_FSIZE, &rl) == 0;
        });
      });
    // A mount of this child's own, gone with it.
    return qvtest::RunInChild([&] {
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoDisk;
      fs::create_directories(folder);
      const std::string options = "size=" + std::to_string(kLogRoomKib + kFillerKib) + "k,mode=0700";
      if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return kNoDisk;
      qvtest::WriteFileBytes(filler, std::string(kFillerKib << 10, 'f'));
      if (fs::file_size(filler) != kFillerKib << 10) return kNoDisk;
      return Body([&] { return fs::remove(filler); });
    });
  }
};

// An entry that does not fit is refused whole: the file keeps its whole lines, and the next entry,
// once there is room, starts a line of its own.
TEST_P(FullDisk, AnEntryThatDoesNotFitLeavesOnlyWholeLines) {
  const TFullDiskRow& row = GetParam();
  // Lines of about 40 bytes with their prefix.
  const int lines = int(row.entryBytes / 40);
  const fs::path seen = Root() / "seen.LOG";
  const fs::path counts = Root() / "counts.txt";
  const int code = OnFullDisk([&](const std::function<bool()>& Free) {
    int written = 0;
    while (written < 100 && LogText(TaggedEntry(0, written, lines), 0)) ++written;
    if (written == 100) return 1;
    if (!Free()) return 2;
    const bool after = LogText(TaggedEntry(1, 0, lines), 0);
    qvtest::WriteFileBytes(counts, std::to_string(written) + (after ? " after" : ""));
    fs::copy_file(LogFile("2026-01-01"), seen);
    return 0;
  });
  if (code == kNoDisk) GTEST_SKIP() << "no file system of its own for the logs folder (needs root and mount namespaces)";
  ASSERT_EQ(code, 0);
  const std::string count = qvtest::ReadFileBytes(counts);
  ASSERT_TRUE(count.ends_with(" after")) << count;
  const int written = std::stoi(count);
  EXPECT_GE(written, 1);
  const std::string file = qvtest::ReadFileBytes(seen);
  EXPECT_EQ(CountWholeEntries(file, lines), written + 1);
  EXPECT_TRUE(file.ends_with("w1 e0 l" + std::to_string(lines - 1) + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Rows, FullDisk, testing::ValuesIn(kFullDisks), qvtest::RowName{});

struct TCommandRow {
  const char* name;
  const char* request;
  std::string file;  // '' when nothing is written
};

class LogCommandTable : public LogFolder, public testing::WithParamInterface<TCommandRow> {};

const TCommandRow kCommands[] = {
    {"level_zero", "<Log><Level>0</Level><Message>hello</Message></Log>", kStampPrefix + "L hello\r\n"},
    {"no_level_is_zero", "<Log><Message>hello</Message></Log>", kStampPrefix + "L hello\r\n"},
    {"level_not_a_number_is_zero", "<Log><Level>high</Level><Message>hello</Message></Log>",
     kStampPrefix + "L hello\r\n"},
    {"level_seven", "<Log><Level>7</Level><Message>hello</Message></Log>",
     kStampPrefix + "! LOGLEVEL 7 IS NOT RECOGNIZED.\r\n" + std::string(kStampPrefix.size() + 2, ' ') + "hello\r\n"},
    {"level_three", "<Log><Level>3</Level><Message>hello</Message></Log>", ""},
    {"no_message", "<Log><Level>0</Level></Log>", ""},
    // A NUL would end the line for many readers of the file.
    {"nul_becomes_a_blank", "<Log><Level>0</Level><Message>a&#x00;b</Message></Log>", kStampPrefix + "L a b\r\n"},
};

TEST_P(LogCommandTable, WritesThePlainLevels) {
  const TCommandRow& row = GetParam();
  TXmlDoc root;
  TXmlDoc* request = root.New("Log");
  request->SetXML(row.request);
  TXmlDoc* response = root.New("Response");
  EXPECT_TRUE(LogCommand(*request, *response));
  EXPECT_EQ(response->NodeCount(), 0);
  if (row.file.empty())
    EXPECT_TRUE(LogFiles().empty());
  else
    EXPECT_EQ(qvtest::ReadFileBytes(LogFile("2026-01-01")), row.file);
}

INSTANTIATE_TEST_SUITE_P(Rows, LogCommandTable, testing::ValuesIn(kCommands), qvtest::RowName{});

// Through the exports of the engine library, with a host program whose file name has an extension:
// the log is named after the name up to its last dot.
TEST_F(LogFolder, AHostProgramNamesItsLogWithoutItsExtension) {
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << qvtest::kNoClockSeams;
  const fs::path host = Root() / "Apps" / "Log.Writer.bin";
  fs::create_directories(host.parent_path());
  fs::copy_file(std::string(QV_BINARY_DIR) + "/tools/qvRequest", host);
  qvtest::WriteFileBytes(Root() / "request.txt", "<Log><Level>0</Level><Message>from the host {</Message></Log>");
  const auto r = qvtest::RunShell("QV_FIXED_TIME=" + std::to_string(kAfterMidnightUtc) + " QV_FIXED_TZ_BIAS=180 " +
                                  qvtest::ShellQuote(host.string()) + " --library " +
                                  qvtest::ShellQuote(QV_QVLOCAL_FILE) + " " +
                                  qvtest::ShellQuote((Root() / "request.txt").string()));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(qvtest::ReadFileBytes(Folder() / "Log.Writer - 2026-01-01.LOG"), kStampPrefix + "L from the host {\r\n");
}

}  // namespace
}  // namespace qv
