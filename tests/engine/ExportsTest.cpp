// The engine library's three exports, through the built library loaded as any caller loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/qvLocal.h"
#include "tests/engine/EngineExports.h"
#include "tests/engine/EngineTest.h"
#include "tests/support/QvTest.h"

namespace {

using TEngine = qvtest::TEngineExports;

using qvtest::kEmptyResponse;
using qvtest::kIdResponse;
using qvtest::MatchesPattern;

class Exports : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(engine.Loaded()) << dlerror(); }
  TEngine engine;
};

}  // namespace

TEST_F(Exports, ExactlyThreeSymbolsAreExported) {
  const auto listing = qvtest::RunShell("nm -D --defined-only " + qvtest::ShellQuote(QV_QVLOCAL_FILE));
  ASSERT_EQ(listing.exitCode, 0);
  std::set<std::string> names;
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find_last_of(' ');
    if (space != std::string::npos) names.insert(line.substr(space + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"Execute", "GetBuffer", "SetBuffer"}));
}

TEST_F(Exports, EmptyBufferGivesFalseAndTheEmptyResponse) {
  engine.SetBuffer(nullptr, 0);
  EXPECT_FALSE(engine.Execute());
  EXPECT_EQ(engine.Buffer(), kEmptyResponse);
}

TEST_F(Exports, CommandsNotBuiltYetAndUnknownWordsAnswerFalseWithAnEmptyResponse) {
  for (const char* request : {"<Kestshell/>",
                              "<Sign/>",
                              "<GenerateIDs/>",
                              "<Response/>",
                              "<Response><Trusted>1</Trusted></Response>",
                              "<TrustMeX/>",
                              "< Trust/>",
                              "<>x</>",
                              "not a document"}) {
    std::string response;
    EXPECT_FALSE(engine.Exchange(request, response)) << request;
    EXPECT_EQ(response, kEmptyResponse) << request;
  }
}

// GetData always answers; a handle that names no run answers its status word.
TEST_F(Exports, GetDataAndKestshellResponseAnswerWithoutSignedFiles) {
  std::string response;
  EXPECT_TRUE(engine.Exchange("<GetData/>", response));
  EXPECT_EQ(response, kEmptyResponse);
  for (const char* request : {"<KestshellResponse/>", "<KestshellResponse><Handle>x</Handle></KestshellResponse>"}) {
    EXPECT_FALSE(engine.Exchange(request, response)) << request;
    EXPECT_EQ(response, "<Response>\r\n\t<Status>Failed</Status>\r\n</Response>\r\n") << request;
  }
}

TEST_F(Exports, SetBufferAppendsAndEmpties) {
  const char ten[] = "0123456789";
  struct Row {
    const char* name;
    const char* data;
    int32_t count;
    int32_t result;
    const char* buffer;  // after "ab" was in the buffer
  };
  const Row rows[] = {
      {"three of ten", ten, 3, 3, "ab012"},  {"count beyond the text", ten, 20, 20, "ab0123456789"},
      {"negative count", ten, -1, -1, "ab"}, {"nil empties", nullptr, 5, 5, ""},
      {"zero count empties", ten, 0, 0, ""},
  };
  for (const Row& row : rows) {
    engine.SetBuffer(nullptr, 0);
    engine.SetBuffer("ab", 2);
    EXPECT_EQ(engine.SetBuffer(row.data, row.count), row.result) << row.name;
    EXPECT_EQ(engine.Buffer(), row.buffer) << row.name;
  }
}

TEST_F(Exports, RequestInTwoPiecesIsOneRequest) {
  const std::string request = "<Response><Trusted>1</Trusted></Response>";
  engine.SetBuffer(nullptr, 0);
  engine.SetBuffer(request.substr(0, 17).c_str(), 17);
  engine.SetBuffer(request.substr(17).c_str(), static_cast<int32_t>(request.size() - 17));
  EXPECT_EQ(engine.Buffer(), request);
  EXPECT_FALSE(engine.Execute());
  EXPECT_EQ(engine.Buffer(), kEmptyResponse);
}

