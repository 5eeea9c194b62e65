// Part of cancel.h.
// Windows body of the cancel handlers.
#include <windows.h>

#include <csignal>

#include "engine/io/cancel.h"

namespace dulo {

namespace {

// The system ends the process about 5 seconds after a close, logoff or
// shutdown event reaches its handler; waiting a little less lets the command
// unwind and remove its temporary files first. The process leaving normally
// ends this wait early.
constexpr DWORD kUnwindWaitMs = 4800;

void onSignal(int signalNumber) {
  Cancel::flag().store(true, std::memory_order_relaxed);
  // The runtime puts the default action back before calling a handler.
  std::signal(signalNumber, onSignal);
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  Cancel::flag().store(true, std::memory_order_relaxed);
  // Returning from these three ends the process at once: hold it until the
  // command has unwound.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    Sleep(kUnwindWaitMs);
  }
  return TRUE;
}

}  // namespace

// There is no SIGHUP on Windows; the closing of the console comes as a
// console event.
void Cancel::installHandlers() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace dulo
