// Verification of a file against its container: every data block, read
// through an alignment, is compared with its CRC-32 in the container's index,
// and every recovery block is read from the container and checked the same
// way. Pieces of segments (runs of data blocks, and each segment's recovery
// blocks) are checked on worker threads through the ordered runner, so that
// more workers than segments all have work; the calling thread collects the
// pieces in order and alone reports progress.
#pragma once

#include <cstdint>

#include "engine/align/alignment.h"
#include "engine/container/pairing.h"
#include "engine/io/file.h"
#include "engine/io/progress.h"
#include "engine/ops/report.h"

namespace dulo {

// Checks `pairing`'s data file through `alignment` and its recovery blocks
// with `threads` workers (at least 1), reporting under "Verifying" with the
// protected size plus the recovery bytes as total. A file that is shorter,
// longer or damaged is no failure: the report says which blocks are damaged
// and missing, and recovery blocks the container file does not hold whole
// count as unusable. Throws Error for open and read errors and Cancelled when
// the cancel flag is set (checked before every read).
Report verifyRecovery(const Pairing& pairing, const Alignment& alignment, std::uint32_t threads,
                      const ProgressFn& progress);

// The same with the data file (and an embedded container, which lies in it)
// read through handles made from `data`, open on it (a file this run made
// and holds open), never through its name.
Report verifyRecovery(const File& data, const Pairing& pairing, const Alignment& alignment,
                      std::uint32_t threads, const ProgressFn& progress);

namespace detail {

// verifyRecovery with pieces of `chunksPerUnit` chunks of data blocks (at
// least 1), so that tests can cut small files into many pieces.
Report verifyRecoveryInUnits(const Pairing& pairing, const Alignment& alignment,
                             std::uint32_t threads, const ProgressFn& progress,
                             std::uint64_t chunksPerUnit);

}  // namespace detail

}  // namespace dulo
