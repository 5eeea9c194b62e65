// Part of window_manager_start.h. Xlib stays in this file: its macros
// (None, Bool, Status) would clash with the toolkit's and the test
// framework's names.
#include "window_manager_start.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dulo::test {
namespace {

// Whether a window manager has named itself on the root window of the
// display: it does so once it has taken the screen.
bool windowManagerNamed(Display* display, Atom check) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int got = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                     XA_WINDOW, &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  return got == Success && type == XA_WINDOW && count == 1;
}

// Waits until the window manager `pid` has named itself on `display`, which
// was listening to the root window's properties before it started, so that
// the naming is either there at the first look or comes as an event. False
// when the manager ends first, or nothing at all happens for a minute (a
// bound on a failure; no wait here lets time pass for its own sake).
bool windowManagerTakesTheScreen(Display* display, Atom check, pid_t pid) {
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool named = windowManagerNamed(display, check);
  while (!named) {
    while (!named && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == PropertyNotify && event.xproperty.atom == check) {
        named = windowManagerNamed(display, check);
      }
    }
    if (named) break;
    pollfd ready[2] = {{ConnectionNumber(display), POLLIN, 0}, {exited, POLLIN, 0}};
    if (poll(ready, 2, 60000) <= 0 || (ready[1].revents & POLLIN) != 0) break;
  }
  if (exited >= 0) close(exited);
  return named;
}

}  // namespace

// Starts openbox on the display and waits until it manages it; returns its
// process id, or -1.
pid_t startWindowManager() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return -1;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  XSync(display, False);
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execlp("openbox", "openbox", static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool taken = pid > 0 && windowManagerTakesTheScreen(display, check, pid);
  XCloseDisplay(display);
  if (taken) return pid;
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

}  // namespace dulo::test
