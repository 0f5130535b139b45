// The library's start and end: the order of the units, the scheduler's timer on the starting
// thread, the built library loaded and unloaded many times in one process, and short-lived callers
// of every command whose exit or unload runs the end under valgrind's memory checker, which sees a
// write into freed memory that the allocator would only show as a heap corrupted some runs later.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/UnitDebugCenter.h"
#include "engine/UnitLocalLibrary.h"
#include "engine/UnitTaskCenter.h"
#include "engine/qvLocal.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformMessages.h"
#include "tests/engine/EngineTest.h"
#include "tests/engine/SignedPayloadTest.h"
#include "tests/engine/SignedTestSupport.h"
#include "tests/support/QvTest.h"

#ifdef QV_UNDER_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::vector<std::string> gSteps;

void RecordStep(const char* Unit, bool Starting) {
  std::string step = std::string(Starting ? "start " : "end ") + Unit;
  // What the neighbours of the scheduler find when their turn comes.
  if (std::string(Unit) == "TaskCenter" && Starting && qv::DebugCenter) step += " (debug center up)";
  if (std::string(Unit) == "DebugCenter" && !Starting && !qv::Scheduler) step += " (scheduler gone)";
  gSteps.push_back(step);
}

// True when a timer's message arrives within Ms of pumping; every message taken is dispatched.
bool MessageWithin(int Ms) {
  qv::platform::Msg msg;
  for (int waited = 0; waited <= Ms; ++waited) {
    while (qv::platform::PeekMessage(msg, qv::platform::PM_REMOVE)) {
      qv::platform::DispatchMessage(msg);
      if (msg.message == qv::platform::WM_TIMER) return true;
    }
    qv::platform::SleepMs(1);
  }
  return false;
}

TEST(LibraryStart, UnitsStartInOrderAndEndInReverseTheExportUnitFirst) {
  EXPECT_EQ(qvtest::RunInChild([] {
              qv::LibraryStepSink = RecordStep;
              qv::StartUnits();
              const std::vector<std::string> started = gSteps;
              const bool timerHere = qv::Scheduler && qv::Scheduler->PulseTimer &&
                                     qv::Scheduler->PulseTimer->OwnerThread() == qv::platform::CurrentThreadId();
              const bool pulses = MessageWithin(500) && qv::Scheduler->GetStat("run.Pulser") >= 1;
              gSteps.clear();
              qv::EndUnits();
              const std::vector<std::string> ended = gSteps;
              const std::vector<std::string> startOrder = {
                  "start DebugCenter",     "start TaskCenter (debug center up)", "start Asn1",
                  "start CmsBuild",        "start PluginForm",                   "start LibEay32",
                  "start ResourceCenter",  "start FreeImage",                    "start FreeImageHook",
                  "start LocalLog",        "start LocalUpload",                  "start LocalShell",
                  "start Exports"};
              const std::vector<std::string> endOrder = {
                  "end Exports",        "end LocalInfo",      "end PluginCore", "end LocalShell", "end LocalLog",
                  "end LocalTrust",
                  "end FreeImageHook",
                  "end FreeImage",      "end ResourceCenter", "end CAPICOM",    "end LibEay32",
                  "end TaskCenter",     "end DebugCenter (scheduler gone)"};
              if (started != startOrder) return 1;
              if (!timerHere) return 2;
              if (!pulses) return 3;
              if (ended != endOrder) return 4;
              if (qv::Scheduler || qv::DebugCenter) return 5;
              if (qv::OnTreeStatSet || qv::OnTreeStatPersistent) return 6;
              if (MessageWithin(50)) return 7;  // the timer went with the scheduler
              return 0;
            }),
            0);
}

TEST(LibraryStart, TheStepTableNamesEachUnitOnce) {
  std::vector<std::string> names;
  for (const qv::TLibraryStep& step : qv::LibrarySteps()) {
    EXPECT_TRUE(step.Start || step.End) << step.Unit;
    for (const std::string& seen : names) EXPECT_NE(seen, step.Unit);
    names.push_back(step.Unit);
  }
  EXPECT_EQ(names.front(), "DebugCenter");
  EXPECT_EQ(names.back(), "Exports");
}

