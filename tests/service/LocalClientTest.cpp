/*
 * Tests LocalExecute, which sends a request through an engine's SetBuffer, Execute and GetBuffer
 * exports and fills the response. A fake engine in the global Fake logs every call as text and
 * falls short or refuses as each case sets it. The table test then checks three things: the
 * result, whether the response was assigned, and the exact calls made. The remaining tests use
 * real engines. One is the linked engine library. One is a test-commands library opened with
 * dlopen. The last is a probe program bound at load time to library copies in a temporary folder.
 */
#include "service/UnitLocalClient.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// An engine that records the calls it gets and answers as a case says.
struct TFakeEngine {
  int32_t setBufferShort = 0;  // SetBuffer answers this much less than asked
  bool execute = true;
  std::string response;
  int32_t lengthAnswer = -1;  // GetBuffer's length answer when >= 0, else the response's length
  // GetBuffer's copy answer is reduced by this much, so a copy can look short.
  int32_t getBufferShort = 0;
  // Each call is appended in order, and every case compares the whole list.
  std::vector<std::string> calls;
} Fake;

int32_t FakeSetBuffer(const char* Data, int32_t Count) {
  Fake.calls.push_back(Data ? "SetBuffer(" + std::string(Data) + ", " + std::to_string(Count) + ")"
                            : "SetBuffer(nil, " + std::to_string(Count) + ")");
  // Only a call with data can fall short. The clearing call with null Data always answers Count.
  // For example, with a shortfall of 1, "<Trust/>" (8 bytes) answers 7.
  return Data ? Count - Fake.setBufferShort : Count;
}

int32_t FakeGetBuffer(char* Dest, int32_t Start, int32_t Count) {
  Fake.calls.push_back(std::string("GetBuffer(") + (Dest ? "dest" : "nil") + ", " + std::to_string(Start) + ", " +
                       std::to_string(Count) + ")");
  // A null Dest or a Count of zero or less is the length query.
  if (!Dest || Count <= 0)
    return Fake.lengthAnswer >= 0 ? Fake.lengthAnswer : static_cast<int32_t>(Fake.response.size());
  // The copy ignores Start and always takes the response from its first byte. It writes a NUL at
  // Dest[n], so the buffer must hold n+1 bytes.
  const int32_t n = std::min<int32_t>(Count, static_cast<int32_t>(Fake.response.size()));
  std::memcpy(Dest, Fake.response.data(), static_cast<size_t>(n));
  Dest[n] = '\0';
  // For example, a 13-byte response with Count 13 and a shortfall of 1 answers 12.
  return n - Fake.getBufferShort;
}

uint8_t FakeExecute() {
  Fake.calls.push_back("Execute");
  return Fake.execute ? 1 : 0;
}

constexpr TLocalExports kFakeExports{FakeSetBuffer, FakeGetBuffer, FakeExecute};

struct TClientCase {
  const char* name;
  int32_t setBufferShort;
  bool execute;
  std::string engineResponse;
  int32_t lengthAnswer;
  int32_t getBufferShort;
  bool result;
  std::string response;  // "sentinel" when it must stay unassigned
  std::vector<std::string> calls;
};

