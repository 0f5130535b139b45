// The supervision over stand-ins for the engine, the process starter, the close request and the
// clock: which requests it sends, what it starts, when it starts again, what it closes, and what
// it writes to the event log as it ends. The program files are real files of a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "platform/PlatformPaths.h"
#include "service/ServMain.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A life value meaning the process never ends by itself. IsRunning compares it before counting
// watches, so it is never reached by the watch count.
constexpr int kForever = -1;

// One call to Start as it arrived: the program path and the arguments. IdOf checks these arguments
// later.
struct TStarted {
  std::string Path;
  std::vector<std::string> Args;
};

// The outside world of one run.
struct TWorld {
  // The same signal object is handed to TSrvMain in Run. Here only IsRunning and Pause request it,
  // so a run ends by a stop only where a test asks for one.
  TStopSignal Stop;
  // Per engine call, the response; the last one repeats. Empty text with RoundTrip false: no answer.
  std::vector<std::string> Responses{"<Response><Trusted>1</Trusted><ImageHash>AB12</ImageHash></Response>"};
  // When false, LocalExecute still records the request and runs DuringRoundTrip, then returns
  // false and leaves Response untouched.
  bool RoundTrip = true;
  // Runs after the request is recorded but before any answer is given. The tests use it to change
  // the program file while the engine is being asked.
  std::function<void()> DuringRoundTrip;
  std::string StartError;  // set: every start fails with it
  // Per start, how many watches the process survives (kForever: it never ends by itself).
  std::vector<int> Lives{kForever};
  // The stop comes at this watch of the run with this number (1-based), which ends (or not) as
  // StopAtEnd says; 0: no stop.
  int StopInRun = 0;
  // When true, the stop comes only at the watch where that run ends, and the process is reported
  // ended. When false, it comes at the first watch of that run, and the process is reported still
  // running.
  bool StopAtEnd = false;
  int64_t MsPerWatch = 5000;  // how far the clock moves in one watch
  // When true, every Pause requests the stop and returns true.
  bool PauseIsStopped = false;

  std::vector<std::string> Requests;
  std::vector<TStarted> Starts;
  // Indexed like Starts, so a process handle h maps to Watches[h - 1].
  std::vector<int> Watches;  // per start: watches made
  std::vector<TProcessHandle> Closed;
  std::vector<std::pair<int, std::string>> CloseRequests;
  std::vector<int> Pauses;
  std::vector<std::pair<platform::EventType, std::string>> Log;
  // Advanced only by counted watches, MsPerWatch at a time. This is how the test sets how long a
  // run appears to last.
  int64_t Clock = 0;

  // Handles are 1-based start numbers, so handle 3 gives pid 1003 and run index 2.
  static int PidOf(TProcessHandle Process) { return 1000 + static_cast<int>(Process); }
  static size_t RunOf(TProcessHandle Process) { return static_cast<size_t>(Process) - 1; }

  TSupervisorParts Parts() {
    TSupervisorParts P;
    P.LocalExecute = [this](const std::string& Request, std::string& Response) {
      Requests.push_back(Request);
      if (DuringRoundTrip) DuringRoundTrip();
      if (!RoundTrip) return false;
      // The n-th request gets Responses[min(n, size) - 1]. With one response, a third request gets
      // index min(3, 1) - 1 = 0, so the answer repeats. With two responses, the second request
      // gets index 1.
      Response = Responses[std::min(Requests.size(), Responses.size()) - 1];
      return true;
    };
    P.Start = [this](const platform::ProgramFile& File, const std::vector<std::string>& Args, std::string& Error) {
      // A failing start records nothing and returns handle 0, so Starts and Watches stay empty.
      if (!StartError.empty()) {
        Error = StartError;
        return TProcessHandle{0};
      }
      Starts.push_back({File.Path(), Args});
      Watches.push_back(0);
      // The handle is the new count of starts, so the first start gets handle 1.
      return static_cast<TProcessHandle>(Starts.size());
    };
    P.IsRunning = [this](TProcessHandle Process, int Timeout) {
      const size_t Run = RunOf(Process);
      const int Life = Run < Lives.size() ? Lives[Run] : Lives.back();
      // A zero timeout only polls and counts no watch. The process counts as running while its
      // life is kForever or fewer watches have been made than its life.
      if (Timeout == 0) return Life == kForever || Watches[Run] < Life;
      EXPECT_EQ(Timeout, kWatchMs);
      const int Watch = ++Watches[Run];
      Clock += MsPerWatch;
      // With a life of 2, watch 1 reports running and watch 2 reports the end.
      const bool Ends = Life != kForever && Watch >= Life;
      // Run is 0-based and StopInRun is 1-based, hence the +1. Without StopAtEnd, the stop returns
      // true, so the supervisor still faces a live process it must close.
      if (StopInRun == static_cast<int>(Run) + 1 && (Ends || !StopAtEnd)) {
        Stop.Request();
        return !StopAtEnd;
      }
      return !Ends;
    };
    P.Close = [this](TProcessHandle Process) { Closed.push_back(Process); };
    P.ProcessId = PidOf;
    P.RequestClose = [this](int Pid, const std::string& Title) {
      CloseRequests.emplace_back(Pid, Title);
      // Always reports a close sent through a window. The log test looks for exactly that wording.
      return platform::CloseSent::Window;
    };
    P.Log = [this](platform::EventType Type, const std::string& Text) { Log.emplace_back(Type, Text); };
    P.Now = [this] { return Clock; };
    P.Pause = [this](int Ms) {
      Pauses.push_back(Ms);
      if (PauseIsStopped) Stop.Request();
      return PauseIsStopped;
    };
    return P;
  }

