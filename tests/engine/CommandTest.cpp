// The dispatch table, the handlers called directly, and one exchange over tables of test handlers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalExports.h"
#include "engine/qvLocal.h"
#include "tests/engine/EngineTest.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using qvtest::kEmptyResponse;
using qvtest::kIdResponse;
using qvtest::MatchesPattern;

// One dispatch case: word goes to FindCommand, and handler is what it must return.
struct TDispatchRow {
  const char* name;
  const char* word;
  TCommandHandler handler;  // nullptr: no command
};

// The rows show that matching ignores case (Log, LOG, log) but nothing else. A leading blank, a
// prefix, a longer word, two words joined by a comma, the empty word and "Response" all find no
// handler.
const TDispatchRow kDispatchRows[] = {
    {"Log", "Log", LogCommand},
    {"LOG", "LOG", LogCommand},
    {"log", "log", LogCommand},
    {"Trust", "Trust", TrustCommand},
    {"trust", "trust", TrustCommand},
    {"TRUST", "TRUST", TrustCommand},
    {"TrustMe", "TrustMe", TrustMeCommand},
    {"GetData", "GetData", GetDataCommand},
    {"GetInfo", "GetInfo", GetInfoCommand},
    {"Kestshell", "Kestshell", KestshellCommand},
    {"KestshellResponse", "KestshellResponse", KestshellResponseCommand},
    {"Sign", "Sign", SignCommand},
    {"PrepareUpload", "PrepareUpload", PrepareUploadCommand},
    {"GenerateID", "GenerateID", GenerateIDCommand},
    {"generateid", "generateid", GenerateIDCommand},
    {"Response", "Response", nullptr},
    {"empty", "", nullptr},
    {"TrustMeX", "TrustMeX", nullptr},
    {"leading_blank", " Trust", nullptr},
    {"two_words", "Trust,TrustMe", nullptr},
    {"prefix", "Trus", nullptr},
};

class Dispatch : public testing::TestWithParam<TDispatchRow> {};

TEST_P(Dispatch, WordFindsItsHandler) { EXPECT_EQ(FindCommand(GetParam().word), GetParam().handler); }

INSTANTIATE_TEST_SUITE_P(Words, Dispatch, testing::ValuesIn(kDispatchRows), qvtest::RowName{});

// Checks the table's exact order, that no handler is null, and, by comparing the set size to the
// word count, that no two words share a handler.
TEST(CommandTable, HoldsEachCommandWordOnceWithItsOwnHandler) {
  std::vector<std::string> words;
  std::set<TCommandHandler> handlers;
  for (const TCommand& command : LocalCommands()) {
    words.emplace_back(command.Word);
    EXPECT_NE(command.Handler, nullptr) << command.Word;
    handlers.insert(command.Handler);
  }
  EXPECT_EQ(words, (std::vector<std::string>{"Log", "Trust", "TrustMe", "GetData", "GetInfo", "Kestshell",
                                             "KestshellResponse", "Sign", "PrepareUpload", "GenerateID"}));
  // Equal sizes prove the handlers are distinct, since the set collapses duplicates.
  EXPECT_EQ(handlers.size(), words.size());
}

// A request element and its "Response" as the exchange makes them.
struct TExchangeDocs {
  // root must be declared before request and response, because their initialisers call root.New,
  // and members are built in declaration order.
  TXmlDoc root;
  TXmlDoc* request = root.New("");
  TXmlDoc* response = root.New("Response");
  // The request starts as a nameless child, and SetXML then gives it the request's element.
  explicit TExchangeDocs(const std::string& text) { request->SetXML(text); }
};

