/*
 * Tests the shell helpers that turn a program path with macros and an argument list into a quoted
 * command line, start that program, wait on and release its handle, and run a shell command while
 * capturing its output. Every test runs on a TestDrive whose root stands for drive C:. SetUp puts
 * the echo program there under folder and file names with blanks, and points QV_ECHO_FILE at the
 * record the program writes. Tests then read that record to see the folder, arguments, open
 * descriptors and user the started program got. TearDown puts back the capture time limit and the
 * console user override that some tests change.
 */
#include "common/UnitShellUtils.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "common/UnitFolderUtils.h"
#include "platform/PlatformProcess.h"
#include "tests/common/TestDrive.h"
#include "tests/programs/ArgsEchoRecord.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qvtest::ReadEcho;
using qvtest::ReadFileBytes;
using qvtest::ScopedEnv;

// The echo program, copied onto drive C: as "C:\Apps\Tool Box\my tool.exe" ("($App)\Tool Box\..."),
// writes what it was started with to C:\echo.
class ShellTest : public qvtest::TestDrive {
protected:
  void SetUp() override {
    // The base SetUp runs first so the drive exists before anything is created under Root().
    TestDrive::SetUp();
    fs::create_directories(Root() / "Apps" / "Tool Box");
    fs::copy_file(qvtest::kArgsEcho, Root() / "Apps" / "Tool Box" / "my tool.exe");
    // Kept as a member so the variable stays set for the whole test, and every program started in
    // it finds where to write its record.
    echoFile_ = std::make_unique<ScopedEnv>("QV_ECHO_FILE", (Root() / "echo").string());
  }
  void TearDown() override {
    // RunCapturedStopsACommandThatNeverEnds lowers the limit and several tests set a console user,
    // so both are reset here for the tests that follow.
    platform::SetCaptureTimeLimit(60000);
    platform::ClearConsoleUserOverride();
    TestDrive::TearDown();
  }
  // Waits for the program to end, releases it and reads what it wrote.
  qvtest::EchoRecord Finish(TProcessHandle process) {
    // A program still running after 20000 fails the expectation, but the handle is closed and the
    // record read anyway.
    EXPECT_FALSE(IsRunning(process, 20000));
    CloseProcessHandle(process);
    return ReadEcho(Root() / "echo");
  }
  // The record of a program whose handle is gone, once it holds `args` arguments.
  qvtest::EchoRecord AwaitEcho(size_t args) {
    // Polls every 25 ms, up to 800 times (about 20 seconds), and returns the last record read even
    // if it never reaches `args` arguments.
    qvtest::EchoRecord e;
    for (int i = 0; i < 800 && (e = ReadEcho(Root() / "echo")).Args.size() < args; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return e;
  }
  // canonical resolves links under the test root so the result compares equal to the working
  // folder the echo program reports.
  std::string ToolFolder() const { return fs::canonical(Root() / "Apps" / "Tool Box").string(); }

  // The ($App) macro expands to C:\Apps, as the build table shows, so every start through kTool
  // also exercises macro expansion and a path with blanks.
  static constexpr const char* kTool = "($App)\\Tool Box\\my tool.exe";

private:
  std::unique_ptr<ScopedEnv> echoFile_;
};

// One row of the build table: the program as given, its arguments, and the folder and command line
// BuildProgramCommand must produce.
struct BuildCase {
  const char* label;
  const char* program;
  std::vector<std::string> args;
  const char* folder;
  const char* commandLine;
};

TEST_F(ShellTest, BuildProgramCommandQuotesByTheRunTimeRules) {
  // The rows show empty arguments dropped with no extra blanks, the program and arguments quoted
  // only when they hold a blank or tab, an embedded quote escaped with a backslash, and a trailing
  // backslash doubled only when a closing quote follows it. They also show that a macro left at
  // the very end of an argument stays as written, and that a program without a folder gives an
  // empty Folder.
  const BuildCase cases[] = {
      {"blank_in_program_and_argument", "($App)\\my tool.exe", {"/A", "", "x y"}, "C:\\Apps\\",
       "\"C:\\Apps\\my tool.exe\" /A \"x y\""},
      {"no_arguments_no_trailing_blank", "C:\\p.exe", {}, "C:\\", "C:\\p.exe"},
      {"only_empty_arguments", "C:\\p.exe", {"", ""}, "C:\\", "C:\\p.exe"},
      {"service_switches", "C:\\Program Files\\Q\\qvClock.exe", {"/SERVICE", "/ID:0123456789ABCDEF0123456789ABCDEF"},
       "C:\\Program Files\\Q\\", "\"C:\\Program Files\\Q\\qvClock.exe\" /SERVICE /ID:0123456789ABCDEF0123456789ABCDEF"},
      {"macros_in_arguments", "C:\\p.exe", {"/OUTPUT:($App)\\o.dat", "($MyTemp)\\a b", "/X:($MyTemp)\\"}, "C:\\",
       "C:\\p.exe /OUTPUT:C:\\Apps\\o.dat \"C:\\Temp\\a b\" /X:($MyTemp)\\"},
      {"tab_is_quoted", "C:\\p.exe", {"a\tb"}, "C:\\", "C:\\p.exe \"a\tb\""},
      {"quote_is_escaped", "C:\\p.exe", {"say \"hi\"", "a\"b"}, "C:\\", "C:\\p.exe \"say \\\"hi\\\"\" a\\\"b"},
      {"trailing_backslash_before_closing_quote", "C:\\p.exe", {"C:\\dir x\\", "C:\\dir\\"}, "C:\\",
       "C:\\p.exe \"C:\\dir x\\\\\" C:\\dir\\"},
      {"switches_cannot_be_smuggled", "C:\\p.exe", {"x\" /OUTPUT:C:\\target \"y"}, "C:\\",
       "C:\\p.exe \"x\\\" /OUTPUT:C:\\target \\\"y\""},
      {"program_without_folder", "tool.exe", {"/A"}, "", "tool.exe /A"},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.label);
    TProgramCommand command;
    ASSERT_TRUE(BuildProgramCommand(c.program, c.args, command));
    // Program is compared with ExpandPathMacros of the input, so the rows only need to spell out
    // the folder and the command line.
    EXPECT_EQ(command.Program, ExpandPathMacros(c.program));
    EXPECT_EQ(command.Folder, c.folder);
    EXPECT_EQ(command.CommandLine, c.commandLine);
  }
  TProgramCommand command;
  // A quote inside the program path cannot be written into the command line, so the build refuses
  // it.
  EXPECT_FALSE(BuildProgramCommand("C:\\a\"b.exe", {}, command));
}

