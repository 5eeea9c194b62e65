#include "support/unprivileged.h"

namespace dulo::test {

// The read-only attribute stops every user alike, so there is nobody to
// become.
Unprivileged::Unprivileged(const std::string&) : active_(true) {}

Unprivileged::~Unprivileged() = default;

}  // namespace dulo::test