// The built library, as its callers load it: its timer belongs to the loading thread from the load
// on, and unloading takes it away with everything the library made.
TEST(LibraryLoad, LoadedAndUnloadedAHundredTimesLeavesNoTimerAndNoLeak) {
  EXPECT_EQ(qvtest::RunInChild([] {
              // Another test of this process may hold the library; then it cannot go.
              if (dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_NOLOAD)) return 1;
              for (int round = 0; round < 100; ++round) {
                void* handle = dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_LOCAL);
                if (!handle) return 2;
                // A few rounds pump until the pulse timer fires; the others unload at once.
                if (round % 25 == 0 && !MessageWithin(1000)) return 3;
                auto setBuffer = reinterpret_cast<decltype(&::SetBuffer)>(dlsym(handle, "SetBuffer"));
                auto execute = reinterpret_cast<decltype(&::Execute)>(dlsym(handle, "Execute"));
                if (!setBuffer || !execute) return 4;
                setBuffer(nullptr, 0);
                setBuffer("<GenerateID/>", 13);
                if (!execute()) return 5;
                dlclose(handle);
                if (dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_NOLOAD)) return 6;  // really gone
              }
              // A timer left behind would fire here, into code no longer mapped.
              if (MessageWithin(50)) return 7;
#ifdef QV_UNDER_ASAN
              if (__lsan_do_recoverable_leak_check() != 0) return 8;
#endif
              return 0;
            }),
            0);
}

// The start runs from the library's last constructor, so every static object of the library is
// constructed before any unit starts, whatever the link adds.
TEST(LibraryLoad, TheStartIsTheLastConstructorOfTheLibrary) {
  const auto symbols = qvtest::RunShell("nm " + qvtest::ShellQuote(QV_QVLOCAL_FILE));
  ASSERT_EQ(symbols.exitCode, 0);
  uint64_t start = 0;
  std::istringstream lines(symbols.output);
  for (std::string line; std::getline(lines, line);)
    if (line.find("LibraryLoaded") != std::string::npos && line.find("Image") == std::string::npos)
      start = std::stoull(line.substr(0, line.find(' ')), nullptr, 16);
  ASSERT_NE(start, 0u) << symbols.output;

  const auto dump = qvtest::RunShell("readelf -x .init_array " + qvtest::ShellQuote(QV_QVLOCAL_FILE));
  ASSERT_EQ(dump.exitCode, 0);
  std::string bytes;  // the section as hexadecimal digits, in file order
  std::istringstream rows(dump.output);
  for (std::string row; std::getline(rows, row);) {
    std::istringstream words(row);
    std::string address;
    if (!(words >> address) || !address.starts_with("0x")) continue;
    for (std::string word; words >> word && word.size() == 8 && word.find_first_not_of("0123456789abcdef") == std::string::npos;)
      bytes += word;
  }
  ASSERT_GE(bytes.size(), 16u) << dump.output;
  uint64_t last = 0;  // the last entry, little-endian
  for (int i = 7; i >= 0; --i) last = last << 8 | std::stoul(bytes.substr(bytes.size() - 16 + 2 * i, 2), nullptr, 16);
  EXPECT_EQ(last, start);
}

// A process that loads only the engine maps no window system: the windows belong to the programs,
// and every library mapped at the start is time that each short-lived caller pays.
TEST(LibraryLoad, TheLibraryNeedsNoWindowSystem) {
  const auto needed = qvtest::RunShell("ldd " + qvtest::ShellQuote(QV_QVLOCAL_FILE));
  ASSERT_EQ(needed.exitCode, 0);
  ASSERT_NE(needed.output.find("libqvPlatform"), std::string::npos) << needed.output;
  for (const char* window : {"libX11", "libxcb", "libfltk"})
    EXPECT_EQ(needed.output.find(window), std::string::npos) << window << " in\n" << needed.output;
}

// ---- short-lived callers of every command ----

const std::string kCaller = std::string(QV_TEST_PROGRAMS_DIR) + "/qvLibraryCaller";
// The same caller with a global operator new and delete of its own, which end the process on a
// block that another allocator made.
const std::string kTaggedCaller = std::string(QV_TEST_PROGRAMS_DIR) + "/qvTaggedCaller";
const std::string kRequestDriver = std::string(QV_BINARY_DIR) + "/tools/qvRequest";
constexpr const char* kProgram = "C:\\Apps\\program.exe";
const std::string kEntitledType = "1.3.6.1.4.1.47213.3.1.2.4.1.101";

// A request and what Execute answers to it.
struct TRequest {
  std::string Text;
  int Answer;  // -1: either answer
};

