// The verify command: checks a file block by block against its recovery data
// and says whether it is intact, repairable or beyond repair. Changes no file.
#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/verify_steps.h"

namespace dulo {

int cmdVerify(const Options& options) {
  checkExhaustive(options);
  const Examined examined = examine(options);
  if (options.sha256) printFileHash(options.quiet, examined.pairing.dataPath);
  if (intact(examined.report)) return 0;
  return examined.report.repairable ? 6 : 7;
}

}  // namespace dulo
