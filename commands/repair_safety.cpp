#include "commands/repair_safety.h"

#include "commands/hold_point.h"
#include "commands/sink.h"
#include "engine/io/error.h"
#include "engine/io/fs.h"
#include "engine/io/permissions.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/safe_replace.h"
#include "engine/io/text_format.h"

namespace dulo {
namespace {

using ull = unsigned long long;

constexpr char kBackupSuffix[] = ".damaged";
constexpr char kCopySuffix[] = ".repaired.tmp";

// A lock taken on a file that was renamed meanwhile guards nothing; a few
// tries find the name settled unless it is being replaced over and over.
constexpr int kLockTries = 8;

[[noreturn]] void refuseBusy(const std::string& dataFile) {
  throw Error(format("Another dulo repair is working on %s - nothing was changed. Run the repair "
                     "again once it has finished.",
                     dataFile.c_str()));
}

}  // namespace

std::string requestedDataFile(const Options& options) {
  const std::string input = fs::absolute(options.input);
  if (options.recovery.empty() && isRecoveryFileName(input)) return originalFileFor(input);
  return input;
}

std::string fileNotFound(const std::string& path) {
  const std::string name = fs::baseName(path);
  if (fs::exists(path + kBackupSuffix)) {
    return format("File not found: %s (an earlier repair left the original as %s%s - rename it "
                  "back to %s and run the repair again)",
                  path.c_str(), name.c_str(), kBackupSuffix, name.c_str());
  }
  if (fs::exists(path + kCopySuffix)) {
    return format("File not found: %s (an interrupted repair left %s%s, a copy it never finished "
                  "checking - rename it to %s and run dulo verify on it before relying on it)",
                  path.c_str(), name.c_str(), kCopySuffix, name.c_str());
  }
  return "File not found: " + path;
}

RepairLock::RepairLock(const std::string& dataFile) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    file_.open(dataFile, File::Mode::Read);
    if (!file_.tryLock()) refuseBusy(dataFile);
    // A run that finished its swap while this one opened the file leaves
    // that lock on the old file, now the backup: lock the new one instead.
    if (file_.isAt(dataFile)) return;
  }
  refuseBusy(dataFile);
}

UnfinishedCopy::~UnfinishedCopy() {
  if (!armed_) return;
  try {
    removeIfStill(path_, file_);
  } catch (const Error&) {
    // The failure that brought us here is the one to report.
  }
}

void UnfinishedCopy::create() {
  file_ = createWorkFile(path_, 0600);
  armed_ = true;
}

void deliverToOutput(UnfinishedCopy& copy, const File& original, const std::string& output) {
  fs::copyPermissions(original, copy.file());
  renameWorkFile(copy.file(), output);
  copy.keep();
}

void swapIn(UnfinishedCopy& copy, const File& original, const std::string& dataFile, bool noBackup,
            std::uint64_t repaired) {
  const std::string damagedName = dataFile + kBackupSuffix;
  // A copy whose name was taken over must fail here, while nothing has moved.
  if (!copy.file().isAt(copy.path())) {
    throw Error(format("%s is no longer the file this run wrote - the file was not replaced.",
                       copy.path().c_str()));
  }
  fs::copyPermissions(original, copy.file());
  fs::remove(damagedName);  // an older backup goes
  const bool linked = linkAs(dataFile, damagedName);
  if (!linked) {
    // Without hard links (FAT, exFAT, some network shares) the original can
    // only move away: for a moment its name holds nothing, and a run that
    // finds it so says how to put it back. Copying it instead would need its
    // size again in time and space.
    fs::rename(dataFile, damagedName);
  }
  // A crash from here to the rename leaves the original under both names.
  holdPoint("Swapping in the repaired copy");
  // From here on the copy is complete and verified: it stays whatever happens.
  copy.keep();
  try {
    // One rename: the name goes from the original straight to the copy.
    renameWorkFile(copy.file(), dataFile);
  } catch (const Error&) {
    if (linked) {
      printWarning(format("the repaired file is at %s; %s is still the damaged original (also "
                          "kept as %s)",
                          copy.path().c_str(), dataFile.c_str(), damagedName.c_str()));
    } else {
      printWarning(format("the repaired file is at %s; the damaged original was renamed to %s",
                          copy.path().c_str(), damagedName.c_str()));
    }
    throw;
  }
  if (!noBackup) {
    printLine(format("Repaired %llu block(s). The damaged original was kept as %s.", ull(repaired),
                     fs::baseName(damagedName).c_str()));
    return;
  }
  // Only the file this run set aside goes; whatever took its name stays.
  if (!removeIfStill(damagedName, original)) {
    printWarning(format("%s was not deleted: it is no longer the file this repair set aside.",
                        damagedName.c_str()));
  }
  printLine(format("Repaired %llu block(s).", ull(repaired)));
}

bool recoveryStaysAsItIs(const std::string& containerPath, bool embedded, const Report& report) {
  if (embedded || report.unusableRecovery == 0 || canWrite(containerPath)) return false;
  if (report.damagedBlocks == 0 && report.alignment.trivial()) {
    throw Error(format("Only recovery blocks are damaged and %s cannot be written - nothing was "
                       "changed. Make it writable and run the repair again, or run dulo create "
                       "again to renew it.",
                       fs::baseName(containerPath).c_str()));
  }
  return true;
}

Report dataBlocksOnly(Report report) {
  // The damaged blocks stay marked as not usable, so the rebuild never reads
  // them; with nothing unusable counted it makes none of them again.
  for (SegmentReport& segment : report.segments) segment.unusable = 0;
  report.summarize();
  return report;
}

void warnRecoveryNotRewritten(const std::string& containerPath, std::uint64_t blocks) {
  printWarning(format("%s cannot be written, so its %llu damaged recovery block(s) were not "
                      "rewritten - running dulo create again renews them.",
                      fs::baseName(containerPath).c_str(), ull(blocks)));
}

}  // namespace dulo
