// A hold point armed in the test build of the program (DULO_HOLD_PROGRAM):
// the program waits at the first hold point whose text starts with `at` (a
// report line, a progress phase such as "Creating recovery data", a self-test
// case line) until the test lets it go on. A test that interrupts a command
// waits until it is held, sends its signal and releases it, so the signal
// always arrives while work is left, however fast the machine.
//
// Threads: one test thread per hold point.
#pragma once

#include <string>

#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace dulo::test {

class HoldPoint {
 public:
  explicit HoldPoint(std::string at);
  ~HoldPoint();
  HoldPoint(const HoldPoint&) = delete;
  HoldPoint& operator=(const HoldPoint&) = delete;

  // `base` with the test build as the program and this hold armed.
  RunSettings settings(RunSettings base = {}) const;

  // True once the program waits at the point; false when `timeoutMs` passes
  // first (a bound against a hang, never a handshake).
  bool waitUntilHeld(int timeoutMs);

  // Lets the program go on. With `afterCancel` it goes on only once its
  // cancel flag is set, so a signal sent before the release is never missed.
  void release(bool afterCancel);

 private:
  std::string at_;
  TempDir dir_;  // the two FIFOs, outside the directory the program works in
  int held_ = -1;
};

}  // namespace dulo::test
