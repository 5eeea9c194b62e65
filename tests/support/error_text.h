// Helpers for checking the exact texts of the engine's errors.
#pragma once

#include <cstring>
#include <string>

#include "engine/io/error.h"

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
inline std::string systemText(int code) { return std::strerror(code); }

}  // namespace dulo::test
