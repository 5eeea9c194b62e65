// The GUI tests drive the real main window in-process, so the toolkit is
// started once for the whole program, on a display of its own when none is
// given (a private Xvfb), and with HOME in a fresh folder so that no per-user
// setting of the machine leaks into a test. A run asked to have a window
// manager gets openbox on its display.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include "gui/dulo_app.h"
#include "window_manager_run.h"
#include "window_manager_start.h"

namespace {

// Starts Xvfb on a free display; returns its process id, or -1.
pid_t startXvfb() {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    // The server's own chatter (and its hold on our output) stays out of the test log.
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    const std::string fd = std::to_string(pipeFds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  std::string number;
  char c = 0;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipeFds[0]);
  if (pid < 0 || number.empty()) return -1;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  char home[] = "/tmp/dulo-gui-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  setenv("HOME", home, 1);
  pid_t xvfb = -1;
  const char* display = getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    xvfb = startXvfb();
    if (xvfb < 0) {
      std::fprintf(stderr, "No display and Xvfb could not be started.\n");
      return 1;
    }
  }
  // What only a window manager does to the window (its title bar and
  // borders) is tested in a run of its own, on a display of its own.
  pid_t windowManager = -1;
  if (getenv(dulo::test::kWindowManagerRun) != nullptr) {
    if (xvfb < 0) {
      std::fprintf(stderr, "A run under a window manager needs a display of its own.\n");
      return 1;
    }
    windowManager = dulo::test::startWindowManager();
    if (windowManager < 0) {
      std::fprintf(stderr, "The window manager (openbox) could not be started.\n");
      return 1;
    }
  }

  wxDisableAsserts();
  wxApp::SetInstance(new dulo::DuloApp());
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  int status = 1;
  if (wxEntryStart(wxArgc, wxArgv)) {
    wxTheApp->SetExitOnFrameDelete(false);
    {
      // An active loop, so that the tests can let the toolkit handle what is
      // pending (a window being realised, a modal dialog) as a running program does.
      wxEventLoop loop;
      wxEventLoopActivator activate(&loop);
      status = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
  } else {
    std::fprintf(stderr, "The toolkit could not be started.\n");
  }
  if (windowManager > 0) {
    kill(windowManager, SIGTERM);
    waitpid(windowManager, nullptr, 0);
  }
  if (xvfb > 0) {
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return status;
}
