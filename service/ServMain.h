// The service module: reads its configuration beside the program, installs and removes the
// service, and supervises the configured program: asks the engine whether it is trusted, starts it
// with a fresh identifier, watches it, starts it again under "Guard", and asks it to close when the
// service stops. It never waits for the program and never ends it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/UnitShellUtils.h"
#include "common/UnitXmlDoc.h"
#include "platform/PlatformEventLog.h"
#include "platform/PlatformProgramFile.h"
#include "platform/PlatformWindow.h"
#include "service/UnitServiceUnit.h"

namespace qv {

// The stop request of the service: raised from any thread, seen by the service thread.
class TStopSignal {
public:
  void Request();
  bool Requested() const;
  // Waits up to Ms milliseconds; true when a stop has been requested (before or meanwhile).
  bool WaitFor(int Ms);

private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  bool FRequested = false;
};

// Everything the supervision reaches outside itself. The program binds the engine library and the
// platform (ProgramParts); tests bind stand-ins.
struct TSupervisorParts {
  // One engine round trip (LocalExecute).
  std::function<bool(const std::string& Request, std::string& Response)> LocalExecute;
  // Starts the open program file (argv[0] its path) with Args, in its folder: the handle, or 0 with
  // Error telling why.
  std::function<TProcessHandle(const platform::ProgramFile& File, const std::vector<std::string>& Args,
                               std::string& Error)>
      Start;
  std::function<bool(TProcessHandle Process, int Timeout)> IsRunning;
  std::function<void(TProcessHandle Process)> Close;
  std::function<int(TProcessHandle Process)> ProcessId;
  // The close request to the window titled Title of process Pid.
  std::function<platform::CloseSent(int Pid, const std::string& Title)> RequestClose;
  std::function<void(platform::EventType Type, const std::string& Text)> Log;
  std::function<int64_t()> Now;  // monotonic milliseconds
  // The pause before starting again a program that ended soon after its start: true when a stop
  // cut it short.
  std::function<bool(int Ms)> Pause;
};

// The engine library this program is linked against, the platform's processes, close request and
// event log, and Stop for the pause.
TSupervisorParts ProgramParts(TStopSignal& Stop);

// How the service ended; every way but the first two is a failure.
enum class TServiceEnd {
  Stopped,             // a stop request
  ProgramEnded,        // the program ended and "Guard" is off
  ConfigError,         // no valid "Name", or installed under another name
  NoProgram,           // "Shell" is empty or names no program file here
  RoundTripFailed,     // the engine gave no answer
  NotTrusted,
  ProgramChanged,      // the file changed between the trust answer and the start
  ProgramUnprotected,  // another account could change the file or a folder on its path
  StartFailed,
  Failed,              // an error escaped the supervision
};

// A program that ends sooner than this after its start is started again only after this pause.
inline constexpr int kQuickEndMs = 1000;
// How long each watch waits for the program to end before it looks at the stop request again.
inline constexpr int kWatchMs = 100;

class TSrvMain {
public:
  // ProgramFile: the service program's own file (a Windows path); the configuration is that path
  // with its extension replaced by ".XML".
  TSrvMain(std::string ProgramFile, TSupervisorParts Parts, TStopSignal& Stop);
  ~TSrvMain();
  TSrvMain(const TSrvMain&) = delete;
  TSrvMain& operator=(const TSrvMain&) = delete;

  // Reads the configuration (a missing or unreadable file leaves it empty). False, with Error, when
  // it gives no valid service name: nothing may then be installed, removed or run.
  bool ServiceCreate();
  void ServiceDestroy();
  // Fills in what installation writes beyond the framework's settings: the description.
  void ServiceAfterInstall(TServiceUnit& Unit);
  // The supervision, on the service thread, until a stop request or a failure; End tells which.
  void ServiceExecute();

  // The unit of this service, written to the unit folder; Message tells the outcome either way.
  bool Install(std::string& Message);
  bool Uninstall(std::string& Message);

  // Writes the end to the event log (its reason, with what identifies the program).
  void Finish(TServiceEnd Reason, const std::string& Text);

  static std::string ConfigFileOf(std::string_view ProgramFile);

  std::unique_ptr<TXmlDoc> Config;
  std::string Name;
  std::string DisplayName;
  bool AutoStart = false;
  std::string Error;  // why ServiceCreate failed

  TProcessHandle ShellProcess = 0;
  std::string ShellId;
  TServiceEnd End = TServiceEnd::Stopped;
  int ExitCode() const { return End == TServiceEnd::Stopped || End == TServiceEnd::ProgramEnded ? 0 : 1; }

private:
  bool Launch();
  void CloseRequest();
  bool Fail(TServiceEnd Reason, const std::string& Text);

  std::string FProgramFile;
  std::string FConfigFile;
  TSupervisorParts FParts;
  TStopSignal& FStop;
  std::string FShell;  // the expanded "Shell"
  int64_t FStartedAt = 0;
  bool FEnded = false;
};

// The switches of the service program: "INSTALL", "UNINSTALL" and "SILENT" after "-" or "/", any case;
// "--help" and "--version" besides. Any other argument is kept in Unknown (the first one) and
// nothing runs.
struct TServiceSwitches {
  bool Install = false;
  bool Uninstall = false;
  bool Silent = false;
  bool Help = false;
  bool Version = false;
  std::optional<std::string> Unknown;
};
TServiceSwitches ReadServiceSwitches(const std::vector<std::string>& Args);

// What --help prints (and an unknown argument, on standard error), without a last line end.
std::string ServiceUsage();

// The program block after the module is made: an unknown argument reports the usage as an error
// and gives 2, "--help" the usage and "--version" the version, both 0, all three before the
// configuration is read; INSTALL (tested first) or UNINSTALL does that and ends; otherwise the service runs: the calling (main) thread runs the guarded message loop, a
// control thread turns SIGTERM and SIGINT into the stop request (CatchCloseSignals must have run
// before any thread started), and the service thread supervises. Report receives the outcome
// messages (none under SILENT, but for the usage and the version). The exit status: 0 for a success
// or a normal stop, 1 for a failure, 2 for an unknown argument.
int RunServiceProgram(TSrvMain& SrvMain, TStopSignal& Stop, const TServiceSwitches& Switches,
                      const std::function<void(bool IsError, const std::string& Text)>& Report);

}  // namespace qv
