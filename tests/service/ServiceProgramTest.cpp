// The service program itself, run as systemd would run it, supervising a real program that a signed
// trust list of the test PKI names: the started program's command line and descriptors, restarts
// after kills, the close request at the stop (through SIGTERM without a display, through the window
// under Xvfb), a decoy window, a program it does not trust, and the start of the open file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "platform/PlatformPaths.h"
#include "service/ServMain.h"
#include "service/UnitLocalClient.h"
#include "tests/support/QvTest.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr int kPatienceMs = 60000;  // sanitizer builds on a loaded machine start slowly

bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = kPatienceMs) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts a program with our environment changed by Changes, its output into Output.
pid_t Spawn(const std::vector<std::string>& Argv, const Env& Changes, const fs::path& Output) {
  std::map<std::string, std::string> Vars;
  for (char** E = environ; *E; ++E) {
    const std::string Var = *E;
    const size_t Eq = Var.find('=');
    if (Eq != std::string::npos) Vars[Var.substr(0, Eq)] = Var.substr(Eq + 1);
  }
  for (const auto& [Name, Value] : Changes)
    if (Value)
      Vars[Name] = *Value;
    else
      Vars.erase(Name);
  std::vector<std::string> Texts;
  for (const auto& [Name, Value] : Vars) Texts.push_back(Name + "=" + Value);
  std::vector<char*> EnvP, ArgP;
  for (std::string& T : Texts) EnvP.push_back(T.data());
  EnvP.push_back(nullptr);
  std::vector<std::string> Args = Argv;
  for (std::string& A : Args) ArgP.push_back(A.data());
  ArgP.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, Output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&Actions, 1, 2);
  pid_t Pid = 0;
  const int Err = posix_spawn(&Pid, ArgP[0], &Actions, nullptr, ArgP.data(), EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  return Err == 0 ? Pid : -1;
}

// The exit status of our child, nullopt when it has not ended in time (or was killed).
std::optional<int> WaitExit(pid_t Pid, int TimeoutMs = kPatienceMs) {
  std::optional<int> Status;
  WaitFor(
      [&] {
        int S = 0;
        const pid_t R = waitpid(Pid, &S, WNOHANG);
        if (R == Pid) Status = WIFEXITED(S) ? WEXITSTATUS(S) : 128 + WTERMSIG(S);
        return R != 0;
      },
      TimeoutMs);
  return Status;
}

// A file of a process's /proc entry; '' when the process ends while it is read (the read fails
// with "No such process").
std::string ReadProcFile(const fs::path& File) {
  try {
    return qvtest::ReadFileBytes(File);
  } catch (const std::exception&) {
    return {};
  }
}

// The process of the /proc entry Entry when its parent is Pid, else 0.
int ChildOf(const fs::path& Entry, pid_t Pid) {
  const std::string Name = Entry.filename();
  if (Name.empty() || Name.find_first_not_of("0123456789") != std::string::npos) return 0;
  const std::string Stat = ReadProcFile(Entry / "stat");
  const size_t Close = Stat.rfind(')');
  if (Close == std::string::npos) return 0;
  int Parent = 0;
  char State = 0;
  if (std::sscanf(Stat.c_str() + Close + 1, " %c %d", &State, &Parent) == 2 && Parent == Pid) return std::stoi(Name);
  return 0;
}

// The processes whose parent is Pid. A process that ends while the list is read can break the
// reading of the folder off: it is read again then.
std::set<int> ChildrenOf(pid_t Pid) {
  std::set<int> Children;
  std::error_code Error;
  for (int Attempt = 0; Attempt < 10; ++Attempt) {
    Children.clear();
    Error.clear();
    for (fs::directory_iterator It("/proc", Error), End; !Error && It != End; It.increment(Error))
      if (const int Child = ChildOf(It->path(), Pid)) Children.insert(Child);
    if (!Error) break;
  }
  return Children;
}

