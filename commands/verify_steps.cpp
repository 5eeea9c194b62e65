/*
 * Carries out the checks behind verify: examine resolves the data file and its recovery data,
 * works out how the file lines up with the protected bytes, checks the blocks, looks closer where
 * the file seems beyond repair, and prints the result. Each step uses what the earlier ones
 * produced, and the closer look takes alignment and report by reference, so printing has to come
 * last. Unusable input ends in an exception, while damage is a state of the returned Report.
 */
#include "commands/verify_steps.h"

#include <algorithm>

#include "commands/flow_steps.h"
#include "commands/repair_safety.h"
#include "commands/search_announcer.h"
#include "commands/sink.h"
#include "commands/thread_plan.h"
#include "engine/align/alignment_detection.h"
#include "engine/container/params.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"
#include "engine/ops/second_look.h"
#include "engine/ops/verify.h"

namespace dulo {
namespace {

using ull = unsigned long long;

// Whether protected bytes are nowhere in the file, so that the blocks holding
// them must be rebuilt whatever they verify as.
bool bytesAbsent(const Alignment& alignment) {
  const std::vector<Span>& spans = alignment.spans;
  const auto protectedSize = static_cast<std::int64_t>(alignment.protectedSize);
  // Without a span nothing of the protected region was placed, so all of it is absent, unless the
  // region is empty.
  if (spans.empty()) return protectedSize > 0;
  if (spans.size() == 1) {
    return spans.front().displacement > 0 || spans.front().end < protectedSize;
  }
  // Everything in 128 bits: displacements may be anywhere in 64.
  __int128 absent = std::max<__int128>(0, spans.front().displacement);
  // Only a rise in displacement between spans means lost bytes; a fall adds nothing and must not
  // cancel an earlier rise. Displacements 0, 100 and 40, the last span ending at protectedSize,
  // sum to 0 + 100 + 0 + 0 = 100.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    absent += std::max<__int128>(0, __int128(spans[i].displacement) - spans[i - 1].displacement);
  }
  absent += std::max<__int128>(0, __int128(protectedSize) - spans.back().end);
  return absent != 0;
}

// A segment with enough usable blocks by count that still cannot be rebuilt
// from them gets the reason, or its line would contradict itself.
const char* verdictOf(const Report& report, std::size_t s) {
  if (report.segmentRepairable(s)) return "repairable";
  return report.segments[s].rebuildable ? "NOT repairable"
                                        : "NOT repairable (the blocks left cannot rebuild it)";
}

std::uint32_t verifyThreads(const Options& options) {
  return planCheckThreads(options.threads).threads;
}

}  // namespace

Pairing pairingOf(const Options& options) {
  if (options.input.empty()) throw UsageError("Missing input file.");
  const std::string file = fs::absolute(options.input);
  // The typed path is checked before it is mapped to a data file, so a mistyped recovery file is
  // reported under its own name.
  if (!fs::exists(file)) throw UsageError(fileNotFound(file));
  // A .recovery input whose data file an interrupted repair left renamed.
  const std::string data = requestedDataFile(options);
  if (!fs::exists(data)) throw UsageError(fileNotFound(data));
  if (!options.recovery.empty()) return resolvePairing(file, requireRecoveryFile(options));
  return resolvePairing(file);
}

bool madeForThisName(const Pairing& pairing) {
  const std::string typed = fs::baseName(pairing.dataPath);
  if (pairing.container.matchesName(typed)) return true;
  // The second name is compared only when it differs from the typed one; a match under either is
  // enough.
  const std::string stored = fs::storedName(pairing.dataPath);
  return stored != typed && pairing.container.matchesName(stored);
}

Alignment align(const Options& options, const Pairing& pairing) {
  // A shift given in the options replaces the search, so neither an announcer nor a thread count
  // is passed.
  if (options.shiftSet) {
    return detectAlignment(pairing, &options.shift, true, {}, false, false);
  }
  // Move sizes are screened on the threads that check the file afterwards.
  const std::uint32_t threads = verifyThreads(options);
  const ProgressFn announcer = options.quiet ? ProgressFn{} : searchAnnouncer(pairing, threads);
  return detectAlignment(pairing, nullptr, options.noGapScan, announcer, false, options.exhaustive,
                         kSearchTimeLimit, threads);
}