TEST_F(Exports, GetBufferTable) {
  engine.SetBuffer(nullptr, 0);
  engine.SetBuffer("0123456789", 10);
  struct Row {
    const char* name;
    bool withDest;
    int32_t start, count, result;
    const char* copied;  // nullptr: nothing copied
  };
  const Row rows[] = {
      {"length", false, 0, 0, 10, nullptr},
      {"zero count gives the length", true, 1, 0, 10, nullptr},
      {"negative count gives the length", true, 1, -4, 10, nullptr},
      {"all of it", true, 1, 10, 10, "0123456789"},
      {"from 5, more than there is", true, 5, 100, 6, "456789"},
      {"a middle piece", true, 3, 2, 2, "23"},
      {"the last character", true, 10, 1, 1, "9"},
      {"just past the end", true, 11, 5, 0, nullptr},
      {"beyond the end", true, 12, 5, -1, nullptr},
      {"far beyond the end", true, 2147483647, 2147483647, 10 - 2147483647 + 1, nullptr},
      {"start 0 is refused", true, 0, 5, 0, nullptr},
      {"negative start is refused", true, -3, 5, 0, nullptr},
  };
  for (const Row& row : rows) {
    char dest[32];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(engine.GetBuffer(row.withDest ? dest : nullptr, row.start, row.count), row.result) << row.name;
    if (row.copied) {
      EXPECT_EQ(std::string(dest), row.copied) << row.name;
    } else {
      EXPECT_EQ(dest[0], '#') << row.name;
    }
  }
  EXPECT_EQ(engine.Buffer(), "0123456789") << "reading leaves the buffer as it was";
}

// The request driver as a person runs it: arguments and standard input in, the response, the
// outcome and its exit status out.
TEST(RequestDriver, Table) {
  const std::string tool = std::string(QV_BINARY_DIR) + "/tools/qvRequest";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  qvtest::TempDir dir;
  const std::string library = "--library " + qvtest::ShellQuote(QV_QVLOCAL_FILE);
  const std::string requestFile = qvtest::ShellQuote((dir.path() / "request.txt").string());
  qvtest::WriteFileBytes(dir.path() / "request.txt", "<Trust><FileName>x</FileName></Trust>");
  // Larger than any block the driver reads at once, and of an odd length.
  const std::string largeRequest = "<GenerateID><Pad>" + std::string((1 << 20) + 77, 'x') + "</Pad></GenerateID>";
  const std::string largeFile = qvtest::ShellQuote((dir.path() / "large.txt").string());
  qvtest::WriteFileBytes(dir.path() / "large.txt", largeRequest);
  const std::string idOut = std::string("^") + kIdResponse + "Execute: true\n$";
  const std::string falseOut = kEmptyResponse + "Execute: false\n";
  // A build for tests says so after its version.
  const std::string versionNote =
      qvtest::EnvironmentFixesTheClock()
          ? " \\(a build for tests: it reads QV_FIXED_TIME and QV_FIXED_TZ_BIAS from the environment\\)"
          : "";
  struct Row {
    const char* name;
    std::string args, input;
    int exitCode;
    std::string out;     // a pattern (POSIX extended) when it starts with "^", else the exact text
    std::string errors;  // a piece of standard error; empty: nothing on standard error
  };
  const Row rows[] = {
      {"GenerateID from standard input", library, "<GenerateID/>", 0, idOut, ""},
      {"the library of its own build by default", "", "<GenerateID/>", 0, idOut, ""},
      {"a dash reads standard input", "-", "<GenerateID/>", 0, idOut, ""},
      {"a large request from standard input", library, largeRequest, 0, idOut, ""},
      {"a large request file", library + " " + largeFile, "", 0, idOut, ""},
      {"a refused command", library, "<Sign/>", 1, falseOut, "Execute answered false"},
      {"an unknown command by default", "", "<NoSuchCommand/>", 1, falseOut, "Execute answered false"},
      {"a request file", library + " " + requestFile, "", 0,
       "<Response>\r\n\t<Trusted>0</Trusted>\r\n\t<ImageHash/>\r\n</Response>\r\nExecute: true\n", ""},
      {"an empty request", "", "", 1, falseOut, "Execute answered false"},
      {"a missing library", "--library " + qvtest::ShellQuote((dir.path() / "none.so").string()), "<GenerateID/>", 2,
       "", "cannot load the engine library"},
      {"a library without the exports", "--library " + qvtest::ShellQuote(QV_QVPLATFORM_FILE), "<GenerateID/>", 2, "",
       "not an engine library"},
      {"a missing request file", qvtest::ShellQuote((dir.path() / "none.txt").string()), "", 2, "", "cannot read"},
      {"--library without a file", "--library", "", 2, "", "--library needs a file"},
      {"an unknown option", "--verbose", "<GenerateID/>", 2, "", "unknown option --verbose"},
      {"two request files", requestFile + " " + requestFile, "", 2, "", "unexpected argument"},
      {"--version", "--version", "", 0, "^qvRequest [0-9]+\\.[0-9]+\\.[0-9]+" + versionNote + "\n$", ""},
      {"--version before a request file", "--version " + requestFile, "", 0, "^qvRequest [0-9.]+" + versionNote + "\n$",
       ""},
      {"--help", "--help", "", 0, "^usage: qvRequest .*standard input.*Ctrl-D.*Exit status: 0.*1.*2.*$", ""},
  };
  for (const Row& row : rows) {
    const auto errors = dir.path() / "errors";
    const auto run = qvtest::RunShell(
        qvtest::ShellQuote(tool) + " " + row.args + " 2>" + qvtest::ShellQuote(errors.string()), row.input);
    const std::string errorText = qvtest::ReadFileBytes(errors);
    EXPECT_EQ(run.exitCode, row.exitCode) << row.name << "\n" << errorText;
    if (row.out.starts_with("^")) {
      EXPECT_TRUE(MatchesPattern(run.output, row.out)) << row.name << ": " << run.output;
    } else {
      EXPECT_EQ(run.output, row.out) << row.name;
    }
    if (row.errors.empty()) {
      EXPECT_EQ(errorText, "") << row.name;
    } else {
      EXPECT_NE(errorText.find("qvRequest: " + row.errors), std::string::npos) << row.name << ": " << errorText;
      EXPECT_EQ(std::count(errorText.begin(), errorText.end(), '\n'), 1) << row.name << ": one line";
    }
  }
}

