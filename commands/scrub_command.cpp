// Part of command_flows.h.
// The scrub command: checks a container on its own, without the file it
// protects - head, segment table and index while it is opened, then every
// recovery block against its CRC-32.
#include <algorithm>
#include <cstdint>

#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/sink.h"
#include "commands/thread_plan.h"
#include "engine/container/pairing.h"
#include "engine/container/params.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "engine/ops/scrub.h"

namespace dulo {

// Adds up the per-segment counts of scrubRecovery and turns them into the exit code: 0 with no
// unusable block, 7 when not one recovery block is intact, 6 for anything between. "Completed: OK"
// closes all three, since it says that the check ran through, not that the data is good.
int cmdScrub(const Options& options) {
  const std::string path =
      options.recovery.empty() ? requireInput(options) : requireRecoveryFile(options);
  const Pairing pairing = containerOnly(path);
  const Container& container = pairing.container;
  printLine(format("Recovery data: %s (%s)", fs::baseName(pairing.containerPath).c_str(),
                   humanSize(container.length).c_str()));
  printLine(format("  %u%%, %zu segment(s), blocks of %s, protects %s%s", container.level,
                   container.segments.size(), humanSize(container.blockSize).c_str(),
                   humanSize(container.fileSize).c_str(), pairing.embedded ? ", embedded" : ""));
  // Printed without a test of its own: it rests on containerOnly having returned, so it must stay
  // after that call.
  printLine("Header, segment table and index: OK (crc32 + SHA-256).");

  const ThreadPlan plan = planCheckThreads(options.threads);
  const Report report = scrubRecovery(pairing, plan.threads, progressFor(options.quiet));
  std::uint64_t damaged = 0;
  std::uint64_t intact = 0;
  std::uint64_t total = 0;
  // Summed segment by segment. The floor of 2 keeps the unsigned subtraction from wrapping: 5
  // intact blocks add 3, while 2, 1 or 0 add nothing.
  std::uint64_t rebuildable = 0;
  for (const SegmentReport& s : report.segments) {
    damaged += s.unusable;
    intact += s.usable;
    total += s.segment->recoveryBlocks;
    // Every segment keeps two recovery blocks in reserve for the codec.
    rebuildable += std::max<std::uint32_t>(s.usable, 2) - 2;
    if (options.segments || (s.unusable != 0 && options.verbose)) {
      printLine(format("  segment %u: %u of %u recovery block(s) intact", s.segment->index,
                       s.usable, s.segment->recoveryBlocks));
    }
  }
  using ull = unsigned long long;
  if (damaged == 0) {
    printLine(format("Result: INTACT (all %llu recovery block(s) verified)", ull(total)));
    printLine("\nCompleted: OK");
    return 0;
  }
  printLine(format("Result: %llu of %llu recovery block(s) DAMAGED.", ull(damaged), ull(total)));
  // Damage is certain by now, so zero intact blocks means that every recovery block is lost.
  if (intact == 0) {
    printLine("Nothing of the recovery data is left to repair with. Recreate it while the file is "
              "still good.");
    printLine("\nCompleted: OK");
    return 7;
  }
  // The sum is an upper bound: with 3 from one segment and 0 from another, damage in the second
  // cannot draw on the first.
  printLine(format("What is left can still rebuild up to %llu damaged block(s) of the file, spread "
                   "over the segments it belongs to. A repair regenerates the damaged recovery "
                   "blocks as it goes; creating the recovery data afresh is the cleaner fix.",
                   ull(rebuildable)));
  printLine("\nCompleted: OK");
  return 6;
}

}  // namespace dulo