TEST(GenerateIDCommand, AnswersANewGuidOnEveryCall) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    // The ID and Count in the request are ignored: each call answers exactly one node, and the set
    // must end with 50 distinct IDs.
    TExchangeDocs docs("<GenerateID><ID>given</ID><Count>3</Count></GenerateID>");
    ASSERT_TRUE(GenerateIDCommand(*docs.request, *docs.response));
    EXPECT_TRUE(MatchesPattern(docs.response->XML(), kIdResponse)) << docs.response->XML();
    EXPECT_EQ(docs.response->NodeCount(), 1);
    ids.insert(docs.response->ValueAt("ID"));
  }
  EXPECT_EQ(ids.size(), 50u);
}

TEST(GenerateIDCommand, LeavesTheRequestAsItWas) {
  TExchangeDocs docs("<GenerateID a=\"1\"><x>y</x></GenerateID>");
  const std::string before = docs.request->XML();
  ASSERT_TRUE(GenerateIDCommand(*docs.request, *docs.response));
  EXPECT_EQ(docs.request->XML(), before);
}

// A run without a definition's code and a signature without an enrolled terminal refuse, and
// leave nothing half written in the response.
TEST(CommandsWithoutWhatTheyNeed, RefuseWithAnEmptyResponse) {
  for (const TCommand& command : LocalCommands()) {
    // Only Kestshell and Sign are exercised; with no definitions and no enrolled terminal in this
    // environment, both must return false and leave the response empty.
    if (command.Handler != KestshellCommand && command.Handler != SignCommand) continue;
    TExchangeDocs docs("<" + std::string(command.Word) + "><FileName>x</FileName><Content>abc</Content></" +
                       std::string(command.Word) + ">");
    EXPECT_FALSE(command.Handler(*docs.request, *docs.response)) << command.Word;
    EXPECT_EQ(docs.response->XML(), kEmptyResponse) << command.Word;
  }
}

// Handlers of a test table, for the exchange's outcomes.
bool EchoFileName(TXmlDoc& Request, TXmlDoc& Response) {
  // A backslash path creates nested elements, which the expected text of the exchange test shows
  // as Nested holding Deeper.
  Response.GetNode("Echo")->SetValue(Request.ValueAt("FileName"));
  Response.GetNode("Nested\\Deeper")->SetValue("1");
  return true;
}
// Writes into the response before refusing, so the exchange test can show that a refusal keeps
// what was written.
bool Refuse(TXmlDoc&, TXmlDoc& Response) {
  Response.GetNode("Half")->SetValue("written");
  return false;
}
// Writes first and then throws, so the tests can check that a raised error discards the
// half-written response.
template <class TError>
bool RaiseAfterAnswering(TXmlDoc&, TXmlDoc& Response) {
  Response.GetNode("Half")->SetValue("written");
  throw TError();
}
// Derives from nothing, so the exchange must catch any exception, not only those derived from
// std::exception.
struct TNotAnException {};
bool RaiseRuntime(TXmlDoc&, TXmlDoc&) { throw std::runtime_error("handler failed"); }

// A table of its own, passed to ExecuteRequest in place of the engine's commands.
const TCommand kTestCommands[] = {
    {"Echo", EchoFileName},
    {"Refuse", Refuse},
    {"Runtime", RaiseRuntime},
    {"OutOfMemory", RaiseAfterAnswering<std::bad_alloc>},
    {"Length", RaiseAfterAnswering<std::bad_array_new_length>},
    {"Thing", RaiseAfterAnswering<TNotAnException>},
};

TEST(ExecuteRequest, TheResponseTextReplacesTheRequest) {
  // The lower-case word "echo" reaches the Echo handler, because lookup ignores case. The response
  // is serialised with CRLF line ends and tab indents.
  std::string text = "<echo><FileName>a.exe</FileName></echo>";
  EXPECT_TRUE(ExecuteRequest(text, kTestCommands));
  EXPECT_EQ(text,
            "<Response>\r\n\t<Echo>a.exe</Echo>\r\n\t<Nested>\r\n\t\t<Deeper>1</Deeper>\r\n\t</Nested>\r\n"
            "</Response>\r\n");
}

