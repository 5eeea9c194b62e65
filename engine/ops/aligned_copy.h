// The aligned copy: the first step of a repair. A new file is written in which
// every stretch of protected data that the damaged file still holds stands at
// its protected position again; the gaps read as zero. Whatever the damaged
// file holds after its aligned bytes (an embedded container and the tail that
// follows it) is carried over right after the protected size, where the repair
// writes regenerated recovery blocks. Donation and segment repair then fill in
// the missing blocks in place.
//
// Threads: runs on the calling thread alone; the progress callable is called
// on that thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/align/alignment.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/progress.h"

namespace dulo {

// Writes `target` from `source` through `alignment`, so that it is exactly
// `targetSize` bytes long: the repair passes the protected size, plus for an
// embedded container the container's length and the bytes after it. A plain
// copy when nothing has moved. Reports under `label` with the bytes copied as
// count; `progress` may be empty.
//
// The target is made new (createWorkFile): a stale file or a planted link at
// its name is removed first, the link itself and never what it points at. The
// copy stays private and owner-writable (0600) however the source is set, so
// that the repair can work on it; the caller gives it its final permissions.
//
// A `target` that is `source` under another name is refused before anything
// is removed or opened, so the source never loses a byte. A source that ends
// early is no failure: what it does not hold stays zero. Throws Error for file
// failures and Cancelled when the cancel flag is set (checked before every
// chunk); a partly written target stays for the caller to remove.
void buildAlignedCopy(const std::string& source, const std::string& target,
                      const Alignment& alignment, std::uint64_t targetSize, const char* label,
                      const ProgressFn& progress);

// The same into `target`, an empty file the caller made with createWorkFile
// and keeps open: every byte goes through its handle, never through its name,
// which somebody may have moved and planted a link at meanwhile.
void buildAlignedCopy(const std::string& source, File& target, const Alignment& alignment,
                      std::uint64_t targetSize, const char* label, const ProgressFn& progress);

// The plain copy buildAlignedCopy makes (alignedCopyIsPlain) into `target`,
// without reports: `copied` is told the bytes copied after every piece of the
// copy, on the calling thread, and stops it with Cancelled by returning false.
void buildPlainCopy(const std::string& source, File& target, std::uint64_t targetSize,
                    const fs::CopyCallback& copied);

// Whether buildAlignedCopy makes a plain copy of a source of `sourceSize`
// bytes: then every byte of the source stands at its own offset in the copy.
bool alignedCopyIsPlain(const Alignment& alignment, std::uint64_t sourceSize,
                        std::uint64_t targetSize);

}  // namespace dulo
