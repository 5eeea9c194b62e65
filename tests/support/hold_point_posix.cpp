#include "support/hold_point.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace dulo::test {

HoldPoint::HoldPoint(std::string at) : at_(std::move(at)) {
  if (::mkfifo(dir_.file("held").c_str(), 0600) != 0 ||
      ::mkfifo(dir_.file("go").c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo failed");
  // Open for reading before the program starts, so that its open for writing
  // never waits; without a writer yet, poll() waits for the program's byte.
  held_ = ::open(dir_.file("held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (held_ < 0) throw std::runtime_error("cannot open the hold FIFO");
}

HoldPoint::~HoldPoint() {
  if (held_ >= 0) ::close(held_);
}

RunSettings HoldPoint::settings(RunSettings base) const {
  base.program = DULO_HOLD_PROGRAM;
  base.environment.push_back("DULO_TEST_HOLD=" + at_);
  base.environment.push_back("DULO_TEST_HOLD_HELD=" + dir_.file("held"));
  base.environment.push_back("DULO_TEST_HOLD_GO=" + dir_.file("go"));
  return base;
}

bool HoldPoint::waitUntilHeld(int timeoutMs) {
  pollfd wanted{held_, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&wanted, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte = 0;
    return ::read(held_, &byte, 1) == 1 && byte == 'h';
  }
}

void HoldPoint::release(bool afterCancel) {
  // The program opened its end before it said it was held.
  const int go = ::open(dir_.file("go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (go < 0) throw std::runtime_error("the program is not held");
  const char byte = afterCancel ? 'c' : 'g';
  const bool sent = ::write(go, &byte, 1) == 1;
  ::close(go);
  if (!sent) throw std::runtime_error("cannot release the hold");
}

}  // namespace dulo::test
