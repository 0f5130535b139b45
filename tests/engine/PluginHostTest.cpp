// The plug-in host: the registry's procedure, actions, the response store and its handles, plug-ins
// that answer badly, and the plug-in form of the codec family.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitTree.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalExports.h"
#include "engine/UnitPluginCenter.h"
#include "engine/UnitPluginCore.h"
#include "tests/engine/EngineTest.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// An action that answers a fixed result, optionally writing to the response or raising.
class TestAction : public TPlugAction {
public:
  // Every Execute returns AResult unless AThrow is set. With AWrite, the action sets Done="1" on
  // the response before returning, so a run leaves a response with content.
  TestAction(int32_t AResult, bool AWrite = false, bool AThrow = false)
      : result_(AResult), write_(AWrite), throw_(AThrow) {}
  // The call is counted before any raise, so calls also counts runs that raised. The request is
  // never read.
  int32_t Execute(TXmlDoc&, TXmlDoc& Response) override {
    ++calls;
    if (throw_) throw std::runtime_error("action failed");
    if (write_) Response.SetPropValue("Done", "1");
    return result_;
  }
  // Read after the run through the pointer that Register returns. This is how tests see how often,
  // and whether, the host reached this action.
  int calls = 0;

private:
  int32_t result_;
  bool write_;
  bool throw_;
};

// Attaches the action under Actions/<Name>. Registering one name several times lines the actions
// up under one node, which ActionsRunInOrderUntilOneEndsTheRun relies on. Returns the pointer
// typed as A so a test can still read calls.
template <class A>
A* Register(std::string_view Name, A* Action) {
  GetRegistry()->Child("Actions")->Child(Name)->AttachChild(Action);
  return Action;
}

// FreeRegistry runs both before and after each test, so no action or stored response carries from
// one test to the next.
class PluginHost : public testing::Test {
protected:
  void SetUp() override { FreeRegistry(); }
  void TearDown() override { FreeRegistry(); }

  // Data is taken by value so HostProc gets a writable buffer of its own. The result starts at
  // 12345, so a call that never writes Result fails every row's comparison. Size is a reference
  // because HostProc can replace it with the length of a stored response.
  static int32_t Proc(int32_t Code, std::string Data, int32_t& Size) {
    int32_t result = 12345;
    HostProc(Code, Data.data(), &Size, &result);
    return result;
  }
  // Counts the responses waiting under a handle for a later fetch.
  static int StoredCount() { return GetRegistry()->Child("Response")->Count(0); }
};

// Codes 1 and 2 answer OK without data. Every other code, including 101 with no request or with a
// request no action handles, is not handled.
TEST_F(PluginHost, HostProcTable) {
  struct Row {
    int32_t code;
    std::string data;
    int32_t expected;
  };
  const std::vector<Row> rows = {
      {1, "", PluginOK},   {2, "", PluginOK},          {0, "", PluginNotHandled},
      {-1, "", PluginNotHandled}, {500, "", PluginNotHandled}, {999, "", PluginNotHandled},
      {101, "", PluginNotHandled}, {101, "<X/>", PluginNotHandled}, {INT_MAX, "", PluginNotHandled},
  };
  for (const Row& row : rows) {
    int32_t size = static_cast<int32_t>(row.data.size());
    EXPECT_EQ(Proc(row.code, row.data, size), row.expected) << row.code << " " << row.data;
  }
  // None of the rows left a response behind in the store.
  EXPECT_EQ(StoredCount(), 0);
  int32_t result = 7;
  // Result starts at 7, so the check proves HostProc wrote PluginNotHandled even with null Data
  // and Size.
  HostProc(101, nullptr, nullptr, &result);
  EXPECT_EQ(result, PluginNotHandled);
}

