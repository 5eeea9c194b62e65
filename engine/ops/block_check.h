// Block checks shared by verify and scrub: how many blocks go into one read,
// the CRC-32 of a file range read in pieces, and the check of one segment's
// recovery blocks against the container's CRC-32 index.
//
// Memory never follows a size taken from a container: a read holds at most
// 4 MiB, or one block when blocks are larger, and blocks above 4 MiB are read
// in 4 MiB pieces.
//
// Threads: the functions keep no shared state; each caller passes its own
// File and Buffer (one thread at a time per File and Buffer).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/container/container.h"
#include "engine/io/buffer.h"
#include "engine/io/file.h"
#include "engine/ops/report.h"

namespace dulo::detail {

// Bytes read at once.
constexpr std::uint64_t kChunkBytes = 4194304;

// Blocks of `blockSize` bytes checked per read: as many as fit in 4 MiB, and
// one when a block is larger.
std::uint64_t blocksPerChunk(std::uint32_t blockSize);

// Whether the file holds all `length` bytes at `offset` and their CRC-32 is
// `crc`; reads in pieces of at most 4 MiB through `buffer`.
bool rangeMatches(File& file, std::uint64_t offset, std::uint64_t length, std::uint32_t crc,
                  Buffer& buffer);

// Checks the recovery blocks of `segment`, read from `containerFile` (whose
// size was `containerFileSize` when the check began; the container starts at
// `containerStart` in it), against `container`'s index. Fills
// report.recoveryOk, usable and unusable. A block the file does not hold whole
// is unusable, not an error. Checks the cancel flag before every read and calls
// `afterChunk` with the chunk's nominal byte count after it.
void checkRecoveryBlocks(File& containerFile, std::uint64_t containerStart,
                         std::uint64_t containerFileSize, const Container& container,
                         const Segment& segment, Buffer& buffer, SegmentReport& report,
                         const std::function<void(std::uint64_t)>& afterChunk);

}  // namespace dulo::detail
