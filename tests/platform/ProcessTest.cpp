/*
 * Tests the Linux process layer of the platform: Windows-style quoting and splitting of command
 * lines, starting programs with a folder, output file and account, waiting on and closing process
 * handles, and running shell commands whose output is captured through a file. Most start tests
 * launch the echo program, which writes what it was started with to the file named by
 * QV_ECHO_FILE; ReadEcho reads that record so a test can compare arguments, folder, descriptors,
 * signal masks and uid. The host:: calls take host paths, while the unqualified StartProcess and
 * RunCapturedCommand take Windows paths and map them onto the drive rooted at QV_ROOT. The
 * environment, command interpreter and capture time limit that tests change are put back by scoped
 * objects.
 */
#include "platform/PlatformProcess.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformSystemInfo.h"
#include "platform/linux/HostProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <iterator>
#include <thread>

#include "tests/programs/ArgsEchoRecord.h"
#include "tests/support/QvTest.h"

namespace fs = std::filesystem;
using namespace qv::platform;
using qvtest::ReadFileBytes;
using qvtest::ScopedEnv;
using qvtest::TempDir;

namespace {

const std::string& kEcho = qvtest::kArgsEcho;
using qvtest::ReadEcho;
using Echo = qvtest::EchoRecord;

// Joins the arguments with single spaces, each passed through QuoteArgument; the quoting tests
// expect SplitArguments to give the same list back.
std::string JoinQuoted(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += QuoteArgument(a);
  }
  return line;
}

WaitResult WaitLong(ProcessHandle h) { return WaitForProcess(h, 20000); }

// A missing /proc entry means the process has already been reaped, which counts as gone, with
// zombie left false. Otherwise the state letter is two characters after the last ')', because the
// name inside the parentheses may itself hold ')'. For "12 (a) b) Z 1", rfind finds the second ')'
// and reads 'Z'. The function returns true only for that letter.
bool IsZombieOrGone(int pid, bool& zombie) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  zombie = false;
  if (!stat) return true;
  std::string all;
  std::getline(stat, all);
  const size_t close = all.rfind(')');
  zombie = close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
  return zombie;
}

// The echo program, staying alive for `ms` milliseconds after it started.
ProcessHandle StartEchoFor(const char* ms) {
  // The setting lasts until this function returns, which covers the start, so the echo program
  // sleeps while later tests' environments stay clean.
  ScopedEnv sleep("QV_ECHO_SLEEP_MS", ms);
  ProcessStart start;
  start.File = kEcho;
  return host::StartProcess(start);
}

}  // namespace

