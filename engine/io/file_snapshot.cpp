/*
 * Compares snapshots field by field, and turns a mismatch found after a long read into an Error.
 */
#include "engine/io/file_snapshot.h"

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/text_format.h"

namespace dulo {

bool FileSnapshot::sameFileAs(const FileSnapshot& other) const {
  // An unknown device matches any other, so this is not transitive: with equal inodes, 0 matches
  // both 5 and 7, which differ from each other.
  return inode == other.inode && (device == other.device || device == 0 || other.device == 0);
}

bool FileSnapshot::operator==(const FileSnapshot& other) const {
  return sameFileAs(other) && size == other.size && modifiedSeconds == other.modifiedSeconds &&
         modifiedNanoseconds == other.modifiedNanoseconds && regular == other.regular;
}

// A name that is gone by now also throws, but with the "cannot stat" text of snapshotOf.
void requireUnchangedSince(const FileSnapshot& before, const File& file, std::uint64_t expectedSize) {
  // The handle shows writes and growth; the name shows a file put in its place.
  if (before.size != expectedSize || snapshotOf(file) != before ||
      snapshotOf(file.path()) != before) {
    throw Error(format("%s changed while it was being read; no recovery data was written",
                       file.path().c_str()));
  }
}

}  // namespace dulo
