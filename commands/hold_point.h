// Points where a running command can be made to wait: after each report line,
// after each progress report (named by its phase) and after each self-test
// case line. The shipped program installs nothing, so a hold point costs it
// one test of a null pointer. A test build of the program installs a hook
// that waits at the point a test names, so that the test can interrupt the
// command at a moment it controls instead of racing its speed.
//
// Threads: hold points are passed on the thread that runs the command; the
// hook is installed before main runs and never changes.
#pragma once

#include <string>

namespace dulo {

// Told the text of the point: the report line, the progress phase's label or
// the case line.
using HoldHook = void (*)(const std::string& point);

extern constinit HoldHook g_holdHook;

inline void holdPoint(const std::string& point) {
  if (g_holdHook != nullptr) g_holdHook(point);
}

}  // namespace dulo
