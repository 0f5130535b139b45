// The library's start and end: the order of the units, the scheduler's timer on the starting
// thread, the built library loaded and unloaded many times in one process, and short-lived callers
// of every command whose exit or unload runs the end under valgrind's memory checker, which sees a
// write into freed memory that the allocator would only show as a heap corrupted some runs later.
#include <dlfcn.h>
#include <gtest/gtest.h>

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
                  "start LocalUpload",     "start Exports"};
              const std::vector<std::string> endOrder = {
                  "end Exports",        "end LocalInfo",      "end PluginCore", "end LocalShell", "end LocalTrust",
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

// ---- the end as a short-lived caller meets it ----

const std::string kCaller = std::string(QV_TEST_PROGRAMS_DIR) + "/qvLibraryCaller";

struct TEndRow {
  const char* Name;
  const char* Mode;
};

class LibraryEnd : public signedtest::SignedDrive, public ::testing::WithParamInterface<TEndRow> {};

// Each command once or more, with what Execute answers: the end must find its state whatever the
// commands left in it (trusted sets, the fingerprint, log and upload files, the repository).
struct TRequest {
  std::string Text;
  int Answer;  // -1: either answer
};

TEST_P(LibraryEnd, ACallerOfEveryCommandEndsWithoutTouchingFreedMemory) {
#ifdef QV_UNDER_ASAN
  GTEST_SKIP() << "valgrind cannot run a program built with the address sanitizer";
#endif
  if (qvtest::RunShell("command -v valgrind >/dev/null").exitCode != 0)
    GTEST_SKIP() << "valgrind is not installed (tools/install-deps.sh --tests installs it)";
  const bool enrolled = qvtest::PythonHasIdea();
  if (enrolled) Enrol();
  const std::string program = "C:\\Apps\\program.exe";
  std::filesystem::create_directories(Host(program).parent_path());
  qvtest::WriteFileBytes(Host(program), "a program");
  Sign("list.THC", "--digests " + signedtest::Sha1Hex("a program") + "," +
                       signedtest::Sha1Hex(qvtest::ReadFileBytes(kCaller)));

  const std::vector<TRequest> requests = {
      {"<GenerateID/>", 1},
      {"<GetInfo/>", 1},
      {"<GetInfo><Details>0</Details></GetInfo>", 1},
      {"<GetInfo><Details>3</Details></GetInfo>", 1},
      {"<Trust><FileName>" + program + "</FileName></Trust>", 1},
      {"<Trust><FileName>C:\\Apps\\missing.exe</FileName></Trust>", 1},
      {"<TrustMe/>", 1},
      {"<GetData/>", -1},
      {"<Kestshell><Code>NOSUCHCODE</Code></Kestshell>", 0},
      {"<KestshellResponse><Handle>x</Handle></KestshellResponse>", 0},
      {"<Sign><Content>abc</Content></Sign>", -1},
      {"<Log><Level>0</Level><Message>opened {</Message></Log>", 1},
      {"<Log><Level>1</Level><Message>a report</Message></Log>", -1},
      {"<PrepareUpload><ID>AB</ID><Content>abc</Content></PrepareUpload>", enrolled ? 1 : -1},
      {"<NoSuchCommand/>", 0},
  };
  // The engine's own heap operators take their blocks from the C heap, as do the platform
  // library's: a block one module made and the other frees is one heap's, which valgrind would
  // report as a mismatch.
  std::string command = "valgrind -q --error-exitcode=97 --show-mismatched-frees=no --log-file=" +
                        qvtest::ShellQuote((Root() / "valgrind.txt").string()) + " " + qvtest::ShellQuote(kCaller) +
                        " " + qvtest::ShellQuote(QV_QVLOCAL_FILE) + " " + GetParam().Mode;
  for (const TRequest& request : requests) command += " " + qvtest::ShellQuote(request.Text);
  const auto r = qvtest::RunShell(command + " 2>&1");
  EXPECT_EQ(r.exitCode, 0) << qvtest::ReadFileBytes(Root() / "valgrind.txt") << r.output;

  // Each command ran and gave its answer.
  std::vector<int> answers;
  for (size_t at = r.output.find("Execute: "); at != std::string::npos; at = r.output.find("Execute: ", at + 1))
    answers.push_back(r.output[at + 9] - '0');
  ASSERT_EQ(answers.size(), requests.size()) << r.output;
  for (size_t i = 0; i < requests.size(); ++i)
    if (requests[i].Answer >= 0) {
      EXPECT_EQ(answers[i], requests[i].Answer) << requests[i].Text;
    }
  EXPECT_NE(r.output.find("<Trusted>1</Trusted>"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Callers, LibraryEnd,
                         ::testing::Values(TEndRow{"ExitsWithTheLibraryLoaded", "exit"},
                                           TEndRow{"UnloadsTheLibraryThenExits", "unload"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
