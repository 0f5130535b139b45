// The service program: with INSTALL or UNINSTALL it writes or removes its unit and ends; without,
// a systemd unit runs it in the foreground and it supervises the program its configuration names.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformWindow.h"
#include "service/ServMain.h"

int main(int argc, char** argv) {
  namespace platform = qv::platform;
  const qv::TServiceSwitches Switches = qv::ReadServiceSwitches(platform::ProgramArguments(argc, argv));
  // A relative QV_ROOT would put drive C: wherever the caller stands: nothing runs with it.
  if (!Switches.Help && !Switches.Version && !Switches.Unknown && platform::ReportUnusableDriveRoot("qvService"))
    return 2;
  // Before any thread starts, so that every thread inherits the mask: stop and shutdown become the
  // control thread's stop request instead of ending the process.
  platform::CatchCloseSignals();

  qv::TStopSignal Stop;
  qv::TSrvMain SrvMain(platform::ProgramFileName(), qv::ProgramParts(Stop), Stop);
  return qv::RunServiceProgram(SrvMain, Stop, Switches, [](bool IsError, const std::string& Text) {
    std::fputs((Text + "\n").c_str(), IsError ? stderr : stdout);
  });
}
