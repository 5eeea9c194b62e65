// Sets and removes variables of this process's environment on POSIX systems
// and on Windows alike.
//
// Threads: the environment is the whole process's; call from the test thread.
#pragma once

#include <stdlib.h>

namespace dulo::test {

inline void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

// An empty value removes a variable on Windows.
inline void removeVariable(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

}  // namespace dulo::test