TEST(ExecuteRequest, APartialRequestStillDispatches) {
  // Unclosed XML still yields the element and a FileName of "x".
  std::string text = "<Echo><FileName>x";
  EXPECT_TRUE(ExecuteRequest(text, kTestCommands));
  EXPECT_EQ(text,
            "<Response>\r\n\t<Echo>x</Echo>\r\n\t<Nested>\r\n\t\t<Deeper>1</Deeper>\r\n\t</Nested>\r\n</Response>\r\n");
}

TEST(ExecuteRequest, ARefusalKeepsWhatTheHandlerWrote) {
  std::string text = "<Refuse/>";
  EXPECT_FALSE(ExecuteRequest(text, kTestCommands));
  EXPECT_EQ(text, "<Response>\r\n\t<Half>written</Half>\r\n</Response>\r\n");
}

TEST(ExecuteRequest, AWordOfAnotherTableIsUnknown) {
  std::string text = "<Trust><FileName>x</FileName></Trust>";
  // Trust exists only in the engine's table, so here it finds nothing, and the buffer holds the
  // empty response.
  EXPECT_FALSE(ExecuteRequest(text, kTestCommands));
  EXPECT_EQ(text, kEmptyResponse);
}

// Whatever a handler raises, the answer is false and the buffer keeps the request.
TEST(ExecuteRequest, AnyErrorAnswersFalseAndKeepsTheRequest) {
  // The handlers all write "Half" before throwing, yet the text must stay exactly the original
  // request.
  for (const char* word : {"Runtime", "OutOfMemory", "Length", "Thing"}) {
    const std::string request = std::string("<") + word + "><FileName>x</FileName></" + word + ">";
    std::string text = request;
    EXPECT_FALSE(ExecuteRequest(text, kTestCommands)) << word;
    EXPECT_EQ(text, request) << word;
  }
}

TEST(ExecuteRequest, GenerateIDThroughTheEngineTable) {
  std::string text = "<generateID/>";
  // With no table given, the engine's own commands are used, and "generateID" matches GenerateID
  // despite its case.
  EXPECT_TRUE(ExecuteRequest(text));
  EXPECT_TRUE(MatchesPattern(text, kIdResponse)) << text;
}

// The exports of these objects, called directly: a piece of a request that cannot be taken leaves
// no shorter request behind, and the answer tells the caller.
TEST(SetBuffer, APieceThatCannotBeTakenEmptiesTheBufferAndIsNotCounted) {
#ifdef QV_UNDER_ASAN
  // Skipped under the address sanitizer, whose reserved address space would already exceed the
  // limit set below.
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  // Runs in a child process because the address-space limit cannot be undone. Each failing step
  // returns its own code (10 to 50) to name the step.
  EXPECT_EQ(qvtest::RunInChild([] {
              const std::string first = "<Trust><FileName>C:\\prog";
              // The 256 MiB piece is allocated before the limit is set, so only the buffer's copy
              // of it runs out of room.
              const std::string second(size_t{256} << 20, 'x');
              SetBuffer(nullptr, 0);
              if (SetBuffer(first.c_str(), static_cast<int32_t>(first.size())) != static_cast<int32_t>(first.size()))
                return 10;
              // The address space as it is now, plus less than the second piece needs.
              const long pages = std::strtol(qvtest::ReadFileBytes("/proc/self/statm").c_str(), nullptr, 10);
              const rlimit limit{
                  static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{64} << 20),
                  RLIM_INFINITY};
              if (setrlimit(RLIMIT_AS, &limit) != 0) return 20;
              // The refused piece must answer 0, and the buffer must then hold nothing, so that
              // Execute has no truncated request left to run.
              if (SetBuffer(second.c_str(), static_cast<int32_t>(second.size())) != 0) return 30;
              if (GetBuffer(nullptr, 0, 0) != 0) return 40;
              return Execute() == 0 ? 0 : 50;
            }),
            0);
}

}  // namespace
}  // namespace qv
