/*
 * Checks stored blocks against their CRC-32 values while holding one chunk in memory at a time.
 * checkRecoveryBlocks walks a segment's recovery blocks in steps of blocksPerChunk, tests blocks
 * that fit a chunk straight from one shared read, and hands each larger block to rangeMatches.
 * Bytes the file does not hold count as a mismatch, so a truncated container shows up in the
 * report.
 */
#include "engine/ops/block_check.h"

#include <algorithm>

#include "engine/checksum/crc32.h"
#include "engine/io/cancel.h"

namespace dulo::detail {

std::uint64_t blocksPerChunk(std::uint32_t blockSize) {
  // The zero test keeps the division below defined. The result is at least 1, so the loop in
  // checkRecoveryBlocks advances: 65536-byte blocks give 64 per read, 3 MiB blocks give 1.
  if (blockSize == 0 || blockSize > kChunkBytes) return 1;
  return kChunkBytes / blockSize;
}

bool rangeMatches(File& file, std::uint64_t offset, std::uint64_t length, std::uint32_t crc,
                  Buffer& buffer) {
  buffer.allocate(std::min(length, kChunkBytes));
  std::uint32_t value = 0;
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t want = std::min(length - done, kChunkBytes);
    const std::uint64_t got = file.readSome(offset + done, buffer.data(), want);
    if (got != want) return false;
    // The running value seeds the next call, so the pieces yield the CRC of the whole range; an
    // empty range leaves it 0.
    value = crc32(buffer.data(), got, value);
    done += got;
  }
  return value == crc;
}

void checkRecoveryBlocks(File& containerFile, std::uint64_t containerStart,
                         std::uint64_t containerFileSize, const Container& container,
                         const Segment& segment, Buffer& buffer, SegmentReport& report,
                         const std::function<void(std::uint64_t)>& afterChunk) {
  const std::uint64_t blockSize = segment.blockSize;
  const std::uint32_t count = segment.recoveryBlocks;
  const std::uint64_t perChunk = blocksPerChunk(segment.blockSize);
  const bool wholeChunks = blockSize <= kChunkBytes;
  // The index lists a segment's data block CRCs before its recovery block CRCs, hence the skip
  // over dataBlocks.
  const std::uint32_t* expected = container.crcs.data() + segment.firstCrc + segment.dataBlocks;
  report.recoveryOk.assign(count, false);
  std::uint32_t usable = 0;
  if (wholeChunks) buffer.allocate(perChunk * blockSize);
  for (std::uint64_t first = 0; first < count; first += perChunk) {
    Cancel::check();
    const std::uint64_t n = std::min<std::uint64_t>(perChunk, count - first);
    const std::uint64_t at = containerStart + segment.recoveryOffset + first * blockSize;
    if (at < containerFileSize) {
      if (wholeChunks) {
        const std::uint64_t got = containerFile.readSome(at, buffer.data(), n * blockSize);
        // A short read still counts its whole blocks: with 1 MiB blocks and 2.5 MiB read, blocks 0
        // and 1 are checked and the rest stay false.
        for (std::uint64_t i = 0; i < n && (i + 1) * blockSize <= got; ++i) {
          if (crc32(buffer.data() + i * blockSize, blockSize, 0) == expected[first + i]) {
            report.recoveryOk[first + i] = true;
            ++usable;
          }
        }
      } else if (rangeMatches(containerFile, at, blockSize, expected[first], buffer)) {
        report.recoveryOk[first] = true;
        ++usable;
      }
    }
    // Chunks past the end of the file are reported too, so a finished check adds up to count *
    // blockSize.
    if (afterChunk) afterChunk(n * blockSize);
  }
  report.usable = usable;
  report.unusable = count - usable;
}

}  // namespace dulo::detail