// Fifty different unknown element names go through code 101.
TEST_F(PluginHost, UnknownRequestNamesLeaveNoTrace) {
  int32_t size = 0;
  for (int i = 0; i < 50; ++i) {
    std::string text = "<Name" + std::to_string(i) + "/>";
    size = static_cast<int32_t>(text.size());
    ASSERT_EQ(Proc(101, text, size), PluginNotHandled);
  }
  TXmlDoc request("Other");
  // With no response document, ExecuteDoc still returns true for a name no action handles.
  EXPECT_TRUE(ExecuteDoc(request, nullptr));
  // Looking up the fifty names and "Other" must not have created nodes under Actions.
  EXPECT_EQ(GetRegistry()->Child("Actions")->Count(0), 0);
}

TEST_F(PluginHost, HostProcReadsOnlyWithinTheGivenSize) {
  // X writes to the response, so a handled run stores it and answers handle 1001.
  Register("X", new TestAction(PluginOK, true));
  // Nothing past the size is read, NUL or not.
  int32_t size = 4;
  // A size of 4 covers exactly "<X/>". The trailing text would spoil the document if it were read.
  EXPECT_EQ(Proc(101, "<X/>garbage-without-end", size), 1001);
  size = 0;
  // A size of zero or below is not handled and stores nothing, so the store keeps only the first
  // run's response.
  EXPECT_EQ(Proc(101, "<X/>", size), PluginNotHandled);
  size = -3;
  EXPECT_EQ(Proc(101, "<X/>", size), PluginNotHandled);
  EXPECT_EQ(StoredCount(), 1);
}

// textResult is what ExecuteText returns and docResult is what ExecuteDoc returns for the same
// action.
struct ActionRow {
  const char* name;
  int32_t result;
  bool doThrow;
  int32_t textResult;  // 1001: stored under the first handle
  bool docResult;
};

class PluginActions : public PluginHost, public testing::WithParamInterface<ActionRow> {};

// The same registered action runs twice, first through the text entry and then through the
// document entry, so calls ends at 2.
TEST_P(PluginActions, TextAndDocumentRuns) {
  const ActionRow& row = GetParam();
  TestAction* action = Register("Test", new TestAction(row.result, false, row.doThrow));
  // Size starts at 99 to show that it is left unchanged whenever nothing is stored.
  int32_t size = 99;
  EXPECT_EQ(ExecuteText("<Test/>", size), row.textResult);
  // A raising action becomes an Error response with the exception's text, stored under 1001. Size
  // then carries that response's length.
  if (row.textResult == 1001) {
    const std::string stored = GetRegistry()->Child("Response")->Child("1001")->AsString();
    EXPECT_EQ(size, static_cast<int32_t>(stored.size()));
    TXmlDoc answer;
    answer.SetXML(stored);
    EXPECT_EQ(answer.PropValue("Status"), "Error");
    EXPECT_EQ(answer.PropValue("Message"), "action failed");
  } else {
    EXPECT_EQ(size, 99);
    EXPECT_EQ(StoredCount(), 0);
  }
  TXmlDoc request("Test");
  TXmlDoc response("Response");
  // Only a raising action leaves Status="Error" in the caller's response document.
  EXPECT_EQ(ExecuteDoc(request, &response), row.docResult);
  EXPECT_EQ(response.PropValue("Status"), row.doThrow ? "Error" : "");
  EXPECT_EQ(action->calls, 2);
}

// NotHandled and OK pass through the text entry unchanged and make ExecuteDoc true. A negative
// status passes through the text entry but makes ExecuteDoc false. A raise gives handle 1001
// through the text entry and false through the document entry. An OK run with an empty response
// stores nothing.
const ActionRow kActionRows[] = {
    {"NotHandled", PluginNotHandled, false, PluginNotHandled, true},
    {"OkWithEmptyResponse", PluginOK, false, PluginOK, true},
    {"Status", -5, false, -5, false},
    {"Raises", 0, true, 1001, false},
};
INSTANTIATE_TEST_SUITE_P(Rows, PluginActions, testing::ValuesIn(kActionRows), qvtest::RowName{});