Report inspect(const Options& options, const Pairing& pairing, const Alignment& alignment) {
  const std::uint64_t size = fs::fileSize(pairing.dataPath);
  const Container& container = pairing.container;
  if (!pairing.embedded && !madeForThisName(pairing)) {
    // A name mismatch stops the run before any report line is printed. Either --force or an
    // explicitly named recovery file turns it into a warning; embedded data skips the name test
    // altogether.
    if (!options.force && options.recovery.empty()) {
      throw Error(
          "The recovery file was created for a different file name (use --force to verify "
          "anyway).");
    }
    printWarning("the recovery file was created for a different file name.");
  }
  const ThreadPlan plan = planCheckThreads(options.threads);
  printLine(format("File: %s (%s)", pairing.dataPath.c_str(), humanSize(size).c_str()));
  printLine(format("%s: %u%%, %zu segment(s), blocks of %s, protects %s  [%s]",
                   pairing.embedded ? "Embedded recovery data" : "Recovery data", container.level,
                   container.segments.size(), humanSize(container.blockSize).c_str(),
                   humanSize(container.fileSize).c_str(), threadsLine(plan).c_str()));
  if (!alignment.trivial()) {
    printLine(format("Alignment: %s%s%s", alignment.describe().c_str(),
                     alignment.derived ? " (worked out from the file's own blocks)" : "",
                     bytesAbsent(alignment) ? " - those blocks are rebuilt like any other damage"
                                            : ""));
  }
  return verifyRecovery(pairing, alignment, plan.threads, progressFor(options.quiet));
}

void closerLook(const Options& options, const Pairing& pairing, Alignment& alignment,
                Report& report) {
  // The closer look is for files beyond repair whose alignment was left to the automatic search: a
  // fixed shift, a disabled gap scan, an exhaustive run or an alignment already searched this way
  // leaves the report as it is.
  if (options.shiftSet || options.noGapScan || options.exhaustive || alignment.searched ||
      report.repairable) {
    return;
  }
  if (intact(report)) return;
  printLine(
      "Not repairable as the file lines up - looking closer, block by block, for data moved "
      "within it.");
  const ProgressFn progress = progressFor(options.quiet);
  // On success alignment holds what was found, which the next line describes, and examine prints
  // the report after this call.
  if (secondLook(pairing, alignment, report, verifyThreads(options), false, progress, progress)) {
    printLine(format("Alignment: %s (found on the closer look) - those blocks are rebuilt like any "
                     "other damage",
                     alignment.describe().c_str()));
  } else {
    printLine("Nothing moved was found.");
  }
}

void printReport(const Report& report) {
  // Unusable recovery blocks count as damage even when every data block verifies.
  const bool damaged = report.damagedBlocks != 0 || report.unusableRecovery != 0;
  if (damaged) {
    for (std::size_t i = 0; i < report.segments.size(); ++i) {
      const SegmentReport& s = report.segments[i];
      if (s.damaged.empty() && s.unusable == 0) continue;
      const Segment& segment = *s.segment;
      printLine(
          format("  segment %u: %zu damaged block(s) of %u%s, %u of %u recovery blocks "
                 "usable -> %s",
                 segment.index, s.damaged.size(), segment.dataBlocks,
                 s.missing != 0 ? format(" (%u missing)", s.missing).c_str() : "", s.usable,
                 segment.recoveryBlocks, verdictOf(report, i)));
    }
    // The texts made by the inner format calls are temporaries that live until this whole
    // statement ends, so their c_str() pointers stay valid while the line is built.
    printLine(format(
        "Result: DAMAGED - %llu block(s) in %u segment(s)%s%s, %s", ull(report.damagedBlocks),
        report.affectedSegments,
        report.missingBlocks != 0
            ? format(", %llu of them missing", ull(report.missingBlocks)).c_str()
            : "",
        report.unusableRecovery != 0
            ? format(" and %llu recovery block(s)", ull(report.unusableRecovery)).c_str()
            : "",
        report.repairable ? "repairable (run dulo repair)" : "NOT repairable"));
    return;
  }
  // With no damaged block left, only the alignment separates an intact file from one whose data is
  // complete but displaced; the latter still fails intact().
  if (report.alignment.trivial()) {
    printLine(format("Result: INTACT (all %llu blocks verified)",
                     ull(report.container.totalBlocks())));
    return;
  }
  printLine(format("Result: the data is intact but the file does not match the protected region "
                   "(%s)",
                   report.alignment.describe().c_str()));
}

Examined examine(const Options& options, const LinedUp& linedUp) {
  Examined e;
  e.pairing = pairingOf(options);
  e.alignment = align(options, e.pairing);
  // The callback is optional and runs once the alignment is known but before inspect prints its
  // first line.
  if (linedUp) linedUp(e.pairing, e.alignment);
  e.report = inspect(options, e.pairing, e.alignment);
  closerLook(options, e.pairing, e.alignment, e.report);
  printReport(e.report);
  return e;
}

// Stricter than having undamaged data: 0 damaged blocks with 1 unusable recovery block is not
// intact, and cmdVerify then returns 6 or 7 instead of 0.
bool intact(const Report& report) {
  return report.damagedBlocks == 0 && report.unusableRecovery == 0 && report.alignment.trivial();
}

}  // namespace dulo
