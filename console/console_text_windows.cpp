// Part of console_text.h.
// Windows body: a console window takes UTF-16 through WriteConsoleW.
#include <windows.h>

#include <io.h>

#include <algorithm>

#include "console/console_text.h"

namespace dulo {
namespace {

// The console takes a limited amount in one call; a few thousand characters
// stay well inside it.
constexpr std::size_t kChunk = 8192;

HANDLE handleOf(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

std::wstring utf16(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // Bytes that are not UTF-8 show as the replacement character.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

}  // namespace

bool isConsoleWindow(std::FILE* stream) {
  const HANDLE handle = handleOf(stream);
  DWORD mode = 0;
  // Only a console answers for its mode; files and pipes do not.
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool writeText(std::FILE* stream, const std::string& text) {
  if (!isConsoleWindow(stream)) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
  }
  // Whatever the runtime still holds for the stream goes first.
  if (std::fflush(stream) != 0) return false;
  const HANDLE handle = handleOf(stream);
  const std::wstring wide = utf16(text);
  std::size_t at = 0;
  while (at < wide.size()) {
    std::size_t n = std::min(kChunk, wide.size() - at);
    // A surrogate pair is never split between two calls.
    if (at + n < wide.size() && IS_HIGH_SURROGATE(wide[at + n - 1])) --n;
    DWORD written = 0;
    if (!WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) ||
        written == 0) {
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace dulo
