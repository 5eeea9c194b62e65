// The system's own description of a failed call, for the end of messages like
// "cannot open %s: %s". Thread-safe: workers fail concurrently and each must
// word its own error.
#pragma once

#include <string>

namespace dulo {

// The text of a system error number (errno on POSIX).
std::string systemErrorText(int code);

// The text of the calling thread's last system error.
std::string lastError();

}  // namespace dulo
