// The command runner: the one entry through which the console program, the
// GUI's worker and the self-test run a processing command (create, verify,
// repair, hash, info, scrub). The steps the command flows share are in
// commands/flow_steps.h, their thread plans in commands/thread_plan.h.
//
// Threads: runCommand runs on the calling thread and talks only to the sink it
// is given; the engine's workers never reach a sink.
#pragma once

#include "commands/options.h"
#include "commands/sink.h"

namespace dulo {

// Runs the command named by options.command (aliases included) with `sink` as
// this thread's current sink, which is put back on every way out. Returns 0
// (success), 6 (repairable damage, damaged recovery blocks, a checksum
// mismatch or a listed file missing) or 7 (damage beyond the recovery data).
// Throws UsageError for a bad request ("Unknown command: ..." for a word that
// is not one of the six), Error for a processing failure, Cancelled when the
// cancel flag stopped it.
int runCommand(const Options& options, Sink& sink);

}  // namespace dulo
