// The program's window on an X server of the test's own (Xvfb on a free display): its size and
// title, a click on "Sync" seen in screenshots, Escape that does not close it, and the close
// requests of a supervising service. The right to set the clock is dropped for every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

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

// An X server of the test's own, which picks a display number nobody holds (also none held by a
// server of another mount namespace), ended with the test. It does not reset when its last client
// goes, so the probe that waits for it cannot make it refuse the program's connection.
class VirtualDisplay {
public:
  VirtualDisplay() {
    const std::string numberFile = (dir_.path() / "display").string();
    const auto started = RunShell("timeout 120 Xvfb -displayfd 3 -screen 0 640x200x24 -nolisten tcp -noreset 3>" +
                                  ShellQuote(numberFile) + " >/dev/null 2>&1 & echo $!");
    pid_ = std::atoi(started.output.c_str());
    if (pid_ <= 0 || !WaitUntil("[ -s " + ShellQuote(numberFile) + " ]", 100)) return;
    const std::string number = qvtest::ReadFileBytes(numberFile);
    const std::string display = ":" + number.substr(0, number.find('\n'));
    if (WaitUntil("DISPLAY=" + display + " xdpyinfo >/dev/null 2>&1", 50)) name_ = display;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      RunShell("kill " + std::to_string(pid_) + " 2>/dev/null");
      WaitUntil("! kill -0 " + std::to_string(pid_) + " 2>/dev/null", 50);
    }
  }
  const std::string& name() const { return name_; }

private:
  qvtest::TempDir dir_;
  int pid_ = 0;
  std::string name_;
};

// The pixels of a window dump (xwd's format: a big-endian header, the colour map, then the rows).
struct Screenshot {
  uint32_t width = 0, height = 0, bytesPerLine = 0, bitsPerPixel = 0;
  std::string pixels;
  uint32_t Pixel(uint32_t x, uint32_t y) const {
    const size_t at = size_t{y} * bytesPerLine + size_t{x} * (bitsPerPixel / 8);
    uint32_t v = 0;
    for (uint32_t i = 0; i < bitsPerPixel / 8; ++i) v = v << 8 | static_cast<uint8_t>(pixels[at + i]);
    return v;
  }
  // The pixels of the rectangle that differ from its first one.
  int Marks(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
    int marks = 0;
    const uint32_t background = Pixel(x0, y0);
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) marks += Pixel(x, y) != background;
    return marks;
  }
};

bool ReadScreenshot(const fs::path& file, Screenshot& shot) {
  const std::string bytes = qvtest::ReadFileBytes(file);
  auto field = [&](size_t i) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<uint8_t>(bytes[i * 4 + k]);
    return v;
  };
  if (bytes.size() < 100) return false;
  const uint32_t headerSize = field(0), colours = field(19);
  shot.width = field(4);
  shot.height = field(5);
  shot.bitsPerPixel = field(11);
  shot.bytesPerLine = field(12);
  const size_t start = size_t{headerSize} + size_t{colours} * 12;
  if (shot.bitsPerPixel < 8 || bytes.size() < start + size_t{shot.height} * shot.bytesPerLine) return false;
  shot.pixels = bytes.substr(start);
  return true;
}

class ClockWindow : public testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "xwininfo", "xprop", "xdpyinfo", "setpriv"}) {
      ASSERT_EQ(RunShell(std::string("command -v ") + tool + " >/dev/null").exitCode, 0)
          << tool << ": tools/install-deps.sh installs it";
    }
    ASSERT_FALSE(display.name().empty()) << "no X server could be started";
    fs::copy_file(QV_QVCLOCK_FILE, dir.path() / "qvClock");
    // Nothing listens on this port of loopback: a click fails at once with the failure text.
    qvtest::WriteFileBytes(dir.path() / "qvClock.XML", "<Config Server=\"127.0.0.1\" Port=\"9\" TimeoutMs=\"500\"/>");
  }
  void TearDown() override {
    if (process != 0) {
      if (qv::platform::WaitForProcess(process, 0) == qv::platform::WaitResult::Running) {
        RunShell("kill -KILL " + std::to_string(pid()));
      }
      qv::platform::CloseProcess(process);
    }
  }

  // `shownAs`: the title as the window carries it (UTF-8), when it differs from the identifier's bytes.
  void Start(const std::string& id, std::string shownAs = {}) {
    if (shownAs.empty()) shownAs = id;
    qvtest::ScopedEnv env("DISPLAY", display.name());
    qvtest::ScopedEnv zone("TZ", "UTC0");
    qv::platform::ProcessStart start;
    start.File = qv::platform::FromHostPath("/usr/bin/setpriv");
    start.CommandLine = "setpriv --bounding-set -sys_time " +
                        qv::platform::QuoteArgument((dir.path() / "qvClock").string()) + " " +
                        qv::platform::QuoteArgument("/ID:" + id) + " " +
                        qv::platform::QuoteArgument("/OUTPUT:" + qv::platform::FromHostPath(result().string()));
    process = qv::platform::StartProcess(start);
    ASSERT_NE(process, 0) << qv::platform::LastProcessError();
    ASSERT_TRUE(WaitUntil(X() + " xwininfo -name " + ShellQuote(shownAs) + " >/dev/null 2>&1"))
        << "no window titled " << id << " on " << display.name() << ":\n"
        << RunShell(X() + " xwininfo -root -tree 2>&1").output;
    window = RunShell(X() + " xwininfo -name " + ShellQuote(shownAs) +
                      " | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'")
                 .output;
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
  }
  std::string X() const { return "DISPLAY=" + display.name(); }
  int pid() const { return qv::platform::ProcessIdOf(process); }
  fs::path result() const { return dir.path() / "r.xml"; }
  Screenshot Shoot(const std::string& name) {
    const fs::path file = dir.path() / (name + ".xwd");
    EXPECT_EQ(RunShell(X() + " xwd -silent -id " + window + " -out " + ShellQuote(file.string())).exitCode, 0);
    Screenshot shot;
    EXPECT_TRUE(ReadScreenshot(file, shot)) << name;
    return shot;
  }
  // The inside of the output line, clear of its frame.
  static int OutputMarks(const Screenshot& shot) { return shot.Marks(108, 12, 333, 26); }

  VirtualDisplay display;
  qvtest::TempDir dir;
  qv::platform::ProcessHandle process = 0;
  std::string window;
};

