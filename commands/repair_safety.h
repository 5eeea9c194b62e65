// What keeps a repair from losing data to a second run, to a name somebody
// planted or to a crash: the lock a repair holds on the data file for its
// whole run, the repaired copy as a file of the run's own, the swap that
// keeps the file's name on a complete file throughout, the words for a file
// an interrupted repair left under another name, and a repair from recovery
// data that cannot be written.
//
// Threads: the command's thread only; output goes to the current sink.
#pragma once

#include <cstdint>
#include <string>

#include "commands/options.h"
#include "engine/io/file.h"
#include "engine/ops/report.h"

namespace dulo {

// The data file a repair request names before anything is paired: the input,
// or the data file a `.recovery` input stands for.
std::string requestedDataFile(const Options& options);

// "<dataFile>.damaged": the name a repair keeps the damaged original under.
std::string backupNameFor(const std::string& dataFile);

// "File not found: <path>", followed, when an interrupted repair left the
// file under its backup or copy name, by what is there and what to do.
std::string fileNotFound(const std::string& path);

// The exclusive lock of one repair on its data file (the file itself, links
// followed), held from before the file is read until the run ends. Error
// "Another dulo repair is working on <file> - nothing was changed. Run the
// repair again once it has finished." when another run holds it.
class RepairLock {
 public:
  explicit RepairLock(const std::string& dataFile);
  // The data file as this run found it: the file the backup must still be.
  const File& original() const { return file_; }

 private:
  File file_;
};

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
// still the original) and prints the result line.
void swapIn(UnfinishedCopy& copy, const File& original, const std::string& dataFile, bool noBackup,
            std::uint64_t repaired);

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