TEST(LocalClient, EachStepIsCheckedAndTheFirstFailureEndsTheRoundTrip) {
  // Every case that reaches Execute makes these calls. SetBuffer(nil, 0) comes first, then the 8
  // bytes of "<Trust/>".
  const std::vector<std::string> upToExecute = {"SetBuffer(nil, 0)", "SetBuffer(<Trust/>, 8)", "Execute"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = upToExecute;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // This is 13 bytes, hence the second read as GetBuffer(dest, 1, 13).
  const std::string empty = "<Response/>\r\n";
  // "Execute false" ends without a length query. In the last row the length answer is 20, but only
  // 13 bytes can be copied, and that mismatch fails the round trip.
  const TClientCase cases[] = {
      {"whole response", 0, true, empty, -1, 0, true, empty, with({"GetBuffer(nil, 0, 0)", "GetBuffer(dest, 1, 13)"})},
      {"empty response", 0, true, "", -1, 0, true, "", with({"GetBuffer(nil, 0, 0)", "GetBuffer(dest, 1, 0)"})},
      {"short SetBuffer", 1, true, empty, -1, 0, false, "sentinel", {"SetBuffer(nil, 0)", "SetBuffer(<Trust/>, 8)"}},
      {"Execute false", 0, false, "<Trust/>", -1, 0, false, "sentinel", upToExecute},
      {"short GetBuffer", 0, true, empty, -1, 1, false, "sentinel",
       with({"GetBuffer(nil, 0, 0)", "GetBuffer(dest, 1, 13)"})},
      {"response shorter than its length", 0, true, empty, 20, 0, false, "sentinel",
       with({"GetBuffer(nil, 0, 0)", "GetBuffer(dest, 1, 20)"})},
  };
  for (const TClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fake is global, so it is reset before each case; otherwise calls and settings would carry
    // over.
    Fake = TFakeEngine{};
    Fake.setBufferShort = c.setBufferShort;
    Fake.execute = c.execute;
    Fake.response = c.engineResponse;
    Fake.lengthAnswer = c.lengthAnswer;
    Fake.getBufferShort = c.getBufferShort;
    // The sentinel shows whether the response was assigned; a failure must leave it as it is.
    std::string response = "sentinel";
    EXPECT_EQ(LocalExecute(kFakeExports, "<Trust/>", response), c.result);
    EXPECT_EQ(response, c.response);
    EXPECT_EQ(Fake.calls, c.calls);
  }
}

TEST(LocalClient, NegativeLengthIsAFailure) {
  Fake = TFakeEngine{};
  // The length query answers -5.
  const TLocalExports exports{FakeSetBuffer, [](char*, int32_t, int32_t) -> int32_t { return -5; }, FakeExecute};
  std::string response = "sentinel";
  EXPECT_FALSE(LocalExecute(exports, "<a/>", response));
  EXPECT_EQ(response, "sentinel");
}

// The engine library this program is linked against.
TEST(LocalClient, RealEngineRefusesAnUnknownCommand) {
  for (const char* request : {"<NoSuchCommand/>", "<Response/>", "", "not a document"}) {
    SCOPED_TRACE(request);
    std::string response = "sentinel";
    EXPECT_FALSE(LocalExecute(request, response));
    EXPECT_EQ(response, "sentinel");
  }
}

// The engine's export unit over test commands whose answers are known.
class TestCommandsEngine : public ::testing::Test {
protected:
  void SetUp() override {
    library = dlopen(QV_LOCAL_TEST_COMMANDS_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    exports.SetBuffer = reinterpret_cast<decltype(exports.SetBuffer)>(dlsym(library, "SetBuffer"));
    exports.GetBuffer = reinterpret_cast<decltype(exports.GetBuffer)>(dlsym(library, "GetBuffer"));
    exports.Execute = reinterpret_cast<decltype(exports.Execute)>(dlsym(library, "Execute"));
    ASSERT_TRUE(exports.SetBuffer && exports.GetBuffer && exports.Execute);
  }
  void TearDown() override {
    // A failed ASSERT in SetUp can leave library null, so TearDown only closes a library that was
    // opened.
    if (library) dlclose(library);
  }
  void* library = nullptr;
  TLocalExports exports{};
};

TEST_F(TestCommandsEngine, EmptyResponseTextComesBackWhole) {
  std::string response = "sentinel";
  ASSERT_TRUE(LocalExecute(exports, "<Log/>", response));
  EXPECT_EQ(response, "<Response/>\r\n");
}

TEST_F(TestCommandsEngine, LongResponseComesBackWhole) {
  TXmlDoc request("Trust");
  std::string path;
  // The path grows to 208,890 characters, far longer than a short response.
  for (int i = 0; i < 20000; ++i) path += "C:\\dir" + std::to_string(i);
  request.GetNode("FileName")->SetValue(path);
  std::string response;
  ASSERT_TRUE(LocalExecute(exports, request.XML(), response));
  TXmlDoc expected("Response");
  expected.GetNode("Echo")->SetValue(path);
  EXPECT_EQ(response, expected.XML());
  TXmlDoc parsed;
  parsed.SetXML(response);
  // Parsing the response back gives the path unchanged.
  EXPECT_EQ(parsed.GetNode("Echo")->Value(), path);
}

TEST_F(TestCommandsEngine, FalseAnswerLeavesTheResponse) {
  std::string response = "sentinel";
  EXPECT_FALSE(LocalExecute(exports, "<GetInfo/>", response));
  EXPECT_EQ(response, "sentinel");
}

// A program bound to the engine library at load time, run from a folder holding the library named.
struct TProbeRun {
  int exitCode;
  std::string output, errors;
};

TProbeRun RunProbeWith(const char* engineFile) {
  qvtest::TempDir dir;
  namespace fs = std::filesystem;
  // The probe and the platform library are copied under the names the probe is bound to. With a
  // null engineFile, no engine library is placed in the folder.
  fs::copy_file(QV_SERVICE_PROBE_FILE, dir.path() / "qvServiceProbe");
  fs::copy_file(QV_PLATFORM_FILE, dir.path() / QV_QVPLATFORM_SONAME);
  if (engineFile) fs::copy_file(engineFile, dir.path() / QV_QVLOCAL_SONAME);
  // The probe's standard error goes to a file in the folder and is read back.
  auto run = qvtest::RunShell("cd " + qvtest::ShellQuote(dir.str()) + " && ./qvServiceProbe 2>errors");
  return {run.exitCode, run.output, qvtest::ReadFileBytes(dir.path() / "errors")};
}

TEST(LocalClientBinding, ProgramStartsWithTheEngineLibrary) {
  TProbeRun run = RunProbeWith(QV_QVLOCAL_FILE);
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, "init\nexecuted 0 unchanged\n");
}

TEST(LocalClientBinding, LibraryWithoutExecuteStopsTheProgramBeforeItsCode) {
  TProbeRun run = RunProbeWith(QV_LOCAL_NO_EXECUTE_FILE);
  // Status 127 with no output means the probe never reached its own code.
  EXPECT_EQ(run.exitCode, 127);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.errors.find("undefined symbol: Execute"), std::string::npos) << run.errors;
}

TEST(LocalClientBinding, MissingLibraryStopsTheProgramBeforeItsCode) {
  TProbeRun run = RunProbeWith(nullptr);
  EXPECT_EQ(run.exitCode, 127);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.errors.find("libqvLocal.so"), std::string::npos) << run.errors;
}

}  // namespace
}  // namespace qv