// Loading starts the crypto binding (its legacy algorithms come in with it), and the process that
// loaded the library ends cleanly, after the crypto library's own exit cleanup.
TEST(EngineLibrary, StartsTheCryptoBindingAndEndsCleanlyAtExit) {
  const std::string tool = std::string(QV_BINARY_DIR) + "/tools/qvRequest";
  auto result = qvtest::RunShell("LD_DEBUG=files " + qvtest::ShellQuote(tool) + " 2>&1", "<GenerateID/>");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("ossl-modules/legacy.so"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("calling fini: " QV_QVLOCAL_FILE), std::string::npos);
}

// Unloading ends the units before their memory goes; loading again starts them afresh.
TEST(EngineLibrary, UnloadsAndLoadsAgain) {
  EXPECT_EQ(qvtest::RunInChild([] {
              // Another test of this process may still hold the library; then it cannot go.
              void* held = dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_NOLOAD);
              if (held) dlclose(held);
              for (int round = 0; round < 3; ++round) {
                TEngine engine;
                if (!engine.Loaded()) return 10 + round;
                std::string response;
                if (engine.Exchange("<Sign/>", response) || response != kEmptyResponse) return 20 + round;
                if (!engine.Exchange("<GenerateID/>", response) || !MatchesPattern(response, kIdResponse))
                  return 40 + round;
                engine.Unload();
                if (!held && dlopen(QV_QVLOCAL_FILE, RTLD_NOW | RTLD_NOLOAD)) return 30 + round;  // really gone
              }
              return 0;
            }),
            0);
}

// ---- callers that break the rule of one exchange at a time ----

namespace {

// A request whose parse takes a good part of a second, so that calls made after it started find it
// still running.
std::string SlowRequest() {
  std::string request = "<GenerateID>";
  for (int i = 0; i < 300000; ++i) request += "<a b=\"1\">x</a>";
  return request + "</GenerateID>";
}

class ExchangeThreads : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(engine.Loaded()) << dlerror(); }

  // Hands Request over in one piece.
  void HandOver(const std::string& Request) {
    engine.SetBuffer(nullptr, 0);
    ASSERT_EQ(engine.SetBuffer(Request.c_str(), static_cast<int32_t>(Request.size())), static_cast<int32_t>(Request.size()));
  }

  qvtest::TEngineExports engine;
};

