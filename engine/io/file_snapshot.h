// What a reader can see of a file without reading it: which file a name
// stands for, its length and when its contents last changed. Work that reads
// a file over a long time compares a snapshot from the start with one from
// the end, so that data written meanwhile is never taken for the file.
#pragma once

#include <cstdint>
#include <string>

namespace dulo {

class File;

struct FileSnapshot {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool regular = false;  // a plain file, not a folder, device, pipe or socket

  // A device of 0 is one the system could not tell (Wine reads the volume
  // serial of a handle whose file was renamed as 0): the rest decides.
  bool operator==(const FileSnapshot& other) const;
  // The same file, whatever its contents and length now.
  bool sameFileAs(const FileSnapshot& other) const;
};

// Of the open file. Failure: "cannot stat <path>: ...".
FileSnapshot snapshotOf(const File& file);

// Of the file `path` names, links followed. Failure: "cannot stat <path>: ...".
FileSnapshot snapshotOf(const std::string& path);

// Throws Error "<path> changed while it was being read; no recovery data was
// written" unless `file` (open on `path`) and the file `path` names now both
// still match `before`, and `before` had `expectedSize` bytes.
void requireUnchangedSince(const FileSnapshot& before, const File& file, std::uint64_t expectedSize);

}  // namespace dulo