  // Keeps only the Error entries, in the order they were logged.
  std::vector<std::string> Errors() const {
    std::vector<std::string> Texts;
    for (const auto& [Type, Text] : Log)
      if (Type == platform::EventType::Error) Texts.push_back(Text);
    return Texts;
  }
};

// A service folder with its configuration and a program to supervise.
class Supervisor : public testing::Test {
protected:
  // Shell settings point at this file, so it must exist before any Run.
  void SetUp() override {
    fs::create_directories(Dir.path() / "bin");
    qvtest::WriteFileBytes(Program, "#!/bin/sh\n");
  }
  // Puts back the event source name read when the fixture was built, so a name set during a run
  // does not carry into the next test.
  void TearDown() override { platform::SetEventSourceName(SourceName); }

  std::string WindowsPath(const fs::path& Host) const { return platform::FromHostPath(Host.string()); }

  // Runs the module with the root attributes given (the Name is added).
  void Run(const std::string& Attributes) {
    // Named after the service path passed below. Each Run overwrites it, so one test can run
    // several settings in turn.
    qvtest::WriteFileBytes(Dir.path() / "bin" / "qvService.XML", "<Config Name=\"svc\" " + Attributes + "/>");
    TSrvMain SrvMain(WindowsPath(Dir.path() / "bin" / "qvService"), World.Parts(), World.Stop);
    // A failed assertion returns from Run only. End and ExitCode then keep their failing defaults,
    // so the test's later checks fail too.
    ASSERT_TRUE(SrvMain.ServiceCreate()) << SrvMain.Error;
    SrvMain.ServiceExecute();
    End = SrvMain.End;
    ExitCode = SrvMain.ExitCode();
    // After execution the service must hold no process handle.
    EXPECT_EQ(SrvMain.ShellProcess, 0);
  }

  std::string Shell() const { return "Shell=\"" + WindowsPath(Program) + "\""; }

  // Declared first, so it is read before anything in the test can change the name.
  const std::string SourceName = platform::EventSourceName();
  qvtest::TempDir Dir;
  // Depends on Dir, which is declared above it and so is built first.
  fs::path Program = Dir.path() / "bin" / "program";
  TWorld World;
  TServiceEnd End = TServiceEnd::Failed;
  int ExitCode = -1;
};

// Expects exactly two arguments: /SERVICE and then /ID: followed by 32 uppercase hex digits. It
// returns those digits, or empty text when the arguments do not match, so a bad start also fails
// the callers' comparisons.
std::string IdOf(const TStarted& Start) {
  EXPECT_EQ(Start.Args.size(), 2u);
  if (Start.Args.size() != 2) return {};
  EXPECT_EQ(Start.Args[0], "/SERVICE");
  static const std::regex Id("/ID:([0-9A-F]{32})");
  std::smatch Match;
  EXPECT_TRUE(std::regex_match(Start.Args[1], Match, Id)) << Start.Args[1];
  return Match.size() > 1 ? Match[1].str() : std::string();
}

