// The real program, copied beside its own setting. Every run drops the right to set the clock
// (checked first), and the server is a numeric loopback address: a real time server that never
// touches the clock (chronyd -x), a port where nothing listens, or a name that does not resolve
// inside a network namespace of its own. Each run's exit status and standard error are checked:
// 0 when the clock agrees with the server, 1 when it does not, 2 when the run cannot be made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformWindow.h"
#include "tests/clock/ClockFakes.h"
#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using qvtest::RunShell;
using qvtest::ShellQuote;
using qvtest::WaitUntil;

namespace {

constexpr const char* kDropRight = "setpriv --bounding-set -sys_time";

// A free UDP port of loopback, as the kernel hands one out.
int FreeUdpPort() {
  const auto r = RunShell(
      "python3 -c 'import socket;s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM);"
      "s.bind((\"127.0.0.1\",0));print(s.getsockname()[1])'");
  return std::atoi(r.output.c_str());
}

// A stamp as the result file writes it, or (Escaped false) as it is shown.
std::string Stamp(bool Escaped = true) {
  return Escaped ? R"(\d{4}-\d\d-\d\d&#x20;\d\d&#x3A;\d\d&#x3A;\d\d\.\d{3})" : R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";
}

class ClockProgram : public testing::Test {
protected:
  void SetUp() override {
    // Copied, not linked: the program finds its setting beside its own file.
    fs::copy_file(QV_QVCLOCK_FILE, exe());
    const auto caps = RunShell(std::string(kDropRight) + " grep -E '^Cap(Prm|Eff|Amb):' /proc/self/status");
    ASSERT_EQ(caps.exitCode, 0) << "setpriv is needed to run the clock safely";
    std::istringstream lines(caps.output);
    std::string name, hex;
    int seen = 0;
    while (lines >> name >> hex) {
      ++seen;
      ASSERT_EQ(std::stoull(hex, nullptr, 16) & (1ull << 25), 0u) << name << " still holds the right to set the clock";
    }
    ASSERT_EQ(seen, 3);
  }

  fs::path exe() const { return dir.path() / "qvClock"; }
  fs::path result() const { return dir.path() / "r.xml"; }
  std::string OutputSwitch() const { return "/OUTPUT:" + qv::platform::FromHostPath(result().string()); }

  void Configure(const std::string& server, int port, int timeoutMs = 1000) {
    qvtest::WriteFileBytes(dir.path() / "qvClock.XML", "<Config Server=\"" + server + "\" Port=\"" +
                                                           std::to_string(port) + "\" TimeoutMs=\"" +
                                                           std::to_string(timeoutMs) + "\"/>");
  }

  struct TRun {
    int status = -1;
    std::string out, err;
  };

  // A run with Args, bounded in time; `prefix` goes before the dropped right (environment, namespace).
  TRun Run(const std::string& args, const std::string& prefix = "") {
    const fs::path err = dir.path() / "stderr";
    const auto r = RunShell("cd " + ShellQuote(dir.str()) + " && TZ=UTC0 " + prefix + " timeout 20 " + kDropRight +
                            " ./qvClock " + args + " </dev/null 2>" + ShellQuote(err.string()));
    return {r.exitCode, r.output, fs::exists(err) ? qvtest::ReadFileBytes(err) : std::string()};
  }

  // An unattended run that writes its result to r.xml.
  TRun RunScheduled(const std::string& prefix = "") { return Run("/SCHEDULED " + ShellQuote(OutputSwitch()), prefix); }

