// Part of command_flows.h.
// The repair command: verifies the file as verify does, writes the lined-up
// data into a repaired copy (or patches the file in place, or builds the copy
// for a named output file), takes good blocks from other copies given with
// --from, rebuilds the rest from the recovery data, verifies the result from
// scratch, and only then puts it in the file's place, keeping the damaged
// file as <file>.damaged unless asked not to.
//
// Nothing that fails may look like success, and nothing may be lost: the
// damaged file is touched only after the copy verified (or, with --in-place,
// by request), and an unfinished copy never survives a failure.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/repair_safety.h"
#include "commands/sink.h"
#include "commands/thread_plan.h"
#include "commands/verify_steps.h"
#include "engine/ops/aligned_copy.h"
#include "engine/align/alignment_detection.h"
#include "engine/ops/donation.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/container/params.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/safe_replace.h"
#include "engine/ops/segment_repair.h"
#include "engine/io/text_format.h"
#include "engine/ops/verify.h"

namespace dulo {
namespace {

using ull = unsigned long long;

constexpr char kCopySuffix[] = ".repaired.tmp";

// A file the repair reads from and must therefore never write over.
struct Guarded {
  std::string path;
  const char* what;
};

// Refuses `candidate` (the output, or the temporary copy) when it names one of
// the files the repair reads from.
void refuseOverwriting(const std::string& candidate, const std::vector<Guarded>& guarded,
                       bool isOutput) {
  for (const Guarded& g : guarded) {
    if (g.path.empty() || !fs::samePath(candidate, g.path)) continue;
    if (isOutput) {
      throw UsageError(format("--output names %s - the repaired copy needs a file of its own.",
                              g.what));
    }
    throw UsageError(format("The repaired copy %s would be written over %s - choose another "
                            "--output or rename that file first.",
                            candidate.c_str(), g.what));
  }
}

// The files a request reads from, as far as their names tell before anything
// is opened.
std::vector<Guarded> namedInputs(const Options& options) {
  const std::string input = fs::absolute(options.input);
  std::vector<Guarded> guarded;
  if (isRecoveryFileName(input)) {
    guarded.push_back({originalFileFor(input), "the file being repaired"});
    guarded.push_back({input, "its recovery data"});
  } else {
    guarded.push_back({input, "the file being repaired"});
    guarded.push_back({recoveryFileFor(input), "its recovery data"});
  }
  if (!options.recovery.empty()) guarded.push_back({fs::absolute(options.recovery), "its recovery data"});
  for (const std::string& copy : options.from) guarded.push_back({fs::absolute(copy), "a --from copy"});
  return guarded;
}

// The checks of the request that need no file opened.
void checkRequest(const Options& options) {
  if (options.inPlace && !options.output.empty()) {
    throw UsageError("--in-place and --output exclude each other.");
  }
  if (options.output.empty() || options.input.empty()) return;
  const std::vector<Guarded> guarded = namedInputs(options);
  const std::string output = fs::absolute(options.output);
  refuseOverwriting(output, guarded, true);
  refuseOverwriting(output + kCopySuffix, guarded, false);
}

// Where a patch in place could not go: data that moved, or an embedded
// container that does not start right after the protected data.
void checkInPlace(const Pairing& pairing, const Alignment& alignment) {
  const std::vector<Span>& spans = alignment.spans;
  if (spans.size() > 1) {
    __int128 cut = 0;
    for (std::size_t i = 1; i < spans.size(); ++i) {
      cut += std::max<__int128>(0, __int128(spans[i].displacement) - spans[i - 1].displacement);
    }
    const std::string what = format("%s was cut out of the middle of the file",
                                    humanSize(std::uint64_t(cut)).c_str());
    throw UsageError(format("%s, so every byte after it has to move - that cannot be done in "
                            "place. Run the repair without --in-place.",
                            what.c_str()));
  }
  if (spans.size() == 1 && spans.front().displacement != 0) {
    const std::int64_t d = spans.front().displacement;
    const std::uint64_t magnitude = d < 0 ? 0 - std::uint64_t(d) : std::uint64_t(d);
    const std::string what =
        format("%s of the file's start is missing", humanSize(magnitude).c_str());
    throw UsageError(format("%s, so every byte after it has to move - that cannot be done in "
                            "place. Run the repair without --in-place.",
                            what.c_str()));
  }
  // A patch goes at its protected position: in a file whose data part is of
  // another length it would land in the container or cut off what follows.
  if (pairing.embedded && pairing.containerStart != pairing.container.fileSize) {
    throw UsageError(format("The data before the embedded recovery data is %s, not the protected "
                            "%s, so a patch could overwrite the recovery data or cut off what "
                            "follows it. Run the repair without --in-place.",
                            humanSize(pairing.containerStart).c_str(),
                            humanSize(pairing.container.fileSize).c_str()));
  }
}

void printPlan(const Report& report, const ThreadPlan& plan) {
  if (report.damagedBlocks == 0 && report.unusableRecovery == 0) {
    printLine("No block is damaged - only the file's extent is wrong; restoring it to the "
              "protected data.");
    return;
  }
  printLine(format("Repairing %llu damaged block(s)%s in %u segment(s)  [%s]",
                   ull(report.damagedBlocks),
                   report.unusableRecovery != 0
                       ? format(" and %llu recovery block(s)", ull(report.unusableRecovery)).c_str()
                       : "",
                   report.affectedSegments, threadsLine(plan).c_str()));
}

// Takes what the other copies hold; returns the blocks taken.
std::uint64_t donate(const Options& options, const Pairing& pairing, const std::string& target,
                     Report& report) {
  const std::uint64_t before = report.damagedBlocks;
  const std::vector<Donation> donations =
      donateFromCopies(pairing, target, report, options.from, options.noGapScan,
                       progressFor(options.quiet), options.exhaustive);
  std::uint64_t taken = 0;
  for (const Donation& d : donations) {
    const std::string name = fs::baseName(d.path);
    if (!d.reason.empty()) {
      printWarning(format("%s cannot be used: %s", name.c_str(), d.reason.c_str()));
      continue;
    }
    taken += d.blocks;
    printLine(format("  %s: %llu block(s)%s%s", name.c_str(), ull(d.blocks),
                     d.note.empty() ? "" : "  -  ", d.note.c_str()));
  }
  printLine(format("Took %llu of %llu damaged block(s) from the other cop%s; %llu left for the "
                   "recovery data.",
                   ull(taken), ull(before), options.from.size() == 1 ? "y" : "ies",
                   ull(report.damagedBlocks)));
  if (!report.repairable) {
    throw Error("Even with the other copies, more is damaged than the recovery data can restore.");
  }
  return taken;
}

// The result checked as if it were a file never seen before.
bool verifiesFromScratch(const Options& options, const Pairing& pairing,
                         const std::string& target, bool recoveryKept) {
  const Pairing fresh =
      pairingFor(target, pairing.embedded ? target : pairing.containerPath, pairing.embedded);
  const Alignment alignment = detectAlignment(fresh, nullptr, true, {}, false, false);
  ProgressFn progress;
  if (!options.quiet && g_sink != nullptr) {
    Sink* sink = g_sink;
    progress = [sink](const char*, std::uint64_t done, std::uint64_t total) {
      sink->progress("Verifying the repaired file", done, total);
    };
  }
  const ThreadPlan plan = planRecheckThreads(options.threads);
  const Report result = verifyRecovery(fresh, alignment, plan.threads, progress);
  // Recovery blocks that could not be rewritten are still damaged; the data
  // must be whole all the same.
  if (recoveryKept) return result.damagedBlocks == 0 && result.alignment.trivial();
  return intact(result);
}

// The protected data, and for an embedded container the container and
// what follows it: the length a repaired file has.
std::uint64_t repairedLength(const Pairing& pairing) {
  const std::uint64_t trailer =
      pairing.embedded ? pairing.containerEnd - pairing.containerStart + pairing.bytesAfter : 0;
  return pairing.container.fileSize + trailer;
}

// Announces the repaired copy and makes it: from here on a failure removes it.
void startCopy(const Pairing& pairing, UnfinishedCopy& copy, const std::string& shownName) {
  printLine(format("Writing the repaired copy: %s (%s) ...", shownName.c_str(),
                   humanSize(repairedLength(pairing)).c_str()));
  copy.create();
}

void writeCopy(const Options& options, const Pairing& pairing, const Report& report,
               UnfinishedCopy& copy) {
  buildAlignedCopy(pairing.dataPath, copy.file(), report.alignment, repairedLength(pairing),
                   "Copying", progressFor(options.quiet));
}

// Puts the data file's bytes where the rebuild expects them: the file itself
// cut or grown to its length (--in-place), or the aligned copy.
void placeData(const Options& options, const Pairing& pairing, const Report& report,
               UnfinishedCopy& copy, const std::string& shownName) {
  const std::uint64_t length = repairedLength(pairing);
  if (options.inPlace) {
    if (fs::fileSize(pairing.dataPath) == length) return;
    File file;
    file.open(pairing.dataPath, File::Mode::ReadWrite);
    file.resize(length);
    file.close();
    printLine(format("File length restored to %s.", humanSize(length).c_str()));
    return;
  }
  startCopy(pairing, copy, shownName);
  writeCopy(options, pairing, report, copy);
}

// Whether the rebuild may decode while the copy is written: nothing moved and
// nothing is missing, so the damaged file, which the copy leaves alone, holds
// every good block where the copy will; and no other copy puts blocks into
// the copy first.
bool rebuildsBesideTheCopy(const Options& options, const Pairing& pairing, const Report& report) {
  if (options.inPlace || !options.from.empty()) return false;
  const std::uint64_t size = fs::fileSize(pairing.dataPath);
  return size >= pairing.container.fileSize &&
         alignedCopyIsPlain(report.alignment, size, repairedLength(pairing));
}

// Writes the copy and rebuilds the damage into it; returns the blocks rebuilt.
std::uint64_t copyAndRebuild(const Options& options, const Pairing& pairing, Report& report,
                             UnfinishedCopy& copy, const std::string& shownName,
                             std::uint32_t threads) {
  const std::string& target = copy.path();
  if (rebuildsBesideTheCopy(options, pairing, report)) {
    startCopy(pairing, copy, shownName);
    return repairRecoveryWhilePreparing(
        pairing, target, pairing.dataPath, report, threads,
        [&] { writeCopy(options, pairing, report, copy); }, progressFor(options.quiet));
  }
  placeData(options, pairing, report, copy, shownName);
  const std::uint64_t taken = options.from.empty() ? 0 : donate(options, pairing, target, report);
  return taken + repairRecovery(pairing, target, report, threads, progressFor(options.quiet));
}

// Hands the verified result over: in place it is there already, a copy for
// --output takes that name, otherwise the copy takes the file's place.
void deliver(const Options& options, const RepairLock& lock, const std::string& dataFile,
             UnfinishedCopy& copy, const std::string& output, std::uint64_t repaired) {
  if (options.inPlace) {
    printLine(format("Repaired %llu block(s) in place.", ull(repaired)));
  } else if (!output.empty()) {
    // Only a verified copy ever carries the name the user chose.
    deliverToOutput(copy, lock.original(), output);
    printLine(format("Repaired %llu block(s) -> %s", ull(repaired), output.c_str()));
  } else {
    swapIn(copy, lock.original(), dataFile, options.noBackup, repaired);
  }
}

// The lock of this run, taken before a byte of the file is read; a file that
// is not there is left to the pairing to report.
std::unique_ptr<RepairLock> lockRequested(const Options& options) {
  if (options.input.empty()) return nullptr;
  const std::string dataFile = resolvedPath(requestedDataFile(options));
  if (!fs::isRegularFile(dataFile)) return nullptr;
  return std::make_unique<RepairLock>(dataFile);
}

}  // namespace

int cmdRepair(const Options& options) {
  checkRequest(options);
  checkExhaustive(options);
  std::unique_ptr<RepairLock> lock = lockRequested(options);
  Examined examined = examine(options);
  const Pairing& pairing = examined.pairing;
  Report& report = examined.report;
  // The repair goes to the file itself, inside its own folder: a link to it
  // stays a link.
  const std::string dataFile = resolvedPath(pairing.dataPath);
  if (!lock || !lock->original().isAt(dataFile)) lock = std::make_unique<RepairLock>(dataFile);

  if (intact(report)) {
    printLine("Nothing to repair.");
    return 0;
  }
  if (!report.repairable && options.from.empty()) {
    printLine("The file is damaged beyond what the recovery data can restore.");
    return 7;
  }
  if (!report.alignment.trivial() && options.noPad) {
    throw Error(
        "The file does not cover the protected data and --no-pad was given - nothing was "
        "changed.");
  }
  const bool recoveryKept = recoveryStaysAsItIs(pairing.containerPath, pairing.embedded, report);
  const std::uint64_t recoveryDamage = report.unusableRecovery;
  if (recoveryKept) report = dataBlocksOnly(report);
  const ThreadPlan plan =
      planRepairThreads(options.threads, pairing.container.segmentSize, memoryBudget(options));
  const std::string output = options.output.empty() ? "" : fs::absolute(options.output);
  UnfinishedCopy copy(options.inPlace ? pairing.dataPath
                      : output.empty() ? dataFile + kCopySuffix
                                       : output + kCopySuffix);
  if (options.inPlace) {
    checkInPlace(pairing, report.alignment);
  } else {
    std::vector<Guarded> guarded{{pairing.dataPath, "the file being repaired"},
                                 {pairing.containerPath, "its recovery data"}};
    for (const std::string& from : options.from) {
      guarded.push_back({fs::absolute(from), "a --from copy"});
    }
    refuseOverwriting(copy.path(), guarded, false);
  }
  if (output.empty() && dataFile != pairing.dataPath && isLink(pairing.dataPath)) {
    printLine(format("%s is a link - repairing the file it points to: %s", pairing.dataPath.c_str(),
                     dataFile.c_str()));
  }
  printPlan(report, plan);

  const std::uint64_t repaired =
      copyAndRebuild(options, pairing, report, copy,
                     fs::baseName(output.empty() ? copy.path() : output), plan.threads);
  const std::string& target = copy.path();
  if (!verifiesFromScratch(options, pairing, target, recoveryKept)) {
    throw Error(options.inPlace
                    ? "Repair failed verification - the file was patched in place and still "
                      "fails verification."
                    : "Repair failed verification - the file was not replaced.");
  }
  deliver(options, *lock, dataFile, copy, output, repaired);
  if (pairing.embedded) {
    printLine("The archive's bytes are restored; dulo never decrypts. Open it with its password - "
              "the app's own integrity check confirms the repair.");
  }
  if (recoveryKept) warnRecoveryNotRewritten(pairing.containerPath, recoveryDamage);
  printLine("\nCompleted: OK");
  return 0;
}

}  // namespace dulo