TEST(SplitArguments, Table) {
  struct Row {
    const char* text;
    std::vector<std::string> expected;
  } rows[] = {
      {"", {}},
      {"   \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"\"x y\" z", {"x y", "z"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
      {"\"C:\\dir x\\\\\" next", {"C:\\dir x\\", "next"}},
      {"\"C:\\dir x\\\" next", {"C:\\dir x\" next"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"ab\"c d\"ef", {"abc def"}},
      {"\"open to end", {"open to end"}},
      {"tail\\\\", {"tail\\\\"}},
      {"x\" /OUTPUT:C:\\target \"y", {"x /OUTPUT:C:\\target y"}},
  };
  for (const auto& r : rows) EXPECT_EQ(SplitArguments(r.text), r.expected) << "[" << r.text << "]";
}

// In the program word, backslashes are always literal and quotes only toggle, so "C:\odd
// dir\"x.exe gives C:\odd dir\x.exe. An empty line gives one empty word, where SplitArguments
// gives none.
TEST(SplitCommandLine, ProgramWordKeepsItsBackslashes) {
  struct Row {
    const char* line;
    std::vector<std::string> expected;
  } rows[] = {
      {"C:\\a\\b.exe", {"C:\\a\\b.exe"}},
      {"\"C:\\Program Files\\my tool.exe\" /A \"x y\"", {"C:\\Program Files\\my tool.exe", "/A", "x y"}},
      {"\"C:\\odd dir\\\"x.exe a", {"C:\\odd dir\\x.exe", "a"}},
      {"\"a b\"c d", {"a bc", "d"}},
      {"", {""}},
  };
  for (const auto& r : rows) EXPECT_EQ(SplitCommandLine(r.line), r.expected) << "[" << r.line << "]";
}

TEST(QuoteArgument, Table) {
  struct Row {
    const char* arg;
    const char* expected;
  } rows[] = {
      {"/A", "/A"},
      {"x y", "\"x y\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {"a\"b", "a\\\"b"},
      {"C:\\dir x\\", "\"C:\\dir x\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"\\\\server", "\\\\server"},
      {"q\\\"", "q\\\\\\\""},
  };
  for (const auto& r : rows) EXPECT_EQ(QuoteArgument(r.arg), r.expected) << "[" << r.arg << "]";
}

// Python's list2cmdline follows the same C run-time rules: both must quote alike, and every quoted
// list must split back into itself.
TEST(QuoteArgument, MatchesPythonAndSplitsBack) {
  std::mt19937 random(20240601);
  // The alphabet mixes plain letters with space, tab, quote and backslash, the characters the
  // quoting rules turn on.
  const std::string alphabet = "ab \t\"\\x/:";
  std::vector<std::vector<std::string>> lists;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    std::vector<std::string> args(1 + random() % 4);
    for (auto& a : args) {
      const size_t len = random() % 7;
      for (size_t k = 0; k < len; ++k) a += alphabet[random() % alphabet.size()];
    }
    lists.push_back(args);
    std::string line;
    for (const auto& a : args) {
      if (!line.empty()) line += ' ';
      std::string hex;
      // Each argument goes as hex so that empty ones and ones with spaces or tabs survive Python's
      // split(); "-" stands for an empty argument, whose hex would vanish.
      for (unsigned char c : a) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
      line += hex.empty() ? "-" : hex;
    }
    input += line + "\n";
  }
  const auto result = qvtest::RunShell(
      "python3 -c \"import sys, subprocess\n"
      "for line in sys.stdin:\n"
      "    args = [bytes.fromhex(w).decode() if w != '-' else '' for w in line.split()]\n"
      "    print(subprocess.list2cmdline(args).encode().hex())\"",
      input);
  ASSERT_EQ(result.exitCode, 0);
  std::istringstream lines(result.output);
  for (const auto& args : lists) {
    std::string hex;
    ASSERT_TRUE(std::getline(lines, hex));
    std::string expected;
    // Python's answer comes back as hex too, so a tab or quote in the quoted line cannot be
    // altered on the way; the pairs are decoded byte by byte.
    for (size_t k = 0; k + 1 < hex.size(); k += 2) expected += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    const std::string line = JoinQuoted(args);
    EXPECT_EQ(line, expected);
    EXPECT_EQ(SplitArguments(line), args) << "[" << line << "]";
  }
}

TEST(QuoteProgramName, Table) {
  std::string word;
  // The program name is quoted only for a space or tab. A name holding a quote is refused, because
  // the program word has no escape for a quote.
  ASSERT_TRUE(QuoteProgramName("C:\\a\\b.exe", word));
  EXPECT_EQ(word, "C:\\a\\b.exe");
  ASSERT_TRUE(QuoteProgramName("C:\\Program Files\\b.exe", word));
  EXPECT_EQ(word, "\"C:\\Program Files\\b.exe\"");
  ASSERT_TRUE(QuoteProgramName("C:\\t\tb.exe", word));
  EXPECT_EQ(word, "\"C:\\t\tb.exe\"");
  EXPECT_FALSE(QuoteProgramName("C:\\a\"b.exe", word));
}

TEST(StartProcess, ArgumentsArriveWholeInTheWorkingFolder) {
  TempDir dir;
  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  const std::vector<std::string> args = {"/A", "x y", "say \"hi\"", "C:\\dir x\\", "C:\\plain\\", "", "tab\tin",
                                         "\\\\server\\share", "a\\\"b", "\xe9t\xe9"};
  ProcessStart start;
  start.File = kEcho;
  // The first word of CommandLine is not the program started: Argv0 comes from File, and only the
  // words after it arrive as arguments.
  start.CommandLine = "\"C:\\Program Files\\echo.exe\" " + JoinQuoted(args);
  start.Folder = dir.str();
  const ProcessHandle h = host::StartProcess(start);
  ASSERT_NE(h, 0) << LastProcessError();
  ASSERT_EQ(WaitLong(h), WaitResult::Ended);
  CloseProcess(h);
  const Echo e = ReadEcho(dir.path() / "echo");
  EXPECT_EQ(e.Argv0, kEcho);
  // Both sides are compared in canonical form, so a temporary folder reached through a link still
  // matches.
  EXPECT_EQ(e.Folder, fs::canonical(dir.path()).string());
  // The last one, "\xe9t\xe9" in the code page, arrives in UTF-8.
  std::vector<std::string> arrived = args;
  arrived.back() = "\xc3\xa9t\xc3\xa9";
  EXPECT_EQ(e.Args, arrived);
}

TEST(StartProcess, ChildGetsACleanSignalStateAndNoInheritedDescriptors) {
  TempDir dir;
  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  // A descriptor opened without close-on-exec, a blocked and an ignored signal: none may reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, nullptr);
  signal(SIGUSR2, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  ProcessStart start;
  start.File = kEcho;
  start.CommandLine = "echo";
  const ProcessHandle h = host::StartProcess(start);
  // It is closed only after the start, so it was open while the child was made.
  close(leaked);
  ASSERT_NE(h, 0) << LastProcessError();
  ASSERT_EQ(WaitLong(h), WaitResult::Ended);
  CloseProcess(h);
  const Echo e = ReadEcho(dir.path() / "echo");
  EXPECT_EQ(e.Descriptors, "0 1 2");
  EXPECT_EQ(e.Blocked, "0000000000000000");
  // The C library's spawn leaves its own two real-time signals (32, 33) ignored; the others are default.
  ASSERT_FALSE(e.Ignored.empty());
  // Ignored is a hex mask in which bit n-1 stands for signal n, so clearing bits 31 and 32 allows
  // only signals 32 and 33.
  EXPECT_EQ(std::stoull(e.Ignored, nullptr, 16) & ~((1ull << 31) | (1ull << 32)), 0u) << e.Ignored;
  // With no Folder set, the child runs in the caller's current folder.
  EXPECT_EQ(e.Folder, fs::current_path().string());
}

TEST(StartProcess, OutputFileBecomesStandardOutput) {
  TempDir dir;
  ScopedEnv text("QV_ECHO_STDOUT", "printed\n");
  ProcessStart start;
  start.File = kEcho;
  start.CommandLine = "echo";
  start.OutputFile = (dir.path() / "out.txt").string();
  // The old contents are longer than the output, so exact equality shows the file was cut to
  // length, not written over in place.
  qvtest::WriteFileBytes(start.OutputFile, "old old old old");
  const ProcessHandle h = host::StartProcess(start);
  ASSERT_NE(h, 0) << LastProcessError();
  ASSERT_EQ(WaitLong(h), WaitResult::Ended);
  CloseProcess(h);
  EXPECT_EQ(ReadFileBytes(start.OutputFile), "printed\n");
}

TEST(StartProcess, FailuresGiveNoHandleAndSayWhy) {
  TempDir dir;
  ProcessStart missing;
  missing.File = (dir.path() / "missing.exe").string();
  // A failed start returns handle 0, and LastProcessError names the program that was not found.
  EXPECT_EQ(host::StartProcess(missing), 0);
  EXPECT_NE(LastProcessError().find("missing.exe"), std::string::npos) << LastProcessError();

  ProcessStart badFolder;
  badFolder.File = kEcho;
  badFolder.Folder = (dir.path() / "no such folder").string();
  EXPECT_EQ(host::StartProcess(badFolder), 0);
  EXPECT_FALSE(LastProcessError().empty());

  ProcessStart badOutput;
  badOutput.File = kEcho;
  badOutput.OutputFile = (dir.path() / "no" / "out.txt").string();
  EXPECT_EQ(host::StartProcess(badOutput), 0);
  EXPECT_FALSE(LastProcessError().empty());
}

TEST(WaitForProcess, RunningThenEndedForEveryLaterCall) {
  const ProcessHandle h = StartEchoFor("400");
  ASSERT_NE(h, 0) << LastProcessError();
  // A timeout of 0 only polls, 100 waits at least about that long (90 ms allows for clock
  // granularity), and -1 waits with no limit.
  EXPECT_EQ(WaitForProcess(h, 0), WaitResult::Running);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForProcess(h, 100), WaitResult::Running);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
  EXPECT_EQ(WaitForProcess(h, -1), WaitResult::Ended);
  // Once Ended, every later wait reports Ended again; after CloseProcess the handle fails and its
  // process id reads as 0.
  EXPECT_EQ(WaitForProcess(h, 0), WaitResult::Ended);
  EXPECT_EQ(WaitForProcess(h, 100), WaitResult::Ended);
  EXPECT_NE(ProcessIdOf(h), 0);
  CloseProcess(h);
  EXPECT_EQ(WaitForProcess(h, 0), WaitResult::Failed);
  EXPECT_EQ(ProcessIdOf(h), 0);
}

TEST(WaitForProcess, UnknownHandlesFail) {
  EXPECT_EQ(WaitForProcess(0, 0), WaitResult::Failed);
  EXPECT_EQ(WaitForProcess(987654, 0), WaitResult::Failed);
  // A descriptor that is not ours is neither waited on nor closed.
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // A descriptor StartProcess did not hand out is refused, and CloseProcess leaves it open:
  // F_GETFD still succeeds and shows its close-on-exec flag.
  EXPECT_EQ(WaitForProcess(fd, 0), WaitResult::Failed);
  CloseProcess(fd);
  EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
  close(fd);
}

TEST(CloseProcess, AProcessClosedWhileRunningIsReapedLater) {
  const ProcessHandle h = StartEchoFor("200");
  ASSERT_NE(h, 0) << LastProcessError();
  const int pid = ProcessIdOf(h);
  CloseProcess(h);
  // Wait until it has ended (a zombie), then let any table call reap it.
  bool zombie = false;
  // This polls for up to 400 x 25 ms, or 10 s, until the closed child has ended and become a
  // zombie.
  for (int i = 0; i < 400 && !IsZombieOrGone(pid, zombie); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Any call into the handle table, even a failing wait on handle 0, is expected to reap the
  // zombie left by the closed handle.
  WaitForProcess(0, 0);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(StartProcess, ElevatedRunsAsRootOrFailsClearly) {
  TempDir dir;
  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  ProcessStart start;
  start.File = kEcho;
  start.As = StartAs::Elevated;
  // Without root, an elevated start is refused with a message that mentions root.
  if (geteuid() != 0) {
    EXPECT_EQ(host::StartProcess(start), 0);
    EXPECT_NE(LastProcessError().find("root"), std::string::npos) << LastProcessError();
    return;
  }
  const ProcessHandle h = host::StartProcess(start);
  ASSERT_NE(h, 0) << LastProcessError();
  EXPECT_EQ(WaitLong(h), WaitResult::Ended);
  CloseProcess(h);
  EXPECT_EQ(ReadEcho(dir.path() / "echo").Uid, "0");

  // The same start from an unprivileged process is refused.
  const int code = qvtest::RunAsNobody([&] {
    // From the unprivileged child the same start must be refused in the same way; the exit code
    // carries the verdict back.
    const bool refused = host::StartProcess(start) == 0 && LastProcessError().find("root") != std::string::npos;
    return refused ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// The build folder may be closed to other accounts (a clone in a private folder), so a test that
// starts the echo program as another user runs a copy from a folder that user can enter.
std::string EchoCopyIn(const fs::path& dir) {
  const fs::path copy = dir / "qvArgsEcho";
  fs::copy_file(kEcho, copy, fs::copy_options::overwrite_existing);
  // The owner keeps all rights, while group and others may read and run the copy, which another
  // account needs in order to start it.
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy.string();
}

TEST(StartProcess, ConsoleUserRunsAsTheOwnerOfTheConsoleSession) {
  // Changing the account needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the account";
  TempDir dir;
  // The new account must be able to enter the folder and write there.
  fs::permissions(dir.path(), fs::perms::all);
  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  ProcessStart start;
  start.File = EchoCopyIn(dir.path());
  start.CommandLine = "x \"arg one\"";
  start.Folder = dir.str();
  start.As = StartAs::ConsoleUser;

  // With no console user known, the start fails and says so.
  OverrideConsoleUser(std::nullopt);
  EXPECT_EQ(host::StartProcess(start), 0);
  EXPECT_NE(LastProcessError().find("console"), std::string::npos) << LastProcessError();

  OverrideConsoleUser(65534);
  const ProcessHandle h = host::StartProcess(start);
  ASSERT_NE(h, 0) << LastProcessError();
  EXPECT_EQ(WaitLong(h), WaitResult::Ended);
  CloseProcess(h);
  const Echo e = ReadEcho(dir.path() / "echo");
  EXPECT_EQ(e.Uid, "65534");
  // The first word "x" is dropped, and the quoted argument arrives whole.
  EXPECT_EQ(e.Args, std::vector<std::string>{"arg one"});
  EXPECT_EQ(e.Folder, fs::canonical(dir.path()).string());
  EXPECT_EQ(e.Descriptors, "0 1 2");
  EXPECT_EQ(e.Blocked, "0000000000000000");

  // A folder the console user may not enter fails the start.
  fs::create_directory(dir.path() / "closed");
  // The folder is open only to its owner, root, so the start as uid 65534 must fail.
  fs::permissions(dir.path() / "closed", fs::perms::owner_all);
  start.Folder = (dir.path() / "closed").string();
  EXPECT_EQ(host::StartProcess(start), 0);
  EXPECT_FALSE(LastProcessError().empty());
  ClearConsoleUserOverride();
}

TEST(StartProcess, ConsoleUserWithoutRootRunsAsOurselves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another account";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  const std::string echo = (dir.path() / "echo").string();
  const std::string program = EchoCopyIn(dir.path());
  // With no console user and no root, a ConsoleUser start runs as the calling account; return
  // codes 1 and 2 tell which step failed.
  const int code = qvtest::RunAsNobody([&] {
    OverrideConsoleUser(std::nullopt);
    setenv("QV_ECHO_FILE", echo.c_str(), 1);
    ProcessStart start;
    start.File = program;
    start.As = StartAs::ConsoleUser;
    const ProcessHandle h = host::StartProcess(start);
    if (h == 0) return 1;
    if (WaitForProcess(h, 20000) != WaitResult::Ended) return 2;
    CloseProcess(h);
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(ReadEcho(echo).Uid, "65534");
}

TEST(RunCapturedCommand, ErrorOutputFirstThenStandardOutput) {
  TempDir dir;
  const std::string capture = (dir.path() / "File.tmp").string();
  EXPECT_EQ(host::RunCapturedCommand("echo x", "", capture), "x\n");
  // Error output comes before standard output in the result, whatever order the command wrote them
  // in.
  EXPECT_EQ(host::RunCapturedCommand("echo out; echo err >&2", "", capture), "err\nout\n");
  // Output stops at the first NUL byte.
  EXPECT_EQ(host::RunCapturedCommand("printf 'a\\0b' >&2", "", capture), "a");
  // cat ends at once, so the command's standard input gives end of file rather than waiting.
  EXPECT_EQ(host::RunCapturedCommand("cat; echo end", "", capture), "end\n");
  EXPECT_EQ(host::RunCapturedCommand("pwd", dir.str(), capture), fs::canonical(dir.path()).string() + "\n");
  // The capture file is gone afterwards.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RunCapturedCommand, ArgumentsOfTheCommandArriveWhole) {
  TempDir dir;
  ScopedEnv echoFile("QV_ECHO_FILE", (dir.path() / "echo").string());
  // Inside single quotes the backslash is literal, so 'e\' arrives as e followed by one backslash.
  host::RunCapturedCommand(qvtest::ShellQuote(kEcho) + " 'a b' 'c\"d' 'e\\'", "", (dir.path() / "File.tmp").string());
  EXPECT_EQ(ReadEcho(dir.path() / "echo").Args, (std::vector<std::string>{"a b", "c\"d", "e\\"}));
}

TEST(RunCapturedCommand, CaptureFileIsNeverAPlantedLink) {
  TempDir dir;
  const fs::path victim = dir.path() / "victim";
  qvtest::WriteFileBytes(victim, "precious");
  fs::create_symlink(victim, dir.path() / "File.tmp");
  // A link planted at the capture path does not stop the capture, the target keeps its contents,
  // the link stays, and no second name is used.
  EXPECT_EQ(host::RunCapturedCommand("echo x", "", (dir.path() / "File.tmp").string()), "x\n");
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "File.tmp"));
  EXPECT_FALSE(fs::exists(dir.path() / "File (2).tmp"));
}

// Process-wide settings a test changes come back when it ends.
struct InterpreterRestorer {
  // The default member initializer reads the setting when the restorer is made, before the test
  // changes it.
  std::string Saved = CommandInterpreter();
  ~InterpreterRestorer() { SetCommandInterpreter(Saved); }
};
struct CaptureLimitRestorer {
  int Saved = CaptureTimeLimit();
  ~CaptureLimitRestorer() { SetCaptureTimeLimit(Saved); }
};

TEST(RunCapturedCommand, AMissingInterpreterGivesNothingAndLeavesNoFile) {
  TempDir dir;
  InterpreterRestorer restore;
  SetCommandInterpreter((dir.path() / "no-shell").string());
  EXPECT_EQ(host::RunCapturedCommand("echo x", "", (dir.path() / "File.tmp").string()), "");
  EXPECT_FALSE(LastProcessError().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RunCapturedCommand, ACommandThatNeverEndsIsStoppedAtTheTimeLimit) {
  TempDir dir;
  // The default limit is 60000 ms.
  EXPECT_EQ(CaptureTimeLimit(), 60000);
  CaptureLimitRestorer restore;
  SetCaptureTimeLimit(300);
  const fs::path pids = dir.path() / "pids";
  // The background sleep writes its pid so the test can check it too was stopped; the foreground
  // sleep keeps the command running past the limit.
  const std::string command = "sleep 1000 & echo $! > " + qvtest::ShellQuote(pids.string()) +
                              "; echo started; echo partial >&2; sleep 1000";
  const auto before = std::chrono::steady_clock::now();
  const std::string out = host::RunCapturedCommand(command, "", (dir.path() / "File.tmp").string());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  // Output written before the stop is still returned, error output first.
  EXPECT_EQ(out, "partial\nstarted\n");
  EXPECT_NE(LastProcessError().find("300"), std::string::npos) << LastProcessError();
  // The whole process group went, the command's own children included.
  const int background = std::stoi(ReadFileBytes(pids));
  bool zombie = false;
  for (int i = 0; i < 200 && !IsZombieOrGone(background, zombie); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(IsZombieOrGone(background, zombie));
  // Only the pids file is left: the capture file was removed even though the command was stopped.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunCapturedCommand, AChildLeftBehindDoesNotHoldTheCaller) {
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  // The background sleep keeps the error pipe open after the interpreter has ended.
  const std::string command = "sleep 1000 & echo $! > " + qvtest::ShellQuote(pids.string()) + "; echo done";
  const auto before = std::chrono::steady_clock::now();
  // The call returns once the interpreter ends, well under the background sleep's 1000 s, though
  // the sleep still holds the error pipe open.
  EXPECT_EQ(host::RunCapturedCommand(command, "", (dir.path() / "File.tmp").string()), "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  // The background sleep is killed so it does not outlive the test.
  kill(std::stoi(ReadFileBytes(pids)), SIGKILL);
}

namespace {

// Starts the echo program by its path on the drive and reads what it was started with.
Echo EchoThroughTheDrive(ProcessStart start, const fs::path& record) {
  // FromHostPath gives the echo program's Windows name, which StartProcess must map back to the
  // host path.
  start.File = FromHostPath(kEcho);
  const ProcessHandle h = StartProcess(start);
  EXPECT_NE(h, 0) << LastProcessError();
  if (h == 0) return {};
  EXPECT_EQ(WaitLong(h), WaitResult::Ended);
  CloseProcess(h);
  return ReadEcho(record);
}

}  // namespace

// Everyone else passes the system's paths; they are mapped here, and one that names nothing here
// fails the start with the reason.
TEST(ProcessOnSystemPaths, StartsAndCapturesThroughTheDrive) {
  TempDir root;
  ScopedEnv drive("QV_ROOT", root.str());
  ScopedEnv echoFile("QV_ECHO_FILE", (root.path() / "echo").string());
  fs::create_directory(root.path() / "work");
  ProcessStart start;
  start.CommandLine = "echo \"a b\" c";
  start.Folder = "C:\\work\\";
  start.OutputFile = "C:\\out.txt";
  const Echo echo = EchoThroughTheDrive(start, root.path() / "echo");
  EXPECT_EQ(echo.Args, (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(echo.Folder, fs::canonical(root.path() / "work").string());
  EXPECT_TRUE(fs::exists(root.path() / "out.txt"));

  // The folder and capture file are Windows paths resolved under the drive root, and the capture
  // file is removed afterwards.
  EXPECT_EQ(RunCapturedCommand("pwd; echo e >&2", "C:\\work", "C:\\File.tmp"),
            "e\n" + fs::canonical(root.path() / "work").string() + "\n");
  EXPECT_FALSE(fs::exists(root.path() / "File.tmp"));
}

// The system's texts are Windows-1252: a started program reads its arguments, folder and output
// file in UTF-8, and the environment as we were given it (which the platform reports in the code
// page). A captured command is converted on its way in; what it writes comes back as written.
TEST(ProcessOnSystemPaths, CodePageTextsReachTheProgramInUtf8) {
  TempDir root;
  ScopedEnv drive("QV_ROOT", root.str());
  ScopedEnv echoFile("QV_ECHO_FILE", (root.path() / "echo").string());
  ScopedEnv value("QV_ECHO_STDOUT", "caf\xC3\xA9 \xE2\x82\xAC");
  const std::vector<std::string> environment = EnvironmentStrings();
  // EnvironmentStrings reports the UTF-8 value in the code page, as the two spellings in this test
  // show.
  EXPECT_NE(std::find(environment.begin(), environment.end(), "QV_ECHO_STDOUT=caf\xE9 \x80"), environment.end());
  fs::create_directory(root.path() / "d\xC3\xA9j\xC3\xA0");
  ProcessStart start;
  start.CommandLine = "echo caf\xE9 \"\x80 \xDF\" \x81";
  start.Folder = "C:\\d\xE9j\xE0\\";
  start.OutputFile = "C:\\d\xE9j\xE0\\out \xE9.txt";
  const Echo echo = EchoThroughTheDrive(start, root.path() / "echo");
  // Each code-page argument arrives in its UTF-8 form, and a quoted pair stays one argument.
  EXPECT_EQ(echo.Args, (std::vector<std::string>{"caf\xC3\xA9", "\xE2\x82\xAC \xC3\x9F", "\xC2\x81"}));
  EXPECT_EQ(echo.Folder, fs::canonical(root.path() / "d\xC3\xA9j\xC3\xA0").string());
  EXPECT_EQ(ReadFileBytes(root.path() / "d\xC3\xA9j\xC3\xA0" / "out \xC3\xA9.txt"), "caf\xC3\xA9 \xE2\x82\xAC");

  // The command's code-page text is converted before the shell runs it, while the variable's value
  // comes back as the command wrote it, in UTF-8.
  EXPECT_EQ(RunCapturedCommand("printf '%s|' 'caf\xE9' \"$QV_ECHO_STDOUT\"; pwd", "C:\\d\xE9j\xE0", "C:\\File.tmp"),
            "caf\xC3\xA9|caf\xC3\xA9 \xE2\x82\xAC|" + fs::canonical(root.path() / "d\xC3\xA9j\xC3\xA0").string() + "\n");
}

// What StartProcess hands on in UTF-8, the started program of ours reads back in the code page.
TEST(ProgramArguments, ReadTheCommandLineInTheCodePage) {
  const char* const argv[] = {"/opt/qv/prog", "/OUTPUT:C:\\r\xC3\xA9sultat \xE2\x82\xAC.xml", "/ID:\xE6\xB5\x8B", "plain",
                              "\xFF"};
  // argv[0] is dropped, and the rest are converted to the code page; characters it cannot spell
  // and bytes that are not UTF-8 become "?".
  EXPECT_EQ(ProgramArguments(5, argv),
            (std::vector<std::string>{"/OUTPUT:C:\\r\xE9sultat \x80.xml", "/ID:?", "plain", "?"}));
  EXPECT_EQ(ProgramArguments(1, argv), std::vector<std::string>{});
}

TEST(ProcessOnSystemPaths, PathsThatNameNothingHereFailTheStart) {
  TempDir root;
  ScopedEnv drive("QV_ROOT", root.str());
  // A UNC path in any one of the three fields fails the start, and the error quotes the path.
  for (const char* field : {"File", "Folder", "OutputFile"}) {
    SCOPED_TRACE(field);
    ProcessStart start;
    start.File = FromHostPath(kEcho);
    const std::string bad = "\\\\server\\share\\x";
    if (std::string(field) == "File") start.File = bad;
    if (std::string(field) == "Folder") start.Folder = bad;
    if (std::string(field) == "OutputFile") start.OutputFile = bad;
    EXPECT_EQ(StartProcess(start), 0);
    EXPECT_NE(LastProcessError().find(bad), std::string::npos) << LastProcessError();
  }
  // A folder on drive D: and a UNC capture file each make RunCapturedCommand return an empty
  // string.
  EXPECT_EQ(RunCapturedCommand("echo x", "D:\\", "C:\\File.tmp"), "");
  EXPECT_EQ(RunCapturedCommand("echo x", "", "\\\\server\\File.tmp"), "");
  EXPECT_NE(LastProcessError().find("\\\\server\\File.tmp"), std::string::npos);
}