  qvtest::TempDir dir;
};

// chronyd on loopback in a folder of its own: -x keeps it off the clock, "local stratum" makes it
// serve its own time; the test starts it and ends it.
class TimeServer {
public:
  TimeServer() : port_(FreeUdpPort()) {
    const fs::path conf = dir_.path() / "chrony.conf";
    qvtest::WriteFileBytes(conf, "port " + std::to_string(port_) +
                                     "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\n"
                                     "pidfile " +
                                     (dir_.path() / "chronyd.pid").string() + "\ndriftfile " +
                                     (dir_.path() / "drift").string() + "\n");
    const auto started = RunShell("timeout 60 chronyd -x -d -f " + ShellQuote(conf.string()) + " >" +
                                  ShellQuote((dir_.path() / "log").string()) + " 2>&1 & echo $!");
    pid_ = std::atoi(started.output.c_str());
    ready_ = pid_ > 0 && WaitUntil("[ -s " + ShellQuote((dir_.path() / "chronyd.pid").string()) + " ]");
  }
  ~TimeServer() {
    if (pid_ > 0) {
      RunShell("kill " + std::to_string(pid_) + " 2>/dev/null");
      WaitUntil("! kill -0 " + std::to_string(pid_) + " 2>/dev/null");
    }
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string log() const { return qvtest::ReadFileBytes(dir_.path() / "log"); }

private:
  qvtest::TempDir dir_;
  int port_;
  int pid_ = 0;
  bool ready_ = false;
};

TEST_F(ClockProgram, UnattendedRunAgainstARealTimeServerWritesItsResult) {
  ASSERT_EQ(RunShell("command -v chronyd").exitCode, 0) << "tools/install-deps.sh installs chrony";
  TimeServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  Configure("127.0.0.1", server.port());
  const TRun run = RunScheduled();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string text = qvtest::ReadFileBytes(result());
  EXPECT_TRUE(std::regex_match(text, std::regex("<Response ServerTime=\"" + Stamp() + "\" LocalTime=\"" + Stamp() +
                                                "\" Status=\"1\" Sync=\"0\"/>\r\n")))
      << text << server.log();
  EXPECT_FALSE(fs::exists(dir.path() / "r.xml.~tmp"));
  EXPECT_NE(server.log().find("Disabled control of system clock"), std::string::npos) << server.log();
}

// With the platform's fixed clock the program "sets" only that clock: Sync "1", the machine untouched.
// A clock that was a minute or more off when asked ("Status" "0") makes the run's status 1, though
// it was set.
struct TFixedCase {
  const char* name;
  int64_t behindMs;  // how far the fixed clock stands behind the machine's
  const char* status;
  int exitStatus;
};

class FixedClockRun : public ClockProgram, public testing::WithParamInterface<TFixedCase> {};

TEST_P(FixedClockRun, SetsTheFixedClockAndTheStatusSaysWhetherItAgreed) {
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << qvtest::kNoClockSeams;
  TimeServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  Configure("127.0.0.1", server.port());
  const auto now = RunShell("date +%s%3N");
  const int64_t fixed = std::stoll(now.output) - GetParam().behindMs;
  const TRun run = RunScheduled("QV_FIXED_TIME=" + std::to_string(fixed));
  EXPECT_EQ(run.status, GetParam().exitStatus) << run.err;
  const std::string text = qvtest::ReadFileBytes(result());
  EXPECT_TRUE(std::regex_match(text, std::regex("<Response ServerTime=\"" + Stamp() + "\" LocalTime=\"" + Stamp() +
                                                "\" Status=\"" + GetParam().status + "\" Sync=\"1\"/>\r\n")))
      << text;
  if (GetParam().exitStatus == 0) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_TRUE(std::regex_match(run.err, std::regex("qvClock: Sync time: " + Stamp(false) + " \\(server \"127\\.0\\.0\\.1\", port " +
                                                     std::to_string(server.port()) +
                                                     "\\): the local clock and the server's time differ by a minute "
                                                     "or more\n")))
        << run.err;
  }
}

const TFixedCase kFixedCases[] = {
    {"InStep", 0, "1", 0},
    {"TwoMinutesBehind", 120000, "0", 1},
};
INSTANTIATE_TEST_SUITE_P(Rows, FixedClockRun, testing::ValuesIn(kFixedCases), qvtest::RowName{});

// Runs that find no time or cannot keep their result: the status and standard error say so; the
// result file holds what the run had.
struct TFailureCase {
  const char* name;
  bool unresolvable;   // the server's name does not resolve (in a network namespace of its own)
  bool missingFolder;  // OUTPUT names a file in a folder that does not exist
  int status;
  const char* result;  // a pattern of the result file (STAMP a stamp), "" when none is written
  const char* err;     // standard error, HOST and PORT standing for the server, TARGET for OUTPUT
};

class FailedRun : public ClockProgram, public testing::WithParamInterface<TFailureCase> {};

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
  return text;
}

