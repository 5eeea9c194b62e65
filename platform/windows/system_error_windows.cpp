// Part of system_error.h.
// Windows body of the system error texts: the runtime's errno numbers keep
// their own texts; the last error is the Windows one.
#include <cstring>

#include "engine/io/system_error.h"
#include "engine/io/text_format.h"
#include "platform/windows/win_path.h"

namespace dulo {

std::string systemErrorText(int code) {
  char buffer[256] = {};
  if (strerror_s(buffer, sizeof buffer, code) != 0 || buffer[0] == '\0') {
    return format("error %d", code);
  }
  return buffer;
}

std::string lastError() { return lastOsError(); }

}  // namespace dulo
