#include "platform/PlatformEventLog.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/QvTest.h"

namespace qv::platform {
namespace {

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(qvtest::ReadFileBytes(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log's file and source are process-wide: each test leaves them as it found them (unset).
class EventLog : public ::testing::Test {
protected:
  void TearDown() override {
    SetEventLogFile("");
    SetEventSourceName("");
  }
};

TEST_F(EventLog, LineOfAnEntry) {
  EXPECT_EQ(EventLogLine("qvClock", EventType::Warning, "a\x7F\x01\xE9"), "qvClock warning: a#177#001\xE9\n");
  EXPECT_EQ(EventLogLine("s", EventType::Information, ""), "s information: \n");
  EXPECT_EQ(EventLogLine("s", EventType::Error, "line\n"), "s error: line#012\n");
}

TEST_F(EventLog, SourceIsTheProgramsFileName) { EXPECT_EQ(EventSourceName(), "test_platform"); }

TEST_F(EventLog, EntriesBecomeLinesOfTheFile) {
  qvtest::TempDir dir;
  auto file = dir.path() / "events.log";
  SetEventLogFile(file.string());
  SetEventSourceName("qvService");
  ReportEvent(EventType::Error, "X IN PROCESSMSG (hwnd: 1234; msg: 275; wp: 1; lp: 0)");
  ReportEvent(EventType::Warning, "100% sure");
  ReportEvent(EventType::Information, "two\r\nlines\tand a tab");
  EXPECT_EQ(Lines(file), (std::vector<std::string>{
                             "qvService error: X IN PROCESSMSG (hwnd: 1234; msg: 275; wp: 1; lp: 0)",
                             "qvService warning: 100% sure",
                             "qvService information: two#015#012lines#011and a tab",
                         }));
}

TEST_F(EventLog, EnvironmentNamesTheFile) {
  qvtest::TempDir dir;
  auto file = dir.path() / "env.log";
  qvtest::ScopedEnv env("QV_EVENTLOG_FILE", file.string());
  ReportEvent(EventType::Error, "from the environment");
  EXPECT_EQ(Lines(file), std::vector<std::string>{"test_platform error: from the environment"});
}

TEST_F(EventLog, SettingWinsOverEnvironment) {
  qvtest::TempDir dir;
  qvtest::ScopedEnv env("QV_EVENTLOG_FILE", (dir.path() / "env.log").string());
  SetEventLogFile((dir.path() / "set.log").string());
  ReportEvent(EventType::Error, "here");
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
    EXPECT_EQ(qvtest::ModeOf(file), 0640u);
    EXPECT_EQ(Lines(file).size(), 2u);
  }
  const auto kept = dir.path() / "kept.log";
  qvtest::WriteFileBytes(kept, "");
  std::filesystem::permissions(kept, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(kept, dir.path() / "link.log");
  SetEventLogFile((dir.path() / "link.log").string());
  ReportEvent(EventType::Warning, "through the link");
  EXPECT_EQ(qvtest::ModeOf(kept), 0600u);
  EXPECT_EQ(Lines(kept).size(), 1u);
}

TEST_F(EventLog, EntriesFromManyThreadsStayWhole) {
  qvtest::TempDir dir;
  auto file = dir.path() / "threads.log";
  SetEventLogFile(file.string());
  SetEventSourceName("s");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) ReportEvent(EventType::Error, std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& t : threads) t.join();
  auto lines = Lines(file);
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), std::string("s error: ").size() + 100) << line;
    EXPECT_EQ(line.find_first_not_of(line.back(), 9), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qv::platform