TEST_P(FailedRun, StatusAndStandardErrorSayWhatFailed) {
  const TFailureCase& row = GetParam();
  if (row.unresolvable && RunShell("unshare -n true").exitCode != 0) GTEST_SKIP() << "no network namespaces here";
  const std::string host = row.unresolvable ? "time.server.invalid" : "127.0.0.1";
  const int port = row.unresolvable ? 123 : FreeUdpPort();
  Configure(host, port);
  const fs::path target = row.missingFolder ? dir.path() / "missing" / "r.xml" : result();
  const std::string output = qv::platform::FromHostPath(target.string());
  const TRun run = Run("/SCAN " + ShellQuote("/OUTPUT:" + output), row.unresolvable ? "unshare -n" : "");
  EXPECT_EQ(run.status, row.status) << run.err;
  EXPECT_EQ(run.err, Replaced(Replaced(Replaced(row.err, "HOST", host), "PORT", std::to_string(port)), "TARGET", output));
  if (*row.result)
    EXPECT_TRUE(std::regex_match(qvtest::ReadFileBytes(target), std::regex(Replaced(row.result, "STAMP", Stamp()))))
        << qvtest::ReadFileBytes(target);
  else
    EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

#define QV_NO_ANSWER "qvClock: Failed to get current time. (server \"HOST\", port PORT): no valid answer came\n"
const TFailureCase kFailures[] = {
    {"NobodyListening", false, false, 1, "<Response LocalTime=\"STAMP\" Status=\"0\" Sync=\"0\"/>\r\n", QV_NO_ANSWER},
    {"NameThatDoesNotResolve", true, false, 1, "<Response/>\r\n", QV_NO_ANSWER},
    {"OutputInAFolderThatDoesNotExist", false, true, 2, "",
     QV_NO_ANSWER "qvClock: the result could not be written to \"TARGET\"\n"},
};
#undef QV_NO_ANSWER
INSTANTIATE_TEST_SUITE_P(Rows, FailedRun, testing::ValuesIn(kFailures), qvtest::RowName{});

// A display that does not exist: a number no X server of this machine holds.
std::string MissingDisplay() {
  for (int n = 90; n < 200; ++n)
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && !fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
      return ":" + std::to_string(n);
  return ":199";
}

// Started by a user without a display the window cannot show: the run ends at once, says it needs a
// display or a scheduling switch, and still writes its empty result.
TEST_F(ClockProgram, WithoutADisplayTheWindowRunEndsAtOnceAndSaysWhatItNeeds) {
  Configure("127.0.0.1", FreeUdpPort());
  const std::string missing = MissingDisplay();
  const struct {
    const char* name;
    std::string environment;
    std::string why;
  } rows[] = {
      {"unset", "env -u DISPLAY", "DISPLAY is not set"},
      {"empty", "env DISPLAY=", "DISPLAY is not set"},
      {"missing", "env DISPLAY=" + missing, "the display \"" + missing + "\" \\(DISPLAY\\) cannot be opened"},
  };
  for (const auto& row : rows) {
    fs::remove(result());
    const auto start = std::chrono::steady_clock::now();
    const TRun run = Run("/ID:ABC " + ShellQuote(OutputSwitch()), row.environment);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, 2) << row.name << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex("qvClock: the window needs a display, and " + row.why +
                                                     "; /SCHEDULED or /SCAN runs one synchronisation without a "
                                                     "window\n")))
        << row.name << ": " << run.err;
    EXPECT_LT(took, std::chrono::seconds(10)) << row.name << " did not end at once";
    EXPECT_EQ(qvtest::ReadFileBytes(result()), "<Response/>\r\n") << row.name;
  }
}

// The result is every account's to read and the clock's alone to write, whatever mask it was
// started with (a daemon's start often clears it).
TEST_F(ClockProgram, TheResultFileIsReadableByAllAndWritableByTheClockAloneWhateverTheMask) {
  Configure("127.0.0.1", FreeUdpPort());
  for (const char* mask : {"000", "077"}) {
    SCOPED_TRACE(mask);
    fs::remove(result());
    const TRun run = RunScheduled(std::string("sh -c 'umask ") + mask + "; exec \"$@\"' sh");
    EXPECT_EQ(run.status, 1) << run.err;  // nobody answers
    EXPECT_EQ(qvtest::ModeOf(result()), 0644u);
  }
}

// An unattended run needs no display.
TEST_F(ClockProgram, UnattendedRunNeedsNoDisplay) {
  Configure("127.0.0.1", FreeUdpPort());
  const TRun run = RunScheduled("env -u DISPLAY");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err.find("display"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(result()));
}

// --version names the build: a build for tests says so, the product does not.
TEST_F(ClockProgram, VersionSaysWhetherTheBuildHoldsTheTestSeams) {
  const TRun run = Run("/ID:ABC --version", "env -u DISPLAY");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string note = qvtest::EnvironmentFixesTheClock()
                               ? " \\(a build for tests: it reads QV_FIXED_TIME and QV_FIXED_TZ_BIAS from the environment\\)"
                               : "";
  EXPECT_TRUE(std::regex_match(run.out, std::regex("qvClock \\d+\\.\\d+\\.\\d+" + note + "\n"))) << run.out;
  EXPECT_FALSE(fs::exists(result()));
}

}  // namespace
