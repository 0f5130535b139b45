// The clock's form over a fake network and a fake clock: the command line as a document, and one
// row per kind of answer with the exact result, the output line and the clock settings it made.
#include "clock/FormMain.h"

#include <gtest/gtest.h>

#include "common/UnitDateUtils.h"
#include "platform/PlatformClock.h"
#include "tests/clock/ClockFakes.h"
#include "tests/common/XmlDocDump.h"
#include "tests/support/QvTest.h"

namespace {

using qv::TFrmMain;
using qvtest::FakeClock;
using qvtest::FakeTransport;
using Outcome = qv::TSntpTransport::TOutcome;

constexpr int64_t kNow = 1709622489010;  // 2024-03-05 07:08:09.010 UTC

// Fixes the zone bias at 0 so that local stamps equal UTC ones; TearDown lifts the fix so later
// tests read the real bias again.
class ClockForm : public testing::Test {
protected:
  void SetUp() override {
    qv::platform::FixTimeZoneBias(0);
    // The bias is reloaded after each fix, because the fix alone leaves the date code reading the
    // bias it had before.
    qv::ReloadTzBias();
    clock.utcMs = kNow;
  }
  void TearDown() override {
    qv::platform::FixTimeZoneBias(std::nullopt);
    qv::ReloadTzBias();
  }
  FakeClock clock;
  FakeTransport transport{clock};
  TFrmMain form{transport, clock, {"127.0.0.1", 123, 3000}};
};

// Unattended rows expect the timer to be on and the main form hidden; every other row expects the
// reverse.
struct ParamsRow {
  const char* name;
  std::vector<std::string> args;
  const char* params;  // Dump of Params
  const char* caption;
  bool unattended;
};

// The caption is the first ID value, or the product name when there is no ID. All repeats stay in
// Params, switch names are upper-cased in the code page, a value keeps everything after its first
// colon, and a lead character with no name makes a Tag.
const ParamsRow kParamsRows[] = {
    {"switches_and_a_tag",
     {"-ID:ABC", "/output:c:\\r.xml", "extra"},
     "Params(ID=ABC,OUTPUT=c:\\r.xml,Tag=extra)",
     "ABC",
     false},
    {"switch_without_value", {"/SCHEDULED"}, "Params(SCHEDULED)", "Quorvane Clock Synchronizer", true},
    {"scan_in_any_case", {"-sCaN"}, "Params(SCAN)", "Quorvane Clock Synchronizer", true},
    {"first_of_a_name_wins", {"/ID:one", "/ID:two"}, "Params(ID=one,ID=two)", "one", false},
    {"value_keeps_its_colons", {"-a:b:c"}, "Params(A=b:c)", "Quorvane Clock Synchronizer", false},
    {"lone_lead_characters", {"/", "/:x", "-"}, "Params(Tag,Tag=x,Tag)", "Quorvane Clock Synchronizer", false},
    {"empty_argument_skipped", {"", "x", ""}, "Params(Tag=x)", "Quorvane Clock Synchronizer", false},
    {"upper_case_of_the_code_page", {"/\xE9t\xE9:1"}, "Params(\xC9T\xC9=1)", "Quorvane Clock Synchronizer", false},
    {"empty_caption", {"/ID"}, "Params(ID)", "", false},
    {"nothing", {}, "Params", "Quorvane Clock Synchronizer", false},
};

class ClockParams : public ClockForm, public testing::WithParamInterface<ParamsRow> {};

TEST_P(ClockParams, CommandLineBecomesParams) {
  const ParamsRow& row = GetParam();
  // Only FormCreate runs, so the timer never fires and no button is clicked.
  form.FormCreate(row.args);
  EXPECT_EQ(qvtest::Dump(*form.Data->GetNode("Params")), row.params);
  EXPECT_EQ(form.Caption, row.caption);
  EXPECT_EQ(form.ShowMainForm, !row.unattended);
  EXPECT_EQ(form.TimerEnabled, row.unattended);
  EXPECT_TRUE(transport.requests.empty()) << "nothing is asked before the timer or a click";
}

INSTANTIATE_TEST_SUITE_P(Rows, ClockParams, testing::ValuesIn(kParamsRows), qvtest::RowName{});

// The attribute texts of a result.
std::string Response(const char* server, const char* local, const char* status, const char* sync) {
  auto stamp = [](std::string text) {
    std::string out;
    for (char c : text) out += c == ' ' ? "&#x20;" : c == ':' ? "&#x3A;" : std::string(1, c);
    return out;
  };
  std::string out = "<Response";
  if (*server) out += " ServerTime=\"" + stamp(server) + "\"";
  if (*local) out += " LocalTime=\"" + stamp(local) + "\"";
  if (*status) out += std::string(" Status=\"") + status + "\"";
  if (*sync) out += std::string(" Sync=\"") + sync + "\"";
  return out + "/>\r\n";
}

struct SyncRow {
  const char* name;
  Outcome outcome;
  int64_t offsetMs;
  int64_t arrivedAgoMs;
  bool allowSet;
  void (*spoil)(std::string&);
  std::string response;
  const char* output;
  std::vector<int64_t> sets;
};

const char* const kFailed = "Failed to get current time.";

// Status is "1" only while the clock was less than a minute off: 59999 ms gives "1", and 60000 ms
// either way gives "0". Sync follows whether SetUtcMs succeeded. A refused set still records the
// attempt and shows "Server time" instead of "Sync time". A reply is refused when it is shorter
// than 48 bytes, when it does not echo the request's transmit time, or when its stratum, leap
// indicator or mode is wrong. Refused replies keep LocalTime. No address and no sending leave an
// empty Response.
const SyncRow kSyncRows[] = {
    {"ahead_30s",
     Outcome::Answered,
     30000,
     0,
     true,
     nullptr,
     Response("2024-03-05 07:08:39.010", "2024-03-05 07:08:09.010", "1", "1"),
     "Sync time: 2024-03-05 07:08:39.010",
     {kNow + 30000}},
    {"behind_30s",
     Outcome::Answered,
     -30000,
     0,
     true,
     nullptr,
     Response("2024-03-05 07:07:39.010", "2024-03-05 07:08:09.010", "1", "1"),
     "Sync time: 2024-03-05 07:07:39.010",
     {kNow - 30000}},
    {"ahead_two_minutes",
     Outcome::Answered,
     120000,
     0,
     true,
     nullptr,
     Response("2024-03-05 07:10:09.010", "2024-03-05 07:08:09.010", "0", "1"),
     "Sync time: 2024-03-05 07:10:09.010",
     {kNow + 120000}},
    {"just_under_a_minute",
     Outcome::Answered,
     59999,
     0,
     true,
     nullptr,
     Response("2024-03-05 07:09:09.009", "2024-03-05 07:08:09.010", "1", "1"),
     "Sync time: 2024-03-05 07:09:09.009",
     {kNow + 59999}},
    {"exactly_a_minute",
     Outcome::Answered,
     -60000,
     0,
     true,
     nullptr,
     Response("2024-03-05 07:07:09.010", "2024-03-05 07:08:09.010", "0", "1"),
     "Sync time: 2024-03-05 07:07:09.010",
     {kNow - 60000}},
    {"set_refused",
     Outcome::Answered,
     30000,
     0,
     false,
     nullptr,
     Response("2024-03-05 07:08:39.010", "2024-03-05 07:08:09.010", "1", "0"),
     "Server time: 2024-03-05 07:08:39.010",
     {kNow + 30000}},
    // The time set is the answer's time plus what passed since it arrived; the status compares the
    // answer with the clock read after it.
    {"set_corrected_for_the_time_since_arrival",
     Outcome::Answered,
     30000,
     400,
     true,
     nullptr,
     Response("2024-03-05 07:08:39.010", "2024-03-05 07:08:09.410", "1", "1"),
     "Sync time: 2024-03-05 07:08:39.010",
     {kNow + 400 + 30000}},
    {"extension_fields_ignored",
     Outcome::Answered,
     1000,
     0,
     true,
     [](std::string& p) { p.append(20, '\x7F'); },
     Response("2024-03-05 07:08:10.010", "2024-03-05 07:08:09.010", "1", "1"),
     "Sync time: 2024-03-05 07:08:10.010",
     {kNow + 1000}},
    {"reply_of_47_bytes",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { p.resize(47); },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"time_out",
     Outcome::NoAnswer,
     0,
     0,
     true,
     nullptr,
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"name_does_not_resolve", Outcome::NoAddress, 0, 0, true, nullptr, "<Response/>\r\n", kFailed, {}},
    {"request_not_sent", Outcome::NotSent, 0, 0, true, nullptr, "<Response/>\r\n", kFailed, {}},
    {"wrong_originate",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { p[31] ^= 1; },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"kiss_of_death",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) {
       // Stratum 0 together with the reference ID "RATE" is the server's kiss-o'-death, which must
       // be refused like any failed answer.
       p[1] = 0;
       p.replace(12, 4, "RATE");
     },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"stratum_16",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { p[1] = 16; },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"unsynchronised_server",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { p[0] = '\xE4'; },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"client_mode_echo",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { p[0] = 0x23; },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"broadcast_mode",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { p[0] = 0x25; },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
    {"transmit_time_zero",
     Outcome::Answered,
     30000,
     0,
     true,
     [](std::string& p) { qvtest::PutU64(p, 40, 0); },
     Response("", "2024-03-05 07:08:09.010", "0", "0"),
     kFailed,
     {}},
};

class ClockSync : public ClockForm, public testing::WithParamInterface<SyncRow> {};

// With no switches FormCreate leaves the timer off, so the click is the only exchange.
TEST_P(ClockSync, OneClick) {
  const SyncRow& row = GetParam();
  transport.outcome = row.outcome;
  transport.offsetMs = row.offsetMs;
  transport.arrivedAgoMs = row.arrivedAgoMs;
  clock.allowSet = row.allowSet;
  // A row without a spoil leaves the transport's function empty, so the reply goes back as made.
  if (row.spoil) transport.spoil = row.spoil;
  form.FormCreate({});
  form.cmdSyncClick();
  EXPECT_EQ(form.Data->GetNode("Response")->XML(), row.response);
  EXPECT_EQ(form.txtOutput, row.output);
  EXPECT_EQ(clock.sets, row.sets);
  EXPECT_EQ(transport.requests.size(), 1u) << "one exchange per click";
}

INSTANTIATE_TEST_SUITE_P(Rows, ClockSync, testing::ValuesIn(kSyncRows), qvtest::RowName{});

// The fake clock's RandomBits gives 0x5A5A5, which the request must carry in the low 20 bits of
// its transmit time.
TEST_F(ClockForm, RequestIsAClientPacketWithARandomisedTransmitTime) {
  form.FormCreate({});
  form.cmdSyncClick();
  ASSERT_EQ(transport.requests.size(), 1u);
  const std::string& request = transport.requests[0];
  ASSERT_EQ(request.size(), 48u);
  EXPECT_EQ(request[0], 0x23) << "version 4, client mode";
  EXPECT_EQ(request.substr(1, 39), std::string(39, '\0'));
  const uint64_t transmit = qvtest::GetU64(request, 40);
  EXPECT_EQ(transmit & 0xFFFFF, 0x5A5A5u) << "the low bits come from the random source";
  // Twenty fraction bits are 2^20 / 2^32 s, about 0.24 ms, so the random bits must not move the
  // millisecond: the stamp still reads kNow.
  EXPECT_EQ(qv::NtpToUnixMs(transmit), kNow) << "the rest is the moment of sending";
}

// A bias of 180 shows local times three hours behind UTC: the server's 07:08:11.010 UTC appears as
// 04:08:11.010, while the clock is still set to kNow + 2000.
TEST_F(ClockForm, LocalTimesCarryTheZoneBias) {
  qv::platform::FixTimeZoneBias(180);
  qv::ReloadTzBias();
  transport.offsetMs = 2000;
  form.FormCreate({});
  form.cmdSyncClick();
  EXPECT_EQ(form.Data->GetNode("Response")->XML(),
            Response("2024-03-05 04:08:11.010", "2024-03-05 04:08:09.010", "1", "1"));
  EXPECT_EQ(clock.sets, std::vector<int64_t>{kNow + 2000}) << "the clock is set in UTC";
}

// The document keeps two nodes after two clicks, so each click replaces Response and does not add
// another one.
TEST_F(ClockForm, SecondClickLeavesOnlyItsResult) {
  form.FormCreate({});
  transport.offsetMs = 120000;
  form.cmdSyncClick();
  transport.outcome = Outcome::NoAddress;
  form.cmdSyncClick();
  EXPECT_EQ(form.Data->GetNode("Response")->XML(), "<Response/>\r\n");
  EXPECT_EQ(form.Data->NodeCount(), 2);
  EXPECT_EQ(form.txtOutput, kFailed);
  transport.outcome = Outcome::Answered;
  transport.offsetMs = 5000;
  form.cmdSyncClick();
  EXPECT_EQ(form.Data->GetNode("Response")->XML(),
            Response("2024-03-05 07:08:14.010", "2024-03-05 07:08:09.010", "1", "1"));
}

// The /SCAN switch starts the timer. A single tick runs one synchronisation, then stops the timer
// and ends the form.
TEST_F(ClockForm, TimerRunsOneClickAndEnds) {
  form.FormCreate({"/SCAN"});
  transport.offsetMs = 1000;
  form.TimerTimer();
  EXPECT_FALSE(form.TimerEnabled);
  EXPECT_TRUE(form.Terminated);
  EXPECT_EQ(transport.requests.size(), 1u);
  EXPECT_EQ(form.txtOutput, "Sync time: 2024-03-05 07:08:10.010");
}

class ClockFormOutput : public ClockForm {
protected:
  qvtest::TempDir root;
  qvtest::ScopedEnv env{"QV_ROOT", root.str()};
};

TEST_F(ClockFormOutput, DestroyWritesTheResultToTheOutputFile) {
  // The output folder has to exist beforehand, so the test creates it.
  std::filesystem::create_directories(root.path() / "ProgramData");
  form.FormCreate({"/SCHEDULED", "/OUTPUT:($CommomProgramData)\\r.xml", "/OUTPUT:C:\\second.xml"});
  transport.offsetMs = 30000;
  form.TimerTimer();
  form.FormDestroy();
  EXPECT_EQ(qvtest::ReadFileBytes(root.path() / "ProgramData/r.xml"),
            Response("2024-03-05 07:08:39.010", "2024-03-05 07:08:09.010", "1", "1"));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "second.xml")) << "the first OUTPUT switch names the file";
  // FormDestroy also releases the document.
  EXPECT_EQ(form.Data, nullptr);
}

TEST_F(ClockFormOutput, WithoutASyncTheFileHoldsAnEmptyResponse) {
  // With no tick and no click, FormDestroy still writes the Response, left empty.
  form.FormCreate({"/OUTPUT:C:\\r.xml"});
  form.FormDestroy();
  EXPECT_EQ(qvtest::ReadFileBytes(root.path() / "r.xml"), "<Response/>\r\n");
  EXPECT_TRUE(transport.requests.empty());
}

TEST_F(ClockFormOutput, WithoutOutputNothingIsWritten) {
  // "C:\r.xml" has no lead character, so it becomes a Tag and not OUTPUT, and no file is named.
  form.FormCreate({"/SCHEDULED", "C:\\r.xml"});
  form.TimerTimer();
  form.FormDestroy();
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
}

}  // namespace
