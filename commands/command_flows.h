// The flows of the command runner, one per processing command. Each reads the
// fields of Options it knows, writes its report to the current sink and
// returns its exit code; failures are exceptions. Only runCommand calls them,
// on the command's thread, with its sink installed.
#pragma once

#include "commands/options.h"

namespace dulo {

int cmdCreate(const Options& options);  // always 0
int cmdHash(const Options& options);    // 0, or 6 when a check failed
int cmdVerify(const Options& options);  // 0 intact, 6 repairable, 7 beyond repair
int cmdRepair(const Options& options);  // 0 repaired or nothing to do, 7 beyond repair
int cmdInfo(const Options& options);    // 0
int cmdScrub(const Options& options);   // 0 intact, 6 some recovery blocks damaged, 7 none left

}  // namespace dulo
