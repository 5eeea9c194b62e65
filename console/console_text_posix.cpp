// Part of console_text.h.
// POSIX body: a terminal takes UTF-8 as it is.
#include "console/console_text.h"

namespace dulo {

bool isConsoleWindow(std::FILE*) { return false; }

bool writeText(std::FILE* stream, const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}

}  // namespace dulo
