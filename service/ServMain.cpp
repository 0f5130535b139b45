/*
 * Runs the service program: reads its switches and the configuration beside its own file, then
 * installs or removes the unit or supervises the configured program. TSrvMain::ServiceCreate must
 * succeed before Install, Uninstall or ServiceExecute, which all read Config and Name.
 * ServiceExecute reaches processes, the engine and the event log only through the injected
 * TSupervisorParts. A TStopSignal is shared between the control thread that raises it and the
 * service thread that polls it. RunAsService runs the message loop on the calling thread and ends
 * it when the service thread returns.
 */
#include "service/ServMain.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "common/UnitFileUtils.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitRandomUtils.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformBuild.h"
#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformServiceControl.h"
#include "service/UnitLocalClient.h"
#include "service/UnitServiceLoop.h"

namespace qv {
namespace {

std::string Quoted(std::string_view Text) { return "\"" + std::string(Text) + "\""; }

// argv[0] is the quoted program path and each argument is quoted on its own; the process starts in
// the program's folder.
TProcessHandle StartOpenProgram(const platform::ProgramFile& File, const std::vector<std::string>& Args,
                                std::string& Error) {
  platform::ProcessStart Start;
  Start.File = File.Path();
  // A path that QuoteProgramName rejects is reported as holding a double quote, and 0 is returned
  // before anything starts.
  if (!platform::QuoteProgramName(File.Path(), Start.CommandLine)) {
    Error = "the path holds a double quote";
    return 0;
  }
  for (const std::string& Arg : Args) Start.CommandLine += " " + platform::QuoteArgument(Arg);
  Start.Folder = ExtractFilePath(File.Path());
  Start.Program = &File;
  const TProcessHandle Process = platform::StartProcess(Start);
  // Error is filled only when the start failed; a nonzero handle leaves it untouched.
  if (Process == 0) Error = platform::LastProcessError();
  return Process;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The flag is set under the lock and waiters are woken after it is released, so a woken waiter can
// take the lock at once.
void TStopSignal::Request() {
  {
    std::lock_guard Lock(FLock);
    FRequested = true;
  }
  FChanged.notify_all();
}

bool TStopSignal::Requested() const {
  std::lock_guard Lock(FLock);
  return FRequested;
}

bool TStopSignal::WaitFor(int Ms) {
  std::unique_lock Lock(FLock);
  // A negative wait counts as zero. The predicate returns true at once for a stop raised before
  // the call and discards spurious wakeups.
  return FChanged.wait_for(Lock, std::chrono::milliseconds(Ms < 0 ? 0 : Ms), [this] { return FRequested; });
}

// Pause captures Stop by reference, so Stop must outlive the returned parts and every TSrvMain
// built from them.
TSupervisorParts ProgramParts(TStopSignal& Stop) {
  TSupervisorParts Parts;
  Parts.LocalExecute = [](const std::string& Request, std::string& Response) { return LocalExecute(Request, Response); };
  Parts.Start = StartOpenProgram;
  Parts.IsRunning = [](TProcessHandle Process, int Timeout) { return IsRunning(Process, Timeout); };
  Parts.Close = CloseProcessHandle;
  Parts.ProcessId = platform::ProcessIdOf;
  Parts.RequestClose = [](int Pid, const std::string& Title) { return platform::RequestClose(Pid, Title); };
  Parts.Log = [](platform::EventType Type, const std::string& Text) { platform::ReportEvent(Type, Text); };
  Parts.Now = SteadyMs;
  // A stop during the pause ends it early and reports true.
  Parts.Pause = [&Stop](int Ms) { return Stop.WaitFor(Ms); };
  return Parts;
}

// FConfigFile is computed from FProgramFile, which is declared before it and so is already
// initialised.
TSrvMain::TSrvMain(std::string ProgramFile, TSupervisorParts Parts, TStopSignal& Stop)
    : FProgramFile(std::move(ProgramFile)), FConfigFile(ConfigFileOf(FProgramFile)), FParts(std::move(Parts)),
      FStop(Stop) {}

TSrvMain::~TSrvMain() { ServiceDestroy(); }

// Only a dot after the last separator counts as an extension: "C:\qv\qvService.exe" gives
// "C:\qv\qvService.XML", while "C:\qv.d\prog" has its dot in a folder and gives
// "C:\qv.d\prog.XML".
std::string TSrvMain::ConfigFileOf(std::string_view ProgramFile) {
  const size_t Folder = ProgramFile.find_last_of("\\/:");
  const size_t Dot = ProgramFile.rfind('.');
  const bool HasExtension = Dot != std::string_view::npos && (Folder == std::string_view::npos || Dot > Folder);
  return std::string(HasExtension ? ProgramFile.substr(0, Dot) : ProgramFile) + ".XML";
}

// Each call replaces Config. A file that cannot be read leaves the document empty, so the name
// check below fails.
bool TSrvMain::ServiceCreate() {
  Config = std::make_unique<TXmlDoc>();
  const bool Read = Config->LoadFromFile(FConfigFile);
  const std::string& Configured = Config->PropValue("Name");
  // The design-time name would otherwise stand: the service would install or run under a name
  // nobody configured.
  if (!IsServiceName(Configured)) {
    // "<?xml ...?>" reads as an element of its own that holds the real root, so every setting is empty.
    const bool Declared = !Config->Name().empty() && Config->Name().front() == '?';
    // The message tells an unreadable file, a leading declaration or a missing Name apart only
    // when Name is empty; a present but invalid name gets its own message.
    Error = Configured.empty() ? "The configuration " + Quoted(FConfigFile) +
                                     (!Read     ? " cannot be read, so the service has no name"
                                      : Declared ? " begins with a declaration (" + Quoted("<" + Config->Name()) +
                                                       "), which hides its root element, so the service has no name"
                                                 : " gives no service name (its root element has no \"Name\")")
                               : "The service name " + Quoted(Configured) + " of " + Quoted(FConfigFile) +
                                     " is not valid: letters, digits and \"_\", not beginning with a digit";
    return false;
  }
  Name = Configured;
  DisplayName = Config->PropValue("DisplayName");
  AutoStart = TXmlDoc::TextAsBool(Config->PropValue("Auto"));
  // The event source takes the configured name only after it has been checked.
  platform::SetEventSourceName(Name);
  return true;
}

void TSrvMain::ServiceDestroy() { Config.reset(); }

// Config must exist, so ServiceCreate must have run first.
void TSrvMain::ServiceAfterInstall(TServiceUnit& Unit) { Unit.Description = Config->PropValue("Description"); }

bool TSrvMain::Install(std::string& Message) {
  TServiceUnit Unit;
  Unit.Name = Name;
  Unit.DisplayName = DisplayName;
  Unit.Automatic = AutoStart;
  const std::optional<std::string> Program = platform::ToHostPath(FProgramFile);
  // Unit.Program is empty when the path has no host form; the check below then rejects the install
  // before anything is written.
  Unit.Program = Program.value_or(std::string());
  ServiceAfterInstall(Unit);
  std::string Text;
  if (!Program || !ServiceUnitText(Unit, Text)) {
    Message = "The service program's path " + Quoted(FProgramFile) + " cannot be written in a unit";
    return false;
  }
  std::string Why;
  if (!platform::InstallServiceUnit(Name, Text, AutoStart, Why)) {
    Message = "The service " + Quoted(Name) + " was not installed: " + Why;
    return false;
  }
  Message = "The service " + Quoted(Name) + " is installed in " + platform::ServiceUnitFolder() +
            (AutoStart ? " and starts with the system" : " and starts on request");
  return true;
}

bool TSrvMain::Uninstall(std::string& Message) {
  std::string Why;
  if (!platform::RemoveServiceUnit(Name, Why)) {
    Message = "The service " + Quoted(Name) + " was not removed: " + Why;
    return false;
  }
  Message = "The service " + Quoted(Name) + " is removed";
  return true;
}

// Only the first call per run records a reason and logs. Later calls, such as the closing Finish
// after a failed launch, change nothing. A failing reason gets "; the service stops" appended and
// is logged as an error.
void TSrvMain::Finish(TServiceEnd Reason, const std::string& Text) {
  if (FEnded) return;
  FEnded = true;
  End = Reason;
  const bool Failure = ExitCode() != 0;
  FParts.Log(Failure ? platform::EventType::Error : platform::EventType::Information,
             Failure ? Text + "; the service stops" : Text);
}

bool TSrvMain::Fail(TServiceEnd Reason, const std::string& Text) {
  Finish(Reason, Text);
  return false;
}

// Returns false after Finish has recorded why; true with ShellProcess and FStartedAt set.
bool TSrvMain::Launch() {
  // Cleared first so that a failed launch leaves no stale handle for ServiceExecute's cleanup to
  // close.
  ShellProcess = 0;
  if (FShell.empty()) return Fail(TServiceEnd::NoProgram, "No program is configured (the \"Shell\" setting is empty)");
  // The file is opened once: the engine is asked about the path it was found at, the answer counts
  // only while that path still names this very file, and this open file is what starts.
  const platform::ProgramFile File = platform::ProgramFile::Open(FShell);
  // The identity is taken right after opening; StillNames compares against it after the trust
  // answer.
  const std::optional<platform::FileIdentity> Checked = File.Identity();
  // An unprotected file is refused before the open check, so it reports ProgramUnprotected even
  // when it also failed to open.
  if (File.ChangeableByOthers())
    return Fail(TServiceEnd::ProgramUnprotected, "The program " + Quoted(FShell) + " is not started: " + File.Error());
  if (!File.IsOpen() || !Checked)
    return Fail(TServiceEnd::NoProgram, "The program " + Quoted(FShell) + " cannot be opened: " + File.Error());
  // The "Trust" node is made in ServiceExecute; its FileName now holds the path the file was
  // actually opened at.
  TXmlDoc* Request = Config->GetNode("Trust");
  Request->GetNode("FileName")->SetValue(File.Path());

  std::string Response;
  if (!FParts.LocalExecute(Request->XML(), Response))
    return Fail(TServiceEnd::RoundTripFailed,
                "The engine gave no answer to the trust question about " + Quoted(File.Path()));
  // The answer is parsed into a temporary child of Config and deleted before any return, so
  // relaunches do not pile up nodes.
  TXmlDoc* Answer = Config->New("");
  Answer->SetXML(Response);
  const TXmlDoc* TrustedNode = Answer->Lookup("Trusted");
  // A missing "Trusted" element counts as not trusted.
  const bool Trusted = TrustedNode && TrustedNode->AsBool();
  const std::string Digest = Answer->ValueAt("ImageHash");
  Config->DeleteNode(Answer);
  if (!Trusted)
    return Fail(TServiceEnd::NotTrusted, "The program " + Quoted(File.Path()) + " is not trusted (digest " +
                                             (Digest.empty() ? std::string("unknown") : Digest) + ")");
  if (!File.StillNames(*Checked))
    return Fail(TServiceEnd::ProgramChanged,
                "The program " + Quoted(File.Path()) + " changed after the trust answer; it was not started");

  // The identifier is passed as "/ID:" and later used as the window title for the close request.
  ShellId = NewId(true);
  std::string Why;
  ShellProcess = FParts.Start(File, {"/SERVICE", "/ID:" + ShellId}, Why);
  if (ShellProcess == 0)
    return Fail(TServiceEnd::StartFailed, "The program " + Quoted(File.Path()) + " could not be started: " + Why);
  // The start time lets ServiceExecute recognise a program that ends soon after starting.
  FStartedAt = FParts.Now();
  FParts.Log(platform::EventType::Information, "Started " + Quoted(File.Path()) + " (digest " + Digest +
                                                   ") as process " + std::to_string(FParts.ProcessId(ShellProcess)) +
                                                   " with the identifier " + ShellId);
  return true;
}

// An empty identifier means no program has been started, so there is nothing to ask.
void TSrvMain::CloseRequest() {
  if (ShellId.empty()) return;
  const int Pid = FParts.ProcessId(ShellProcess);
  const platform::CloseSent Sent = FParts.RequestClose(Pid, ShellId);
  const std::string How = Sent == platform::CloseSent::Window   ? "through its window"
                          : Sent == platform::CloseSent::Signal ? "through SIGTERM"
                                                                : "but the request could not be sent";
  FParts.Log(platform::EventType::Information, "Asked the program (process " + std::to_string(Pid) +
                                                   ", identifier " + ShellId + ") to close " + How);
}

// Ends with End set either to the first failure or to Stopped. It never waits for the program to
// end and never kills it.
void TSrvMain::ServiceExecute() {
  // Cleared so that a second run on the same object can record its own end.
  FEnded = false;
  End = TServiceEnd::Stopped;
  FShell = ExpandPathMacros(Config->PropValue("Shell"));
  // The trust request is built once per run; Launch only updates its file name.
  Config->New("Trust")->GetNode("FileName")->SetValue(FShell);
  const bool Guard = TXmlDoc::TextAsBool(Config->PropValue("Guard"));
  if (!Launch()) return;
  while (!FStop.Requested()) {
    // Each watch waits up to kWatchMs, so a stop request is seen within about 100 ms while the
    // program runs.
    if (FParts.IsRunning(ShellProcess, kWatchMs)) continue;
    // The process id is read before Close, while the handle is still valid.
    const int Pid = FParts.ProcessId(ShellProcess);
    FParts.Close(ShellProcess);
    ShellProcess = 0;
    // Without "Guard", an ended program ends the service with ProgramEnded, which still exits with
    // status 0.
    if (!Guard) {
      Finish(TServiceEnd::ProgramEnded,
             "The program (process " + std::to_string(Pid) + ") ended and is not guarded; the service stops");
      break;
    }
    FParts.Log(platform::EventType::Information,
               "The program (process " + std::to_string(Pid) + ") ended; it is started again");
    // A program started now would get no close request and outlive the service.
    if (FStop.Requested()) break;
    // A program that cannot stay up would otherwise be started again and again at full speed.
    if (FParts.Now() - FStartedAt < kQuickEndMs && FParts.Pause(kQuickEndMs)) break;
    // A failed relaunch has already called Finish, so the closing Finish below changes nothing.
    if (!Launch()) break;
  }
  if (ShellProcess != 0) {
    // Only a program still running is asked to close; it is not waited for.
    if (FParts.IsRunning(ShellProcess, 0)) CloseRequest();
    FParts.Close(ShellProcess);
    ShellProcess = 0;
  }
  // Records Stopped only when no earlier Finish ran during this run.
  Finish(TServiceEnd::Stopped, "The service stops on request");
}

TServiceSwitches ReadServiceSwitches(const std::vector<std::string>& Args) {
  TServiceSwitches Switches;
  for (const std::string& Arg : Args) {
    // A sign needs at least one letter after it, so "/" or "-" alone is unknown. "--help" and
    // "--version" are matched whole before the signed words, and "--install" reads as the word
    // "-install" and is unknown.
    const bool Signed = Arg.size() >= 2 && (Arg[0] == '-' || Arg[0] == '/');
    const std::string_view Word = Signed ? std::string_view(Arg).substr(1) : std::string_view();
    if (Arg == "--help")
      Switches.Help = true;
    else if (Arg == "--version")
      Switches.Version = true;
    else if (Signed && EqualText(Word, "INSTALL"))
      Switches.Install = true;
    else if (Signed && EqualText(Word, "UNINSTALL"))
      Switches.Uninstall = true;
    else if (Signed && EqualText(Word, "SILENT"))
      Switches.Silent = true;
    else if (!Switches.Unknown)
      Switches.Unknown = Arg;
  }
  return Switches;
}

std::string ServiceUsage() {
  return "usage: qvService [/INSTALL | /UNINSTALL] [/SILENT]\n"
         "       qvService --help | --version\n"
         "Without switches the service runs in the foreground, as its systemd unit starts it: it asks the\n"
         "engine whether the program that \"Shell\" of qvService.XML (beside the program) names is trusted,\n"
         "starts it, watches it and asks it to close when SIGTERM or SIGINT stops the service.\n"
         "\n"
         "  /INSTALL    writes the unit <Name>.service into the unit folder (QV_SERVICE_UNIT_DIR, else\n"
         "              /etc/systemd/system), linked from multi-user.target.wants when \"Auto\" is true\n"
         "  /UNINSTALL  removes the unit and its link\n"
         "  /SILENT     with either, prints nothing about the outcome\n"
         "  --help      this text\n"
         "  --version   the version\n"
         "Switches begin with \"/\" or \"-\", in any case.\n"
         "\n"
         "Exit status: 0 when the switch did its work or the service stopped on request (or its program\n"
         "ended without \"Guard\"); 1 when it failed (the event log says why); 2 for an unknown argument.";
}

namespace {

// Three threads share the stop signal: this one runs the message loop, Control turns a close
// signal into a stop, and Service supervises. The exit status comes from the service's recorded
// end.
int RunAsService(TSrvMain& SrvMain, TStopSignal& Stop) {
  TServiceApplication Application;
  Application.OnException = EventLogErrorHandler();
  std::atomic<bool> Done{false};
  std::thread Control([&] {
    // Each wait lasts kWatchMs, so Control notices Done within about that long after the service
    // thread finishes.
    while (!Done.load())
      if (platform::WaitForCloseSignal(kWatchMs)) {
        Stop.Request();
        return;
      }
  });
  std::thread Service([&] {
    try {
      SrvMain.ServiceExecute();
    } catch (const std::exception& E) {
      // Finish has no effect when the supervision had already recorded its end before throwing.
      SrvMain.Finish(TServiceEnd::Failed, std::string("The supervision failed: ") + E.what());
    } catch (...) {
      SrvMain.Finish(TServiceEnd::Failed, "The supervision failed");
    }
    // Done is set before Terminate so that Control stops polling once the loop has ended.
    Done = true;
    Application.Terminate();
  });
  Application.Run();
  // Both threads are joined before the exit code is read, so End is final.
  Service.join();
  Control.join();
  return SrvMain.ExitCode();
}

}  // namespace

int RunServiceProgram(TSrvMain& SrvMain, TStopSignal& Stop, const TServiceSwitches& Switches,
                      const std::function<void(bool IsError, const std::string& Text)>& Report) {
  // Nothing may run for an argument the program does not know: a mistyped switch would otherwise
  // start a second supervisor beside the unit's.
  if (Switches.Unknown) {
    // The unknown argument is checked before help, version or the configuration, so nothing else
    // runs beside it.
    Report(true, "qvService: " + Quoted(*Switches.Unknown) + " is not a switch of the service\n" + ServiceUsage());
    return 2;
  }
  if (Switches.Help) {
    Report(false, ServiceUsage());
    return 0;
  }
  if (Switches.Version) {
    std::string Text = platform::ProgramVersionText("qvService", QV_VERSION);
    // One trailing line end is dropped, matching ServiceUsage, which has none.
    if (!Text.empty() && Text.back() == '\n') Text.pop_back();
    Report(false, Text);
    return 0;
  }
  auto Tell = [&](bool IsError, const std::string& Text) {
    if (!Switches.Silent) Report(IsError, Text);
  };
  // A configuration error is logged as the service's end only for a run. Install and uninstall
  // report it only through Tell, which SILENT mutes.
  if (!SrvMain.ServiceCreate()) {
    Tell(true, SrvMain.Error);
    if (!Switches.Install && !Switches.Uninstall) SrvMain.Finish(TServiceEnd::ConfigError, SrvMain.Error);
    return 1;
  }
  if (Switches.Install || Switches.Uninstall) {
    std::string Message;
    // When both switches are given, Install is the one that runs.
    const bool Done = Switches.Install ? SrvMain.Install(Message) : SrvMain.Uninstall(Message);
    Tell(!Done, Message);
    return Done ? 0 : 1;
  }
  // Refuses to supervise when a unit was installed under another name; this stays silent to Report
  // and goes only to the event log.
  if (const std::optional<std::string> Installed = platform::InstalledServiceName();
      Installed && !EqualText(*Installed, SrvMain.Name)) {
    SrvMain.Finish(TServiceEnd::ConfigError, "The service was installed as " + Quoted(*Installed) +
                                                 " but its configuration names it " + Quoted(SrvMain.Name));
    return SrvMain.ExitCode();
  }
  return RunAsService(SrvMain, Stop);
}

}  // namespace qv
