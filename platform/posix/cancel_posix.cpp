// Part of cancel.h.
// POSIX body of the cancel handlers.
#include <csignal>

#include "engine/io/cancel.h"

namespace dulo {

namespace {

void onSignal(int) { Cancel::flag().store(true, std::memory_order_relaxed); }

void handle(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes restart; the engine notices the flag at its
  // next check instead of seeing EINTR in the middle of a transfer.
  action.sa_flags = SA_RESTART;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void Cancel::installHandlers() {
  handle(SIGINT);
  handle(SIGTERM);
  handle(SIGHUP);
}

}  // namespace dulo
