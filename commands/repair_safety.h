// What keeps a repair from losing data to a second run, to a create, to a
// name somebody planted, to a file changed while it was repaired or to a
// crash: the lock a repair holds on the data file for its whole run (which
// create shares), the looks again at the file and its container before
// either is written or replaced, the repaired copy as a file of the run's
// own, the swap that keeps the file's name on a complete file throughout,
// the words for a file an interrupted repair left under another name, and a
// repair from recovery data that cannot be written.
//
// Threads: the command's thread only; output goes to the current sink.
#pragma once

#include <cstdint>
#include <string>

#include "commands/options.h"
#include "engine/container/pairing.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/file_snapshot.h"
#include "engine/ops/report.h"

namespace dulo {

// The data file a repair request names before anything is paired: the input,
// or the data file a `.recovery` input stands for.
std::string requestedDataFile(const Options& options);

// "<dataFile>.damaged": the name a repair keeps the damaged original under.
std::string backupNameFor(const std::string& dataFile);

// The second name the swap gives the original: its backup name, or with
// `noBackup` a step that is removed again, shortened where the backup name
// would not fit. Whatever has that name is removed before the swap.
std::string setAsideNameFor(const std::string& dataFile, bool noBackup);

// "File not found: <path>", followed, when an interrupted repair left the
// file under its backup or copy name, by what is there and what to do.
std::string fileNotFound(const std::string& path);

// Opens `path` for reading into `file` and locks it, exclusively or shared,
// making sure the lock is on the file the name stands for: a file that was
// put in its place meanwhile is opened again. False when another program
// holds a lock that excludes this one.
bool openLocked(File& file, const std::string& path, bool shared);

// The exclusive lock of one repair on its data file (the file itself, links
// followed), held from before the file is read until the run ends, with what
// the file was then: which file its name stood for, its length and when it
// last changed. Another program may still write to it (the lock binds only
// those that ask for it), so the repair looks again before it writes into the
// file or replaces it. Error "<file> is locked by another program (perhaps
// another dulo repair) - nothing was changed." when a lock is held already.
class RepairLock {
 public:
  explicit RepairLock(const std::string& dataFile);
  // The data file as this run found it: the file the backup must still be.
  const File& original() const { return file_; }
  const std::string& path() const { return path_; }

  // Whether the original and the file its name stands for are still the file
  // as it was when the lock was taken (or at the last acceptOwnChange()).
  bool unchanged() const noexcept;
  // The same of the original alone, wherever its name is now.
  bool originalUnchanged() const noexcept;
  // Error "<file> changed while it was being repaired - nothing was
  // replaced. Run the repair again." unless unchanged() and, when given,
  // `sameFile` is open on the original.
  void requireUnchanged(const File* sameFile = nullptr) const;
  // Takes the original as it is now for what it must stay: after this run
  // changed it itself (a repair in place).
  void acceptOwnChange();

 private:
  std::string path_;
  File file_;
  FileSnapshot atStart_;
};

// The Error of a file that changed under its repair.
Error changedWhileRepaired(const std::string& dataFile);

// Error "<container> changed while <file> was being repaired - nothing was
// replaced. Run the repair again." unless the separate container of
// `pairing` is, at its name, still the file it was read from with its length
// (it may have been rewritten since, by this run), and, when `opened` is
// given (the container as it was opened for writing), that file unchanged.
// An embedded container is the data file's part and passes.
void requireSameContainer(const Pairing& pairing, const std::string& dataFile, const File* opened);

// The file a repair writes: the repaired copy, or with --in-place the file
// itself. A copy is made new by create() and from then on removed on every
// way out until it is kept - but only while its name is still that file.
class UnfinishedCopy {
 public:
  explicit UnfinishedCopy(std::string path) : path_(std::move(path)) {}
  ~UnfinishedCopy();
  UnfinishedCopy(const UnfinishedCopy&) = delete;
  UnfinishedCopy& operator=(const UnfinishedCopy&) = delete;

  const std::string& path() const { return path_; }
  File& file() { return file_; }
  // Makes the copy, private and writable, replacing a stale one or a link.
  void create();
  // Opens the file itself for a repair in place; it is never removed.
  void openInPlace();
  void keep() { armed_ = false; }

 private:
  std::string path_;
  File file_;
  bool armed_ = false;
};

// Gives the verified copy the permission bits of the original and its final
// name `output`.
void deliverToOutput(UnfinishedCopy& copy, const File& original, const std::string& output);

// Puts the verified copy in the place of `dataFile` (the original, locked) so
// that the name always holds a complete file, keeps the original as
// "<dataFile>.damaged" (with `noBackup`, removes that name again if it is
// still the original) and prints the result line. A file that changed under
// the repair (written to, or another file put under its name) is newer than
// the copy: it keeps its name, the copy goes and the Error of
// changedWhileRepaired is thrown - also when an edit reached the original
// during the swap itself, which then takes its name back.
void swapIn(UnfinishedCopy& copy, const RepairLock& lock, const std::string& dataFile,
            bool noBackup, std::uint64_t repaired);

// Whether the damaged recovery blocks must stay as they are because their
// file cannot be written. Error "Only recovery blocks are damaged and <name>
// cannot be written - nothing was changed. Make it writable and run the
// repair again, or run dulo create again to renew it." when there is nothing
// else to repair.
bool recoveryStaysAsItIs(const std::string& containerPath, bool embedded, const Report& report);

// `report` with its damaged recovery blocks left out of the work: they are
// neither fed to the rebuild nor made again.
Report dataBlocksOnly(Report report);

// The warning that the damaged recovery blocks were not rewritten.
void warnRecoveryNotRewritten(const std::string& containerPath, std::uint64_t blocks);

}  // namespace dulo