// Whatever the arguments hold, the run-time's split gives back the program and every non-empty one.
TEST_F(ShellTest, BuildProgramCommandSplitsBackIntoTheSameArguments) {
  // A fixed seed makes the 2000 rounds repeat exactly. The alphabet holds three backslashes along
  // with the quote, tab, blank and a high byte, which are the characters the quoting rules treat
  // specially.
  std::mt19937 random(20240517);
  const std::string alphabet = "ab \t\"\\\\\\:/x\xe9";
  for (int round = 0; round < 2000; ++round) {
    // From zero to four arguments, each zero to seven characters long, so empty arguments come up
    // often.
    std::vector<std::string> args(random() % 5);
    for (std::string& arg : args) {
      const size_t length = random() % 8;
      for (size_t i = 0; i < length; ++i) arg += alphabet[random() % alphabet.size()];
    }
    TProgramCommand command;
    ASSERT_TRUE(BuildProgramCommand("C:\\Program Files\\p.exe", args, command));
    std::vector<std::string> expected{"C:\\Program Files\\p.exe"};
    for (const std::string& arg : args)
      if (!arg.empty()) expected.push_back(arg);
    // Splitting with the run-time's own parser and getting the list back means the quoting
    // round-trips for this argument list.
    ASSERT_EQ(platform::SplitCommandLine(command.CommandLine), expected) << command.CommandLine;
  }
}