TEST_F(Supervisor, GuardedProgramIsStartedAgainWithANewIdentifierAndClosedAtTheStop) {
  // At 5000 ms per watch, run 1 ends after 10 s and run 2 after 15 s, neither a quick end. Run 3
  // is stopped at its first watch.
  World.Lives = {2, 3, kForever};
  World.StopInRun = 3;
  Run(Shell() + " Guard=\"1\"");

  ASSERT_EQ(World.Starts.size(), 3u);
  EXPECT_EQ(World.Requests.size(), 3u) << "every start asks the engine again";
  const std::string A = IdOf(World.Starts[0]), B = IdOf(World.Starts[1]), C = IdOf(World.Starts[2]);
  EXPECT_NE(A, B);
  EXPECT_NE(B, C);
  EXPECT_NE(A, C);
  for (const TStarted& Start : World.Starts) EXPECT_EQ(Start.Path, WindowsPath(Program));
  ASSERT_EQ(World.CloseRequests.size(), 1u);
  // The close request goes only to the third, still-running process: pid 1003, with its identifier
  // as the title.
  EXPECT_EQ(World.CloseRequests[0], std::make_pair(TWorld::PidOf(3), C));
  // Every handle is closed, including those of runs that ended by themselves.
  EXPECT_EQ(World.Closed, (std::vector<TProcessHandle>{1, 2, 3}));
  EXPECT_TRUE(World.Pauses.empty()) << "runs that lasted seconds are started again at once";
  EXPECT_EQ(End, TServiceEnd::Stopped);
  EXPECT_EQ(ExitCode, 0);
  EXPECT_TRUE(World.Errors().empty());
}

struct TGuardOffCase {
  const char* name;
  std::string guard;
};

class GuardOff : public Supervisor, public testing::WithParamInterface<TGuardOffCase> {};

TEST_P(GuardOff, ProgramThatEndsEndsTheService) {
  // The program ends at its first watch. Without a guard, it is not started again.
  World.Lives = {1};
  Run(Shell() + GetParam().guard);
  EXPECT_EQ(World.Starts.size(), 1u);
  EXPECT_TRUE(World.CloseRequests.empty());
  EXPECT_EQ(World.Closed, (std::vector<TProcessHandle>{1}));
  EXPECT_EQ(End, TServiceEnd::ProgramEnded);
  EXPECT_EQ(ExitCode, 0);
  ASSERT_FALSE(World.Log.empty());
  EXPECT_EQ(World.Log.back().first, platform::EventType::Information);
  EXPECT_NE(World.Log.back().second.find("not guarded"), std::string::npos) << World.Log.back().second;
}

// The guard counts as off when the attribute is absent, "0" or "false".
const TGuardOffCase kGuardOff[] = {{"missing", ""}, {"zero", " Guard=\"0\""}, {"false", " Guard=\"false\""}};
INSTANTIATE_TEST_SUITE_P(Rows, GuardOff, testing::ValuesIn(kGuardOff), qvtest::RowName{});

// Ways a launch fails: nothing starts, the service ends at once with an error entry naming why.
struct TNoStartCase {
  const char* name;
  // Left empty, the default trusted answer stays in place.
  std::vector<std::string> responses;
  bool roundTrip;
  std::string startError;
  TServiceEnd end;
  std::string logged;  // a part of the error entry
};

class NoStart : public Supervisor, public testing::WithParamInterface<TNoStartCase> {};

TEST_P(NoStart, NothingRunsAndTheEndIsAFailureWithItsReason) {
  const TNoStartCase& Case = GetParam();
  if (!Case.responses.empty()) World.Responses = Case.responses;
  World.RoundTrip = Case.roundTrip;
  World.StartError = Case.startError;
  Run(Shell() + " Guard=\"1\"");
  EXPECT_TRUE(World.Starts.empty());
  // The engine is asked exactly once, even in the row where the start itself fails.
  EXPECT_EQ(World.Requests.size(), 1u);
  EXPECT_TRUE(World.CloseRequests.empty());
  EXPECT_EQ(End, Case.end);
  EXPECT_EQ(ExitCode, 1);
  const std::vector<std::string> Errors = World.Errors();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find(Case.logged), std::string::npos) << Errors[0];
  // The error entry also names the program's Windows-style path.
  EXPECT_NE(Errors[0].find(WindowsPath(Program)), std::string::npos) << Errors[0];
}

// An answer without a Trusted element is refused like an untrusted one. An empty answer gives
// "digest unknown". A start error's text is copied into the entry.
const TNoStartCase kNoStart[] = {
    {"not_trusted", {"<Response><Trusted>0</Trusted><ImageHash>0123ABCD</ImageHash></Response>"}, true, "",
     TServiceEnd::NotTrusted, "not trusted (digest 0123ABCD)"},
    {"trusted_missing", {"<Response><ImageHash>0123ABCD</ImageHash></Response>"}, true, "", TServiceEnd::NotTrusted,
     "not trusted"},
    {"empty_answer", {""}, true, "", TServiceEnd::NotTrusted, "not trusted (digest unknown)"},
    {"round_trip_fails", {}, false, "", TServiceEnd::RoundTripFailed, "no answer"},
    {"start_fails", {}, true, "Exec format error", TServiceEnd::StartFailed, "could not be started: Exec format error"},
};
INSTANTIATE_TEST_SUITE_P(Rows, NoStart, testing::ValuesIn(kNoStart), qvtest::RowName{});

