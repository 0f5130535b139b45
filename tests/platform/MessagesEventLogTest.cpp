/*
 * Checks how the event log turns an entry into a time-stamped line and where it sends it: to a
 * file named by SetEventLogFile or QV_EVENTLOG_FILE, else to syslog, else to standard error. The
 * fixture fixes the clock and the time zone bias so every line starts with kEventTime, and it
 * resets the process-wide file, source and socket after each test. Two helpers let a test see what
 * was sent: one points descriptor 2 at a temporary file, the other binds a datagram socket of its
 * own.
 */
#include "platform/PlatformEventLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/PlatformClock.h"
#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

constexpr int64_t kEventMoment = 1709633289010;  // 2024-03-05 10:08:09.010 UTC
constexpr const char* kEventTime = "2024-03-05T11:08:09.010+01:00 ";  // its time at bias -60

// Splits a file into lines; the final newline adds no empty line.
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(qvtest::ReadFileBytes(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What this process writes to standard error while it lives.
class StandardErrorCapture {
public:
  // dir_ is declared before file_, so the folder exists when file_ is built from it. Pending stdio
  // output is flushed first so it goes to the real standard error; descriptor 2 is then saved and
  // pointed at the file.
  StandardErrorCapture() : file_(dir_.path() / "stderr") {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StandardErrorCapture() { Restore(); }
  // What was written, standard error given back.
  std::string Text() {
    Restore();
    return qvtest::ReadFileBytes(file_);
  }

private:
  // Restore acts at most once: saved_ becomes -1, so Text followed by the destructor gives back
  // standard error only once; flushing first puts every buffered byte in the file before it is
  // read.
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  qvtest::TempDir dir_;
  std::filesystem::path file_;
  int saved_ = -1;
};

// A syslog socket of the test's own: the datagrams the log sends it.
class SyslogListener {
public:
  SyslogListener() : path_(dir_.path() / "log") {
    // The socket is non-blocking so Received drains what is queued and stops instead of waiting;
    // the address was zeroed and strncpy leaves its last byte alone, so the path stays terminated.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // bound_ is false if either the socket or the bind failed.
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~SyslogListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::string path() const { return path_.string(); }
  std::vector<std::string> Received() {
    std::vector<std::string> messages;
    char buffer[4096];
    // The loop ends at the first failing recv, which on an empty non-blocking socket is the
    // would-block error.
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;) messages.emplace_back(buffer, size_t(n));
    return messages;
  }

private:
  qvtest::TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The log's file, socket and source are process-wide: each test leaves them as it found them
// (unset). The clock is fixed, so each line's time is known.
class EventLog : public ::testing::Test {
protected:
  void SetUp() override {
    FixClock(kEventMoment);
    FixTimeZoneBias(-60);
  }
  // Each process-wide setting goes back to unset: an empty string or std::nullopt.
  void TearDown() override {
    SetEventLogFile("");
    SetEventSourceName("");
    SetSyslogSocket("");
    FixClock(std::nullopt);
    FixTimeZoneBias(std::nullopt);
  }
  static std::string At(const std::string& rest) { return kEventTime + rest; }
};

TEST_F(EventLog, LineOfAnEntry) {
  // Bytes below a space and DEL become '#' and three octal digits (0x7F gives #177, 0x01 gives
  // #001, a newline #012); a byte above DEL passes unchanged, and the line ends with a newline.
  EXPECT_EQ(EventLogLine(kEventMoment, -60, "qvClock", EventType::Warning, "a\x7F\x01\xE9"),
            At("qvClock warning: a#177#001\xE9\n"));
  EXPECT_EQ(EventLogLine(kEventMoment, -60, "s", EventType::Information, ""), At("s information: \n"));
  EXPECT_EQ(EventLogLine(kEventMoment, -60, "s", EventType::Error, "line\n"), At("s error: line#012\n"));
}

struct TTimeCase {
  const char* name;
  int64_t utcMs;
  int32_t bias;
  const char* text;
};

class EventLogTimeOf : public testing::TestWithParam<TTimeCase> {};

TEST_P(EventLogTimeOf, LocalTimeWithItsOffset) {
  EXPECT_EQ(EventLogTime(GetParam().utcMs, GetParam().bias), GetParam().text);
}

// The bias is in minutes subtracted from UTC: -330 adds five and a half hours, 180 takes three
// hours away and crosses back to the day before, and -1 ms lands in the last millisecond before
// the epoch.
const TTimeCase kTimes[] = {
    {"utc", kEventMoment, 0, "2024-03-05T10:08:09.010+00:00"},
    {"east_of_utc", kEventMoment, -60, "2024-03-05T11:08:09.010+01:00"},
    {"west_of_utc_the_day_before", 1709596800000, 180, "2024-03-04T21:00:00.000-03:00"},
    {"half_hour_zone", kEventMoment, -330, "2024-03-05T15:38:09.010+05:30"},
    {"leap_day", 1709164800000, 0, "2024-02-29T00:00:00.000+00:00"},
    {"before_1970", -1, 0, "1969-12-31T23:59:59.999+00:00"},
    {"next_year_east", 1735689599999, -60, "2025-01-01T00:59:59.999+01:00"},
};
INSTANTIATE_TEST_SUITE_P(Rows, EventLogTimeOf, testing::ValuesIn(kTimes), qvtest::RowName{});

// Without a setting the source is the running program's file name, here the test binary.
TEST_F(EventLog, SourceIsTheProgramsFileName) { EXPECT_EQ(EventSourceName(), "test_platform"); }

TEST_F(EventLog, EntriesBecomeLinesOfTheFile) {
  qvtest::TempDir dir;
  auto file = dir.path() / "events.log";
  SetEventLogFile(file.string());
  SetEventSourceName("qvService");
  // A percent sign is written as it stands, and CR, LF and tab become #015, #012 and #011.
  ReportEvent(EventType::Error, "X IN PROCESSMSG (hwnd: 1234; msg: 275; wp: 1; lp: 0)");
  ReportEvent(EventType::Warning, "100% sure");
  ReportEvent(EventType::Information, "two\r\nlines\tand a tab");
  EXPECT_EQ(Lines(file), (std::vector<std::string>{
                             At("qvService error: X IN PROCESSMSG (hwnd: 1234; msg: 275; wp: 1; lp: 0)"),
                             At("qvService warning: 100% sure"),
                             At("qvService information: two#015#012lines#011and a tab"),
                         }));
}

TEST_F(EventLog, EnvironmentNamesTheFile) {
  qvtest::TempDir dir;
  auto file = dir.path() / "env.log";
  qvtest::ScopedEnv env("QV_EVENTLOG_FILE", file.string());
  ReportEvent(EventType::Error, "from the environment");
  // With no file set, the environment variable names the file and the source defaults to the
  // program name.
  EXPECT_EQ(Lines(file), std::vector<std::string>{At("test_platform error: from the environment")});
}

TEST_F(EventLog, SettingWinsOverEnvironment) {
  qvtest::TempDir dir;
  qvtest::ScopedEnv env("QV_EVENTLOG_FILE", (dir.path() / "env.log").string());
  SetEventLogFile((dir.path() / "set.log").string());
  ReportEvent(EventType::Error, "here");
  // The set file wins: the one the environment names is never created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "env.log"));
  EXPECT_EQ(Lines(dir.path() / "set.log").size(), 1u);
}

// A new file is the owner's and its group's to read, whatever the process's mask; what the setting
// names already (a file of the administrator's, a device through a link) is written as it is.
TEST_F(EventLog, ANewFileIsReadableByItsGroupWhateverTheMask) {
  qvtest::TempDir dir;
  for (const unsigned mask : {0u, 022u, 077u, 0277u}) {
    SCOPED_TRACE(mask);
    const auto file = dir.path() / ("events-" + std::to_string(mask) + ".log");
    SetEventLogFile(file.string());
    {
      const qvtest::ScopedUmask umask(mask);
      ReportEvent(EventType::Warning, "first");
      ReportEvent(EventType::Warning, "second");
    }
    // The mode is 0640 under every mask, even 0277, which would take away the owner's own write;
    // the second entry is appended to the first.
    EXPECT_EQ(qvtest::ModeOf(file), 0640u);
    EXPECT_EQ(Lines(file).size(), 2u);
  }
  const auto kept = dir.path() / "kept.log";
  qvtest::WriteFileBytes(kept, "");
  std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(kept, dir.path() / "link.log");
  SetEventLogFile((dir.path() / "link.log").string());
  ReportEvent(EventType::Warning, "through the link");
  // An existing file reached through a link keeps its 0600 mode and gets the entry appended.
  EXPECT_EQ(qvtest::ModeOf(kept), 0600u);
  EXPECT_EQ(Lines(kept).size(), 1u);
}

TEST_F(EventLog, EntriesFromManyThreadsStayWhole) {
  qvtest::TempDir dir;
  auto file = dir.path() / "threads.log";
  SetEventLogFile(file.string());
  SetEventSourceName("s");
  std::vector<std::thread> threads;
  // Four threads write 200 entries each, every entry 100 copies of its thread's letter; each of
  // the 800 lines must be the header plus 100 copies of one letter, so no entry was split or mixed
  // with another.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) ReportEvent(EventType::Error, std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& t : threads) t.join();
  auto lines = Lines(file);
  ASSERT_EQ(lines.size(), 800u);
  const size_t head = At("s error: ").size();
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), head + 100) << line;
    EXPECT_EQ(line.find_first_not_of(line.back(), head), std::string::npos) << line;
  }
}

// Without a file the entries go to syslog, as the C library's syslog writes them; nothing reaches
// standard error.
TEST_F(EventLog, WithoutAFileEntriesGoToSyslog) {
  SyslogListener syslog;
  ASSERT_TRUE(syslog.bound());
  // std::nullopt unsets the variable, so no file is named at all.
  qvtest::ScopedEnv noFile("QV_EVENTLOG_FILE", std::nullopt);
  SetSyslogSocket(syslog.path());
  SetEventSourceName("qvService");
  StandardErrorCapture standardError;
  ReportEvent(EventType::Error, "not trusted");
  ReportEvent(EventType::Information, "started");
  const std::string pid = std::to_string(getpid());
  // Each datagram carries the priority in angle brackets, the local time, the source and the
  // process id in brackets, then the message with no newline.
  EXPECT_EQ(syslog.Received(), (std::vector<std::string>{"<27>Mar  5 11:08:09 qvService[" + pid + "]: not trusted",
                                                         "<30>Mar  5 11:08:09 qvService[" + pid + "]: started"}));
  EXPECT_EQ(standardError.Text(), "");
}

// Where no syslog listens (no socket there, or a file that is none), each entry goes to standard
// error as a file line: the service's end is never silent.
TEST_F(EventLog, WithoutSyslogEntriesGoToStandardError) {
  qvtest::TempDir dir;
  qvtest::ScopedEnv noFile("QV_EVENTLOG_FILE", std::nullopt);
  SetEventSourceName("qvService");
  const std::string notASocket = (dir.path() / "plain").string();
  qvtest::WriteFileBytes(notASocket, "");
  // A missing path and a regular file both fail as a syslog socket; each time the entry goes to
  // standard error as the same line a file would get.
  for (const std::string& path : {(dir.path() / "missing").string(), notASocket}) {
    SetSyslogSocket(path);
    StandardErrorCapture standardError;
    ReportEvent(EventType::Error, "The program \"x\" is not trusted; the service stops");
    EXPECT_EQ(standardError.Text(), At("qvService error: The program \"x\" is not trusted; the service stops\n"))
        << path;
  }
}

// A file that cannot be written is said on standard error once, and every entry goes there in its
// place; once the file can be written again its entries go to it, and a later failure is said again.
TEST_F(EventLog, FileThatCannotBeWrittenIsSaidOnceAndItsEntriesGoToStandardError) {
  qvtest::TempDir dir;
  const auto file = dir.path() / "missing" / "events.log";
  SetEventLogFile(file.string());
  SetEventSourceName("qvService");
  // The notice names the file and the system's reason for the failure.
  const std::string notice = "qvService: the event log file \"" + file.string() +
                             "\" cannot be written (No such file or directory); its entries go to standard error\n";
  {
    StandardErrorCapture standardError;
    ReportEvent(EventType::Information, "one");
    ReportEvent(EventType::Error, "two");
    EXPECT_EQ(standardError.Text(), notice + At("qvService information: one\n") + At("qvService error: two\n"));
  }
  // Once the folder exists the next entry reaches the file and standard error stays empty;
  // removing it again makes the next failure give the notice anew.
  std::filesystem::create_directory(dir.path() / "missing");
  {
    StandardErrorCapture standardError;
    ReportEvent(EventType::Information, "three");
    EXPECT_EQ(standardError.Text(), "");
  }
  EXPECT_EQ(Lines(file), std::vector<std::string>{At("qvService information: three")});
  std::filesystem::remove_all(dir.path() / "missing");
  {
    StandardErrorCapture standardError;
    ReportEvent(EventType::Information, "four");
    EXPECT_EQ(standardError.Text(), notice + At("qvService information: four\n"));
  }
}

}  // namespace
}  // namespace qv::platform