// Actions under one name run in the order they were attached. OK and NotHandled let the run go on,
// while -7 ends it before the fourth action. The first action wrote a response, but a run ending
// in a status stores nothing.
TEST_F(PluginHost, ActionsRunInOrderUntilOneEndsTheRun) {
  TestAction* first = Register("Seq", new TestAction(PluginOK, true));
  TestAction* second = Register("Seq", new TestAction(PluginNotHandled));
  TestAction* third = Register("Seq", new TestAction(-7));
  TestAction* fourth = Register("Seq", new TestAction(PluginOK));
  int32_t size = 0;
  EXPECT_EQ(ExecuteText("<Seq/>", size), -7);
  EXPECT_EQ(first->calls + second->calls + third->calls, 3);
  EXPECT_EQ(fourth->calls, 0);
  EXPECT_EQ(StoredCount(), 0);
}

// The stored text is the response document's XML with a CRLF ending, and its length comes back in
// size.
TEST_F(PluginHost, FetchSequence) {
  Register("Ask", new TestAction(PluginOK, true));
  int32_t size = 4;
  ASSERT_EQ(Proc(101, "<Ask/>", size), 1001);
  const std::string expected = "<Response Done=\"1\"/>\r\n";
  ASSERT_EQ(size, static_cast<int32_t>(expected.size()));

  std::string buffer(64, 'x');
  // A fetch whose size is one byte short of the stored length is refused. The buffer stays
  // untouched and the response stays stored.
  int32_t wrong = size - 1;
  int32_t result = 0;
  HostProc(1001, buffer.data(), &wrong, &result);
  EXPECT_EQ(result, PluginNotHandled);
  EXPECT_EQ(buffer, std::string(64, 'x'));
  EXPECT_EQ(StoredCount(), 1);

  // A fetch with the exact size copies the response and removes it from the store, so each handle
  // can be fetched once.
  HostProc(1001, buffer.data(), &size, &result);
  EXPECT_EQ(result, PluginOK);
  // The expected text is 22 bytes inside a buffer of 64 'x'. c_str only matches if a NUL was
  // written right after the copied text.
  EXPECT_EQ(std::string(buffer.c_str()), expected);
  EXPECT_EQ(StoredCount(), 0);

  // The handle was used up by the earlier fetch.
  HostProc(1001, buffer.data(), &size, &result);
  EXPECT_EQ(result, PluginNotHandled);
}

// Handle 1005 was never issued, so the fetch is refused and the four bytes stay as they were.
TEST_F(PluginHost, FetchOfUnknownHandleOrWithoutDestinationWritesNothing) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(FetchResponse(1005, buffer, 0), PluginNotHandled);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(StoredCount(), 0);

  Register("Ask", new TestAction(PluginOK, true));
  int32_t size = 0;
  const int32_t handle = ExecuteText("<Ask/>", size);
  // A null destination or a negative size is refused and keeps the response stored under its
  // handle.
  EXPECT_EQ(FetchResponse(handle, nullptr, size), PluginNotHandled);
  EXPECT_EQ(FetchResponse(handle, buffer, -1), PluginNotHandled);
  EXPECT_EQ(StoredCount(), 1);
}

// Last holds the previous handle. The next handle is Last+1 when Last lies from 1001 to INT_MAX-1,
// and 1001 otherwise. For example, 1000 gives 1001, INT_MAX-1 gives INT_MAX, INT_MAX wraps to
// 1001, and -20 gives 1001.
TEST_F(PluginHost, HandlesStartAt1001AndWrap) {
  Register("Ask", new TestAction(PluginOK, true));
  TTree* store = GetRegistry()->Child("Response");
  struct Row {
    int32_t last;
    int32_t next;
  };
  for (const Row row : {Row{0, 1001}, Row{5, 1001}, Row{1000, 1001}, Row{1001, 1002}, Row{INT_MAX - 1, INT_MAX},
                        Row{INT_MAX, 1001}, Row{-20, 1001}}) {
    // Last is set by hand before each run. Each Ask run stores one response and moves Last to the
    // handle it returned.
    store->Prop("Last")->SetAsInteger(row.last);
    int32_t size = 0;
    EXPECT_EQ(ExecuteText("<Ask/>", size), row.next) << row.last;
    EXPECT_EQ(store->Prop("Last")->AsInteger(), row.next);
  }
}