// A drive on which every command has something to work on: a program that a trust list names
// beside the callers, data the callers are entitled to, a signed command that runs a helper beside
// them and, where the enrolment tools can run, the terminal's files.
class EveryCommand : public signedpayload::SignedFolder {
protected:
  void SetUp() override {
    using namespace signedpayload;
    SignedFolder::SetUp();
    enrolled_ = qvtest::PythonHasIdea();
    if (enrolled_) Enrol();
    std::filesystem::create_directories(Host(kProgram).parent_path());
    qvtest::WriteFileBytes(Host(kProgram), "a program");
    std::vector<std::string> named = {Octets(Sha1Hex("a program"))};
    int n = 0;
    for (const std::string& caller : {kCaller, kTaggedCaller, kRequestDriver}) {
      const std::string digest = Octets(Sha1Hex(qvtest::ReadFileBytes(caller)));
      named.push_back(digest);
      const std::string list(qv::kEntitlementListType);
      Sign("caller" + std::to_string(++n) + ".TED", list, Seq({digest, Seq({Oid(kEntitledType)})}), "--signed-type " + list);
    }
    Sign("list.THC", std::string(qv::kTrustListType), Seq(named));
    Sign("data.dat", kEntitledType, Seq({Utf8("entitled data")}), "--signed-type " + kEntitledType);
    const std::string helper = Sha1Hex(qvtest::ReadFileBytes(std::string(QV_TEST_PROGRAMS_DIR) + "/qvShellEcho"));
    Sign("RUN.TEC", std::string(qv::kCommandDefinitionType),
         Seq({Utf8("RUN"), Octets(helper), Seq({}), Seq({Utf8("($App)\\qvShellEcho"), Utf8("-x"), Boolean(false)})}));
  }

  // Each command word once, GetInfo with each detail.
  std::vector<TRequest> EachCommand() const {
    std::vector<TRequest> requests = {
        {"<GenerateID/>", 1},
        {"<Trust><FileName>" + std::string(kProgram) + "</FileName></Trust>", 1},
        {"<TrustMe/>", 1},
        {"<GetData/>", 1},
        {"<Kestshell><Code>RUN</Code><Output>1</Output><Input>an input</Input></Kestshell>", -1},
        {"<KestshellResponse><Handle>x</Handle></KestshellResponse>", 0},
        {"<Sign><Content>abc</Content></Sign>", enrolled_ ? 1 : -1},
        {"<Log><Level>0</Level><Message>opened {</Message></Log>", 1},
        {"<PrepareUpload><ID>AB</ID><Content>abc</Content></PrepareUpload>", enrolled_ ? 1 : -1},
    };
    for (int details = 0; details <= 7; ++details)
      requests.push_back({"<GetInfo><Details>" + std::to_string(details) + "</Details></GetInfo>", 1});
    return requests;
  }

  // Each command once or more: the end must find its state whatever the commands left in it
  // (trusted sets, the fingerprint, log and upload files, the repository, a run's files).
  std::vector<TRequest> Requests() const {
    std::vector<TRequest> requests = EachCommand();
    requests.insert(requests.end(), {
                                        {"<GetInfo/>", 1},
                                        {"<Trust><FileName>C:\\Apps\\missing.exe</FileName></Trust>", 1},
                                        {"<Kestshell><Code>NOSUCHCODE</Code></Kestshell>", 0},
                                        {"<Log><Level>1</Level><Message>a report</Message></Log>", -1},
                                        {"<Log><Level>2</Level><Message>a critical report</Message></Log>", -1},
                                        {"<NoSuchCommand/>", 0},
                                    });
    return requests;
  }

  // The answers of a caller that printed "Execute: N" after each response, checked against the
  // requests; the trust question answered yes.
  static void ExpectAnswers(const std::string& Output, const std::vector<TRequest>& Requests) {
    std::vector<int> answers;
    for (size_t at = Output.find("Execute: "); at != std::string::npos; at = Output.find("Execute: ", at + 1))
      answers.push_back(Output.compare(at + 9, 4, "true") == 0 ? 1 : Output.compare(at + 9, 5, "false") == 0 ? 0 : Output[at + 9] - '0');
    ASSERT_EQ(answers.size(), Requests.size()) << Output;
    for (size_t i = 0; i < Requests.size(); ++i)
      if (Requests[i].Answer >= 0) {
        EXPECT_EQ(answers[i], Requests[i].Answer) << Requests[i].Text;
      }
    EXPECT_NE(Output.find("<Trusted>1</Trusted>"), std::string::npos) << Output;
  }

  // The command line that runs Program under valgrind's memory checker; under the address
  // sanitizer, whose own checks run in the program, the program alone. Empty when neither can.
  std::string Checked(const std::string& Program, const std::string& Log) const {
#ifdef QV_UNDER_ASAN
    (void)Log;
    return qvtest::ShellQuote(Program);
#else
    if (qvtest::RunShell("command -v valgrind >/dev/null").exitCode != 0) return {};
    return "valgrind -q --error-exitcode=97 --log-file=" + qvtest::ShellQuote((Root() / Log).string()) + " " +
           qvtest::ShellQuote(Program);
#endif
  }

  bool enrolled_ = false;
};

struct TEndRow {
  const char* Name;
  const char* Mode;
};

