#include "support/hold_point.h"

#include <stdexcept>

namespace dulo::test {

// The test build's hold point waits on POSIX FIFOs, and the tests that hold
// a program hold it to signal it, which Windows cannot do to a program
// without a console: those tests skip there before they get here.
HoldPoint::HoldPoint(std::string at) : at_(std::move(at)) {
  throw std::logic_error("no hold points on Windows");
}

HoldPoint::~HoldPoint() = default;

RunSettings HoldPoint::settings(RunSettings base) const { return base; }

bool HoldPoint::waitUntilHeld(int) { return false; }

void HoldPoint::release(bool) {}

}  // namespace dulo::test