TEST_F(Supervisor, StopWhileRunningSendsOneCloseRequestAndNeverWaits) {
  World.StopInRun = 1;
  Run(Shell() + " Guard=\"1\"");
  ASSERT_EQ(World.Starts.size(), 1u);
  ASSERT_EQ(World.CloseRequests.size(), 1u);
  EXPECT_EQ(World.CloseRequests[0], std::make_pair(TWorld::PidOf(1), IdOf(World.Starts[0])));
  // The stop is requested at the first watch, so only one watch is made before the supervisor acts
  // on it.
  EXPECT_EQ(World.Watches[0], 1) << "one wait, then the stop is seen";
  EXPECT_EQ(World.Closed, (std::vector<TProcessHandle>{1}));
  EXPECT_EQ(End, TServiceEnd::Stopped);
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(Supervisor, ProgramThatEndsSoonAfterItsStartIsStartedAgainAfterAPause) {
  // At 100 ms per watch, runs 1 and 2 each last 100 ms on the clock, which counts as a quick end.
  // Each is followed by one pause of kQuickEndMs before the next start.
  World.Lives = {1, 1, kForever};
  World.MsPerWatch = 100;
  World.StopInRun = 3;
  Run(Shell() + " Guard=\"1\"");
  EXPECT_EQ(World.Starts.size(), 3u);
  EXPECT_EQ(World.Pauses, (std::vector<int>{kQuickEndMs, kQuickEndMs}));
}

// A guarded program that ends after its first start, and what comes after: nothing new is started.
struct TAfterEndCase {
  const char* name;
  std::string secondAnswer;  // the engine's second answer ('' when there is none)
  bool stopAtTheEnd;         // the stop arrives as the program ends
  bool stopInThePause;       // the stop arrives during the pause after a quick end
  size_t requests;
  size_t pauses;
  TServiceEnd end;
};

class AfterTheEnd : public Supervisor, public testing::WithParamInterface<TAfterEndCase> {};

TEST_P(AfterTheEnd, NothingNewIsStarted) {
  const TAfterEndCase& Case = GetParam();
  // Pushed after the default trusted answer, so the first request is trusted and the second
  // request gets this answer.
  if (!Case.secondAnswer.empty()) World.Responses.push_back(Case.secondAnswer);
  World.Lives = {1};
  World.MsPerWatch = 100;
  if (Case.stopAtTheEnd) {
    World.StopInRun = 1;
    World.StopAtEnd = true;
  }
  World.PauseIsStopped = Case.stopInThePause;
  Run(Shell() + " Guard=\"1\"");
  EXPECT_EQ(World.Starts.size(), 1u);
  EXPECT_EQ(World.Requests.size(), Case.requests);
  EXPECT_EQ(World.Pauses.size(), Case.pauses);
  EXPECT_TRUE(World.CloseRequests.empty()) << "the program has ended";
  EXPECT_EQ(End, Case.end);
  // Only a stop gives exit code 0. A refused restart gives 1.
  EXPECT_EQ(ExitCode, Case.end == TServiceEnd::Stopped ? 0 : 1);
}

// First row: the stop comes with the end, so there is no pause and no second question. Second row:
// the stop comes during the pause, so there is one pause but still one question. Third row: after
// the pause the engine refuses, so two questions are asked.
const TAfterEndCase kAfterEnd[] = {
    {"stop_as_the_program_ends", "", true, false, 1, 0, TServiceEnd::Stopped},
    {"stop_during_the_pause", "", false, true, 1, 1, TServiceEnd::Stopped},
    {"restart_refused", "<Response><Trusted>0</Trusted><ImageHash>FF</ImageHash></Response>", false, false, 2, 1,
     TServiceEnd::NotTrusted},
};
INSTANTIATE_TEST_SUITE_P(Rows, AfterTheEnd, testing::ValuesIn(kAfterEnd), qvtest::RowName{});

TEST_F(Supervisor, EmptyOrMissingProgramIsAFailureWithoutATrustQuestion) {
  // The three settings are no Shell attribute, an empty Shell, and a file that does not exist.
  for (const std::string& Setting : {std::string(), std::string("Shell=\"\""), "Shell=\"" + WindowsPath(Dir.path() / "none") + "\""}) {
    SCOPED_TRACE(Setting);
    // World is shared across the loop, so the log is cleared for each setting. Requests and Starts
    // are not cleared; they stay empty only if every setting skips the question.
    World.Log.clear();
    Run(Setting + " Guard=\"1\"");
    EXPECT_TRUE(World.Requests.empty());
    EXPECT_TRUE(World.Starts.empty());
    EXPECT_EQ(End, TServiceEnd::NoProgram);
    EXPECT_EQ(ExitCode, 1);
    EXPECT_EQ(World.Errors().size(), 1u);
  }
}

TEST_F(Supervisor, TheQuestionNamesTheResolvedFileAndItsTextIsTheTrustElement) {
  const fs::path Spaced = Dir.path() / "bin" / "my program";
  qvtest::WriteFileBytes(Spaced, "x");
  // Shell names the link, but both the question and the start must use the link's target, whose
  // name contains a space.
  fs::create_symlink(Spaced, Dir.path() / "bin" / "link");
  World.StopInRun = 1;
  Run("Shell=\"" + WindowsPath(Dir.path() / "bin" / "link") + "\"");
  ASSERT_EQ(World.Requests.size(), 1u);
  std::string Escaped;
  for (char C : WindowsPath(Spaced))
    Escaped += C == ' ' ? std::string("&#x20;") : C == ':' ? "&#x3A;" : C == '\\' ? "&#x5C;" : std::string(1, C);
  // The request has exactly this layout, with CRLF line ends and a tab before FileName.
  EXPECT_EQ(World.Requests[0], "<Trust>\r\n\t<FileName>" + Escaped + "</FileName>\r\n</Trust>\r\n");
  ASSERT_EQ(World.Starts.size(), 1u);
  EXPECT_EQ(World.Starts[0].Path, WindowsPath(Spaced));
}

TEST_F(Supervisor, ShellMacrosAreExpanded) {
  World.StopInRun = 1;
  // The macro's folder is taken from QV_ROOT, set here to the temporary folder. The file written
  // there at the top is expected to start as C:\prog.
  qvtest::ScopedEnv Root("QV_ROOT", Dir.path().string());
  qvtest::WriteFileBytes(Dir.path() / "prog", "x");
  Run("Shell=\"($CommomProgramData)\\..\\prog\"");
  // On failure, the message shows the first error entry, if there is one.
  ASSERT_EQ(World.Starts.size(), 1u) << (World.Errors().empty() ? "" : World.Errors()[0]);
  EXPECT_EQ(World.Starts[0].Path, "C:\\prog");
}

TEST_F(Supervisor, ProgramReplacedWhileTheEngineAnswersIsNotStarted) {
  const fs::path Other = Dir.path() / "bin" / "other";
  qvtest::WriteFileBytes(Other, "#!/bin/sh\necho other\n");
  // Renaming over the program during the question swaps in a file with other content. The service
  // then refuses to start it.
  World.DuringRoundTrip = [&] { fs::rename(Other, Program); };
  Run(Shell() + " Guard=\"1\"");
  EXPECT_TRUE(World.Starts.empty());
  EXPECT_EQ(End, TServiceEnd::ProgramChanged);
  EXPECT_EQ(ExitCode, 1);
  EXPECT_EQ(World.Errors().size(), 1u);
}

TEST_F(Supervisor, ProgramWrittenToWhileTheEngineAnswersIsNotStarted) {
  // This test has no Guard attribute. Writing new content to the same path during the question
  // also counts as a change.
  World.DuringRoundTrip = [&] { qvtest::WriteFileBytes(Program, "#!/bin/sh\necho changed\n"); };
  Run(Shell());
  EXPECT_TRUE(World.Starts.empty());
  EXPECT_EQ(End, TServiceEnd::ProgramChanged);
}

TEST_F(Supervisor, EachStartIsWrittenToTheEventLogWithItsIdentifier) {
  // At 5000 ms per watch, run 1 is not a quick end, so run 2 starts without a pause and is stopped
  // at its first watch.
  World.Lives = {1, kForever};
  World.StopInRun = 2;
  Run(Shell() + " Guard=\"1\"");
  ASSERT_EQ(World.Starts.size(), 2u);
  std::string Information;
  // All entries are joined here, whatever their type, despite the variable's name.
  for (const auto& [Type, Text] : World.Log) Information += Text + "\n";
  for (const TStarted& Start : World.Starts) EXPECT_NE(Information.find("identifier " + IdOf(Start)), std::string::npos);
  EXPECT_NE(Information.find("to close through its window"), std::string::npos) << Information;
}

}  // namespace
}  // namespace qv