// A foreign procedure whose answers a test scripts.
struct FakeScript {
  // Answer to PluginCodeInit. Anything other than PluginOK makes TPlugin::Init fail in Manager.
  int32_t init = PluginOK;
  int32_t execute = PluginOK;
  int32_t executeSize = -2;  // -2: leave Size as it is
  bool executeThrows = false;
  int32_t fetch = PluginOK;
  // Text handed back by the fetch that follows an ordinary execute.
  std::string answer;
  std::string api;  // answer to the interface discovery, '' for none
  // Every code FakeProc received, in order, so tests can count Finish calls or calls made by one
  // Execute.
  std::vector<int32_t> codes;
};
// Global because FakeProc is a plain function pointer with no state of its own. FakePlugin::SetUp
// resets it.
FakeScript gFake;

// Reports the text's length and a positive result, which FakeProc also gives in execute when an
// answer is waiting to be fetched.
void Answer(const std::string& Text, int32_t* Size, int32_t* Result) {
  *Size = static_cast<int32_t>(Text.size());
  *Result = 2000;
}

// pending is shared between an execute and the fetch after it, and holds the text that the fetch
// copies out.
void FakeProc(int32_t Code, char* Data, int32_t* Size, int32_t* Result) {
  gFake.codes.push_back(Code);
  static std::string pending;
  if (Code == PluginCodeInit) {
    *Result = gFake.init;
  } else if (Code == PluginCodeFinish) {
    *Result = PluginOK;
  } else if (Code == PluginCodeExecute) {
    // The interface-discovery request is recognized by kPluginApiRequest in the data. It returns
    // before the executeThrows check, so discovery still works when work calls are scripted to
    // raise.
    if (std::string_view(Data, static_cast<size_t>(*Size)).find(kPluginApiRequest) != std::string_view::npos) {
      pending = gFake.api;
      if (pending.empty()) *Result = PluginOK;
      else Answer(pending, Size, Result);
      return;
    }
    // The exception leaves FakeProc and reaches the host's call.
    if (gFake.executeThrows) throw std::runtime_error("plug-in broke");
    pending = gFake.answer;
    *Result = gFake.execute;
    // A positive result tells the host an answer of this size is waiting. executeSize then
    // overrides the size for the negative and oversized rows.
    if (gFake.execute > 0) *Size = static_cast<int32_t>(pending.size());
    if (gFake.executeSize != -2) *Size = gFake.executeSize;
  } else if (Code >= PluginCodeFetch) {
    // Every code from PluginCodeFetch upward is treated as a fetch and copies at most Size bytes.
    // When the pending text equals the discovery answer, the fetch answers PluginOK, so a scripted
    // fetch failure is meant for the work call.
    std::memcpy(Data, pending.data(), std::min(pending.size(), static_cast<size_t>(*Size)));
    *Result = pending == gFake.api ? PluginOK : gFake.fetch;
  }
}

class FakePlugin : public testing::Test {
protected:
  void SetUp() override {
    FreeRegistry();
    // Each test starts from the default script: every call OK, no discovery answer, and an empty
    // code log.
    gFake = FakeScript{};
  }
  void TearDown() override { FreeRegistry(); }

  // A manager holding one fake plug-in; its name lands in Name.
  TTreeHolder<TPlugins> Manager(std::string& Name) {
    TTreeHolder<TPlugins> plugins(new TPlugins);
    auto* plugin = new TPlugin;
    // Init talks to FakeProc, starting with the init code. Only a plug-in whose Init succeeded is
    // attached to the manager and named. Otherwise it is freed and Name stays empty.
    if (plugin->Init(plugins.get(), FakeProc)) {
      plugins->Child("Plugins")->AttachChild(plugin);
      Name = plugin->Name();
    } else {
      plugin->Free();
    }
    return plugins;
  }
  // The error log node of the named plug-in, where protocol-breaking answers leave an "E" entry.
  static TTree* Errors(TPlugins& Plugins, const std::string& Name) {
    return Plugins.Child("Plugins")->Child(Name)->Child("Errors");
  }
};

