// Signed command runs through the engine's command words, over signed definitions of the test PKI
// and a helper program that writes its arguments and its input to its output file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalShell.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "tests/engine/EngineTest.h"
#include "tests/engine/SignedPayloadTest.h"

namespace {

namespace fs = std::filesystem;
using namespace signedpayload;

const std::string kDefinition(qv::kCommandDefinitionType);
constexpr const char* kHelper = "($App)\\qvShellEcho";
constexpr const char* kUnlistedDigest = "0123456789ABCDEF0123456789ABCDEF01234567";

// What the helper wrote: its arguments and the input file's content (nullopt-like: none).
struct TEcho {
  std::vector<std::string> Args;
  bool HadInput = false;
  std::string Input;
};

TEcho ReadEcho(const std::string& Output) {
  TEcho echo;
  size_t at = Output.find('\0');
  if (at == std::string::npos) return echo;
  const int count = std::stoi(Output.substr(0, at));
  ++at;
  for (int i = 0; i < count; ++i) {
    const size_t end = Output.find('\0', at);
    if (end == std::string::npos) return echo;
    echo.Args.push_back(Output.substr(at, end - at));
    at = end + 1;
  }
  echo.HadInput = at < Output.size() && Output[at] == '+';
  if (echo.HadInput) echo.Input = Output.substr(at + 1);
  return echo;
}

struct TDefinitionSpec {
  std::string Code = "RUN";
  std::string ProgramDigest;  // '' the helper's
  std::vector<std::string> Callers;  // DER elements of the caller list
  std::string Program = kHelper;
  std::string Argument;
  bool Admin = false;
};

class ShellFolder : public SignedFolder {
protected:
  void SetUp() override {
    SignedFolder::SetUp();
    helperDigest_ = PlaceShellEcho();
  }
  void TearDown() override {
    qv::SetRunIdSource({});
    SignedFolder::TearDown();
  }

  void Define(const std::string& Name, const TDefinitionSpec& Spec, const std::string& Args = {}) {
    Sign(Name, kDefinition,
         Seq({Utf8(Spec.Code), Octets(Spec.ProgramDigest.empty() ? helperDigest_ : Spec.ProgramDigest),
              Seq(Spec.Callers), Seq({Utf8(Spec.Program), Utf8(Spec.Argument), Boolean(Spec.Admin)})}),
         Args);
  }

  // One exchange of a command word; the request's children are Fields (name, text).
  bool Exchange(qv::TCommandHandler Handler, const std::vector<std::pair<std::string, std::string>>& Fields,
                qv::TXmlDoc& Response) {
    qv::TXmlDoc request("Request");
    for (const auto& [name, text] : Fields) request.GetNode(name)->SetValue(text);
    return Handler(request, Response);
  }

  // Kestshell with output; the handle, '' when it did not start.
  std::string Start(const std::vector<std::pair<std::string, std::string>>& Fields) {
    std::vector<std::pair<std::string, std::string>> fields = Fields;
    fields.emplace_back("Output", "1");
    qv::TXmlDoc response("Response");
    if (!Exchange(qv::KestshellCommand, fields, response)) return {};
    return response.ValueAt("Handle");
  }

  struct TCollected {
    bool Result = false;
    std::string Status, Output;
  };
  TCollected Collect(const std::string& Handle, bool Force = false) {
    qv::TXmlDoc response("Response");
    TCollected c;
    c.Result = Exchange(qv::KestshellResponseCommand, {{"Handle", Handle}, {"Force", Force ? "1" : ""}}, response);
    c.Status = response.ValueAt("Status");
    c.Output = response.ValueAt("Output");
    return c;
  }

  static void WaitForEnd(const std::string& Handle) {
    qv::TRunRecord record;
    ASSERT_TRUE(qv::DecodeRunHandle(Handle, record));
    ASSERT_EQ(qv::platform::WaitForProcess(record.Process, 20000), qv::platform::WaitResult::Ended);
  }

  // Starts, waits for the end and collects: the helper's echo ('' args when it did not start).
  TEcho RunToEnd(const std::vector<std::pair<std::string, std::string>>& Fields) {
    const std::string handle = Start(Fields);
    if (handle.empty()) return {};
    WaitForEnd(handle);
    const TCollected c = Collect(handle);
    EXPECT_TRUE(c.Result);
    EXPECT_EQ(c.Status, "OK");
    return ReadEcho(c.Output);
  }