TEST_F(ShellTest, ArgumentsArriveWholeInTheProgramsFolder) {
  // These arguments repeat the build rules, but here they go through a real start rather than
  // being compared as text.
  const std::vector<std::string> args = {"/A",          "",         "x y",          "say \"hi\"",  "C:\\dir x\\",
                                         "C:\\plain\\", "tab\tin",  "\\\\srv\\share", "a\\\"b",     "\xe9t\xe9",
                                         "/INPUT:($App)\\in x.dat"};
  // The two false flags ask for neither a console-user start nor an elevated one, as the later
  // tests that set them show. The empty output file leaves standard output alone.
  const TProcessHandle process = StartProgram(kTool, args, "", false, false);
  ASSERT_NE(process, 0) << platform::LastProcessError();
  const qvtest::EchoRecord e = Finish(process);
  // The program starts in its own folder, not in the test's working folder.
  EXPECT_EQ(e.Folder, ToolFolder());
  EXPECT_EQ(e.Argv0, (Root() / "Apps" / "Tool Box" / "my tool.exe").string());
  // "\xe9t\xe9" of the code page arrives in UTF-8.
  EXPECT_EQ(e.Args, (std::vector<std::string>{"/A", "x y", "say \"hi\"", "C:\\dir x\\", "C:\\plain\\", "tab\tin",
                                              "\\\\srv\\share", "a\\\"b", "\xc3\xa9t\xc3\xa9",
                                              "/INPUT:C:\\Apps\\in x.dat"}));
  // Only the three standard descriptors are open in the child.
  EXPECT_EQ(e.Descriptors, "0 1 2");
}

TEST_F(ShellTest, IsRunningTurnsFalseOnceTheProgramEnds) {
  // Handle 0 is what a failed start gives, and it counts as not running whatever the timeout.
  EXPECT_FALSE(IsRunning(0, 0));
  EXPECT_FALSE(IsRunning(0, 1000));
  // A handle that cannot be waited on counts as running.
  EXPECT_TRUE(IsRunning(987654, 0));

  TProcessHandle process;
  {
    // The scope ends right after the start, so only this child gets the 400 ms sleep.
    ScopedEnv sleep("QV_ECHO_SLEEP_MS", "400");
    process = StartProgram(kTool, {}, "", false, false);
  }
  ASSERT_NE(process, 0) << platform::LastProcessError();
  // The sleep keeps the program alive at this point, so a zero timeout sees it running.
  EXPECT_TRUE(IsRunning(process, 0));
  EXPECT_FALSE(IsRunning(process, 20000));
  // Once the program has ended, every timeout reports that it has ended, including 0 and -1.
  for (int timeout : {0, 100, -1}) EXPECT_FALSE(IsRunning(process, timeout)) << timeout;
  CloseProcessHandle(process);
  // A closed handle can no longer be waited on, so by the rule above it counts as running again.
  EXPECT_TRUE(IsRunning(process, 0));
}

TEST_F(ShellTest, ClosingWhileRunningLeavesTheProgramGoing) {
  TProcessHandle process;
  {
    ScopedEnv sleep("QV_ECHO_SLEEP_MS", "300");
    process = StartProgram(kTool, {"/KESTSHELL"}, "", false, false);
  }
  ASSERT_NE(process, 0);
  // The process id is taken before the close, because the handle is gone afterwards.
  const int pid = platform::ProcessIdOf(process);
  CloseProcessHandle(process);
  // kill with signal 0 only checks that the process exists. Closing the handle must not have ended
  // it.
  EXPECT_EQ(kill(pid, 0), 0);
  // With no handle left, the test polls until the program's record shows its one argument.
  EXPECT_EQ(AwaitEcho(1).Args, std::vector<std::string>{"/KESTSHELL"});
}

TEST_F(ShellTest, OutputFileBecomesStandardOutput) {
  // The text ends in CR LF and is compared byte for byte, so the redirected output passes through
  // unchanged.
  ScopedEnv text("QV_ECHO_STDOUT", "hello\r\n");
  const TProcessHandle process = StartProgram(kTool, {"x"}, "($MyTemp)\\out put.txt", false, false);
  ASSERT_NE(process, 0) << platform::LastProcessError();
  EXPECT_EQ(Finish(process).Args, std::vector<std::string>{"x"});
  // ($MyTemp) stands for Root()/Temp, and the blank in the file name needs no quoting.
  EXPECT_EQ(ReadFileBytes(Root() / "Temp" / "out put.txt"), "hello\r\n");
}

