// The hold of the test build of the program (dulo_test_holds), never part of
// the shipped one. Armed by the environment:
//   DULO_TEST_HOLD       the point to wait at: the first hold point whose text
//                        starts with this (a report line, a progress phase's
//                        label, a self-test case line)
//   DULO_TEST_HOLD_HELD  a FIFO the test reads: one byte once the program waits
//   DULO_TEST_HOLD_GO    a FIFO the test writes one byte to: 'g' goes on at
//                        once, 'c' goes on once the cancel flag is set (the
//                        test has sent an interrupt, whose handler may run on
//                        any thread of the program)
// The program opens its end of GO before it reports that it waits, so the
// test's open for writing never blocks; neither does the program's open of
// HELD, which the test keeps open for reading from the start.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "commands/hold_point.h"
#include "engine/cancel.h"

namespace dulo {
namespace {

struct Armed {
  std::string at;
  std::string held;
  std::string go;
  bool done = false;
};

Armed fromEnvironment() {
  Armed armed;
  const char* at = std::getenv("DULO_TEST_HOLD");
  const char* held = std::getenv("DULO_TEST_HOLD_HELD");
  const char* go = std::getenv("DULO_TEST_HOLD_GO");
  if (at == nullptr || held == nullptr || go == nullptr || *at == '\0') {
    armed.done = true;
    return armed;
  }
  armed.at = at;
  armed.held = held;
  armed.go = go;
  return armed;
}

// The byte the test sends, 0 when it closed its end without one.
char awaitGo(int go) {
  for (;;) {
    pollfd wanted{go, POLLIN, 0};
    if (::poll(&wanted, 1, -1) < 0) {
      if (errno == EINTR) continue;  // the test's interrupt
      std::abort();
    }
    char byte = 0;
    const ssize_t n = ::read(go, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return 0;
  }
}

void holdIfAsked(const std::string& point) {
  static Armed armed = fromEnvironment();
  if (armed.done || point.rfind(armed.at, 0) != 0) return;
  armed.done = true;
  const int go = ::open(armed.go.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const int held = ::open(armed.held.c_str(), O_WRONLY | O_CLOEXEC);
  // A test that set up its pipes wrongly must not pass by a run that never held.
  if (go < 0 || held < 0 || ::write(held, "h", 1) != 1) std::abort();
  ::close(held);
  const char byte = awaitGo(go);
  ::close(go);
  if (byte == 'c') {
    while (!Cancel::flag().load()) std::this_thread::yield();
  }
}

// Installed before main runs; this file is linked into the test build only.
[[maybe_unused]] const bool installed = (g_holdHook = holdIfAsked, true);

}  // namespace
}  // namespace dulo