std::vector<std::string> CommandLineOf(int Pid) {
  const std::string Bytes = ReadProcFile("/proc/" + std::to_string(Pid) + "/cmdline");
  std::vector<std::string> Words;
  for (size_t Start = 0, Nul; (Nul = Bytes.find('\0', Start)) != std::string::npos; Start = Nul + 1)
    Words.push_back(Bytes.substr(Start, Nul - Start));
  return Words;
}

// A start of the supervised program, read from its log.
struct TChildStart {
  int Pid = 0;
  std::string Id;
};

std::vector<TChildStart> StartsIn(const fs::path& Log) {
  static const std::regex Line(R"(\[program (\d+)\] started: /SERVICE /ID:([0-9A-F]{32})\n)");
  const std::string Text = fs::exists(Log) ? qvtest::ReadFileBytes(Log) : std::string();
  std::vector<TChildStart> Starts;
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Line); It != std::sregex_iterator(); ++It)
    Starts.push_back({std::stoi((*It)[1]), (*It)[2]});
  return Starts;
}

bool Holds(const fs::path& File, const std::string& Text) {
  return fs::exists(File) && qvtest::ReadFileBytes(File).find(Text) != std::string::npos;
}

// An X server of the test's own on a display number it picks itself.
class TXServer {
public:
  TXServer() {
    int Pipe[2];
    if (qvtest::RunShell("command -v Xvfb").exitCode != 0 || pipe(Pipe) != 0) return;
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 3);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    const char* Argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "320x200x24", "-nolisten", "tcp", nullptr};
    if (posix_spawnp(&FPid, "Xvfb", &Actions, nullptr, const_cast<char**>(Argv), environ) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Number;
    char C;
    while (FPid > 0 && read(Pipe[0], &C, 1) == 1 && C != '\n') Number += C;
    close(Pipe[0]);
    if (!Number.empty()) FDisplay = ":" + Number;
  }
  ~TXServer() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    WaitExit(FPid);
  }
  const std::string& Display() const { return FDisplay; }

private:
  pid_t FPid = 0;
  std::string FDisplay;
};

// A drive root with a signed trust list, and a folder with copies of the service program, its
// configuration and the program it supervises.
class ServiceProgram : public testing::Test {
protected:
  void SetUp() override {
    // Programs the service leaves behind become ours, so none can go unnoticed.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::create_directories(Bin);
    fs::create_directories(Signed);
    fs::copy_file(QV_QVSERVICE_FILE, Bin / "qvService");
    fs::copy_file(std::string(QV_TEST_PROGRAMS_DIR) + "/qvSupervised", Child);
    fs::permissions(Child, fs::perms::owner_all, fs::perm_options::add);
  }

  void TearDown() override {
    for (int Pid : ChildrenOf(getpid())) {
      kill(Pid, SIGKILL);
      WaitExit(Pid);
    }
  }

  static std::string Sha1Of(const fs::path& File) {
    const auto Sum = qvtest::RunShell("sha1sum " + qvtest::ShellQuote(File.string()));
    std::string Hex = Sum.output.substr(0, 40);
    for (char& C : Hex) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Hex;
  }

  // A trust list of the test PKI naming these digests, in the signed folder. False when it could
  // not be made here.
  bool SignTrustList(const std::string& Digests) {
    const fs::path Tool = fs::path(QV_SOURCE_DIR) / "tools" / "make-test-signed.py";
    const fs::path Pki = fs::path(QV_FIXTURES_DIR) / "pki";
    if (!fs::exists(Tool)) return false;
    auto Q = [](const fs::path& P) { return qvtest::ShellQuote(P.string()); };
    const auto Made = qvtest::RunShell("python3 " + Q(Tool) + " " + Q(Signed / "programs.THC") + " --digests " +
                                       Digests + " --signer " + Q(Pki / "publisher.cer") + " " +
                                       Q(Pki / "publisher.key") + " --certs " + Q(Pki / "publisher.cer") + "," +
                                       Q(Pki / "ca.cer") + "," + Q(Pki / "root.cer") + " 2>&1");
    return Made.exitCode == 0;
  }

