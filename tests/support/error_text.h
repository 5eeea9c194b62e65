// Helpers for checking the exact texts of the engine's errors.
#pragma once

#include <cstring>
#include <string>

#include "engine/io/error.h"

#ifdef _WIN32
#include <windows.h>

#include <cerrno>

#include "platform/windows/win_path.h"
#endif

namespace dulo::test {

// The message of the Error that `action` throws, or "" when it throws none.
template <class Action>
std::string errorOf(Action&& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// The system's text for an error number, as the engine words it at the end of
// its messages.
#ifdef _WIN32
// Windows words its own error codes: the POSIX error a test names stands for
// the code the system gives in that case.
inline std::string systemText(int code) {
  switch (code) {
    case ENOENT: return osError(ERROR_FILE_NOT_FOUND);
    case EEXIST: return osError(ERROR_ALREADY_EXISTS);
    default: return std::strerror(code);
  }
}
#else
inline std::string systemText(int code) { return std::strerror(code); }
#endif

}  // namespace dulo::test
