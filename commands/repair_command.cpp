// Part of command_flows.h.
// The repair command: verifies the file as verify does, writes the lined-up
// data into a repaired copy (or patches the file in place, or builds the copy
// for a named output file), takes good blocks from other copies given with
// --from, rebuilds the rest from the recovery data, verifies the result from
// scratch, and only then puts it in the file's place, keeping the damaged
// file as <file>.damaged unless asked not to. Where nothing moved, the copy
// is begun while the file is still verified, and goes again when the verify
// finds nothing to repair.
//
// Nothing that fails may look like success, and nothing may be lost: the
// damaged file is touched only after the copy verified (or, with --in-place,
// by request), and an unfinished copy never survives a failure.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_flows.h"
#include "commands/flow_steps.h"
#include "commands/hold_point.h"
#include "commands/repair_safety.h"
#include "commands/sink.h"
#include "commands/thread_plan.h"
#include "commands/verify_steps.h"
#include "engine/align/alignment_detection.h"
#include "engine/container/params.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/safe_replace.h"
#include "engine/io/text_format.h"
#include "engine/ops/aligned_copy.h"
#include "engine/ops/copy_ahead.h"
#include "engine/ops/donation.h"
#include "engine/ops/segment_repair.h"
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
  if (options.input.empty()) return;
  // A file that is not there is left to the pairing to report.
  const std::string dataFile = resolvedPath(requestedDataFile(options));
  if (options.output.empty() && !options.inPlace && fs::exists(dataFile)) {
    const std::string setAside = setAsideNameFor(dataFile, options.noBackup);
    if (!options.noBackup) {
      requireNameFits(setAside, "The backup name",
                      "repair with --no-backup, --output or --in-place, or give the file a "
                      "shorter name first.");
    }
    // The swap clears that name first: a FIFO or a device there would be
    // lost, and a folder would stop the repair only after all its work.
    requireFileTarget("", setAside);
  }
  if (options.output.empty()) return;
  const std::vector<Guarded> guarded = namedInputs(options);
  const std::string output = fs::absolute(options.output);
  refuseOverwriting(output, guarded, true);
  refuseOverwriting(workPathFor(output, kCopySuffix), guarded, false);
  requireFileTarget("--output", output);
  requireNameFits(output, "The --output name", "choose a shorter one.");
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
std::uint64_t donate(const Options& options, const Pairing& pairing, File& target, Report& report) {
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

// The result checked as if it were a file never seen before, read through
// the handle this run wrote it with.
bool verifiesFromScratch(const Options& options, const Pairing& pairing, File& target,
                         bool recoveryKept) {
  const Pairing fresh = pairing.embedded ? pairingFor(target.path(), target, true)
                                         : pairingFor(target.path(), pairing.containerPath, false);
  const Alignment alignment = detectAlignment(target, fresh, nullptr, true, {}, false, false);
  ProgressFn progress;
  if (!options.quiet && g_sink != nullptr) {
    Sink* sink = g_sink;
    progress = [sink](const char*, std::uint64_t done, std::uint64_t total) {
      sink->progress("Verifying the repaired file", done, total);
    };
  }
  const ThreadPlan plan = planRecheckThreads(options.threads);
  const Report result = verifyRecovery(target, fresh, alignment, plan.threads, progress);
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

// Announces the repaired copy and makes it, unless it is being made ahead
// already: from here on a failure removes it.
void startCopy(const Pairing& pairing, UnfinishedCopy& copy, const std::string& shownName,
               const CopyAhead* ahead) {
  printLine(format("Writing the repaired copy: %s (%s) ...", shownName.c_str(),
                   humanSize(repairedLength(pairing)).c_str()));
  if (ahead == nullptr) copy.create();
}

// Writes the copy, or waits for the copy made ahead, reporting it alike.
void writeCopy(const Options& options, const Pairing& pairing, const Report& report,
               UnfinishedCopy& copy, CopyAhead* ahead) {
  if (ahead != nullptr) {
    ahead->finish("Copying", progressFor(options.quiet));
    return;
  }
  buildAlignedCopy(pairing.dataPath, copy.file(), report.alignment, repairedLength(pairing),
                   "Copying", progressFor(options.quiet));
}

// Refuses before a byte goes into the file itself (--in-place) unless both
// it, open as `target`, and its container are still what the run read: the
// patches are worked out from that container, and once in the file they
// cannot be taken back.
void requireInPlaceInputs(const Pairing& pairing, const RepairLock& lock, const File& target) {
  lock.requireUnchanged(&target);
  requireSameContainer(pairing, lock.path(), nullptr);
}

// Puts the data file's bytes where the rebuild expects them: the file itself
// cut or grown to its length (--in-place), or the aligned copy.
void placeData(const Options& options, const Pairing& pairing, const Report& report,
               RepairLock& lock, UnfinishedCopy& copy, const std::string& shownName,
               CopyAhead* ahead) {
  const std::uint64_t length = repairedLength(pairing);
  if (options.inPlace) {
    copy.openInPlace();
    requireInPlaceInputs(pairing, lock, copy.file());
    if (copy.file().size() == length) return;
    copy.file().resize(length);
    lock.acceptOwnChange();
    printLine(format("File length restored to %s.", humanSize(length).c_str()));
    return;
  }
  startCopy(pairing, copy, shownName, ahead);
  writeCopy(options, pairing, report, copy, ahead);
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
// Every byte of the copy goes through the handle that made it. Nothing is
// written into the file itself (--in-place) or its container while either
// is not what it was when the run began.
std::uint64_t copyAndRebuild(const Options& options, const Pairing& pairing, Report& report,
                             RepairLock& lock, UnfinishedCopy& copy, const std::string& shownName,
                             std::uint32_t threads, CopyAhead* ahead) {
  File& target = copy.file();
  const WriteCheck beforeWriting = [&](const File* container) {
    holdPoint("Writing the rebuilt blocks");
    if (options.inPlace) requireInPlaceInputs(pairing, lock, target);
    if (container != nullptr) requireSameContainer(pairing, lock.path(), container);
  };
  if (rebuildsBesideTheCopy(options, pairing, report)) {
    startCopy(pairing, copy, shownName, ahead);
    return repairRecoveryWhilePreparing(
        pairing, target, pairing.dataPath, report, threads,
        [&] { writeCopy(options, pairing, report, copy, ahead); }, progressFor(options.quiet),
        beforeWriting);
  }
  placeData(options, pairing, report, lock, copy, shownName, ahead);
  std::uint64_t taken = 0;
  if (!options.from.empty()) {
    // Donated blocks patch the file itself too when it is repaired in place.
    if (options.inPlace) lock.requireUnchanged(&target);
    taken = donate(options, pairing, target, report);
    if (options.inPlace) lock.acceptOwnChange();
  }
  return taken + repairRecovery(pairing, target, report, threads, progressFor(options.quiet),
                                beforeWriting);
}

// The files a repair of `pairing` reads from, which its copy must not be.
std::vector<Guarded> guardedInputs(const Options& options, const Pairing& pairing) {
  std::vector<Guarded> guarded{{pairing.dataPath, "the file being repaired"},
                               {pairing.containerPath, "its recovery data"}};
  for (const std::string& from : options.from) {
    guarded.push_back({fs::absolute(from), "a --from copy"});
  }
  return guarded;
}

// Where the repaired copy is written: beside the file, or beside --output.
std::string copyPathFor(const std::string& dataFile, const std::string& output) {
  return workPathFor(output.empty() ? dataFile : output, kCopySuffix);
}

// The repaired copy started while the file is still verified, where it is a
// plain copy: nothing moved, so the copy is the same whatever the verify
// finds. Only into a name nothing has yet (a stale copy stays as a run that
// finds nothing leaves it), only of the file this run holds locked, and
// never over a file the repair reads. Wherever it cannot start, the repair
// copies once it knows it must, as it always has.
void startCopyAhead(const Options& options, const RepairLock* lock, const Pairing& pairing,
                    const Alignment& alignment, const std::string& output,
                    std::unique_ptr<UnfinishedCopy>& copy, std::unique_ptr<CopyAhead>& ahead) {
  if (options.inPlace || lock == nullptr) return;
  try {
    const std::string dataFile = resolvedPath(pairing.dataPath);
    if (!lock->original().isAt(dataFile)) return;
    const std::uint64_t length = repairedLength(pairing);
    if (!alignedCopyIsPlain(alignment, fs::fileSize(pairing.dataPath), length)) return;
    const std::string path = copyPathFor(dataFile, output);
    if (fs::exists(path) || isLink(path)) return;
    for (const Guarded& g : guardedInputs(options, pairing)) {
      if (fs::samePath(path, g.path)) return;
    }
    auto made = std::make_unique<UnfinishedCopy>(path);
    made->create();
    ahead = std::make_unique<CopyAhead>(pairing.dataPath, made->file(), length);
    copy = std::move(made);
  } catch (const std::exception&) {
    // Whatever stood in the way, the repair meets it again in its own time.
  }
}

// Hands the verified result over: in place it is there already, a copy for
// --output takes that name, otherwise the copy takes the file's place - once
// the file and its container are seen to be what they were when the run
// began.
void deliver(const Options& options, const Pairing& pairing, const RepairLock& lock,
             const std::string& dataFile, UnfinishedCopy& copy, const std::string& output,
             std::uint64_t repaired) {
  if (options.inPlace) {
    printLine(format("Repaired %llu block(s) in place.", ull(repaired)));
  } else if (!output.empty()) {
    // Only a verified copy ever carries the name the user chose.
    deliverToOutput(copy, lock.original(), output);
    printLine(format("Repaired %llu block(s) -> %s", ull(repaired), output.c_str()));
  } else {
    holdPoint("Putting the repaired copy in place");
    requireSameContainer(pairing, dataFile, nullptr);
    swapIn(copy, lock, dataFile, options.noBackup, repaired);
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
  const std::string output = options.output.empty() ? "" : fs::absolute(options.output);
  // The file the repair writes. A copy made ahead is stopped before it is
  // removed: the copy's writer goes first.
  std::unique_ptr<UnfinishedCopy> copy;
  std::unique_ptr<CopyAhead> ahead;
  Examined examined = examine(options, [&](const Pairing& pairing, const Alignment& alignment) {
    startCopyAhead(options, lock.get(), pairing, alignment, output, copy, ahead);
  });
  const Pairing& pairing = examined.pairing;
  Report& report = examined.report;
  // The repair goes to the file itself, inside its own folder: a link to it
  // stays a link.
  const std::string dataFile = resolvedPath(pairing.dataPath);
  if (!lock) lock = std::make_unique<RepairLock>(dataFile);
  // Another file under the name since the lock was taken: what was examined
  // is not what the name stands for.
  if (!lock->original().isAt(dataFile)) lock->requireUnchanged();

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
  const ThreadPlan plan = planRepairThreads(options.threads, report, memoryBudget(options));
  // What a closer look found moved needs another copy than the plain one
  // begun: that one stops and goes, closed, so that the copy made anew can
  // take its name (Windows frees a name only once its file is closed).
  if (ahead && !alignedCopyIsPlain(report.alignment, fs::fileSize(pairing.dataPath),
                                   repairedLength(pairing))) {
    ahead.reset();
    copy.reset();
  }
  if (!copy) {
    copy = std::make_unique<UnfinishedCopy>(options.inPlace ? pairing.dataPath
                                                            : copyPathFor(dataFile, output));
  }
  if (options.inPlace) {
    checkInPlace(pairing, report.alignment);
  } else {
    refuseOverwriting(copy->path(), guardedInputs(options, pairing), false);
  }
  if (output.empty() && dataFile != pairing.dataPath && isLink(pairing.dataPath)) {
    printLine(format("%s is a link - repairing the file it points to: %s", pairing.dataPath.c_str(),
                     dataFile.c_str()));
  }
  printPlan(report, plan);

  // The rebuild and the check read the recovery data under its name: against
  // a container put there meanwhile they fail for that, not for the repair.
  std::uint64_t repaired = 0;
  bool verified = false;
  try {
    repaired = copyAndRebuild(options, pairing, report, *lock, *copy,
                              fs::baseName(output.empty() ? copy->path() : output), plan.threads,
                              ahead.get());
    verified = verifiesFromScratch(options, pairing, copy->file(), recoveryKept);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
    requireSameContainer(pairing, dataFile, nullptr);
    throw;
  }
  if (!verified) {
    requireSameContainer(pairing, dataFile, nullptr);
    throw Error(options.inPlace
                    ? "Repair failed verification - the file was patched in place and still "
                      "fails verification."
                    : "Repair failed verification - the file was not replaced.");
  }
  deliver(options, pairing, *lock, dataFile, *copy, output, repaired);
  if (pairing.embedded) {
    printLine("The archive's bytes are restored; dulo never decrypts. Open it with its password - "
              "the app's own integrity check confirms the repair.");
  }
  if (recoveryKept) warnRecoveryNotRewritten(pairing.containerPath, recoveryDamage);
  printLine("\nCompleted: OK");
  return 0;
}

}  // namespace dulo