  // The engine's answer for a file, asked in this process as the service asks it.
  bool EngineTrusts(const fs::path& File) {
    TXmlDoc Request("Trust");
    Request.GetNode("FileName")->SetValue(platform::FromHostPath(File.string()));
    std::string Response;
    if (!LocalExecute(Request.XML(), Response)) return false;
    TXmlDoc Answer;
    Answer.SetXML(Response);
    const TXmlDoc* Trusted = Answer.Lookup("Trusted");
    return Trusted && Trusted->AsBool();
  }

  // The supervised program is trusted by a signed list, or the test cannot run here.
  bool TrustTheChild() {
    if (!SignTrustList(Sha1Of(Child))) return false;
    return EngineTrusts(Child);
  }

  void Configure(const std::string& Attributes, const std::string& Shell = "($App)\\qvSupervised") {
    qvtest::WriteFileBytes(Bin / "qvService.XML", "<Config Name=\"qvTest\" Shell=\"" + Shell + "\" " + Attributes + "/>");
  }

  pid_t StartService(Env Changes = {}) {
    Changes.emplace("QV_ROOT", Root.string());
    Changes.emplace("QV_EVENTLOG_FILE", Events.string());
    Changes.emplace("QV_CHILD_LOG", ChildLog.string());
    Changes.emplace("DISPLAY", std::nullopt);
    Changes.emplace("QV_SERVICE_NAME", std::nullopt);
    return Spawn({(Bin / "qvService").string()}, Changes, Dir.path() / "service.out");
  }

  std::string Diagnostics() const {
    auto Show = [](const fs::path& P) { return fs::exists(P) ? qvtest::ReadFileBytes(P) : std::string("(none)"); };
    return "\nevent log:\n" + Show(Events) + "\nprogram log:\n" + Show(ChildLog) + "\nservice output:\n" +
           Show(Dir.path() / "service.out");
  }

  qvtest::TempDir Dir;
  fs::path Root = Dir.path() / "c";
  fs::path Signed = Root / "ProgramData" / "Quorvane" / "Kestrin";
  fs::path Bin = Dir.path() / "bin";
  fs::path Child = Bin / "qvSupervised";
  fs::path Events = Dir.path() / "events.log";
  fs::path ChildLog = Dir.path() / "program.log";
  qvtest::ScopedEnv DriveRoot{"QV_ROOT", Root.string()};
};

#define REQUIRE_TRUST()                                                                                        \
  if (!TrustTheChild())                                                                                       \
  GTEST_SKIP() << "The engine does not trust a program that a signed trust list of the test PKI names yet " \
                  "(the trust lists are not read in this build), so the service has nothing it may start"

TEST_F(ServiceProgram, StartedProgramGetsItsCommandLineOnlyItsStandardDescriptorsAndTheCloseAtTheStop) {
  REQUIRE_TRUST();
  Configure("Guard=\"1\"");
  const pid_t Service = StartService();
  ASSERT_GT(Service, 0);
  ASSERT_TRUE(WaitFor([&] { return StartsIn(ChildLog).size() == 1; })) << Diagnostics();
  const TChildStart Start = StartsIn(ChildLog)[0];
  EXPECT_EQ(CommandLineOf(Start.Pid), (std::vector<std::string>{Child.string(), "/SERVICE", "/ID:" + Start.Id}));
  EXPECT_TRUE(Holds(ChildLog, "[program " + std::to_string(Start.Pid) + "] descriptors: 0 1 2\n")) << Diagnostics();
  EXPECT_EQ(ChildrenOf(Service), std::set<int>{Start.Pid});
  EXPECT_TRUE(Holds(Events, "identifier " + Start.Id)) << Diagnostics();

  kill(Service, SIGTERM);
  EXPECT_EQ(WaitExit(Service), 0) << Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return Holds(ChildLog, "[program " + std::to_string(Start.Pid) + "] close request: SIGTERM"); }))
      << Diagnostics();
  EXPECT_TRUE(WaitExit(Start.Pid).has_value()) << "the program ends on the close request";
  EXPECT_TRUE(Holds(Events, "to close through SIGTERM")) << Diagnostics();
  EXPECT_TRUE(Holds(Events, "stops on request")) << Diagnostics();
}