struct BadAnswerRow {
  const char* name;
  int32_t execute;
  bool executeThrows;
  int32_t executeSize;
  int32_t fetch;
  const char* status;
  const char* message;
  const char* entryCode;     // the "E" entry's Code, or nullptr
  const char* entryMessage;  // the "E" entry's Message, or nullptr
};

class FakePluginBadAnswers : public FakePlugin, public testing::WithParamInterface<BadAnswerRow> {};

// Every bad answer makes Execute return false and sets Status and Message on the response. Only
// some kinds also log an entry.
TEST_P(FakePluginBadAnswers, StatusWordAndErrorEntry) {
  const BadAnswerRow& row = GetParam();
  gFake.execute = row.execute;
  gFake.executeThrows = row.executeThrows;
  gFake.executeSize = row.executeSize;
  gFake.fetch = row.fetch;
  // A non-empty answer, so the size and fetch rows have something to copy.
  gFake.answer = "<R/>";
  std::string name;
  auto plugins = Manager(name);
  ASSERT_FALSE(name.empty());
  TXmlDoc request("Work");
  TXmlDoc response("Response");
  EXPECT_FALSE(plugins->Execute(name, request, &response));
  EXPECT_EQ(response.PropValue("Status"), row.status);
  EXPECT_EQ(response.PropValue("Message"), row.message);
  TTree* errors = Errors(*plugins, name);
  // Rows that name neither an entry code nor an entry message expect the error log to stay empty.
  if (!row.entryCode && !row.entryMessage) {
    EXPECT_EQ(errors->Count(0), 0);
    return;
  }
  ASSERT_EQ(errors->Count(0), 1);
  TTree* entry = errors->Child(0);
  EXPECT_EQ(entry->Name(), "E");
  EXPECT_EQ(entry->Prop("Code")->AsString(), row.entryCode ? row.entryCode : "");
  EXPECT_EQ(entry->Prop("Message")->AsString(), row.entryMessage ? row.entryMessage : "");
}