  fs::path TempHost() const { return Host(qv::ExpandPathMacros(qv::kTempDataFolder)); }
  // Every file of the Temp folder last written at UtcMs.
  void AgeTempFiles(int64_t UtcMs) const {
    const auto at = std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(UtcMs)));
    for (const auto& e : fs::directory_iterator(TempHost())) fs::last_write_time(e.path(), at);
  }
  // Polls Done every 10 ms for up to 20 s.
  static bool WaitUntil(const std::function<bool()>& Done) {
    for (int i = 0; i < 2000; ++i) {
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Done();
  }
  size_t TempFileCount() const {
    if (!fs::exists(TempHost())) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(TempHost()), fs::directory_iterator()));
  }

  std::string helperDigest_;
};

// ---- which definition runs, for whom ----

struct TDefinitionRow {
  const char* name;
  std::vector<std::pair<std::string, TDefinitionSpec>> Files;  // file name, definition
  std::vector<std::string> BrokenFiles;                        // signed with a garbage signature
  bool TrustedCaller;
  std::string Code;
  std::string Expected;  // the definition argument that ran; "-" none started
};

std::string HostOctets() { return Octets(qv::HostDigest()); }

TDefinitionSpec Spec(std::string Argument, std::vector<std::string> Callers = {}) {
  TDefinitionSpec s;
  s.Argument = std::move(Argument);
  s.Callers = std::move(Callers);
  return s;
}

class DefinitionTable : public ShellFolder, public testing::WithParamInterface<TDefinitionRow> {};

TEST_P(DefinitionTable, RunsTheDefinitionThatAllowsIt) {
  const TDefinitionRow& row = GetParam();
  for (const auto& [file, spec] : row.Files) {
    TDefinitionSpec s = spec;
    // The callers "HOST" and "host" stand for this program's digest, as octets and as text.
    for (std::string& c : s.Callers)
      if (c == "HOST") c = HostOctets();
      else if (c == "host") c = Utf8(qv::HostDigest());
    Define(file, s);
  }
  for (const std::string& file : row.BrokenFiles) Define(file, Spec("broken"), "--signature 3000");
  if (row.TrustedCaller) TrustCaller();
  const TEcho echo = RunToEnd({{"Code", row.Code}});
  if (row.Expected == "-") {
    EXPECT_TRUE(echo.Args.empty());
    EXPECT_EQ(TempFileCount(), 0u);
    return;
  }
  ASSERT_EQ(echo.Args.size(), 4u);
  EXPECT_EQ(echo.Args[2], row.Expected);
}

TDefinitionSpec WithCode(std::string Code, std::string Argument) {
  TDefinitionSpec s = Spec(std::move(Argument));
  s.Code = std::move(Code);
  return s;
}
TDefinitionSpec WithDigest(std::string Digest) {
  TDefinitionSpec s = Spec("digest");
  s.ProgramDigest = std::move(Digest);
  return s;
}
TDefinitionSpec WithProgram(std::string Program) {
  TDefinitionSpec s = Spec("program");
  s.Program = std::move(Program);
  return s;
}

const TDefinitionRow kDefinitions[] = {
    {"TecBeforeRule", {{"RUN.TEC", Spec("tec")}, {"RUN.RULE", Spec("rule")}}, {}, true, "RUN", "tec"},
    {"RuleWhenTecNamesAnotherCode", {{"RUN.TEC", WithCode("OTHER", "tec")}, {"RUN.RULE", Spec("rule")}}, {}, true, "RUN", "rule"},
    {"RuleWhenTecFailsToVerify", {{"RUN.RULE", Spec("rule")}}, {"RUN.TEC"}, true, "RUN", "rule"},
    {"CodeMismatch", {{"RUN.TEC", WithCode("OTHER", "tec")}}, {}, true, "RUN", "-"},
    {"CodeComparedWithoutCase", {{"Run.TEC", WithCode("rUN", "case")}}, {}, true, "Run", "case"},
    {"UnsignedOnly", {}, {"RUN.TEC"}, true, "RUN", "-"},
    {"EmptyCallersUntrusted", {{"RUN.TEC", Spec("tec")}}, {}, false, "RUN", "-"},
    {"EmptyCallersTrusted", {{"RUN.TEC", Spec("tec")}}, {}, true, "RUN", "tec"},
    {"ListedCaller", {{"RUN.TEC", Spec("listed", {"HOST"})}}, {}, false, "RUN", "listed"},
    {"ListedCallerAsText", {{"RUN.TEC", Spec("text", {"host"})}}, {}, false, "RUN", "text"},
    {"TrustedNotListed", {{"RUN.TEC", Spec("trusted", {Octets(kUnlistedDigest)})}}, {}, true, "RUN", "trusted"},
    {"UntrustedNotListed", {{"RUN.TEC", Spec("other", {Octets(kUnlistedDigest)})}}, {}, false, "RUN", "-"},
    {"WrongProgramDigest", {{"RUN.TEC", WithDigest(kUnlistedDigest)}}, {}, true, "RUN", "-"},
    {"MissingProgram", {{"RUN.TEC", WithProgram("($App)\\missing")}}, {}, true, "RUN", "-"},
};
INSTANTIATE_TEST_SUITE_P(Rows, DefinitionTable, testing::ValuesIn(kDefinitions), qvtest::RowName{});