TEST_F(ServiceProgram, KilledFiftyTimesItIsStartedFiftyTimesMoreEachWithANewIdentifier) {
  REQUIRE_TRUST();
  Configure("Guard=\"1\"");
  const pid_t Service = StartService();
  ASSERT_GT(Service, 0);
  std::set<std::string> Ids;
  for (size_t Kill = 0; Kill <= 50; ++Kill) {
    ASSERT_TRUE(WaitFor([&] { return StartsIn(ChildLog).size() == Kill + 1; })) << "start " << Kill + 1 << Diagnostics();
    const TChildStart Start = StartsIn(ChildLog).back();
    Ids.insert(Start.Id);
    // Each ended program is reaped by the service before the next starts: only the new one is its child.
    ASSERT_TRUE(WaitFor([&] { return ChildrenOf(Service) == std::set<int>{Start.Pid}; })) << Diagnostics();
    if (Kill < 50) kill(Start.Pid, SIGKILL);
  }
  EXPECT_EQ(Ids.size(), 51u);
  kill(Service, SIGTERM);
  EXPECT_EQ(WaitExit(Service), 0) << Diagnostics();
  const int Last = StartsIn(ChildLog).back().Pid;
  EXPECT_TRUE(WaitExit(Last).has_value());
  EXPECT_TRUE(ChildrenOf(getpid()).empty()) << "no process is left behind";
}

TEST_F(ServiceProgram, UnderADisplayTheCloseGoesToTheProgramsWindowAndNotToADecoy) {
  REQUIRE_TRUST();
  TXServer X;
  if (X.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  Configure("Guard=\"1\"");
  const pid_t Service = StartService({{"DISPLAY", X.Display()}, {"QV_CHILD_WINDOW", "1"}});
  ASSERT_GT(Service, 0);
  ASSERT_TRUE(WaitFor([&] { return StartsIn(ChildLog).size() == 1; })) << Diagnostics();
  const TChildStart Start = StartsIn(ChildLog)[0];
  ASSERT_TRUE(WaitFor([&] { return Holds(ChildLog, "window: " + Start.Id); })) << Diagnostics();

  // Another process shows a window with the same title.
  const fs::path DecoyLog = Dir.path() / "decoy.log";
  const pid_t Decoy = Spawn({Child.string()},
                            {{"DISPLAY", X.Display()}, {"QV_CHILD_WINDOW", "1"}, {"QV_CHILD_TITLE", Start.Id},
                             {"QV_CHILD_LOG", DecoyLog.string()}},
                            Dir.path() / "decoy.out");
  ASSERT_GT(Decoy, 0);
  ASSERT_TRUE(WaitFor([&] { return Holds(DecoyLog, "window: " + Start.Id); }));

  kill(Service, SIGTERM);
  EXPECT_EQ(WaitExit(Service), 0) << Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return Holds(ChildLog, "close request: window"); })) << Diagnostics();
  EXPECT_TRUE(Holds(Events, "to close through its window")) << Diagnostics();
  kill(Decoy, SIGTERM);
  EXPECT_EQ(WaitExit(Decoy), 0);
  EXPECT_TRUE(Holds(DecoyLog, "close request: SIGTERM"));
  EXPECT_FALSE(Holds(DecoyLog, "close request: window")) << "the decoy got the close request";
}