// A result of 0, or one below the lowest status, is PluginProcInvalidResponse, with the value
// without its sign as the message and entry code. INT_MIN gives "2147483648", which is larger than
// INT_MAX. A raise logs only its message. A status from the fetch, or a size that is negative,
// over kMaxPluginResponseSize or INT_MAX, gives WrongPluginResponse with no entry.
const BadAnswerRow kBadAnswers[] = {
    {"NotHandled", 0, false, -2, PluginOK, "PluginProcInvalidResponse", "0", "0", nullptr},
    {"BelowLowestStatus", -1001, false, -2, PluginOK, "PluginProcInvalidResponse", "1001", "1001", nullptr},
    {"LowestInteger", INT_MIN, false, -2, PluginOK, "PluginProcInvalidResponse", "2147483648", "2147483648",
     nullptr},
    {"Raises", 0, true, -2, PluginOK, "PluginProcError", "plug-in broke", nullptr, "plug-in broke"},
    {"FetchAnswersStatus", 2000, false, -2, -5, "WrongPluginResponse", "", nullptr, nullptr},
    {"FetchNotHandled", 2000, false, -2, 0, "PluginProcInvalidResponse", "0", "0", nullptr},
    {"NegativeSize", 2000, false, -1, PluginOK, "WrongPluginResponse", "", nullptr, nullptr},
    {"SizeBeyondLimit", 2000, false, kMaxPluginResponseSize + 1, PluginOK, "WrongPluginResponse", "", nullptr,
     nullptr},
    {"LargestSize", 2000, false, INT_MAX, PluginOK, "WrongPluginResponse", "", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Rows, FakePluginBadAnswers, testing::ValuesIn(kBadAnswers), qvtest::RowName{});

// The fetched document is read into the caller's response, attributes and child elements included.
TEST_F(FakePlugin, GoodAnswerIsReadIntoTheResponse) {
  gFake.execute = 2000;
  gFake.answer = "<Response Status=\"Fine\"><Item>1</Item></Response>";
  std::string name;
  auto plugins = Manager(name);
  TXmlDoc request("Work");
  TXmlDoc response("Response");
  ASSERT_TRUE(plugins->Execute(name, request, &response));
  EXPECT_EQ(response.PropValue("Status"), "Fine");
  EXPECT_EQ(response.ValueAt("Item"), "1");
  // Status answers and calls without a response end at the execute call.
  gFake.execute = -5;
  // A negative status from execute still makes Execute return true here.
  EXPECT_TRUE(plugins->Execute(name, request, &response));
  gFake.execute = 2000;
  const size_t before = gFake.codes.size();
  // With no response document, the execute call is the only code sent, and nothing is fetched.
  EXPECT_TRUE(plugins->Execute(name, request, nullptr));
  EXPECT_EQ(gFake.codes.size(), before + 1);
}

// Init answering -5 leaves the manager without plug-ins.
TEST_F(FakePlugin, InitMustAnswerOK) {
  gFake.init = -5;
  std::string name;
  auto plugins = Manager(name);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(plugins->Child("Plugins")->Count(0), 0);
}

// Each element under API in the discovery answer becomes a node under the manager's API, listing
// the plug-in's 12-character name.
TEST_F(FakePlugin, AnnouncedInterfacesIndexThePlugin) {
  gFake.api = "<A><API><Signing/><Sealing/></API></A>";
  std::string name;
  auto plugins = Manager(name);
  ASSERT_EQ(name.size(), 12u);
  TTree* api = plugins->Child("API");
  ASSERT_EQ(api->Count(0), 2);
  for (const char* word : {"Signing", "Sealing"}) {
    ASSERT_TRUE(api->HasChild(word));
    ASSERT_EQ(api->Child(word)->Count(0), 1);
    EXPECT_EQ(api->Child(word)->Child(0)->Name(), name);
  }
}

// Two plug-ins are attached, and UnloadAll sends Finish to each of them once and empties the list.
// LiveObjects after the scope shows that nothing was left alive.
TEST_F(FakePlugin, UnloadAllFinishesEachPluginOnceAndFreesIt) {
  const int32_t live = LiveObjects();
  {
    std::string name;
    auto plugins = Manager(name);
    auto* second = new TPlugin;
    ASSERT_TRUE(second->Init(plugins.get(), FakeProc));
    plugins->Child("Plugins")->AttachChild(second);
    plugins->UnloadAll();
    int finishes = 0;
    for (int32_t code : gFake.codes) finishes += code == PluginCodeFinish;
    EXPECT_EQ(finishes, 2);
    EXPECT_EQ(plugins->Child("Plugins")->Count(0), 0);
  }
  EXPECT_EQ(LiveObjects(), live);
}

// Destroying the manager sends Finish as the last code and frees its plug-ins.
TEST_F(FakePlugin, FreeingTheManagerFinishesItsPlugins) {
  const int32_t live = LiveObjects();
  {
    std::string name;
    auto plugins = Manager(name);
    ASSERT_FALSE(name.empty());
  }
  EXPECT_EQ(gFake.codes.back(), PluginCodeFinish);
  EXPECT_EQ(LiveObjects(), live);
}

// An unknown name answers PluginNotFound and adds no plug-in.
TEST_F(PluginHost, PluginNotFound) {
  TTreeHolder<TPlugins> plugins(new TPlugins);
  TXmlDoc request("Work");
  TXmlDoc response("Response");
  EXPECT_FALSE(plugins->Execute("nope", request, &response));
  EXPECT_EQ(response.PropValue("Status"), "PluginNotFound");
  EXPECT_EQ(plugins->Child("Plugins")->Count(0), 0);
}

// AddBuiltin returns a 12-character name. With no actions registered, the built-in answers the
// empty response and returns true.
TEST_F(PluginHost, BuiltinWithoutActionsAnswersAnEmptyResponse) {
  const int32_t live = LiveObjects();
  {
    TTreeHolder<TPlugins> plugins(new TPlugins);
    const std::string name = plugins->AddBuiltin();
    ASSERT_EQ(name.size(), 12u);
    TXmlDoc request("Work");
    TXmlDoc response("Response");
    EXPECT_TRUE(plugins->Execute(name, request, &response));
    EXPECT_EQ(response.XML(), qvtest::kEmptyResponse);
  }
  FreeRegistry();
  EXPECT_EQ(LiveObjects(), live);
}

// ---- the plug-in form ----

using namespace std::string_literals;

// Answers with the request's "Item" and keeps the text of every request it was given.
class EchoAction : public TPlugAction {
public:
  // seen stores the request as it was serialized, with its CRLF ending. The response gets the
  // request's Item attribute.
  int32_t Execute(TXmlDoc& Request, TXmlDoc& Response) override {
    seen.push_back(Request.XML());
    Response.SetPropValue("Item", Request.PropValue("Item"));
    return PluginOK;
  }
  std::vector<std::string> seen;
};

class PluginForm : public PluginHost {
protected:
  void SetUp() override {
    PluginHost::SetUp();
    // Installed after the registry is cleared, so the etPlugin form sends requests to the built-in
    // plug-in over an empty Actions node.
    InstallPluginForm();
  }
};

struct FormRow {
  const char* name;
  std::string bytes;
};

class PluginFormRequests : public PluginForm, public testing::WithParamInterface<FormRow> {};

// Any input, valid or not, with no matching action gives the empty response through both the
// stream and the string entry. It leaves no Actions node, no stored response and no extra live
// objects.
TEST_P(PluginFormRequests, GetTheEmptyResponseAndLeaveNothingBehind) {
  const int32_t live = LiveObjects();
  const std::string& bytes = GetParam().bytes;
  EXPECT_EQ(EncodeStream(bytes, etPlugin), qvtest::kEmptyResponse);
  EXPECT_EQ(EncodeString(bytes, etPlugin), qvtest::kEmptyResponse);
  EXPECT_EQ(GetRegistry()->Child("Actions")->Count(0), 0);
  EXPECT_EQ(StoredCount(), 0);
  FreeRegistry();
  EXPECT_EQ(LiveObjects(), live);
}

std::string Repeat(std::string_view Piece, size_t Count) {
  std::string text;
  text.reserve(Piece.size() * Count);
  for (size_t i = 0; i < Count; ++i) text.append(Piece);
  return text;
}

// The rows cover unreadable, cut-short, NUL-led and binary input, 10000 nested elements, 100000
// sibling elements, and 4 << 20 = 4194304 bytes of junk.
const FormRow kFormRows[] = {
    {"Element", "<Work/>"},
    {"ElementWithContent", "<Work A=\"1\"><X>v</X><Y/></Work>"},
    {"Empty", ""},
    {"NoDocument", "this is no document"},
    {"CutShort", "<Work A=\"1"},
    {"EndTagAlone", "</Work>"},
    {"NulFirst", "\0<Work/>"s},
    {"Binary", "<\xff\xfe\x01\x7f\x80 \"=>\x00\x02"s},
    {"RequestNamedResponse", "<Response Status=\"Fine\"><Item>1</Item></Response>"},
    {"DeeperThanTheReaderGoes", Repeat("<a>", 10000)},
    {"ManyElements", "<Work>" + Repeat("<a b=\"c\"/>", 100000) + "</Work>"},
    {"LargeJunk", std::string(size_t{4} << 20, 'x')},
};
INSTANTIATE_TEST_SUITE_P(Rows, PluginFormRequests, testing::ValuesIn(kFormRows), qvtest::RowName{});

// The plug-in form decodes nothing: text and string decoding and transcoding to hex all come back
// empty.
TEST_F(PluginForm, DecodesNothing) {
  for (const std::string& text : {qvtest::kEmptyResponse, std::string("<Work/>"), std::string()}) {
    EXPECT_FALSE(DecodeText(text, etPlugin).has_value()) << text;
    EXPECT_EQ(DecodeString(text, etPlugin), "");
    EXPECT_EQ(Transcode(text, etPlugin, etHex), "");
  }
}

TEST_F(PluginForm, RegisteredActionAnswersTheRequestBeforeTheFirstNul) {
  EchoAction* action = Register("Work", new EchoAction);
  EXPECT_EQ(EncodeStream("<Work Item=\"7\"/>", etPlugin), "<Response Item=\"7\"/>\r\n");
  // Only the part before the NUL reaches the action, so seen[1] is the first request.
  const std::string twoRequests = "<Work Item=\"8\"/>\0<Work Item=\"9\"/>"s;
  EXPECT_EQ(EncodeStream(twoRequests, etPlugin), "<Response Item=\"8\"/>\r\n");
  ASSERT_EQ(action->seen.size(), 2u);
  EXPECT_EQ(action->seen[1], "<Work Item=\"8\"/>\r\n");
  // Nothing after the first NUL is read, even when nothing comes before it.
  EXPECT_EQ(EncodeStream("\0<Work Item=\"9\"/>"s, etPlugin), qvtest::kEmptyResponse);
  // The part before the NUL is "<Work", which reaches the action as a bare Work element, as
  // seen[2] shows.
  EXPECT_EQ(EncodeStream("<Work\0 Item=\"9\"/>"s, etPlugin), qvtest::kEmptyResponse);
  ASSERT_EQ(action->seen.size(), 3u);
  EXPECT_EQ(action->seen[2], "<Work/>\r\n");
  // Another element name reaches no action.
  EXPECT_EQ(EncodeStream("<Other Item=\"1\"/>", etPlugin), qvtest::kEmptyResponse);
  EXPECT_EQ(action->seen.size(), 3u);
  // The built-in plug-in answers on the documents: nothing goes to the response store.
  EXPECT_EQ(StoredCount(), 0);
}

struct FailingRow {
  const char* name;
  int32_t result;
  bool doThrow;
};

class PluginFormFailures : public PluginForm, public testing::WithParamInterface<FailingRow> {};

// A negative status, the lowest status, a handle-valued result or a raise each give empty text
// through EncodeStream and EncodePlugin. An element that no action handles still gets the empty
// response.
TEST_P(PluginFormFailures, GiveNoText) {
  const FailingRow& row = GetParam();
  // The action writes to the response before it fails: the failure still gives ''.
  Register("Work", new TestAction(row.result, true, row.doThrow));
  EXPECT_EQ(EncodeStream("<Work/>", etPlugin), "");
  EXPECT_EQ(EncodePlugin("<Work/>"), "");
  EXPECT_EQ(EncodeStream("<Idle/>", etPlugin), qvtest::kEmptyResponse);
}

const FailingRow kFailingRows[] = {
    {"Status", -5, false},
    {"LowestStatus", PluginLowestResult, false},
    {"Handle", 1001, false},
    {"Raises", PluginOK, true},
};
INSTANTIATE_TEST_SUITE_P(Rows, PluginFormFailures, testing::ValuesIn(kFailingRows), qvtest::RowName{});

// CallBuiltinPlugin fills the caller's response directly and returns false for a negative status.
TEST_F(PluginForm, CallBuiltinPluginAnswersOnTheGivenDocuments) {
  Register("Work", new TestAction(PluginOK, true));
  TXmlDoc request("Work");
  TXmlDoc response("Response");
  ASSERT_TRUE(CallBuiltinPlugin(request, response));
  EXPECT_EQ(response.XML(), "<Response Done=\"1\"/>\r\n");
  Register("Fail", new TestAction(-5));
  TXmlDoc failing("Fail");
  EXPECT_FALSE(CallBuiltinPlugin(failing, response));
}

// The lambda's return code tells which step failed: 10 if the form still answered after
// InstallEncodeForm with nulls, 20 if StartLibrary did not reinstall it, and 0 if both checks
// held.
TEST(PluginFormStart, TheLibrarysStartInstallsTheForm) {
  EXPECT_EQ(qvtest::RunInChild([] {
              InstallEncodeForm(etPlugin, nullptr, nullptr);
              if (!EncodeStream("<Work/>", etPlugin).empty()) return 10;
              StartLibrary();
              return EncodeStream("<Work/>", etPlugin) == qvtest::kEmptyResponse ? 0 : 20;
            }),
            0);
}

}  // namespace
}  // namespace qv