// Two threads call Execute at the same moment: one runs the request, the other answers false at
// once, before the first is done, and leaves the first one's exchange as it was.
TEST_F(ExchangeThreads, OfTwoExecutesAtOnceOneRunsAndTheOtherIsRefusedAtOnce) {
  const std::string request = SlowRequest();
  for (int round = 0; round < 3; ++round) {
    HandOver(request);
    std::barrier start(2);
    std::atomic<int> finished{0};
    int result[2] = {-1, -1};
    int order[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        result[t] = engine.Execute() ? 1 : 0;
        order[t] = finished.fetch_add(1);
      });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(result[0] + result[1], 1) << "round " << round;
    const int refused = result[0] == 0 ? 0 : 1;
    EXPECT_EQ(order[refused], 0) << "the refused call waited for the other one";
    EXPECT_TRUE(MatchesPattern(engine.Buffer(), kIdResponse)) << engine.Buffer().substr(0, 200);
  }
}

// While an Execute runs, the other exports change and copy nothing; its exchange ends as if they
// had not been called.
TEST_F(ExchangeThreads, CallsWhileAnExecuteRunsTouchNothing) {
  const std::string request = SlowRequest();
  HandOver(request);
  std::atomic<bool> ran{false};
  std::thread runner([&] { ran = engine.Execute(); });
  // The request's length until the run starts; 0 while it runs.
  while (engine.GetBuffer(nullptr, 0, 0) == static_cast<int32_t>(request.size())) std::this_thread::yield();
  char dest[8] = "unused";
  const int32_t answers[] = {engine.SetBuffer("<Log/>", 6), engine.SetBuffer(nullptr, 0), engine.SetBuffer("x", -1),
                             engine.GetBuffer(dest, 1, 5), engine.GetBuffer(nullptr, 0, 0), engine.Execute() ? 1 : 0};
  runner.join();
  EXPECT_TRUE(ran);
  // Each answer says the call did not happen: SetBuffer answers other than its count, GetBuffer and
  // Execute 0.
  EXPECT_EQ(answers[0], 0);
  EXPECT_EQ(answers[1], -1);
  EXPECT_EQ(answers[2], 0);
  EXPECT_EQ(answers[3], 0);
  EXPECT_EQ(answers[4], 0);
  EXPECT_EQ(answers[5], 0);
  EXPECT_STREQ(dest, "unused");
  EXPECT_TRUE(MatchesPattern(engine.Buffer(), kIdResponse)) << engine.Buffer().substr(0, 200);

  // After the run, the buffer is the callers' again.
  std::string response;
  EXPECT_TRUE(engine.Exchange("<GenerateID/>", response));
  EXPECT_TRUE(MatchesPattern(response, kIdResponse)) << response;
}

// Threads that run whole exchanges with no care for one another get answers that may be refusals
// or each other's texts, but the process goes on unharmed.
TEST_F(ExchangeThreads, ThreadsHammeringTheExportsLeaveTheProcessWhole) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string request = t % 2 ? "<GenerateID/>" : "<GenerateID><Pad>" + std::string(4000, 'p') + "</Pad></GenerateID>";
      for (int i = 0; i < kRounds; ++i) {
        engine.SetBuffer(nullptr, 0);
        engine.SetBuffer(request.c_str(), static_cast<int32_t>(request.size()));
        if (engine.Execute()) ++ran;
        const int32_t n = engine.GetBuffer(nullptr, 0, 0);
        ASSERT_GE(n, 0);
        if (n > 0) {
          std::vector<char> text(static_cast<size_t>(n) + 1, '\x7F');
          ASSERT_LE(engine.GetBuffer(text.data(), 1, n), n);
        }
        if (i % 50 == 0) engine.SetBuffer("<Trust>", 7);  // a piece of a request, left for another thread
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_GT(ran.load(), 0);
  // The library serves a caller that keeps the rule as before.
  std::string response;
  EXPECT_TRUE(engine.Exchange("<GenerateID/>", response));
  EXPECT_TRUE(MatchesPattern(response, kIdResponse)) << response;
}

}  // namespace