TEST_F(ServiceProgram, ProgramThatIgnoresTheCloseOutlivesTheService) {
  REQUIRE_TRUST();
  Configure("Guard=\"1\"");
  const pid_t Service = StartService({{"QV_CHILD_IGNORE_CLOSE", "1"}});
  ASSERT_GT(Service, 0);
  ASSERT_TRUE(WaitFor([&] { return StartsIn(ChildLog).size() == 1; })) << Diagnostics();
  const int Program = StartsIn(ChildLog)[0].Pid;
  kill(Service, SIGTERM);
  EXPECT_EQ(WaitExit(Service), 0) << Diagnostics();
  EXPECT_TRUE(WaitFor([&] { return Holds(ChildLog, "close request: SIGTERM"); }));
  EXPECT_EQ(kill(Program, 0), 0) << "the service never ends its program";
  EXPECT_EQ(ChildrenOf(getpid()), std::set<int>{Program});
}

TEST_F(ServiceProgram, WithoutGuardTheProgramsEndEndsTheService) {
  REQUIRE_TRUST();
  Configure("");
  const pid_t Service = StartService();
  ASSERT_GT(Service, 0);
  ASSERT_TRUE(WaitFor([&] { return StartsIn(ChildLog).size() == 1; })) << Diagnostics();
  kill(StartsIn(ChildLog)[0].Pid, SIGKILL);
  EXPECT_EQ(WaitExit(Service), 0) << Diagnostics();
  EXPECT_EQ(StartsIn(ChildLog).size(), 1u);
  EXPECT_TRUE(Holds(Events, "not guarded")) << Diagnostics();
}

// An allocator preloaded into the service, one that ends the process on any block it did not make,
// changes nothing: the service, its engine and the C++ library's code allocate from one heap.
TEST_F(ServiceProgram, UnderAPreloadedAllocatorItStartsItsProgramAndStops) {
  REQUIRE_TRUST();
  Configure("Guard=\"1\"");
  const pid_t Service = StartService({{"LD_PRELOAD", QV_QVTAGGEDHEAP_FILE}});
  ASSERT_GT(Service, 0);
  ASSERT_TRUE(WaitFor([&] { return StartsIn(ChildLog).size() == 1; })) << Diagnostics();
  EXPECT_TRUE(Holds(Events, "identifier " + StartsIn(ChildLog)[0].Id)) << Diagnostics();
  kill(Service, SIGTERM);
  EXPECT_EQ(WaitExit(Service), 0) << Diagnostics();
  EXPECT_TRUE(Holds(Events, "stops on request")) << Diagnostics();
}

TEST_F(ServiceProgram, ProgramNoListNamesIsNeverStartedAndTheEventLogSaysWhy) {
  REQUIRE_TRUST();
  // The list now names another program only.
  ASSERT_TRUE(SignTrustList(Sha1Of(QV_QVSERVICE_FILE)));
  fs::copy_file(std::string(QV_TEST_PROGRAMS_DIR) + "/qvArgsEcho", Bin / "untrusted");
  Configure("Guard=\"1\"", "($App)\\untrusted");
  const pid_t Service = StartService({{"QV_ECHO_FILE", (Dir.path() / "echo").string()}});
  ASSERT_GT(Service, 0);
  EXPECT_EQ(WaitExit(Service), 1) << Diagnostics();
  EXPECT_FALSE(fs::exists(Dir.path() / "echo")) << "the untrusted program ran";
  EXPECT_TRUE(Holds(Events, "qvTest error: The program \"" + platform::FromHostPath((Bin / "untrusted").string()) +
                                "\" is not trusted (digest " + Sha1Of(Bin / "untrusted") + "); the service stops"))
      << Diagnostics();
}

// A program that another account could change between the trust answer and the start (its file,
// or a folder on its path, is that account's or writable by others) is never started, and the
// event log says why.
struct TUnprotectedRow {
  const char* name;
  bool Folder;        // the folder of the program, else its file
  bool OtherAccount;  // given to the account 65534, else made writable by everyone
  const char* Why;
};

class UnprotectedProgram : public ServiceProgram, public testing::WithParamInterface<TUnprotectedRow> {};

