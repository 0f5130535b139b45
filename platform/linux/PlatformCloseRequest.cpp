/*
 * Lets the program receive SIGTERM and SIGINT through a signalfd instead of as asynchronous
 * signals, and asks another process to close. CatchCloseSignals blocks the two signals in the
 * calling thread, and so in threads it creates afterwards, then opens the descriptor that
 * CloseSignalFd and WaitForCloseSignal read. RequestClose first sends WM_DELETE_WINDOW to the X
 * windows whose _NET_WM_PID and name match, and sends SIGTERM only when no window took the
 * request.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/PlatformLocale.h"
#include "platform/PlatformWindow.h"

namespace qv::platform {
namespace {

// -1 until CatchCloseSignals opens the signalfd; atomic so any thread may read it.
std::atomic<int> gSignalFd{-1};

sigset_t CloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// A text property of a window as bytes; '' when it has none.
std::string TextProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 4096 32-bit units; only 8-bit text is kept, and any other format gives an empty
  // string.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return {};
  }
  std::string text = format == 8 ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  XFree(data);
  return text;
}

long PidProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
          Success ||
      !data) {
    return -1;
  }
  const long pid = format == 32 && count == 1 ? *reinterpret_cast<long*>(data) : -1;
  XFree(data);
  return pid;
}

// Windows may vanish during the walk; this handler swallows those errors instead of letting Xlib's
// default handler end the process.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// The top-level windows of the screen and the frames a window manager put around them, one level deep.
std::vector<Window> TopLevelWindows(Display* display) {
  std::vector<Window> found;
  auto children = [&](Window parent, auto& out) {
    Window root = 0, up = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &list, &count)) return;
    out.insert(out.end(), list, list + count);
    if (list) XFree(list);
  };
  std::vector<Window> top;
  children(DefaultRootWindow(display), top);
  // Each top-level window is followed by its own children, such as a frame's client, but no deeper
  // level.
  for (Window w : top) {
    found.push_back(w);
    children(w, found);
  }
  return found;
}

bool SendDeleteRequest(int pid, std::string_view title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XErrorHandler old = XSetErrorHandler(IgnoreErrors);
  const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // _NET_WM_NAME holds UTF-8, so the code-page title is converted for it; WM_NAME is compared with
  // the raw bytes.
  const std::string wanted = AnsiToUtf8(title);
  bool sent = false;
  for (Window w : TopLevelWindows(display)) {
    if (PidProperty(display, w, netWmPid) != pid) continue;
    const std::string name = TextProperty(display, w, netWmName);
    if (name != wanted && TextProperty(display, w, XA_WM_NAME) != std::string(title)) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    // Every matching window gets a request; sent is true once any send succeeds, and the send is
    // placed first so it always runs.
    sent = XSendEvent(display, w, False, NoEventMask, &event) != 0 || sent;
  }
  // Flushes the requests and collects any errors while the ignoring handler is still installed.
  XSync(display, False);
  XSetErrorHandler(old);
  XCloseDisplay(display);
  return sent;
}

}  // namespace

bool CatchCloseSignals() {
  // A repeated call keeps the first descriptor.
  if (gSignalFd.load() >= 0) return true;
  sigset_t set = CloseSignals();
  // Blocked signals stay pending and are read from the descriptor instead of ending the process.
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return false;
  gSignalFd.store(fd);
  return true;
}

int CloseSignalFd() { return gSignalFd.load(); }

bool WaitForCloseSignal(int timeoutMs) {
  const int fd = gSignalFd.load();
  if (fd < 0) return false;
  for (;;) {
    signalfd_siginfo info{};
    if (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
    if (errno != EAGAIN && errno != EINTR) return false;
    pollfd wait{fd, POLLIN, 0};
    // Each EINTR starts a new wait with the full timeout; a negative timeout waits with no limit.
    const int ready = poll(&wait, 1, timeoutMs);
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

CloseSent RequestClose(int pid, std::string_view title) {
  if (pid <= 0) return CloseSent::Failed;
  if (SendDeleteRequest(pid, title)) return CloseSent::Window;
  return kill(pid, SIGTERM) == 0 ? CloseSent::Signal : CloseSent::Failed;
}

}  // namespace qv::platform
