// Starting the window manager of a test run's own display.
#pragma once

#include <sys/types.h>

namespace dulo::test {

// Starts openbox on the display DISPLAY names and returns once it manages
// the screen (it has named itself on the root window); its process id, or
// -1 when it could not be started or ended first.
pid_t startWindowManager();

}  // namespace dulo::test
