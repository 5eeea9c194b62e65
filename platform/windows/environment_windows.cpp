// Part of environment.h.
// Windows body: the process's own environment block, in UTF-16.
#include <windows.h>

#include "engine/io/environment.h"
#include "platform/windows/win_path.h"

namespace dulo {

std::optional<std::string> environmentVariable(const char* name) {
  const std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // An empty value reads as 0 characters too, without an error.
      if (GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (n < value.size()) {
      value.resize(n);
      return fromWide(value);
    }
    // Too small: n is the size it needs, terminator included (the value may
    // also have grown meanwhile, so ask again).
    value.assign(n, L'\0');
  }
}

}  // namespace dulo
