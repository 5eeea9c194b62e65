// The verify command: checks a file block by block against its recovery data
// and says whether it is intact, repairable or beyond repair. Changes no file.
#include "commands/command_flows.h"
#include "commands/run_command.h"
#include "commands/verify_steps.h"

namespace dulo {

int cmdVerify(const Options& options) {
  checkExhaustive(options);
  const Pairing pairing = pairingOf(options);
  Alignment alignment = align(options, pairing);
  Report report = inspect(options, pairing, alignment);
  closerLook(options, pairing, alignment, report);
  printReport(report);
  if (options.sha256) printFileHash(options.quiet, pairing.dataPath);
  if (intact(report)) return 0;
  return report.repairable ? 6 : 7;
}

}  // namespace dulo
