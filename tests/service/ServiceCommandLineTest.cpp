// The service program as a user or a unit starts it: what it answers to each command line (its
// status, standard output and standard error, and that nothing ran), and where its events go
// when there is no syslog (standard error) or its event-log file cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/PlatformPaths.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// The time each line of the event log begins with.
constexpr const char* kLineTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )";

// A copy of the service program beside a configuration whose program no list names: run as a
// service it asks the engine, is refused and ends with status 1.
class ServiceCommandLine : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Bin);
    fs::create_directories(Units);
    fs::copy_file(QV_QVSERVICE_FILE, Bin / "qvService");
    fs::copy_file(std::string(QV_TEST_PROGRAMS_DIR) + "/qvArgsEcho", Bin / "program");
    qvtest::WriteFileBytes(Bin / "qvService.XML", "<Config Name=\"qvTest\" Shell=\"($App)\\program\" Guard=\"1\"/>");
  }

  struct TRun {
    int status = -1;
    std::string out, err;
  };

  // The program with Args (already quoted for the shell) and Environment before it ("NAME=value"
  // words for env); no display, no unit name, no event-log file unless Environment names one, a
  // unit folder of the test's own.
  TRun Run(const std::string& Args, const std::string& Environment = "") {
    auto Q = [](const fs::path& P) { return qvtest::ShellQuote(P.string()); };
    const fs::path Err = Dir.path() / "stderr";
    const auto R = qvtest::RunShell("env -u DISPLAY -u QV_SERVICE_NAME -u QV_EVENTLOG_FILE QV_ROOT=" + Q(Root) + " QV_SERVICE_UNIT_DIR=" +
                                    Q(Units) + " QV_ECHO_FILE=" + Q(Echo) + " " + Environment + " " + Wrap +
                                    " timeout 60 " + Q(Bin / "qvService") + " " + Args + " </dev/null 2>" + Q(Err));
    return {R.exitCode, R.output, fs::exists(Err) ? qvtest::ReadFileBytes(Err) : std::string()};
  }

  // Runs where no syslog listens: on a machine with one, inside a mount namespace where its socket
  // is a device nobody reads. False when that cannot be had here.
  bool WithoutSyslog() {
    if (!fs::exists("/dev/log")) return true;
    if (qvtest::RunShell("unshare -m sh -c 'mount --bind /dev/null /dev/log' 2>/dev/null").exitCode != 0) return false;
    Wrap = "unshare -m sh -c 'mount --bind /dev/null /dev/log && exec \"$0\" \"$@\"'";
    return true;
  }

  std::string ProgramPath() const { return platform::FromHostPath((Bin / "program").string()); }

  qvtest::TempDir Dir;
  fs::path Root = Dir.path() / "c";
  fs::path Bin = Dir.path() / "bin";
  fs::path Units = Dir.path() / "units";
  fs::path Echo = Dir.path() / "echo";
  fs::path Events = Dir.path() / "events.log";
  std::string Wrap;
};

// Arguments the service does not run for: the usage or the version, and nothing started, installed
// or written to the event log.
struct TArgsCase {
  const char* name;
  const char* args;  // as the shell reads them
  int status;
  const char* out;   // a pattern of standard output
  const char* err;   // a pattern of standard error
};

class ServiceArguments : public ServiceCommandLine, public testing::WithParamInterface<TArgsCase> {};

TEST_P(ServiceArguments, AnswerWithoutRunningAnything) {
  const TArgsCase& Row = GetParam();
  const std::string Version =
      qvtest::EnvironmentFixesTheClock()
          ? R"(qvService \d+\.\d+\.\d+ \(a build for tests: it reads QV_FIXED_TIME and QV_FIXED_TZ_BIAS from the environment\)\n)"
          : R"(qvService \d+\.\d+\.\d+\n)";
  const TRun R = Run(Row.args, "QV_EVENTLOG_FILE=" + qvtest::ShellQuote(Events.string()));
  EXPECT_EQ(R.status, Row.status) << R.err;
  EXPECT_TRUE(std::regex_match(R.out, std::regex(std::regex_replace(Row.out, std::regex("VERSION"), Version))))
      << R.out;
  EXPECT_TRUE(std::regex_match(R.err, std::regex(Row.err))) << R.err;
  EXPECT_FALSE(fs::exists(Events)) << qvtest::ReadFileBytes(Events);
  EXPECT_FALSE(fs::exists(Echo)) << "the program ran";
  EXPECT_TRUE(qvtest::NamesIn(Units).empty());
}

