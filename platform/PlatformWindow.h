// A small fixed-size window with one button and one read-only output line, shown on the X display,
// and the close request that ends it. Texts are the system's 8-bit (Windows-1252) texts; the window
// shows them converted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::platform {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct ButtonFormLayout {
  std::string caption;
  int clientWidth = 0, clientHeight = 0;
  Rect button;
  std::string buttonCaption;
  Rect output;
  std::string fontName;
  int fontPixels = 0;
};

class ButtonForm {
public:
  virtual ~ButtonForm() = default;
  virtual void SetOutputText(std::string_view text) = 0;
};

// Opens the display, shows the form and runs its loop on the calling thread until the window gets the window manager's
// delete request (the user's close, or RequestClose) or a close signal comes (CatchCloseSignals).
// onClick runs on each click of the button; Escape does not close the form. The window carries the
// process id, so a close request can tell it from another program's window of the same title.
// False when the display could not be opened (nothing was shown), with why telling which display
// and what failed.
bool RunButtonForm(const ButtonFormLayout& layout, const std::function<void(ButtonForm&)>& onClick, std::string& why);

// SIGTERM and SIGINT become close requests instead of ending the process: they are blocked on the
// calling thread (call it before any other thread starts, so every thread inherits the mask) and
// taken through CloseSignalFd. False when they could not be caught.
bool CatchCloseSignals();
// Readable once a close signal is pending; -1 before CatchCloseSignals.
int CloseSignalFd();
// Waits at most timeoutMs (-1: without end) for a close signal and takes it; true when one came.
bool WaitForCloseSignal(int timeoutMs);

// The close request of a supervising program: the top-level window of process `pid` whose title is
// `title` gets the window manager's delete request; when there is no display or no such window, the
// process gets SIGTERM.
enum class CloseSent { Window, Signal, Failed };
CloseSent RequestClose(int pid, std::string_view title);

}  // namespace qv::platform
