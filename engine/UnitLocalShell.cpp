#include "engine/UnitLocalShell.h"

#include <algorithm>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitFileUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitRandomUtils.h"
#include "common/UnitShellUtils.h"
#include "common/UnitStringUtils.h"
#include "crypto/UnitAsn1Text.h"
#include "crypto/UnitLibEay32.h"
#include "crypto/UnitOpenSSL.h"
#include "engine/UnitLocalLog.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "engine/UnitWindowsVersion.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformFileMarks.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformProgramFile.h"

namespace qv {
namespace {

constexpr std::string_view kRecordName = "ShellData";

// A run's files stay while its program may use them, and go once it has ended and nothing can
// collect them any more. While the engine answers for a run it holds one of its files open, marked
// in use, so that the start of another process never takes the files away.
//
// The runs handed out in handles whose process handle is still open: (Directory, Process) and the
// mark. Made on first use and ended by the library's end, never by a static destructor.
using TIssuedRuns = std::map<std::pair<std::string, int>, platform::FileHandle>;
constinit TIssuedRuns* gIssuedRuns = nullptr;

TIssuedRuns& IssuedRuns() {
  if (!gIssuedRuns) gIssuedRuns = new TIssuedRuns;
  return *gIssuedRuns;
}

// Runs that no handle names any more (forced while their program ran, or started without output)
// whose files wait for the program's end: the process handle is kept to see it.
struct TEndingRun {
  std::string Directory;
  TProcessHandle Process = 0;
  platform::FileHandle Mark;
};
using TEndingRuns = std::vector<TEndingRun>;
constinit TEndingRuns* gEndingRuns = nullptr;

TEndingRuns& EndingRuns() {
  if (!gEndingRuns) gEndingRuns = new TEndingRuns;
  return *gEndingRuns;
}

// Run files that no engine answers for any more are removed by a later start once they were last
// written this long ago: a program that outlived its engine may still read its input until then.
constexpr int64_t kLeftRunFileMs = 60 * 60 * 1000;

std::function<std::string()>& RunIdSource() {
  static std::function<std::string()> source;
  return source;
}

void TextifyChild(TXmlDoc* Payload, size_t Index) {
  if (Payload && Index < Payload->Nodes().size()) Asn1TextifyStrings(*Payload->Nodes()[Index]);
}

int PositiveCodec(std::string_view Text) { return std::max(TextToIntDef(Text, 0), 0); }

// The first definition of the code, ".TEC" files before ".RULE" files, whose payload names the code
// and which is accepted; its payload, or nil.
TXmlDoc* FindDefinition(std::string_view Code, TXmlDoc& Doc) {
  std::string candidates = ListSignedFiles(std::string(Code) + ".TEC");
  AppendItem(candidates, ListSignedFiles(std::string(Code) + ".RULE"), ",");
  while (!candidates.empty()) {
    const std::string path = CutToken(candidates, ",");
    if (!LoadSignedFile(path, kCommandDefinitionType, Doc)) continue;
    TXmlDoc* payload = GetPayload(Doc);
    TextifyChild(payload, 0);
    if (EqualText(payload->PropValueAt("{0}", "Value"), Code) && VerifySignedFile(Doc)) return payload;
  }
  return nullptr;
}

// A definition with callers runs for those it lists; every definition runs for a trusted caller.
bool CallerMayRun(const TXmlDoc* Callers) {
  if (Callers && !Callers->Nodes().empty()) {
    const std::string host = HostDigest();
    for (const TXmlDoc* caller : Callers->Nodes())
      if (!host.empty() && EqualText(caller->PropValue("Value"), host)) return true;
  }
  return TrustHost();
}

// The run's own file, created under its exact name: a name already taken (a file or link planted
// there) refuses the run rather than letting the program read or write someone else's file. The
// file stays open in Mark, marked in use.
bool CreateRunFile(const std::string& Path, std::string_view Bytes, platform::FileHandle& Mark) {
  int number = 0;
  platform::FileHandle file = platform::CreateExclusiveFile(Path, &number);
  if (!file.IsOpen()) return false;
  if (number != 1) {
    file.Close();
    platform::DeleteFile(platform::NumberedFileName(Path, number));
    return false;
  }
  if (platform::WriteAll(file, Bytes) && platform::MarkInUse(file)) {
    Mark = std::move(file);
    return true;
  }
  file.Close();
  platform::DeleteFile(Path);
  return false;
}

void DeleteRunFiles(std::string_view Id) {
  for (std::string_view name : {"Input", "Output"}) {
    std::string path;
    TempDataFile(Id, name, path);
    platform::DeleteFile(path);
  }
}

// The files of the runs whose program has ended go, and with them the runs.
void RemoveEndedRuns() {
  if (!gEndingRuns) return;
  std::erase_if(*gEndingRuns, [](TEndingRun& Run) {
    if (IsRunning(Run.Process, 0)) return false;
    DeleteRunFiles(Run.Directory);
    CloseProcessHandle(Run.Process);
    return true;
  });
}

// A run no handle names any more: its files go now when its program has ended, else once it has.
void EndRun(std::string Directory, TProcessHandle Process, platform::FileHandle Mark) {
  EndingRuns().push_back({std::move(Directory), Process, std::move(Mark)});
  RemoveEndedRuns();
}

// The run id of a run file's name ("<id> - Input.dat" or "<id> - Output.dat"), '' for other names.
std::string RunIdOfFile(std::string_view Name) {
  for (std::string_view tail : {" - Input.dat", " - Output.dat"}) {
    if (!Name.ends_with(tail)) continue;
    const std::string_view id = Name.substr(0, Name.size() - tail.size());
    if (id.size() == 32 && hex::IsHex(id)) return std::string(id);
  }
  return {};
}

// The bytes the program reads: the text as sent, or decoded with its codec; none when it does not
// decode.
bool InputBytes(const TXmlDoc& Request, std::string& Bytes) {
  const std::string& text = Request.ValueAt("Input");
  const int codec = PositiveCodec(Request.ValueAt("InputEncode"));
  if (codec == 0) {
    Bytes = text;
    return true;
  }
  try {
    const TDecoded decoded = DecodeText(text, codec);
    if (!decoded) return false;
    Bytes = *decoded;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void TempDataFile(std::string_view Id, std::string_view Name, std::string& Path) {
  Path = ExpandPathMacros(std::string(kTempDataFolder) + std::string(Id) + " - " + std::string(Name) + ".dat");
}

bool IsDefinitionCode(std::string_view Code) {
  for (const char c : Code) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '*' || c == '?' || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

void SetRunIdSource(std::function<std::string()> Source) { RunIdSource() = std::move(Source); }

bool RunElevates(bool DefinitionAsks, uint8_t WindowsVersion) { return DefinitionAsks && WindowsVersion >= 8; }

std::string EncodeRunHandle(const TRunRecord& Record) {
  TXmlDoc record(kRecordName);
  record.SetPropValue("Directory", Record.Directory);
  record.SetPropValue("Process", std::to_string(Record.Process));
  if (Record.OutputEncode > 0) record.SetPropValue("OutputEncode", std::to_string(Record.OutputEncode));
  return EncodeString(record.XML(), etBase64);
}

bool DecodeRunHandle(std::string_view Handle, TRunRecord& Record) {
  try {
    const TDecoded text = DecodeText(Handle, etBase64);
    if (!text || text->empty()) return false;
    TXmlDoc record;
    record.SetXML(*text);
    if (!EqualText(record.Name(), kRecordName)) return false;
    TRunRecord read;
    read.Directory = record.PropValue("Directory");
    read.Process = TextToIntDef(record.PropValue("Process"), 0);
    read.OutputEncode = PositiveCodec(record.PropValue("OutputEncode"));
    if (read.Process == 0) return false;
    Record = std::move(read);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RunSignedCommand(TXmlDoc& Request, TXmlDoc& Response) {
  const std::string code = Request.ValueAt("Code");
  if (!IsDefinitionCode(code)) return false;
  TXmlDoc doc;
  TXmlDoc* payload = FindDefinition(code, doc);
  if (!payload || !CallerMayRun(payload->Lookup("{2}"))) return false;

  TextifyChild(payload, 3);
  const std::string& programPath = payload->PropValueAt("{3}\\{0}", "Value");
  const std::string& definitionArgument = payload->PropValueAt("{3}\\{1}", "Value");
  const bool definitionElevates = TXmlDoc::TextAsBool(payload->PropValueAt("{3}\\{2}", "Value"));
  const std::string id = RunIdSource() ? RunIdSource()() : NewId(true);
  const bool wantsInput = !Request.ValueAt("Input").empty();
  const bool wantsOutput = TXmlDoc::TextAsBool(Request.ValueAt("Output"));
  std::string inFile, outFile;
  TempDataFile(id, "Input", inFile);
  TempDataFile(id, "Output", outFile);
  // Each argument stays one argument whatever it holds: the program gets a vector, not a line.
  TProgramCommand command;
  if (!BuildProgramCommand(programPath,
                           {"/KESTSHELL", "/CODE:" + code, definitionArgument, Request.ValueAt("Params"),
                            wantsInput ? "/INPUT:" + inFile : "", wantsOutput ? "/OUTPUT:" + outFile : ""},
                           command))
    return false;
  // The file whose digest is checked is the file that starts, whatever its path names meanwhile;
  // one that another account could rewrite in between is never opened.
  const platform::ProgramFile program = platform::ProgramFile::Open(command.Program);
  if (!program.IsOpen()) {
    if (program.ChangeableByOthers()) LogText("Signed command \"" + code + "\" not run: " + program.Error(), 0);
    return false;
  }
  std::string digest;
  if (!DigestProgramFile(program, kSha1, digest) || digest != payload->PropValueAt("{1}", "Value")) return false;

  RemoveEndedRuns();
  // The run files are the engine's and its program's alone.
  if ((wantsInput || wantsOutput) &&
      !platform::CreateFolderTree(ExpandPathMacros(kTempDataFolder), platform::FolderMode::OwnerOnly))
    return false;
  // The program never runs on an input other than the caller's.
  std::string bytes;
  platform::FileHandle mark, outMark;
  if (wantsInput && (!InputBytes(Request, bytes) || !CreateRunFile(inFile, bytes, mark))) return false;
  if (wantsOutput && !CreateRunFile(outFile, {}, wantsInput ? outMark : mark)) {
    if (wantsInput) platform::DeleteFile(inFile);
    return false;
  }
  // One marked file keeps both.
  outMark.Close();

  platform::ProcessStart start;
  start.File = command.Program;
  start.CommandLine = command.CommandLine;
  start.Folder = command.Folder;
  start.As = RunElevates(definitionElevates, GetWindowsVersion())
                 ? platform::StartAs::Elevated
                 : platform::StartAs::Caller;
  start.Program = &program;
  const TProcessHandle process = platform::StartProcess(start);
  if (process == 0) {
    if (wantsInput) platform::DeleteFile(inFile);
    if (wantsOutput) platform::DeleteFile(outFile);
    return false;
  }
  if (!wantsOutput) {
    // Nobody collects this run: its input goes once the program has ended.
    if (wantsInput)
      EndRun(id, process, std::move(mark));
    else
      CloseProcessHandle(process);
    return true;
  }
  IssuedRuns().emplace(std::pair(id, process), std::move(mark));
  Response.GetNode("Handle")->SetValue(EncodeRunHandle({id, process, PositiveCodec(Request.ValueAt("OutputEncode"))}));
  return true;
}

bool CollectSignedCommand(TXmlDoc& Request, TXmlDoc& Response) {
  RemoveEndedRuns();
  TXmlDoc* status = Response.GetNode("Status");
  status->SetValue("Failed");
  TRunRecord record;
  if (!DecodeRunHandle(Request.ValueAt("Handle"), record)) return false;
  const auto run = IssuedRuns().find({record.Directory, record.Process});
  if (run == IssuedRuns().end()) return false;

  if (IsRunning(record.Process, 0)) {
    status->SetValue("Running");
    // Forgotten, but the program still runs: it may read its input yet, and its files stay until
    // it has ended.
    if (TXmlDoc::TextAsBool(Request.ValueAt("Force"))) {
      platform::FileHandle mark = std::move(run->second);
      IssuedRuns().erase(run);
      EndRun(record.Directory, record.Process, std::move(mark));
    }
    return true;
  }
  std::string path, text;
  TempDataFile(record.Directory, "Output", path);
  if (record.OutputEncode > 0)
    LoadFileEncoded(path, text, record.OutputEncode);
  else
    LoadTextFile(path, text);
  status->SetValue("OK");
  Response.GetNode("Output")->SetValue(text);
  CloseProcessHandle(record.Process);
  IssuedRuns().erase(run);
  DeleteRunFiles(record.Directory);
  return true;
}

void CloseIssuedRuns() {
  TIssuedRuns* runs = gIssuedRuns;
  gIssuedRuns = nullptr;
  TEndingRuns* ending = gEndingRuns;
  gEndingRuns = nullptr;
  // Nothing collects a run once the library has gone: the files of ended programs go now; those
  // of programs still running stay for them, until a later start finds them left.
  const auto end = [](const std::string& Directory, TProcessHandle Process) {
    if (!IsRunning(Process, 0)) DeleteRunFiles(Directory);
    CloseProcessHandle(Process);
  };
  if (runs)
    for (const auto& [run, mark] : *runs) end(run.first, run.second);
  if (ending)
    for (const TEndingRun& run : *ending) end(run.Directory, run.Process);
  delete runs;
  delete ending;
}

int RemoveLeftRunFiles() {
  const std::string folder = ExpandPathMacros(kTempDataFolder);
  if (!platform::TrustFolder(folder, platform::TrustRule::Strict)) return 0;
  // A run's files go together: only when none was written within the hour and none is marked.
  std::map<std::string, std::pair<std::vector<std::string>, bool>> runs;
  const int64_t now = platform::UtcNowMs();
  for (const platform::DirectoryEntry& e : platform::FindFiles(folder + "* - *.dat")) {
    const std::string id = RunIdOfFile(e.Name);
    if (e.IsFolder || id.empty()) continue;
    auto& [files, kept] = runs[id];
    const std::string path = folder + e.Name;
    int64_t written = 0;
    files.push_back(path);
    kept = kept || !platform::FileModifiedMs(path, written) || now - written <= kLeftRunFileMs ||
           platform::MarkedInUse(path);
  }
  int removed = 0;
  for (const auto& [id, run] : runs)
    if (!run.second)
      for (const std::string& path : run.first) removed += platform::DeleteFile(path);
  return removed;
}

}  // namespace qv
