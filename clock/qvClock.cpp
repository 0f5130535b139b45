// The clock program: started by a user it shows its window and waits for clicks; started with
// /SCHEDULED or /SCAN it runs one query without a window and ends. Without a display it shows
// nothing and waits for the close request. Whatever ends it, the result goes to the OUTPUT file.
#include <string>
#include <vector>

#include "clock/FormMain.h"
#include "clock/UnitClockSettings.h"
#include "platform/PlatformCapabilities.h"
#include "platform/PlatformMessages.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformProcess.h"
#include "platform/PlatformWindow.h"

namespace {

constexpr uint32_t kTimerIntervalMs = 10;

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

}  // namespace

int main(int argc, char** argv) {
  namespace platform = qv::platform;
  // A relative QV_ROOT would put drive C: wherever the caller stands: nothing runs with it.
  if (platform::ReportUnusableDriveRoot("qvClock")) return 2;
  // The close request and the service's stop end the loop, not the process, so OUTPUT is written.
  platform::CatchCloseSignals();
  // Held only while the clock is set.
  platform::LowerSystemTimeRight();

  const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
  qv::TFrmMain form(qv::UdpTransport(), qv::MachineClock(), qv::LoadClockSettings());
  form.FormCreate(args);
  if (!form.ShowMainForm) {
    if (form.TimerEnabled) RunUnattended(form);
  } else {
    const bool shown = platform::RunButtonForm(FormLayout(form), [&form](platform::ButtonForm& view) {
      form.cmdSyncClick();
      view.SetOutputText(form.txtOutput);
    });
    if (!shown) platform::WaitForCloseSignal(-1);
  }
  form.FormDestroy();
  return 0;
}
