// The recovery container: the one file format of this system. A container
// protects one file (the protected data) and is stored either as a separate
// `<file>.recovery` file or at the end of the file it protects.
//
// Layout, every integer little-endian, offsets from the container's first byte:
//   0              64-byte head
//   64             recovery blocks, segment by segment
//   table offset   48-byte table entry per segment
//   index offset   CRC-32 of every data block, then of every recovery block,
//                  segment by segment
//   length - 88    88-byte trail (SHA-256 over head, table and index)
//
// A container read from disk is outside input: it may be damaged or built to
// do harm. `Container::parse` refuses anything whose sizes could make later
// arithmetic or allocation unsafe, so every field of a parsed `Container`
// stays within the bounds documented below.
//
// Threads: the functions keep no shared state; a parsed `Container` is
// read-only and may be shared by reference between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dulo {

class File;

// One segment of the protected data: `length` bytes from `offset`, cut into
// `dataBlocks` blocks of `blockSize` (the last one shorter when the length is
// not a multiple), guarded by `recoveryBlocks` recovery blocks.
// After a successful parse: 2 <= dataBlocks <= 64000, 0 < blockSize < 2^31,
// offset + length <= the container's protected size < 2^62.
struct Segment {
  uint32_t index = 0;           // position in the segment table, from 0
  uint64_t offset = 0;          // in the protected data
  uint64_t length = 0;          // from the codec descriptor
  uint32_t blockSize = 0;       // from the codec descriptor
  uint32_t dataBlocks = 0;      // K
  uint32_t recoveryBlocks = 0;  // R
  std::array<uint8_t, 32> descriptor{};
  uint64_t recoveryOffset = 0;  // container offset of the first recovery block
  uint64_t firstCrc = 0;        // position of the first data-block CRC in `Container::crcs`

  // Length of data block `j` (< dataBlocks): the block size, or what is left
  // for the last block.
  uint32_t dataBlockLength(uint32_t j) const;
};

struct Container {
  static constexpr char kMagic[] = "CRVNREC1";  // 8 bytes, no terminator stored
  static constexpr size_t kMagicBytes = 8;
  static constexpr size_t kHeadBytes = 64;
  static constexpr size_t kEntryBytes = 48;
  static constexpr size_t kTrailBytes = 88;
  static constexpr uint64_t kMinBytes = kHeadBytes + kTrailBytes;  // 152
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kMaxDataBlocks = 64000;

  // Flag bits, the same in head byte 9 and in the trail.
  static constexpr uint32_t kFlagEmbedded = 1;
  static constexpr uint32_t kFlagSeparate = 2;

  uint32_t flags = 0;        // from the trail
  uint32_t level = 0;        // redundancy percentage, head byte 10
  uint32_t blockSize = 0;    // nominal block size (head), never 0 after a parse
  uint64_t segmentSize = 0;  // nominal segment size (head), never 0 after a parse
  uint64_t profileId = 0;    // codec profile; an unknown one is not a parse error
  std::array<uint8_t, 16> nameHash{};
  uint64_t fileSize = 0;     // protected size, below 2^62 after a parse
  uint64_t length = 0;       // container length
  std::vector<Segment> segments;
  std::vector<uint32_t> crcs;  // the whole CRC-32 index
  std::array<uint8_t, 32> sha256{};

  // Writers of the fixed-size parts. They never fail.
  static void encodeHead(uint8_t* out, uint32_t flags, uint32_t level, uint32_t blockSize,
                         uint64_t segmentSize, uint64_t profileId, const uint8_t* nameHash);
  static void encodeTableEntry(uint8_t* out, uint64_t segmentOffset, uint32_t recoveryCount,
                               const uint8_t* descriptor);
  static void encodeTrail(uint8_t* out, uint64_t tableOffset, uint64_t indexOffset,
                          uint64_t containerLength, uint64_t protectedSize, uint32_t segmentCount,
                          uint32_t flags, const uint8_t* sha256);

  // Reads the container that ends at byte `end` of `file` (for a separate
  // container `end` is the file size). Returns false when there is no
  // container there (fewer than 152 bytes, or no magic in the last 8 bytes);
  // throws `Error` naming the first check that fails; fills `container` and
  // returns true on success. Reads head, table, trail and index only.
  static bool parse(File& file, uint64_t end, Container& container);

  // True, with the head's name hash copied to `nameHash` (16 bytes), when
  // `path` is a separate container whose head is sound. Never throws.
  static bool peekHead(const std::string& path, uint8_t* nameHash);

  // First 16 bytes of the SHA-256 of `name`'s bytes.
  static void nameHashOf(const std::string& name, uint8_t* out);

  // True when `name` (the base name of the data file) hashes to `nameHash`;
  // letter case counts.
  bool matchesName(const std::string& name) const;

  uint64_t totalBlocks() const;         // sum of K over the segments
  uint64_t totalRecoveryBytes() const;  // sum of R x block size over the segments
};

}  // namespace dulo