TEST_F(ShellTest, FailedStartsGiveNoHandle) {
  // A folder named like a program and a text file with a program's name must both fail to start.
  fs::create_directories(Root() / "Apps" / "folder.exe");
  qvtest::WriteFileBytes(Root() / "Apps" / "text.exe", "not a program");
  // A missing file, a folder, a non-program, a network path, another drive letter and an empty
  // path each give handle 0.
  for (const char* program : {"C:\\Apps\\missing.exe", "($App)\\folder.exe", "C:\\Apps\\text.exe",
                              "\\\\server\\share\\p.exe", "D:\\p.exe", ""})
    EXPECT_EQ(StartProgram(program, {"/A"}, "", false, false), 0) << program;
  // An output file that names no path here.
  EXPECT_EQ(StartProgram(kTool, {}, "\\\\server\\out.txt", false, false), 0);
}

// Runs `body` in a forked child as the unprivileged user 65534; its exit code is the result.
int AsNobody(const std::function<int()>& body) {
  return qvtest::RunInChild([&] {
    // Groups are dropped before the user id, because once setresuid has run the child no longer
    // has the right to change them. 100 marks a failed drop and cannot be mistaken for the body's
    // 0 or 1.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      return 100;
    return body();
  });
}

TEST_F(ShellTest, AnElevatedStartGivesTheStartedProcess) {
  // Without root, both kinds of elevated start are refused and the test stops here.
  if (geteuid() != 0) {
    EXPECT_EQ(StartProgram(kTool, {"/A"}, "", false, true), 0);
    EXPECT_FALSE(RunElevated(kTool, "/A", ""));
    return;
  }
  // The output file and the console user do not apply to an elevated start.
  platform::OverrideConsoleUser(std::nullopt);
  const TProcessHandle process = StartProgram(kTool, {"/A", "x y"}, "($MyTemp)\\unused.txt", true, true);
  ASSERT_NE(process, 0) << platform::LastProcessError();
  const qvtest::EchoRecord e = Finish(process);
  EXPECT_EQ(e.Uid, "0");
  EXPECT_EQ(e.Folder, ToolFolder());
  EXPECT_EQ(e.Args, (std::vector<std::string>{"/A", "x y"}));
  // The output file is never created.
  EXPECT_FALSE(fs::exists(Root() / "Temp" / "unused.txt"));

  // Refused without the rights to grant it.
  EXPECT_EQ(AsNobody([] { return StartProgram(kTool, {"/A"}, "", false, true) == 0 && !RunElevated(kTool, "", "") ? 0 : 1; }),
            0);
}

TEST_F(ShellTest, RunElevatedPassesItsParameterTextAsGiven) {
  // The test skips itself without root.
  if (geteuid() != 0) GTEST_SKIP() << "an elevated start needs root";
  fs::create_directories(Root() / "Work Folder");
  // RunElevated takes one parameter text rather than a list. The child's split undoes the quoting,
  // but the macro in the text is not expanded. The working folder is given explicitly and must
  // exist.
  ASSERT_TRUE(RunElevated(kTool, "/A \"x y\" ($MyTemp)\\kept \"C:\\dir x\\\\\"", "C:\\Work Folder\\"));
  // RunElevated returns only a bool, with no handle to wait on, so the test polls for the four
  // arguments.
  const qvtest::EchoRecord e = AwaitEcho(4);
  EXPECT_EQ(e.Folder, fs::canonical(Root() / "Work Folder").string());
  EXPECT_EQ(e.Args, (std::vector<std::string>{"/A", "x y", "($MyTemp)\\kept", "C:\\dir x\\"}));
  EXPECT_FALSE(RunElevated("C:\\Apps\\missing.exe", "", ""));
}

