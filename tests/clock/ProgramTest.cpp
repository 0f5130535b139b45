// The real program, copied beside its own setting. Every run drops the right to set the clock
// (checked first), and the server is a numeric loopback address: a real time server that never
// touches the clock (chronyd -x), a port where nothing listens, or a name that does not resolve
// inside a network namespace of its own.
#include <gtest/gtest.h>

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

std::string Stamp() { return R"(\d{4}-\d\d-\d\d&#x20;\d\d&#x3A;\d\d&#x3A;\d\d\.\d{3})"; }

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

  // An unattended run, bounded in time; `prefix` goes before the dropped right (environment, namespace).
  int RunScheduled(const std::string& prefix = "") {
    return RunShell("cd " + ShellQuote(dir.str()) + " && TZ=UTC0 " + prefix + " timeout 20 " + kDropRight +
                    " ./qvClock /SCHEDULED " + ShellQuote(OutputSwitch()) + " </dev/null >/dev/null 2>&1")
        .exitCode;
  }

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
  ASSERT_EQ(RunScheduled(), 0);
  const std::string text = qvtest::ReadFileBytes(result());
  EXPECT_TRUE(std::regex_match(text, std::regex("<Response ServerTime=\"" + Stamp() + "\" LocalTime=\"" + Stamp() +
                                                "\" Status=\"1\" Sync=\"0\"/>\r\n")))
      << text << server.log();
  EXPECT_FALSE(fs::exists(dir.path() / "r.xml.~tmp"));
  EXPECT_NE(server.log().find("Disabled control of system clock"), std::string::npos) << server.log();
}

// With the platform's fixed clock the program "sets" only that clock: Sync "1", the machine untouched.
TEST_F(ClockProgram, UnattendedRunSetsTheFixedClock) {
  if (!qvtest::EnvironmentFixesTheClock()) GTEST_SKIP() << qvtest::kNoClockSeams;
  TimeServer server;
  ASSERT_TRUE(server.ready()) << server.log();
  Configure("127.0.0.1", server.port());
  const auto now = RunShell("date +%s%3N");
  ASSERT_EQ(RunScheduled("QV_FIXED_TIME=" + std::string(now.output.substr(0, now.output.find('\n')))), 0);
  const std::string text = qvtest::ReadFileBytes(result());
  EXPECT_TRUE(std::regex_match(text, std::regex("<Response ServerTime=\"" + Stamp() + "\" LocalTime=\"" + Stamp() +
                                                "\" Status=\"1\" Sync=\"1\"/>\r\n")))
      << text;
}

TEST_F(ClockProgram, NobodyListeningGivesTheLocalTimeOnly) {
  Configure("127.0.0.1", FreeUdpPort());
  ASSERT_EQ(RunScheduled(), 0);
  const std::string text = qvtest::ReadFileBytes(result());
  EXPECT_TRUE(
      std::regex_match(text, std::regex("<Response LocalTime=\"" + Stamp() + "\" Status=\"0\" Sync=\"0\"/>\r\n")))
      << text;
}

// The result is every account's to read and the clock's alone to write, whatever mask it was
// started with (a daemon's start often clears it).
TEST_F(ClockProgram, TheResultFileIsReadableByAllAndWritableByTheClockAloneWhateverTheMask) {
  Configure("127.0.0.1", FreeUdpPort());
  for (const char* mask : {"000", "077"}) {
    SCOPED_TRACE(mask);
    fs::remove(result());
    ASSERT_EQ(RunScheduled(std::string("sh -c 'umask ") + mask + "; exec \"$@\"' sh"), 0);
    EXPECT_EQ(qvtest::ModeOf(result()), 0644u);
  }
}

// Without a network of its own the name cannot be looked up, and no query leaves the machine.
TEST_F(ClockProgram, NameThatDoesNotResolveGivesAnEmptyResponse) {
  if (RunShell("unshare -n true").exitCode != 0) GTEST_SKIP() << "no network namespaces here";
  Configure("time.server.invalid", 123);
  ASSERT_EQ(RunScheduled("unshare -n"), 0);
  EXPECT_EQ(qvtest::ReadFileBytes(result()), "<Response/>\r\n");
}

// Started by the service without a display, the program shows nothing and waits for the close
// request, which is SIGTERM there; the result still goes to OUTPUT.
TEST_F(ClockProgram, WithoutADisplayTheCloseRequestEndsTheRun) {
  Configure("127.0.0.1", FreeUdpPort());
  qvtest::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  qv::platform::ProcessStart start;
  start.File = qv::platform::FromHostPath("/usr/bin/setpriv");
  start.CommandLine = "setpriv --bounding-set -sys_time " + qv::platform::QuoteArgument(exe().string()) + " /ID:ABC " +
                      qv::platform::QuoteArgument(OutputSwitch());
  const auto process = qv::platform::StartProcess(start);
  ASSERT_NE(process, 0) << qv::platform::LastProcessError();
  EXPECT_EQ(qv::platform::WaitForProcess(process, 500), qv::platform::WaitResult::Running) << "it waits";
  EXPECT_EQ(qv::platform::RequestClose(qv::platform::ProcessIdOf(process), "ABC"), qv::platform::CloseSent::Signal);
  EXPECT_EQ(qv::platform::WaitForProcess(process, 5000), qv::platform::WaitResult::Ended);
  qv::platform::CloseProcess(process);
  EXPECT_EQ(qvtest::ReadFileBytes(result()), "<Response/>\r\n");
}

}  // namespace