// A listed caller is found whatever the case of its digest's letters.
TEST_F(ShellFolder, ListedCallerInLowerCase) {
  std::string lower = qv::HostDigest();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Define("RUN.TEC", Spec("lower", {Utf8(lower)}));
  const TEcho echo = RunToEnd({{"Code", "RUN"}});
  ASSERT_EQ(echo.Args.size(), 4u);
  EXPECT_EQ(echo.Args[2], "lower");
}

// ---- codes that would widen the listing or leave the folder ----

struct TCodeRow {
  const char* name;
  std::string Code;
  std::string File;  // a definition whose payload names Code, under this file name
};

class RefusedCode : public ShellFolder, public testing::WithParamInterface<TCodeRow> {};

TEST_P(RefusedCode, FindsNothing) {
  const TCodeRow& row = GetParam();
  TrustCaller();
  if (!row.File.empty()) Define(row.File, WithCode(row.Code, "x"));
  EXPECT_FALSE(qv::IsDefinitionCode(row.Code));
  EXPECT_TRUE(Start({{"Code", row.Code}}).empty());
  EXPECT_EQ(TempFileCount(), 0u);
}

const TCodeRow kCodes[] = {
    {"Star", "*", "ANY.TEC"},
    {"Question", "RU?", "RUN.TEC"},
    {"Backslash", "a\\b", ""},
    {"Slash", "a/b", ""},
    {"Colon", "a:b", ""},
    {"Tab", "a\tb", ""},
    {"LineFeed", "RUN\n", ""},
    {"Delete", std::string("RUN\x7F"), ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, RefusedCode, testing::ValuesIn(kCodes), qvtest::RowName{});

// ---- what the program is started with ----

TEST_F(ShellFolder, ArgumentVectorIsExactAndParamsStaysOneArgument) {
  TrustCaller();
  Define("RUN.TEC", Spec("-d \"one two\""));
  qv::SetRunIdSource([] { return std::string("00000000000000000000000000000001"); });
  const std::string params = "x \"y z\" \\\"q\\\" /OUTPUT:C:\\evil.dat";
  const TEcho echo = RunToEnd({{"Code", "RUN"}, {"Params", params}, {"Input", "hello"}});
  std::string in, out;
  qv::TempDataFile("00000000000000000000000000000001", "Input", in);
  qv::TempDataFile("00000000000000000000000000000001", "Output", out);
  EXPECT_EQ(in, "C:\\ProgramData\\Quorvane\\Temp\\00000000000000000000000000000001 - Input.dat");
  const std::vector<std::string> expected = {"/KESTSHELL", "/CODE:RUN", "-d \"one two\"", params,
                                             "/INPUT:" + in, "/OUTPUT:" + out};
  EXPECT_EQ(echo.Args, expected);
  EXPECT_TRUE(echo.HadInput);
  EXPECT_EQ(echo.Input, "hello");
  EXPECT_FALSE(fs::exists(Root() / "evil.dat"));
  // Both files go with the collected run.
  EXPECT_EQ(TempFileCount(), 0u);
}

TEST_F(ShellFolder, EmptyArgumentsAreLeftOut) {
  TrustCaller();
  Define("RUN.TEC", Spec(""));
  const TEcho echo = RunToEnd({{"Code", "run"}});
  ASSERT_EQ(echo.Args.size(), 3u);
  EXPECT_EQ(echo.Args[0], "/KESTSHELL");
  EXPECT_EQ(echo.Args[1], "/CODE:run");  // the code as sent
  EXPECT_EQ(echo.Args[2].rfind("/OUTPUT:", 0), 0u);
  EXPECT_FALSE(echo.HadInput);
}

struct TInputRow {
  const char* name;
  std::string Input, Encode;
  bool Starts;
  std::string Bytes;
};

class InputEncoding : public ShellFolder, public testing::WithParamInterface<TInputRow> {};

TEST_P(InputEncoding, WritesTheDecodedBytesOrStartsNothing) {
  const TInputRow& row = GetParam();
  TrustCaller();
  Define("RUN.TEC", Spec(""));
  const std::string handle = Start({{"Code", "RUN"}, {"Input", row.Input}, {"InputEncode", row.Encode}});
  if (!row.Starts) {
    EXPECT_TRUE(handle.empty());
    EXPECT_EQ(TempFileCount(), 0u);
    return;
  }
  ASSERT_FALSE(handle.empty());
  WaitForEnd(handle);
  const TEcho echo = ReadEcho(Collect(handle).Output);
  EXPECT_TRUE(echo.HadInput);
  EXPECT_EQ(echo.Input, row.Bytes);
}

const TInputRow kInputs[] = {
    {"Text", "a b\r\nc", "", true, "a b\r\nc"},
    {"ZeroIsText", "aGk=", "0", true, "aGk="},
    {"NegativeIsText", "aGk=", "-7", true, "aGk="},
    {"Base64", "AAECAw==", "7", true, std::string("\0\1\2\3", 4)},
    {"Hex", "00FF41", "12", true, std::string("\0\xFF" "A", 3)},
    {"BadXmlEscape", "a&#xZZ;", "3", false, ""},
    {"UnknownCodec", "abc", "99", false, ""},
};
INSTANTIATE_TEST_SUITE_P(Rows, InputEncoding, testing::ValuesIn(kInputs), qvtest::RowName{});

TEST_F(ShellFolder, OutputIsReadWithTheHandlesCodec) {
  TrustCaller();
  Define("RUN.TEC", Spec(""));
  const std::string handle = Start({{"Code", "RUN"}, {"OutputEncode", "7"}});
  ASSERT_FALSE(handle.empty());
  WaitForEnd(handle);
  const TCollected c = Collect(handle);
  EXPECT_EQ(c.Status, "OK");
  EXPECT_EQ(ReadEcho(qv::DecodeString(c.Output, qv::etBase64)).Args.size(), 3u);
}

// ---- the life of a run ----

TEST_F(ShellFolder, RunningThenOkWithTheOutputThenFailed) {
  TrustCaller();
  Define("RUN.TEC", Spec("life"));
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  const std::string handle = Start({{"Code", "RUN"}, {"Input", "in"}});
  ASSERT_FALSE(handle.empty());
  const TCollected running = Collect(handle);
  EXPECT_TRUE(running.Result);
  EXPECT_EQ(running.Status, "Running");
  EXPECT_EQ(running.Output, "");
  EXPECT_EQ(TempFileCount(), 2u);
  qvtest::WriteFileBytes(go, "");
  WaitForEnd(handle);
  const TCollected done = Collect(handle);
  EXPECT_TRUE(done.Result);
  EXPECT_EQ(done.Status, "OK");
  EXPECT_EQ(ReadEcho(done.Output).Input, "in");
  EXPECT_EQ(TempFileCount(), 0u);
  const TCollected again = Collect(handle);
  EXPECT_FALSE(again.Result);
  EXPECT_EQ(again.Status, "Failed");
}

// Force forgets the run, but its program goes on and still reads its input; its files go once it
// has ended, at the next KestshellResponse (whatever that names).
TEST_F(ShellFolder, AForcedRunsProgramStillReadsItsInputAndItsFilesGoOnceItHasEnded) {
  TrustCaller();
  Define("RUN.TEC", Spec("forced"));
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  qv::SetRunIdSource([] { return std::string("00000000000000000000000000000002"); });
  const std::string handle = Start({{"Code", "RUN"}, {"Input", "in"}});
  ASSERT_FALSE(handle.empty());
  const TCollected forced = Collect(handle, true);
  EXPECT_TRUE(forced.Result);
  EXPECT_EQ(forced.Status, "Running");
  EXPECT_EQ(TempFileCount(), 2u);
  EXPECT_EQ(Collect(handle).Status, "Failed");
  EXPECT_EQ(TempFileCount(), 2u);
  // The program reads its input only now, and writes its output.
  qvtest::WriteFileBytes(go, "");
  std::string out;
  qv::TempDataFile("00000000000000000000000000000002", "Output", out);
  EXPECT_TRUE(WaitUntil([&] { return ReadEcho(qvtest::ReadFileBytes(Host(out))).Input == "in"; }));
  EXPECT_TRUE(WaitUntil([&] {
    Collect(handle);
    return TempFileCount() == 0;
  }));
}

// A run started without output hands out no handle: its input stays for the program until it has
// ended, then the next command of the runs removes it.
TEST_F(ShellFolder, WithoutOutputTheInputStaysUntilTheProgramHasEnded) {
  TrustCaller();
  Define("RUN.TEC", Spec("no output"));
  const fs::path go = Root() / "go";
  const fs::path record = Root() / "record";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  qvtest::ScopedEnv echo("QV_SHELL_RECORD", record.string());
  qv::TXmlDoc response("Response");
  ASSERT_TRUE(Exchange(qv::KestshellCommand, {{"Code", "RUN"}, {"Input", "late"}, {"Output", "0"}}, response));
  EXPECT_EQ(response.Lookup("Handle"), nullptr);
  EXPECT_EQ(TempFileCount(), 1u);
  EXPECT_EQ(Collect("").Status, "Failed");
  EXPECT_EQ(TempFileCount(), 1u);
  qvtest::WriteFileBytes(go, "");
  EXPECT_TRUE(WaitUntil([&] { return ReadEcho(qvtest::ReadFileBytes(record)).Input == "late"; }));
  EXPECT_TRUE(WaitUntil([&] {
    Collect("");
    return TempFileCount() == 0;
  }));
}

// Once the library has gone nothing collects a run: the files of ended programs go with it, those
// of programs still running stay for them. A later start removes what no engine answers for once
// it was last written an hour ago.
TEST_F(ShellFolder, TheLibrarysEndRemovesTheFilesOfEndedRunsOnlyAndALaterStartTheRest) {
  TrustCaller();
  Define("RUN.TEC", Spec("end"));
  int next = 0;
  qv::SetRunIdSource([&] { return std::string(31, '0') + std::to_string(++next); });
  const std::string ended = Start({{"Code", "RUN"}, {"Input", "a"}});
  ASSERT_FALSE(ended.empty());
  WaitForEnd(ended);
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  const std::string running = Start({{"Code", "RUN"}, {"Input", "b"}});
  ASSERT_FALSE(running.empty());
  const std::string forced = Start({{"Code", "RUN"}, {"Input", "c"}});
  ASSERT_FALSE(forced.empty());
  EXPECT_EQ(Collect(forced, true).Status, "Running");
  EXPECT_EQ(TempFileCount(), 6u);

  qv::CloseIssuedRuns();
  EXPECT_EQ(qvtest::NamesIn(TempHost()),
            (std::set<std::string>{std::string(31, '0') + "2 - Input.dat", std::string(31, '0') + "2 - Output.dat",
                                   std::string(31, '0') + "3 - Input.dat", std::string(31, '0') + "3 - Output.dat"}));
  // The programs go on without the library and read their input.
  qvtest::WriteFileBytes(go, "");
  for (const auto& run : {std::pair("2", "b"), std::pair("3", "c")}) {
    std::string out;
    qv::TempDataFile(std::string(31, '0') + run.first, "Output", out);
    EXPECT_TRUE(WaitUntil([&] { return ReadEcho(qvtest::ReadFileBytes(Host(out))).Input == run.second; })) << run.first;
  }

  EXPECT_EQ(qv::RemoveLeftRunFiles(), 0);
  EXPECT_EQ(TempFileCount(), 4u);
  AgeTempFiles(qv::platform::UtcNowMs() - 3600001);
  EXPECT_EQ(qv::RemoveLeftRunFiles(), 4);
  EXPECT_EQ(TempFileCount(), 0u);
}

// A start in another process leaves alone the files of the runs a live engine answers for, however
// old: handed out or forced while running. Left files of no one go, unless written within the hour;
// names of another shape stay.
TEST_F(ShellFolder, ALaterStartLeavesTheFilesOfRunsALiveEngineAnswersFor) {
  TrustCaller();
  Define("RUN.TEC", Spec("live"));
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  int next = 0;
  qv::SetRunIdSource([&] { return std::string(31, '0') + std::to_string(++next); });
  const std::string running = Start({{"Code", "RUN"}, {"Input", "a"}});
  ASSERT_FALSE(running.empty());
  const std::string forced = Start({{"Code", "RUN"}});
  ASSERT_FALSE(forced.empty());
  EXPECT_EQ(Collect(forced, true).Status, "Running");
  const std::string left = std::string(31, 'A') + "9";
  qvtest::WriteFileBytes(TempHost() / (left + " - Input.dat"), "left");
  qvtest::WriteFileBytes(TempHost() / (left + " - Output.dat"), "left");
  qvtest::WriteFileBytes(TempHost() / "notes - Input.dat", "other");
  AgeTempFiles(qv::platform::UtcNowMs() - 2 * 3600000);
  const std::string fresh = std::string(31, 'B') + "8";
  qvtest::WriteFileBytes(TempHost() / (fresh + " - Output.dat"), "fresh");

  EXPECT_EQ(qvtest::RunInChild([] { return qv::RemoveLeftRunFiles(); }), 2);
  EXPECT_EQ(qvtest::NamesIn(TempHost()),
            (std::set<std::string>{std::string(31, '0') + "1 - Input.dat", std::string(31, '0') + "1 - Output.dat",
                                   std::string(31, '0') + "2 - Output.dat", "notes - Input.dat",
                                   fresh + " - Output.dat"}));
  qvtest::WriteFileBytes(go, "");
  WaitForEnd(running);
  EXPECT_EQ(Collect(running).Status, "OK");
}

// The library's end closes the process handles it still holds for runs handed out; their handles
// are no longer collected, and the programs go on.
TEST_F(ShellFolder, TheLibrarysEndClosesTheHandlesOfRunsStillHandedOut) {
  TrustCaller();
  Define("RUN.TEC", Spec("ended"));
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  const std::string handle = Start({{"Code", "RUN"}, {"Input", "in"}});
  ASSERT_FALSE(handle.empty());
  qv::TRunRecord record;
  ASSERT_TRUE(qv::DecodeRunHandle(handle, record));
  ASSERT_EQ(qv::platform::WaitForProcess(record.Process, 0), qv::platform::WaitResult::Running);
  qv::CloseIssuedRuns();
  EXPECT_EQ(qv::platform::WaitForProcess(record.Process, 0), qv::platform::WaitResult::Failed);
  EXPECT_EQ(Collect(handle).Status, "Failed");
  qv::CloseIssuedRuns();  // nothing left: a second end is harmless
  qvtest::WriteFileBytes(go, "");
}

TEST_F(ShellFolder, WithoutOutputNoHandle) {
  TrustCaller();
  Define("RUN.TEC", Spec(""));
  qv::TXmlDoc response("Response");
  EXPECT_TRUE(Exchange(qv::KestshellCommand, {{"Code", "RUN"}, {"Output", "0"}}, response));
  EXPECT_EQ(response.Lookup("Handle"), nullptr);
}

// ---- handles ----

TEST_F(ShellFolder, TamperedOrForeignHandlesFail) {
  TrustCaller();
  Define("RUN.TEC", Spec(""));
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  const std::string handle = Start({{"Code", "RUN"}});
  ASSERT_FALSE(handle.empty());
  qv::TRunRecord record;
  ASSERT_TRUE(qv::DecodeRunHandle(handle, record));
  EXPECT_EQ(record.Directory.size(), 32u);

  qv::TRunRecord otherDirectory = record, otherProcess = record, noProcess = record;
  otherDirectory.Directory[0] = otherDirectory.Directory[0] == 'A' ? 'B' : 'A';
  otherProcess.Process += 1;
  noProcess.Process = 0;
  const std::string tampered[] = {
      "", "@@@ not base64", qv::EncodeString("<Other Directory=\"" + record.Directory + "\" Process=\"" +
                                                 std::to_string(record.Process) + "\"/>", qv::etBase64),
      qv::EncodeRunHandle(otherDirectory), qv::EncodeRunHandle(otherProcess), qv::EncodeRunHandle(noProcess),
      handle.substr(0, handle.size() / 2)};
  for (const std::string& h : tampered) {
    const TCollected c = Collect(h, true);
    EXPECT_FALSE(c.Result) << h;
    EXPECT_EQ(c.Status, "Failed") << h;
  }
  // The genuine handle still names the run.
  EXPECT_EQ(Collect(handle).Status, "Running");
  qvtest::WriteFileBytes(go, "");
  WaitForEnd(handle);
  EXPECT_EQ(Collect(handle).Status, "OK");
}

TEST_F(ShellFolder, HandleIsTheRecordInBase64) {
  const std::string handle = qv::EncodeRunHandle({"00112233445566778899AABBCCDDEEFF", 7, 7});
  qv::TXmlDoc record;
  record.SetXML(qv::DecodeString(handle, qv::etBase64));
  EXPECT_EQ(record.Name(), "ShellData");
  EXPECT_EQ(record.PropValue("Directory"), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(record.PropValue("Process"), "7");
  EXPECT_EQ(record.PropValue("OutputEncode"), "7");
  qv::TXmlDoc plain;
  plain.SetXML(qv::DecodeString(qv::EncodeRunHandle({"X", 7, 0}), qv::etBase64));
  EXPECT_EQ(plain.FindProperty("OutputEncode"), nullptr);
}

// ---- planted files ----

TEST_F(ShellFolder, PlantedLinkAtARunFileRefusesTheRun) {
  TrustCaller();
  Define("RUN.TEC", Spec(""));
  qv::SetRunIdSource([] { return std::string("00000000000000000000000000000003"); });
  fs::create_directories(TempHost());
  const fs::path victim = Root() / "victim";
  qvtest::WriteFileBytes(victim, "keep");
  for (const char* name : {"Output", "Input"}) {
    std::string path;
    qv::TempDataFile("00000000000000000000000000000003", name, path);
    fs::create_symlink(victim, Host(path));
    EXPECT_TRUE(Start({{"Code", "RUN"}, {"Input", "data"}}).empty()) << name;
    EXPECT_EQ(qvtest::ReadFileBytes(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(Host(path)));
    fs::remove(Host(path));
    EXPECT_EQ(TempFileCount(), 0u) << name;
  }
}

// ---- who may change the run files ----

// The run files are the engine's and its program's alone, whatever mask the caller has.
TEST_F(ShellFolder, TheRunFilesAndTheirFolderAreOursAloneWhateverTheMask) {
  TrustCaller();
  Define("RUN.TEC", Spec("mask"));
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  qv::SetRunIdSource([] { return std::string("00000000000000000000000000000004"); });
  std::string in, out;
  qv::TempDataFile("00000000000000000000000000000004", "Input", in);
  qv::TempDataFile("00000000000000000000000000000004", "Output", out);
  std::string handle;
  {
    const qvtest::ScopedUmask umask(0);
    handle = Start({{"Code", "RUN"}, {"Input", "in"}});
  }
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(qvtest::ModeOf(TempHost()), 0700u);
  EXPECT_EQ(qvtest::ModeOf(TempHost().parent_path().parent_path()), 0755u);
  EXPECT_EQ(qvtest::ModeOf(Host(in)), 0600u);
  EXPECT_EQ(qvtest::ModeOf(Host(out)), 0600u);
  qvtest::WriteFileBytes(go, "");
  WaitForEnd(handle);
  EXPECT_EQ(ReadEcho(Collect(handle).Output).Input, "in");
}

// A Temp folder that everyone may write (as a mask of 000 used to leave it) is ours again before a
// run: another account can then neither take the program's input away nor put a link to a file of
// root's at the output, whose content the collection would hand back.
TEST_F(ShellFolder, ALooseTempFolderOfOursIsTightenedBeforeTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "the other account's attempt needs root";
  TrustCaller();
  Define("RUN.TEC", Spec("loose"));
  fs::create_directories(TempHost());
  fs::permissions(TempHost(), fs::perms::all);
  const fs::path go = Root() / "go";
  qvtest::ScopedEnv wait("QV_SHELL_WAIT", go.string());
  qv::SetRunIdSource([] { return std::string("00000000000000000000000000000005"); });
  std::string in, out;
  qv::TempDataFile("00000000000000000000000000000005", "Input", in);
  qv::TempDataFile("00000000000000000000000000000005", "Output", out);
  const std::string handle = Start({{"Code", "RUN"}, {"Input", "ours"}});
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(qvtest::ModeOf(TempHost()), 0755u);
  const fs::path secret = Root() / "root-only";
  qvtest::WriteFileBytes(secret, "root's secret");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  for (fs::path p = TempHost(); p != Root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::string inPath = Host(in).string(), outPath = Host(out).string(), secretPath = secret.string();
  EXPECT_EQ(qvtest::RunAsNobody([&] {
              if (unlink(inPath.c_str()) == 0 || unlink(outPath.c_str()) == 0) return 1;
              if (symlink(secretPath.c_str(), (outPath + ".x").c_str()) == 0) return 2;
              return 0;
            }),
            0);
  qvtest::WriteFileBytes(go, "");
  WaitForEnd(handle);
  const TCollected done = Collect(handle);
  EXPECT_EQ(ReadEcho(done.Output).Input, "ours");
  EXPECT_EQ(done.Output.find("root's secret"), std::string::npos);
}

// A Temp folder (or one above it) of another account holds no run of ours: nothing starts, nothing
// is written there, and the engine's log says why.
TEST_F(ShellFolder, ATempFolderOfAnotherAccountStartsNoRun) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
  TrustCaller();
  Define("RUN.TEC", Spec("theirs"));
  const qvtest::TRefusalsToLog toLog;
  fs::create_directories(TempHost());
  qvtest::GiveToOtherAccount(TempHost());
  EXPECT_TRUE(Start({{"Code", "RUN"}, {"Input", "data"}}).empty());
  qv::TXmlDoc response("Response");
  EXPECT_FALSE(Exchange(qv::KestshellCommand, {{"Code", "RUN"}, {"Input", "data"}, {"Output", "0"}}, response));
  EXPECT_EQ(TempFileCount(), 0u);
  EXPECT_EQ(qvtest::OwnerOf(TempHost()), qvtest::kOtherAccount);
  EXPECT_NE(qvtest::TextOfFiles(Host(qv::ExpandPathMacros(qv::kLogsFolder)))
                .find("The folder \"C:\\ProgramData\\Quorvane\\Temp\\\" belongs to user 65534"),
            std::string::npos)
      << qvtest::TextOfFiles(Host(qv::ExpandPathMacros(qv::kLogsFolder)));
}

// ---- program files another account could change ----

}  // namespace

namespace kestshell_test {

// A second process that rewrites the file in place (same inode), good and other bytes in turn, as
// long as it lives: as the account 65534 when we are root, else as ourselves. Only system calls run
// in it (the test program has threads); it ends with the test, or with the test program.
class TRewriter {
public:
  TRewriter(const fs::path& File, const std::string& Good, const std::string& Other, bool AsNobody) {
    const std::string path = File.string();
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (AsNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                     setresuid(65534, 65534, 65534) != 0))
      _exit(100);
    for (unsigned round = 0;; ++round) {
      const std::string& bytes = round % 2 ? Other : Good;
      // Busy while the program runs from it; tried again.
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) continue;
      if (pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
        (void)!ftruncate(fd, static_cast<off_t>(bytes.size()));
      close(fd);
    }
  }
  ~TRewriter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  TRewriter(const TRewriter&) = delete;
  TRewriter& operator=(const TRewriter&) = delete;
  bool Running() const { return pid_ > 0; }

private:
  pid_t pid_ = -1;
};

}  // namespace kestshell_test

namespace {

// The program's file may be rewritten in place by another account while requests come: its digest
// could then be taken of good bytes and other bytes start. Such a file never starts, and the
// engine's log says why.
TEST_F(ShellFolder, AProgramAnotherAccountRewritesInPlaceNeverStarts) {
  TrustCaller();
  Define("RUN.TEC", Spec("raced"));
  const fs::path prog = Root() / "Apps" / "qvShellEcho";
  const std::string good = qvtest::ReadFileBytes(prog);
  const std::string other = qvtest::ReadFileBytes(fs::path(QV_TEST_PROGRAMS_DIR) / "qvArgsEcho");
  const fs::path mark = Root() / "other-bytes-ran";
  qvtest::ScopedEnv echo("QV_ECHO_FILE", mark.string());
  const bool root = geteuid() == 0;
  std::string why;
  if (root) {
    // The other account reaches its file through the drive root.
    fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(chown(prog.c_str(), 65534, 65534), 0);
    why = "belongs to user 65534";
  } else {
    fs::permissions(prog, fs::perms::others_write, fs::perm_options::add);
    why = "may be written by every user";
  }
  int starts = 0;
  {
    const kestshell_test::TRewriter writer(prog, good, other, root);
    ASSERT_TRUE(writer.Running());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 300 && std::chrono::steady_clock::now() < deadline; ++i) {
      const std::string handle = Start({{"Code", "RUN"}});
      if (handle.empty()) continue;
      ++starts;
      WaitForEnd(handle);
      Collect(handle);
    }
  }
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(fs::exists(mark)) << "bytes other than those digested ran";
  EXPECT_NE(qvtest::TextOfFiles(Host(qv::ExpandPathMacros(qv::kLogsFolder)))
                .find("Signed command \"RUN\" not run: The file \"" + qv::platform::FromHostPath(prog.string()) + "\" " + why),
            std::string::npos);
}

// A folder on the program's path that others may write would let them put other bytes there.
TEST_F(ShellFolder, AProgramInAFolderOthersMayWriteNeverStarts) {
  TrustCaller();
  Define("RUN.TEC", Spec("folder"));
  fs::permissions(Root() / "Apps", fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
  EXPECT_TRUE(Start({{"Code", "RUN"}}).empty());
  EXPECT_EQ(TempFileCount(), 0u);
  fs::permissions(Root() / "Apps", fs::perms::sticky_bit, fs::perm_options::add);
  const TEcho echo = RunToEnd({{"Code", "RUN"}});
  ASSERT_EQ(echo.Args.size(), 4u) << "a sticky folder keeps its entries to their owners";
  EXPECT_EQ(echo.Args[2], "folder");
}

// ---- elevation ----

struct TElevationRow {
  const char* name;
  bool DefinitionAsks;
  uint8_t Version;
  bool Elevates;
};

class Elevation : public testing::TestWithParam<TElevationRow> {};

TEST_P(Elevation, OnlyTheDefinitionOnVistaOrLater) {
  EXPECT_EQ(qv::RunElevates(GetParam().DefinitionAsks, GetParam().Version), GetParam().Elevates);
}

const TElevationRow kElevation[] = {
    {"DefinitionOnVista", true, 8, true},     {"DefinitionOnLater", true, 13, true},
    {"DefinitionOnXp", true, 7, false},       {"DefinitionUnknownSystem", true, 0, false},
    {"NotAskedOnVista", false, 8, false},     {"NotAskedOnXp", false, 7, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, Elevation, testing::ValuesIn(kElevation), qvtest::RowName{});

}  // namespace
