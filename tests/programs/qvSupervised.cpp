// Test and demo program for the service to supervise. It writes one line per event to the file
// named by QV_CHILD_LOG (appended), else to standard output:
//   [program <pid>] started: <arguments>
//   [program <pid>] descriptors: <the descriptors it was started with, blank-separated>
//   [program <pid>] window: <title>                  (its window is on the display)
//   [program <pid>] close request: window|SIGTERM
// and ends on the close request. With QV_CHILD_WINDOW set and a display, it shows a window titled
// with QV_CHILD_TITLE or else the value of its /ID: argument, which closes on the window manager's
// delete request. QV_CHILD_IGNORE_CLOSE keeps it running after a close request; QV_CHILD_EXIT_MS
// ends it by itself after that many milliseconds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/programs/OpenDescriptors.h"

#ifdef QV_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace {

void Say(const std::string& what) {
  const std::string line = "[program " + std::to_string(getpid()) + "] " + what + "\n";
  const char* file = std::getenv("QV_CHILD_LOG");
  const int fd = file ? open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : 1;
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  if (file) close(fd);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#ifdef QV_HAVE_X11
struct Shown {
  Display* display = nullptr;
  Atom deleteWindow = None;
};

// Closes the display when main returns, so nothing of the connection is left for the leak check.
struct DisplayCloser {
  Display*& display;
  ~DisplayCloser() {
    if (display) XCloseDisplay(display);
  }
};

Shown ShowWindow(const std::string& title) {
  Shown shown;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return shown;
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 40, 0, 0, 0);
  XStoreName(display, window, title.c_str());
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  shown.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &shown.deleteWindow, 1);
  XMapWindow(display, window);
  XSync(display, False);
  shown.display = display;
  return shown;
}

// True when a delete request for the window came.
bool DeleteRequested(const Shown& shown) {
  bool requested = false;
  while (XPending(shown.display)) {
    XEvent event;
    XNextEvent(shown.display, &event);
    if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == shown.deleteWindow)
      requested = true;
  }
  return requested;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string descriptors = qvtest::OpenDescriptors();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const int signals = signalfd(-1, &set, SFD_CLOEXEC);

  std::string args, id;
  for (int i = 1; i < argc; ++i) {
    args += (i > 1 ? " " : "") + std::string(argv[i]);
    if (std::strncmp(argv[i], "/ID:", 4) == 0) id = argv[i] + 4;
  }
  Say("started: " + args);
  Say("descriptors: " + descriptors);

  const char* exitMs = std::getenv("QV_CHILD_EXIT_MS");
  const int64_t endAt = exitMs ? NowMs() + std::atoi(exitMs) : -1;
  const bool ignoreClose = std::getenv("QV_CHILD_IGNORE_CLOSE") != nullptr;

  int displayFd = -1;
#ifdef QV_HAVE_X11
  Shown shown;
  DisplayCloser closer{shown.display};
  if (std::getenv("QV_CHILD_WINDOW")) {
    const char* title = std::getenv("QV_CHILD_TITLE");
    shown = ShowWindow(title ? title : id);
    if (shown.display) {
      displayFd = ConnectionNumber(shown.display);
      Say(std::string("window: ") + (title ? title : id));
    }
  }
#endif

  for (;;) {
    int wait = -1;
    if (endAt >= 0) {
      const int64_t left = endAt - NowMs();
      if (left <= 0) return 0;
      wait = static_cast<int>(left);
    }
    pollfd fds[2] = {{signals, POLLIN, 0}, {displayFd, POLLIN, 0}};
    if (poll(fds, displayFd >= 0 ? 2 : 1, wait) < 0) continue;
    std::string how;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      (void)!read(signals, &info, sizeof info);
      how = "SIGTERM";
    }
#ifdef QV_HAVE_X11
    if (shown.display && DeleteRequested(shown)) how = "window";
#endif
    if (how.empty()) continue;
    Say("close request: " + how);
    if (!ignoreClose) return 0;
  }
}
