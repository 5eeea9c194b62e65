// The process-wide cancel flag. Signal handlers (console program), the GUI's
// Cancel button and its exit set it; the GUI clears it before a run; the engine
// polls it from any thread and throws Cancelled. Nothing in the engine clears it.
#pragma once

#include <atomic>

namespace dulo {

class Cancel {
 public:
  // The flag itself: load to poll, store true to ask for cancellation, store
  // false to clear it. Always the same lock-free atomic, so storing into it is
  // safe inside a signal handler.
  static std::atomic<bool>& flag() noexcept;

  // Makes SIGINT, SIGTERM and SIGHUP (the console events on Windows) only set
  // the flag. The handlers stay installed, so a second interrupt does not end
  // the process either. Called once at the start of the console program.
  static void installHandlers();

  // Throws Cancelled when the flag is set. Long loops call it once per unit of
  // work (read chunk, block group, segment).
  static void check();
};

}  // namespace dulo
