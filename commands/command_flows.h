// The flows of the command runner, one per processing command. Each reads the
// fields of Options it knows, writes its report to the current sink and
// returns its exit code; failures are exceptions. Only runCommand calls them,
// on the command's thread, with its sink installed.
#pragma once

#include "commands/options.h"

namespace dulo {

int cmdHash(const Options& options);  // 0, or 6 when a check failed

}  // namespace dulo
