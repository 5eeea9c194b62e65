// Part of system_error.h.
// POSIX body of the system error texts.
#include <cerrno>
#include <cstring>

#include "engine/io/system_error.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

// strerror_r comes in two shapes: the GNU one returns the text (which may or
// may not be in the buffer), the XSI one fills the buffer and returns 0.
[[maybe_unused]] const char* describe(const char* gnuText, const char*) { return gnuText; }
[[maybe_unused]] const char* describe(int xsiResult, const char* buffer) { return xsiResult == 0 ? buffer : nullptr; }

}  // namespace

std::string systemErrorText(int code) {
  char buffer[256] = {};
  const char* text = describe(strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return format("error %d", code);
  return text;
}

std::string lastError() { return systemErrorText(errno); }

}  // namespace dulo
