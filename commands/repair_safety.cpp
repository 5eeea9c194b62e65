#include "commands/repair_safety.h"

#include "commands/hold_point.h"
#include "commands/sink.h"
#include "engine/container/recovery_naming.h"
#include "engine/io/error.h"
#include "engine/io/file_snapshot.h"
#include "engine/io/fs.h"
#include "engine/io/permissions.h"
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
  // Any program may hold the lock: flock says nothing of who.
  throw Error(
      format("%s is locked by another program (perhaps another dulo repair) - nothing was "
             "changed.",
             dataFile.c_str()));
}

// Whether anything has the name `path`, a link to nowhere included.
bool taken(const std::string& path) { return fs::exists(path) || isLink(path); }

// An edit reached the original after its last look, while the copy took its
// name: the original, which holds the newest bytes, takes its name back and
// the copy goes. Where either name has moved on, nothing more is moved.
[[noreturn]] void putOriginalBack(UnfinishedCopy& copy, const File& original,
                                  const std::string& dataFile, const std::string& damagedName) {
  if (original.isAt(damagedName) && copy.file().isAt(dataFile)) {
    // Windows replaces no file that is open.
    copy.file().close();
    fs::rename(damagedName, dataFile);
    throw changedWhileRepaired(dataFile);
  }
  throw Error(
      format("%s changed while it was being repaired - the changed original was kept as "
             "%s.",
             dataFile.c_str(), damagedName.c_str()));
}

}  // namespace

Error changedWhileRepaired(const std::string& dataFile) {
  return Error(
      format("%s changed while it was being repaired - nothing was replaced. Run the "
             "repair again.",
             dataFile.c_str()));
}

bool openLocked(File& file, const std::string& path, bool shared) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    file.open(path, File::Mode::Read);
    if (!(shared ? file.tryLockShared() : file.tryLock())) return false;
    // A repair that finished its swap while this run opened the file leaves
    // that lock on the old file, now the backup: lock the new one instead.
    if (file.isAt(path)) return true;
  }
  return false;
}

std::string requestedDataFile(const Options& options) {
  const std::string input = fs::absolute(options.input);
  if (options.recovery.empty() && isRecoveryFileName(input)) return originalFileFor(input);
  return input;
}

std::string backupNameFor(const std::string& dataFile) { return dataFile + kBackupSuffix; }

std::string setAsideNameFor(const std::string& dataFile, bool noBackup) {
  // Without a backup to keep, the original's second name is only a step: a
  // shorter one serves where "<file>.damaged" does not fit.
  return noBackup ? workPathFor(dataFile, kBackupSuffix) : backupNameFor(dataFile);
}

std::string fileNotFound(const std::string& path) {
  const std::string name = fs::baseName(path);
  if (fs::exists(path + kBackupSuffix)) {
    return format("File not found: %s (an earlier repair left the original as %s%s - rename it "
                  "back to %s and run the repair again)",
                  path.c_str(), name.c_str(), kBackupSuffix, name.c_str());
  }
  const std::string copy = workPathFor(path, kCopySuffix);
  if (fs::exists(copy)) {
    return format(
        "File not found: %s (an interrupted repair left %s, a copy it never finished "
        "checking - rename it to %s and run dulo verify on it before relying on it)",
        path.c_str(), fs::baseName(copy).c_str(), name.c_str());
  }
  return "File not found: " + path;
}

RepairLock::RepairLock(const std::string& dataFile) : path_(dataFile) {
  if (!openLocked(file_, dataFile, false)) refuseBusy(dataFile);
  atStart_ = snapshotOf(file_);
}

bool RepairLock::originalUnchanged() const noexcept {
  try {
    return snapshotOf(file_) == atStart_;
  } catch (const Error&) {
    return false;
  }
}

bool RepairLock::unchanged() const noexcept {
  try {
    // The handle shows writes; the name shows a file put in its place.
    return originalUnchanged() && snapshotOf(path_) == atStart_;
  } catch (const Error&) {
    return false;  // a name that is gone has changed too
  }
}

void RepairLock::requireUnchanged(const File* sameFile) const {
  if (!unchanged() || (sameFile != nullptr && !snapshotOf(*sameFile).sameFileAs(atStart_))) {
    throw changedWhileRepaired(path_);
  }
}

void RepairLock::acceptOwnChange() { atStart_ = snapshotOf(file_); }

void requireSameContainer(const Pairing& pairing, const std::string& dataFile, const File* opened) {
  if (pairing.embedded) return;
  const FileSnapshot& before = pairing.containerState;
  bool same = false;
  try {
    const FileSnapshot named = snapshotOf(pairing.containerPath);
    same = named.sameFileAs(before) && named.size == before.size &&
           (opened == nullptr || snapshotOf(*opened) == before);
  } catch (const Error&) {
    // A container that is gone has changed too.
  }
  if (!same) {
    throw Error(
        format("%s changed while %s was being repaired - nothing was replaced. Run the "
               "repair again.",
               pairing.containerPath.c_str(), dataFile.c_str()));
  }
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

// No other program may write to the file while it is patched: its writes
// and the patch would mix.
void UnfinishedCopy::openInPlace() { file_.open(path_, File::Mode::SoleWriter); }

void deliverToOutput(UnfinishedCopy& copy, const File& original, const std::string& output) {
  fs::copyPermissions(original, copy.file());
  const std::string leftBehind = renameWorkFile(copy.file(), output);
  copy.keep();
  if (!leftBehind.empty()) printWarning(leftBehind);
}

void swapIn(UnfinishedCopy& copy, const RepairLock& lock, const std::string& dataFile,
            bool noBackup, std::uint64_t repaired) {
  const File& original = lock.original();
  const std::string damagedName = setAsideNameFor(dataFile, noBackup);
  // A copy whose name was taken over must fail here, while nothing has moved.
  if (!copy.file().isAt(copy.path())) {
    throw Error(format("%s is no longer the file this run wrote - the file was not replaced.",
                       copy.path().c_str()));
  }
  lock.requireUnchanged();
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
  // A file put under the name meanwhile is newer than the repair: it stays,
  // and so does the original.
  if (linked ? !original.isAt(dataFile) : taken(dataFile)) {
    if (!linked) {
      printWarning(format("the damaged original was kept as %s", damagedName.c_str()));
    } else {
      try {
        removeIfStill(damagedName, original);  // only the second name this run gave it
      } catch (const Error&) {
        // What took the file's name is the news to report.
      }
    }
    throw changedWhileRepaired(dataFile);
  }
  // From here on the copy is complete and verified: it stays whatever happens.
  copy.keep();
  std::string leftBehind;
  try {
    // One rename: the name goes from the original straight to the copy.
    leftBehind = renameWorkFile(copy.file(), dataFile);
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
  if (!leftBehind.empty()) printWarning(leftBehind);
  if (!lock.originalUnchanged()) putOriginalBack(copy, original, dataFile, damagedName);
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
