/*
 * Runs one time query through the injected transport and clock, records the outcome as properties
 * of Data's "Response" node, and turns that into txtOutput. FormCreate must come first: it creates
 * Data with a "Params" node built from the command line, and cmdSyncClick uses Data without
 * checking it. ClockAgrees, Answered and OutputFile return false or "" until Data exists.
 * FormDestroy saves "Response" when an OUTPUT switch was given and then releases Data.
 */
#include "clock/FormMain.h"

#include "common/UnitDateUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"

namespace qv {
namespace {

// The clock counts as agreeing only when the difference is under one minute either way.
constexpr int64_t kStatusLimitMs = 60000;

// Unix milliseconds are moved by kUnixEpochDays whole days (86,400,000 ms each) onto the DateTime
// base, then converted from UTC to local time.
double UtcMsToLocalDateTime(int64_t UtcMs) {
  return UTCToLocal(MillisecondsToDateTime(UtcMs + kUnixEpochDays * 86400000));
}

}  // namespace

TFrmMain::TFrmMain(TSntpTransport& Transport, TSystemClock& Clock, TSntpServer Server)
    : Transport_(Transport), Clock_(Clock), Server_(std::move(Server)) {}

TFrmMain::~TFrmMain() = default;

// For example, "/output:C:\r.xml" cuts at the first ":" to the head "/output", giving a child
// named "OUTPUT" that holds "C:\r.xml". A plain "abc" gives a child "Tag" holding "abc".
void TFrmMain::ParamsToXml(TXmlDoc& Params, const std::vector<std::string>& Args) {
  for (const std::string& arg : Args) {
    if (arg.empty()) continue;
    std::string name;
    std::string value = arg;
    if (arg[0] == '-' || arg[0] == '/') {
      std::string rest = arg;
      const std::string head = CutToken(rest, ":");
      name = UpperCaseText(head).substr(1);
      value = rest;
    }
    TXmlDoc* child = Params.New("Tag");
    if (!name.empty()) child->SetName(name);
    child->SetValue(value);
  }
}

// An ID switch sets the caption. Either SCHEDULED or SCAN hides the form and arms the timer, so
// TimerTimer does the run unattended.
void TFrmMain::FormCreate(const std::vector<std::string>& Args) {
  Data = std::make_unique<TXmlDoc>();
  TXmlDoc* params = Data->GetNode("Params");
  ParamsToXml(*params, Args);
  TXmlDoc* id = nullptr;
  if (params->HasNode("ID", id)) Caption = id->Value();
  if (params->HasNode("SCHEDULED") || params->HasNode("SCAN")) {
    ShowMainForm = false;
    TimerEnabled = true;
  }
}

void TFrmMain::TimerTimer() {
  TimerEnabled = false;
  cmdSyncClick();
  Terminated = true;
}

// The old "Response" is dropped first so no earlier result survives a failed query. If QuerySntp
// throws, the code below finds no ServerTime and reports failure.
void TFrmMain::cmdSyncClick() {
  Data->DeleteNode("Response");
  try {
    // One exchange gives both the shown time and the time set, and only a validated answer sets it.
    const std::optional<TSntpAnswer> answer = QuerySntp(Transport_, Clock_, Server_);
    const int64_t localUtc = Clock_.UtcNowMs();
    TXmlDoc* response = Data->GetNode("Response");
    response->SetPropValue("ServerTime", answer ? FormatStamp(1, UtcMsToLocalDateTime(answer->ServerUtcMs)) : "");
    response->SetPropValue("LocalTime", FormatStamp(1, UtcMsToLocalDateTime(localUtc)));
    // With no answer, INT64_MAX makes Status false. A server 30 s ahead gives 30000, which is
    // inside the limit, so Status is true.
    const int64_t difference = answer ? answer->ServerUtcMs - localUtc : INT64_MAX;
    response->GetProperty("Status")->SetAsBool(difference > -kStatusLimitMs && difference < kStatusLimitMs);
    bool synced = false;
    if (answer && !response->PropValue("ServerTime").empty()) {
      // The server time is moved on by the time since the reply arrived. Microseconds are divided
      // down to whole milliseconds, so 2500 µs adds 2 ms.
      synced = Clock_.SetUtcMs(answer->ServerUtcMs + (Clock_.MonotonicUs() - answer->ArrivedUs) / 1000);
    }
    response->GetProperty("Sync")->SetAsBool(synced);
  } catch (const std::exception&) {
  }
  // Also reached after a caught exception, with whatever properties were set before it.
  const TXmlDoc* response = Data->GetNode("Response");
  const std::string& serverTime = response->PropValue("ServerTime");
  if (serverTime.empty()) {
    txtOutput = "Failed to get current time.";
  } else if (response->FindProperty("Sync") && response->FindProperty("Sync")->AsBool()) {
    txtOutput = "Sync time: " + serverTime;
  } else {
    txtOutput = "Server time: " + serverTime;
  }
}

// A second call finds Data gone and returns true without saving again.
bool TFrmMain::FormDestroy() {
  if (!Data) return true;
  bool saved = true;
  if (Data->GetNode("Params")->HasNode("OUTPUT")) saved = Data->GetNode("Response")->SaveToFile(OutputFile());
  Data.reset();
  return saved;
}

// Compares the stored Status text with "1".
bool TFrmMain::ClockAgrees() const {
  if (!Data) return false;
  const TXmlDoc* response = Data->Lookup("Response");
  return response && response->PropValue("Status") == "1";
}

bool TFrmMain::Answered() const {
  if (!Data) return false;
  const TXmlDoc* response = Data->Lookup("Response");
  return response && !response->PropValue("ServerTime").empty();
}

std::string TFrmMain::OutputFile() const {
  TXmlDoc* output = nullptr;
  if (!Data || !Data->GetNode("Params")->HasNode("OUTPUT", output)) return "";
  return output->Value();
}

}  // namespace qv