TEST_F(ClockWindow, FixedSizeTitledByTheIdentifierAndAClickShowsTheResult) {
  Start("ABC");
  const std::string info = RunShell(X() + " xwininfo -id " + window).output;
  EXPECT_NE(info.find("Width: 351"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 44"), std::string::npos) << info;
  const std::string props = RunShell(X() + " xprop -id " + window).output;
  EXPECT_NE(props.find("_NET_WM_NAME(UTF8_STRING) = \"ABC\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_PID(CARDINAL) = " + std::to_string(pid())), std::string::npos) << props;
  EXPECT_NE(props.find("program specified minimum size: 351 by 44"), std::string::npos) << props;
  EXPECT_NE(props.find("program specified maximum size: 351 by 44"), std::string::npos) << props;

  const Screenshot before = Shoot("before");
  ASSERT_EQ(before.width, 351u);
  ASSERT_EQ(before.height, 44u);
  EXPECT_EQ(OutputMarks(before), 0) << "the output line starts empty";

  // Escape closes this toolkit's windows; the form stays.
  RunShell(X() + " xdotool mousemove --window " + window + " 200 20 key Escape");
  EXPECT_EQ(qv::platform::WaitForProcess(process, 500), qv::platform::WaitResult::Running);

  RunShell(X() + " xdotool mousemove --window " + window + " 40 20 click 1");
  int marks = 0;
  for (int i = 0; i < 50 && marks == 0; ++i) {
    RunShell("sleep 0.1");
    marks = OutputMarks(Shoot("after"));
  }
  EXPECT_GT(marks, 20) << "the click wrote the failure text into the output line";

  // The service's close request: the delete request to the window titled by the identifier.
  {
    qvtest::ScopedEnv env("DISPLAY", display.name());
    EXPECT_EQ(qv::platform::RequestClose(pid(), "ABC"), qv::platform::CloseSent::Window);
  }
  EXPECT_EQ(qv::platform::WaitForProcess(process, 5000), qv::platform::WaitResult::Ended);
  const std::string text = qvtest::ReadFileBytes(result());
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex(R"(<Response LocalTime="\d{4}-\d\d-\d\d&#x20;\d\d&#x3A;\d\d&#x3A;\d\d\.\d{3}" Status="0" Sync="0"/>)"
                 "\r\n")))
      << text;
}

TEST_F(ClockWindow, TheServicesStopEndsTheWindowAndStillWritesOutput) {
  Start("Stop me");
  EXPECT_EQ(RunShell("kill -TERM " + std::to_string(pid())).exitCode, 0);
  EXPECT_EQ(qv::platform::WaitForProcess(process, 5000), qv::platform::WaitResult::Ended);
  EXPECT_EQ(qvtest::ReadFileBytes(result()), "<Response/>\r\n");
}

TEST_F(ClockWindow, CloseRequestForAnotherProcessLeavesTheWindow) {
  Start("ABC");
  qvtest::ScopedEnv env("DISPLAY", display.name());
  // A process of ours that is not the clock: the window of that title is not its window.
  qv::platform::ProcessStart other;
  other.File = qv::platform::FromHostPath("/bin/sleep");
  other.CommandLine = "sleep 30";
  const auto sleeper = qv::platform::StartProcess(other);
  ASSERT_NE(sleeper, 0);
  EXPECT_EQ(qv::platform::RequestClose(qv::platform::ProcessIdOf(sleeper), "ABC"), qv::platform::CloseSent::Signal);
  EXPECT_EQ(qv::platform::WaitForProcess(sleeper, 5000), qv::platform::WaitResult::Ended);
  qv::platform::CloseProcess(sleeper);
  EXPECT_EQ(qv::platform::WaitForProcess(process, 300), qv::platform::WaitResult::Running);
  EXPECT_EQ(qv::platform::RequestClose(pid(), "abc"), qv::platform::CloseSent::Signal)
      << "titles compare exactly; without a window the request is the signal";
  EXPECT_EQ(qv::platform::WaitForProcess(process, 5000), qv::platform::WaitResult::Ended);
}

// The identifier is the system's 8-bit text: the title shows it converted, and the close request
// finds the window by the same 8-bit text.
TEST_F(ClockWindow, IdentifierOfTheCodePageIsTheTitle) {
  Start("Caf\xE9 \x80", "Caf\xC3\xA9 \xE2\x82\xAC");
  const std::string props = RunShell(X() + " xprop -id " + window + " _NET_WM_NAME").output;
  EXPECT_NE(props.find("\"Caf\xC3\xA9 \xE2\x82\xAC\""), std::string::npos) << props;
  qvtest::ScopedEnv env("DISPLAY", display.name());
  EXPECT_EQ(qv::platform::RequestClose(pid(), "Caf\xE9 \x80"), qv::platform::CloseSent::Window);
  EXPECT_EQ(qv::platform::WaitForProcess(process, 5000), qv::platform::WaitResult::Ended);
}

}  // namespace