class LibraryEnd : public EveryCommand, public ::testing::WithParamInterface<TEndRow> {
protected:
  // The caller's command line: Program loading the library, then the mode. The crypto libraries
  // that the engine loads keep blocks from their own start, which their unloading leaves without an
  // owner; the leak check of the address sanitizer would report them, not what these tests look for.
  std::string CallerCommand(const std::string& Program) const {
    std::string command = Program + " " + qvtest::ShellQuote(QV_QVLOCAL_FILE) + " " + GetParam().Mode;
#ifdef QV_UNDER_ASAN
    if (std::string(GetParam().Mode) == "unload") {
      const char* options = std::getenv("ASAN_OPTIONS");
      command = "ASAN_OPTIONS=" + qvtest::ShellQuote(std::string(options ? options : "") + ":detect_leaks=0") + " " + command;
    }
#endif
    return command;
  }
};

// Under valgrind (or the address sanitizer), which sees a write into freed memory that the
// allocator would only show as a heap corrupted some runs later, and every block that one
// allocator made and another freed.
TEST_P(LibraryEnd, ACallerOfEveryCommandEndsWithoutTouchingFreedMemory) {
  const std::string checked = Checked(kCaller, "valgrind.txt");
  if (checked.empty()) GTEST_SKIP() << "valgrind is not installed (tools/install-deps.sh --tests installs it)";
  std::string command = CallerCommand(checked);
  const std::vector<TRequest> requests = Requests();
  for (const TRequest& request : requests) command += " " + qvtest::ShellQuote(request.Text);
  const auto r = qvtest::RunShell(command + " 2>&1");
  EXPECT_EQ(r.exitCode, 0) << r.output << (std::filesystem::exists(Root() / "valgrind.txt") ? qvtest::ReadFileBytes(Root() / "valgrind.txt") : "");
  ExpectAnswers(r.output, requests);
}

// A host program may have a global operator new and delete of its own: no block of the engine's
// modules reaches them, and none of theirs reaches the engine's.
TEST_P(LibraryEnd, ACallerWithItsOwnAllocatorSendsEveryCommand) {
  std::string command = CallerCommand(qvtest::ShellQuote(kTaggedCaller));
  const std::vector<TRequest> requests = Requests();
  for (const TRequest& request : requests) command += " " + qvtest::ShellQuote(request.Text);
  const auto r = qvtest::RunShell(command + " 2>&1");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  ExpectAnswers(r.output, requests);
  EXPECT_NE(r.output.find("<Handle>"), std::string::npos) << "the signed command ran: " << r.output;
}

INSTANTIATE_TEST_SUITE_P(Callers, LibraryEnd,
                         ::testing::Values(TEndRow{"ExitsWithTheLibraryLoaded", "exit"},
                                           TEndRow{"UnloadsTheLibraryThenExits", "unload"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The request driver, a caller that keeps the C++ library's allocator, sends each command in a
// process of its own: no block that the C++ library's code made is freed by the engine's modules,
// or the other way round.
TEST_F(EveryCommand, TheRequestDriverSendsEachCommandWithoutAMismatchedFree) {
  const std::vector<TRequest> requests = EachCommand();
  if (Checked(kRequestDriver, "x").empty())
    GTEST_SKIP() << "valgrind is not installed (tools/install-deps.sh --tests installs it)";
  // Each run under valgrind takes a second or more: six run at a time, the next starting as one ends.
  std::string jobs;
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string n = std::to_string(i);
    qvtest::WriteFileBytes(Root() / ("request" + n), requests[i].Text);
    qvtest::WriteFileBytes(Root() / ("job" + n),
                           Checked(kRequestDriver, "valgrind" + n + ".txt") + " " +
                               qvtest::ShellQuote((Root() / ("request" + n)).string()) + " >" +
                               qvtest::ShellQuote((Root() / ("response" + n)).string()) + " 2>&1; echo $? >" +
                               qvtest::ShellQuote((Root() / ("status" + n)).string()) + "\n");
    jobs += qvtest::ShellQuote((Root() / ("job" + n)).string()) + "\n";
  }
  qvtest::WriteFileBytes(Root() / "jobs", jobs);
  ASSERT_EQ(qvtest::RunShell("xargs -P 6 -n 1 sh <" + qvtest::ShellQuote((Root() / "jobs").string())).exitCode, 0);
  std::string output;
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string n = std::to_string(i);
    const std::string response = qvtest::ReadFileBytes(Root() / ("response" + n));
    const int status = std::stoi(qvtest::ReadFileBytes(Root() / ("status" + n)));
    const std::filesystem::path log = Root() / ("valgrind" + n + ".txt");
    EXPECT_TRUE(status == 0 || status == 1) << requests[i].Text << " ended with " << status << ":\n"
                                            << response << (std::filesystem::exists(log) ? qvtest::ReadFileBytes(log) : "");
    if (std::filesystem::exists(log)) {
      EXPECT_EQ(qvtest::ReadFileBytes(log).find("Mismatched free"), std::string::npos) << requests[i].Text;
    }
    output += response;
  }
  ExpectAnswers(output, requests);
}

}  // namespace