#define QV_USAGE R"(usage: qvService \[/INSTALL \| /UNINSTALL\] \[/SILENT\]\n       qvService --help \| --version\n[^]*Exit status: [^]*\n)"
const TArgsCase kArguments[] = {
    {"help", "--help", 0, QV_USAGE, ""},
    {"version", "--version", 0, "VERSION", ""},
    {"misspelt_install", "/INSTAL", 2, "", R"(qvService: "/INSTAL" is not a switch of the service\n)" QV_USAGE},
    {"help_with_one_dash", "-help", 2, "", R"(qvService: "-help" is not a switch of the service\n)" QV_USAGE},
    {"double_dash_install", "--install", 2, "", R"(qvService: "--install" is not a switch of the service\n)" QV_USAGE},
    {"word_without_sign", "install", 2, "", R"(qvService: "install" is not a switch of the service\n)" QV_USAGE},
    {"empty_argument", "''", 2, "", R"(qvService: "" is not a switch of the service\n)" QV_USAGE},
    {"install_and_an_unknown_argument", "/INSTALL /now", 2, "",
     R"(qvService: "/now" is not a switch of the service\n)" QV_USAGE},
    {"silent_and_an_unknown_argument", "/SILENT /X", 2, "", R"(qvService: "/X" is not a switch of the service\n)" QV_USAGE},
};
#undef QV_USAGE
INSTANTIATE_TEST_SUITE_P(Rows, ServiceArguments, testing::ValuesIn(kArguments), qvtest::RowName{});

// Without arguments it runs as the service: its program, which no list names, is not started, and
// with neither syslog nor an event-log file the error entry goes to standard error.
TEST_F(ServiceCommandLine, WithoutSyslogOrAFileTheServicesEventsGoToStandardError) {
  if (!WithoutSyslog()) GTEST_SKIP() << "syslog listens here and no mount namespace can hide it";
  const TRun R = Run("");
  EXPECT_EQ(R.status, 1) << R.err;
  EXPECT_EQ(R.out, "");
  EXPECT_TRUE(std::regex_match(R.err, std::regex(std::string(kLineTime) + "qvTest error: The program \"" +
                                                  std::regex_replace(ProgramPath(), std::regex(R"([\\.])"), R"(\$&)") +
                                                  R"(" is not trusted \(digest [0-9A-F]{40}\); the service stops\n)")))
      << R.err;
  EXPECT_FALSE(fs::exists(Echo)) << "the untrusted program ran";
}

// An event-log file that cannot be opened is said once on standard error, and the entries go there.
TEST_F(ServiceCommandLine, EventLogFileThatCannotBeOpenedIsSaidOnceAndItsEntriesGoToStandardError) {
  const fs::path Missing = Dir.path() / "missing" / "events.log";
  const TRun R = Run("", "QV_EVENTLOG_FILE=" + qvtest::ShellQuote(Missing.string()));
  EXPECT_EQ(R.status, 1) << R.err;
  const std::string Notice = "qvTest: the event log file \"" + Missing.string() +
                             "\" cannot be written (No such file or directory); its entries go to standard error\n";
  ASSERT_EQ(R.err.rfind(Notice, 0), 0u) << R.err;
  EXPECT_EQ(R.err.find(Notice, 1), std::string::npos) << "said more than once:\n" << R.err;
  EXPECT_TRUE(std::regex_match(R.err.substr(Notice.size()),
                               std::regex(std::string(kLineTime) + "qvTest error: The program [^\n]* is not trusted "
                                                                    "[^\n]*; the service stops\n")))
      << R.err;
  EXPECT_FALSE(fs::exists(Missing.parent_path()));
}

// Each line of the event-log file begins with the time, with its offset from UTC; with the test
// seams the fixed clock and zone give the very text.
TEST_F(ServiceCommandLine, EventLogFileLinesBeginWithTheTime) {
  std::string Fixed;
  if (qvtest::EnvironmentFixesTheClock()) Fixed = "QV_FIXED_TIME=1709633289010 QV_FIXED_TZ_BIAS=180";
  const TRun R = Run("", "QV_EVENTLOG_FILE=" + qvtest::ShellQuote(Events.string()) + " " + Fixed);
  EXPECT_EQ(R.status, 1) << R.err;
  EXPECT_EQ(R.err, "");
  const std::string Text = qvtest::ReadFileBytes(Events);
  const std::string Time = Fixed.empty() ? std::string(kLineTime) : std::string(R"(2024-03-05T07:08:09\.010-03:00 )");
  EXPECT_TRUE(std::regex_match(Text, std::regex(Time + "qvTest error: The program [^\n]* is not trusted [^\n]*\n")))
      << Text;
}

}  // namespace
}  // namespace qv
