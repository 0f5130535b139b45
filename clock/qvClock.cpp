// The clock program: started by a user it shows its window and waits for clicks; started with
// /SCHEDULED or /SCAN it runs one query without a window and ends. Whatever ends it, the result goes
// to the OUTPUT file.
//
// Exit status: 0, and for an unattended run only when the result says the local clock and the
// server's time agree ("Status" "1"); 1 for an unattended run whose result does not; 2 when the run
// could not be made as asked (a window without a display, an OUTPUT file that cannot be written).
#include <cstdio>
#include <string>
#include <vector>

#include "clock/FormMain.h"
#include "clock/UnitClockSettings.h"
#include "platform/PlatformBuild.h"
#include "platform/PlatformCapabilities.h"
#include "platform/PlatformMessages.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformWindow.h"

namespace {

constexpr uint32_t kTimerIntervalMs = 10;
constexpr int kDisagrees = 1;
constexpr int kOwnError = 2;

qv::platform::ButtonFormLayout FormLayout(const qv::TFrmMain& Form) {
  qv::platform::ButtonFormLayout layout;
  layout.caption = Form.Caption;
  layout.clientWidth = 351;
  layout.clientHeight = 44;
  layout.button = {8, 8, 75, 25};
  layout.buttonCaption = "Sync";
  layout.output = {104, 8, 233, 21};
  layout.fontName = "Tahoma";
  layout.fontPixels = 11;
  return layout;
}

// The form's timer: its first tick runs the unattended query, which ends the program.
void RunUnattended(qv::TFrmMain& Form) {
  namespace platform = qv::platform;
  const uintptr_t timer = platform::SetTimer(0, 0, kTimerIntervalMs, nullptr);
  platform::Msg msg;
  while (!Form.Terminated && platform::GetMessage(msg)) {
    if (msg.message == platform::WM_TIMER && msg.wParam == static_cast<platform::WParam>(timer)) {
      platform::KillTimer(0, timer);
      Form.TimerTimer();
    }
  }
}

void Tell(const std::string& Text) { std::fputs(("qvClock: " + Text + "\n").c_str(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  namespace platform = qv::platform;
  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  for (const std::string& arg : args)
    if (arg == "--version") {
      platform::PrintProgramVersion("qvClock", QV_VERSION);
      return 0;
    }
  // A relative QV_ROOT would put drive C: wherever the caller stands: nothing runs with it.
  if (platform::ReportUnusableDriveRoot("qvClock")) return kOwnError;
  // The close request and the service's stop end the loop, not the process, so OUTPUT is written.
  platform::CatchCloseSignals();
  // Held only while the clock is set.
  platform::LowerSystemTimeRight();

  qv::TFrmMain form(qv::UdpTransport(), qv::MachineClock(), qv::LoadClockSettings());
  form.FormCreate(args);
  int status = 0;
  if (!form.ShowMainForm) {
    if (form.TimerEnabled) RunUnattended(form);
    if (!form.ClockAgrees()) {
      const qv::TSntpServer& server = form.Server();
      Tell(form.txtOutput + " (server \"" + server.Host + "\", port " + std::to_string(server.Port) + "): " +
           (form.Answered() ? "the local clock and the server's time differ by a minute or more"
                            : "no valid answer came"));
      status = kDisagrees;
    }
  } else {
    std::string why;
    const bool shown = platform::RunButtonForm(FormLayout(form), [&form](platform::ButtonForm& view) {
      form.cmdSyncClick();
      view.SetOutputText(form.txtOutput);
    }, why);
    if (!shown) {
      Tell("the window needs a display, and " + why +
           "; /SCHEDULED or /SCAN runs one synchronisation without a window");
      status = kOwnError;
    }
  }
  const std::string output = form.OutputFile();
  if (!form.FormDestroy()) {
    Tell("the result could not be written to \"" + output + "\"");
    status = kOwnError;
  }
  return status;
}