TEST_P(UnprotectedProgram, IsNeverStartedAndTheEventLogSaysWhy) {
  const TUnprotectedRow& Row = GetParam();
  if (Row.OtherAccount && geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  const fs::path Step = Row.Folder ? Bin : Child;
  if (Row.OtherAccount)
    ASSERT_EQ(chown(Step.c_str(), 65534, 65534), 0);
  else
    fs::permissions(Step, fs::perms::others_write, fs::perm_options::add);
  Configure("Guard=\"1\"");
  const pid_t Service = StartService();
  ASSERT_GT(Service, 0);
  EXPECT_EQ(WaitExit(Service), 1) << Diagnostics();
  EXPECT_TRUE(StartsIn(ChildLog).empty()) << Diagnostics();
  EXPECT_TRUE(Holds(Events, "qvTest error: The program \"" + platform::FromHostPath(Child.string()) +
                                "\" is not started: The " + (Row.Folder ? "folder" : "file") + " \"" +
                                platform::FromHostPath(Step.string()) + "\" " + Row.Why))
      << Diagnostics();
}

const TUnprotectedRow kUnprotected[] = {
    {"FileWritableByEveryone", false, false, "may be written by every user"},
    {"FolderWritableByEveryone", true, false, "may be written by every user"},
    {"FileOfAnotherAccount", false, true, "belongs to user 65534"},
    {"FolderOfAnotherAccount", true, true, "belongs to user 65534"},
};
INSTANTIATE_TEST_SUITE_P(Rows, UnprotectedProgram, testing::ValuesIn(kUnprotected), qvtest::RowName{});

TEST_F(ServiceProgram, WhatStartsIsTheFileThatWasCheckedEvenWhenItsPathNamesAnotherNow) {
  // The engine's answer is taken as given here: what matters is the file that starts.
  fs::copy_file(std::string(QV_TEST_PROGRAMS_DIR) + "/qvArgsEcho", Bin / "other");
  // Run in this process, where "($App)" is the test program's folder.
  Configure("", platform::FromHostPath(Child.string()));
  TStopSignal Stop;
  TSupervisorParts Parts = ProgramParts(Stop);
  Parts.LocalExecute = [](const std::string&, std::string& Response) {
    Response = "<Response><Trusted>1</Trusted></Response>";
    return true;
  };
  const auto RealStart = Parts.Start;
  Parts.Start = [&](const platform::ProgramFile& File, const std::vector<std::string>& Args, std::string& Error) {
    fs::rename(Bin / "other", Child);  // after the check, before the start
    return RealStart(File, Args, Error);
  };
  std::vector<std::string> Logged;  // read once the service thread has ended
  std::atomic<bool> Failed{false};
  Parts.Log = [&](platform::EventType Type, const std::string& Text) {
    Logged.push_back(Text);
    if (Type == platform::EventType::Error) Failed = true;
  };
  qvtest::ScopedEnv NoDisplay("DISPLAY", std::nullopt);
  qvtest::ScopedEnv ChildLogFile("QV_CHILD_LOG", ChildLog.string());
  qvtest::ScopedEnv EchoFile("QV_ECHO_FILE", (Dir.path() / "echo").string());
  TSrvMain SrvMain(platform::FromHostPath((Bin / "qvService").string()), Parts, Stop);
  ASSERT_TRUE(SrvMain.ServiceCreate());
  std::thread Service([&] { SrvMain.ServiceExecute(); });
  const bool Started = WaitFor([&] { return StartsIn(ChildLog).size() == 1 || Failed; }) && !Failed;
  Stop.Request();
  Service.join();
  std::string Texts;
  for (const std::string& Text : Logged) Texts += Text + "\n";
  EXPECT_TRUE(Started) << "the checked program did not start\n" << Texts;
  EXPECT_FALSE(fs::exists(Dir.path() / "echo")) << "the program now at the path started";
}

}  // namespace
}  // namespace qv
