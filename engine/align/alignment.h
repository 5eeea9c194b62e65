// How a file in its present state maps onto the data its container protects.
// Every operation that reads the data file (verify, repair, the aligned copy,
// donation) reads through an `Alignment`, because protected offset x need not
// be at file offset x any more: the file may have lost or gained bytes at
// either end or in the middle.
//
// Span bounds and displacements are signed 64-bit values and every file
// offset computed from them is clamped where it meets the file, so a
// displacement as large as the file, or a `--shift` far outside it, never
// wraps round to a huge offset.
//
// Threads: `Alignment` and `BlockIndex` are plain values, read-only once
// built and safe to share; the read helpers use only the `File` they are
// given (one thread at a time per `File`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/container.h"
#include "engine/io/buffer.h"

namespace dulo {

class File;

// One stretch of protected data present in the file at one displacement:
// protected offset x in [start, end) lies at file offset x - displacement.
// A positive displacement means bytes are missing before the stretch, a
// negative one that extra bytes precede it. A span whose end is not above
// its start holds nothing. `end` may lie beyond the protected length when
// the file carries extra data after it.
struct Span {
  int64_t start = 0;
  int64_t end = 0;
  int64_t displacement = 0;
};

struct Alignment {
  std::vector<Span> spans;     // ascending by start, not overlapping
  uint64_t fileSize = 0;       // bytes present (before an embedded container)
  uint64_t protectedSize = 0;  // protected length recorded in the container
  bool derived = false;   // worked out from the file's own blocks
  bool scanned = false;   // spans built by the gap scan's block-by-block walk
  bool searched = false;  // the walk ran for this file, whatever it found

  // One span [0, P) with displacement 0 over a file of exactly P bytes.
  static Alignment identity(uint64_t protectedSize);
  // One span [max(0, shift), fileSize + shift) with displacement `shift`.
  static Alignment shifted(uint64_t fileSize, uint64_t protectedSize, int64_t shift);

  // At most one span, with displacement 0, over a file as long as the protected data.
  bool trivial() const;

  // The first span (in list order) whose range contains protected offset `x`;
  // null when none does.
  const Span* spanAt(uint64_t x) const;

  // Where the file holds the protected range [offset, offset + length) whole:
  // true, with its file offset, when the first span containing `offset` holds
  // the whole range and puts it inside [0, fileSize) of the file.
  bool locate(uint64_t offset, uint64_t length, uint64_t& fileOffset) const;

  // One line for people; empty when the alignment is trivial.
  std::string describe() const;
  // The displacement steps between neighbouring spans: the cut-out runs when
  // `cut` is true, the inserted runs when false.
  std::string describeSteps(bool cut) const;
};

// Numbers the data blocks of all segments of a container in one sequence,
// segment by segment. The container must outlive the index.
struct BlockIndex {
  struct Block {
    const Segment& segment;
    uint32_t index;   // within the segment
    uint64_t offset;  // protected offset of the first byte
    uint32_t length;  // the block size, less for a segment's last block
    uint32_t crc;     // stored CRC-32 of the block
  };

  explicit BlockIndex(const Container& container);

  const Container& container;
  // Global number of each segment's first block, then the total.
  std::vector<uint64_t> starts;

  uint64_t total() const { return starts.back(); }
  // Block `n`, for n < total().
  Block at(uint64_t n) const;
  // The first block whose protected offset is at least `x`; total() when none.
  uint64_t firstAtOrAfter(uint64_t x) const;
};

struct SampleResult {
  uint32_t sampled = 0;  // blocks read
  uint32_t matched = 0;  // of those, blocks whose CRC-32 equals the stored one
};

// Fills buf[0, len) with the protected bytes [pos, pos + len) as the file
// holds them through `alignment`; bytes it does not hold are zero. A short
// read leaves zeros and reports nothing.
void readRegionChunk(File& file, const Alignment& alignment, uint64_t pos, uint64_t len,
                     uint8_t* buf);

// Reads `length` bytes at `fileOffset` of `file` and compares their CRC-32
// with `crc`; a short read is a mismatch. Reads through `scratch`, which it
// grows to at most 4 MiB whatever the length, so a caller checking many
// blocks keeps one buffer for all of them.
bool blockMatches(File& file, uint64_t fileOffset, uint64_t length, uint32_t crc,
                  Buffer& scratch);

// Reads up to `limit` evenly spaced data blocks through `alignment` and counts
// how many match their stored CRC-32. Blocks the alignment does not hold
// whole inside the file are skipped and not counted.
SampleResult sampleBlocks(File& file, const Container& container, const Alignment& alignment,
                          uint32_t limit);

}  // namespace dulo