TEST_F(ShellTest, AConsoleUserStartNeedsAConsoleUser) {
  if (geteuid() != 0) GTEST_SKIP() << "the console user applies when we are root";
  // With no console user, the console-user start is refused.
  platform::OverrideConsoleUser(std::nullopt);
  EXPECT_EQ(StartProgram(kTool, {"/A"}, "", true, false), 0);

  // The console user's account must be able to enter the program's folder and write the record.
  for (const fs::path& p : {Root(), Root() / "Apps", Root() / "Apps" / "Tool Box"}) fs::permissions(p, fs::perms::all);
  // The console user is the unprivileged 65534, so the test first opens the permissions on the
  // folders above to let that user write the record.
  platform::OverrideConsoleUser(65534);
  const TProcessHandle process = StartProgram(kTool, {"a b"}, "", true, false);
  ASSERT_NE(process, 0) << platform::LastProcessError();
  const qvtest::EchoRecord e = Finish(process);
  EXPECT_EQ(e.Uid, "65534");
  EXPECT_EQ(e.Args, std::vector<std::string>{"a b"});
}

TEST_F(ShellTest, RunCapturedGivesErrorOutputThenStandardOutput) {
  EXPECT_EQ(RunCaptured("echo x", ""), "x\n");
  // All error output comes before all standard output, whatever order the command wrote them in.
  EXPECT_EQ(RunCaptured("echo out; echo err >&2", ""), "err\nout\n");
  // A failing exit code is not reported. Only the output is returned, here none.
  EXPECT_EQ(RunCaptured("exit 3", ""), "");
  // The capture file went, and nothing else was left in the temporary folder.
  EXPECT_TRUE(fs::is_empty(Root() / "Temp"));
}

TEST_F(ShellTest, RunCapturedRunsInItsFolder) {
  fs::create_directories(Root() / "Work Folder");
  // The folder may use a drive letter or a macro, and an empty folder means the temporary folder.
  // A missing folder or a network path gives empty output.
  EXPECT_EQ(RunCaptured("pwd", "C:\\Work Folder\\"), fs::canonical(Root() / "Work Folder").string() + "\n");
  EXPECT_EQ(RunCaptured("pwd", "($MyTemp)\\"), fs::canonical(Root() / "Temp").string() + "\n");
  EXPECT_EQ(RunCaptured("pwd", ""), fs::canonical(Root() / "Temp").string() + "\n");
  EXPECT_EQ(RunCaptured("pwd", "C:\\Missing\\"), "");
  EXPECT_EQ(RunCaptured("pwd", "\\\\server\\share\\"), "");
  // Every run removes its capture file.
  EXPECT_TRUE(fs::is_empty(Root() / "Temp"));
}

TEST_F(ShellTest, RunCapturedReturnsWhatTheProgramWrote) {
  ScopedEnv text("QV_ECHO_STDOUT", "Windows IP Configuration\r\n");
  const std::string tool = (Root() / "Apps" / "Tool Box" / "my tool.exe").string();
  // The tool path holds blanks, so it is shell-quoted. The line goes to a shell, so 'a b' arrives
  // as one argument.
  EXPECT_EQ(RunCaptured(qvtest::ShellQuote(tool) + " /all 'a b'", ""), "Windows IP Configuration\r\n");
  EXPECT_EQ(ReadEcho(Root() / "echo").Args, (std::vector<std::string>{"/all", "a b"}));
}

TEST_F(ShellTest, RunCapturedStopsACommandThatNeverEnds) {
  // Lowers the limit to 300 ms so the sleeping command is stopped quickly. TearDown restores the
  // limit.
  platform::SetCaptureTimeLimit(300);
  const auto before = std::chrono::steady_clock::now();
  // Output written before the stop is still returned, with error output first.
  EXPECT_EQ(RunCaptured("echo started; echo partial >&2; sleep 1000", ""), "partial\nstarted\n");
  // 30 seconds is far below the command's own sleep, so passing means the command was stopped at
  // the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_TRUE(fs::is_empty(Root() / "Temp"));
}

}  // namespace
}  // namespace qv
