#include "commands/run_command.h"

#include "commands/command_flows.h"
#include "engine/error.h"
#include "engine/text_format.h"

namespace dulo {
namespace {

// Puts the thread's previous sink back however the command ends.
class CurrentSink {
 public:
  explicit CurrentSink(Sink& sink) : previous_(g_sink) { g_sink = &sink; }
  ~CurrentSink() { g_sink = previous_; }
  CurrentSink(const CurrentSink&) = delete;
  CurrentSink& operator=(const CurrentSink&) = delete;

 private:
  Sink* previous_;
};

// Only hash reads many files; for the others a second file would be ignored
// while the run reported success on the first.
void refuseFurtherFiles(const Options& options, Cmd cmd) {
  if (cmd == Cmd::Hash || !isRunnableCommand(options.command) || options.files.empty()) return;
  throw UsageError(format("Unexpected argument: %s (%s takes one file)", options.files.front().c_str(),
                          commandName(cmd)));
}

}  // namespace

int runCommand(const Options& options, Sink& sink) {
  CurrentSink current(sink);
  const Cmd cmd = commandOf(options.command);
  refuseFurtherFiles(options, cmd);
  switch (cmd) {
    case Cmd::Create: return cmdCreate(options);
    case Cmd::Hash: return cmdHash(options);
    case Cmd::Verify: return cmdVerify(options);
    case Cmd::Repair: return cmdRepair(options);
    case Cmd::Info: return cmdInfo(options);
    case Cmd::Scrub: return cmdScrub(options);
    default:
      throw UsageError("Unknown command: " + options.command + " (see \"dulo help\")");
  }
}

}  // namespace dulo
