// The damage the self-test's table cases do to a freshly protected file: 21
// kinds (flipped bytes in data or recovery blocks, lost starts and ends, junk
// at either end, runs cut out or inserted, a file shifted at the right
// length, a chunk moved), each with what verification must then report and
// the checks made on the alignment the search finds. The bench damages its
// copy with damageBlocks as well.
//
// Threads: no shared state; one caller at a time per file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/container/container.h"
#include "engine/container/pairing.h"

namespace dulo {

enum class DamageKind : std::uint32_t {
  None = 0,
  OneBlock = 1,             // one byte in the last data block of segment 0
  MaxPerSegment = 2,        // one byte in R - 2 data blocks of every segment
  Scattered = 3,            // one byte in one data block of every second segment
  RecoveryBlocks = 4,       // one data block and two recovery blocks
  BeyondR = 5,              // R + 1 data blocks of segment 0: past repair
  CutEnd = 6,               // the last `amount` bytes cut off
  CutStart = 7,             // the first `amount` bytes cut off
  CutEndBeyondR = 8,        // as CutEnd, past repair
  JunkAppended = 9,         // `amount` junk bytes after the data
  JunkPrepended = 10,       // `amount` junk bytes before it
  CutMiddle = 11,           // one run cut out of the middle
  ThreeCuts = 12,           // three runs of three sizes cut out
  InsertMiddle = 13,        // one run inserted into the middle
  ThreeInserts = 14,        // three runs of three sizes inserted
  Displaced = 15,           // junk before, as much cut off the end: the right length
  CutNearEnd = 16,          // one run cut out near the end
  InsertNearStart = 17,     // one run inserted near the start
  ChunkMovedFar = 18,       // a chunk moved three tenths of the file on
  ChunkBetweenSamples = 19, // a chunk moved within the gap between two alignment samples
  ChunkFiveBlocks = 20,     // a chunk moved five blocks on
};

// A data block: segment number and block number within it.
struct BlockRef {
  std::uint32_t segment;
  std::uint32_t block;
};

// The byte range [begin, end).
struct ByteRange {
  std::uint64_t begin;
  std::uint64_t end;
};

// What the damage step did, and so what verification must report.
struct ExpectedDamage {
  std::uint64_t damagedBlocks = 0;    // data blocks verification must find damaged
  std::uint64_t damagedRecovery = 0;  // recovery blocks made unusable
  bool repairable = true;
  std::vector<ByteRange> cuts;        // runs cut out, protected coordinates, in order
  std::vector<ByteRange> inserts;     // (position, position + length), in order
  std::uint64_t moved = 0;            // bytes of a moved chunk; 0 for the other kinds
};

// Flips one byte (XOR 0x5A) in each listed block of the file at `path`, in
// list order: the byte (block index mod 3) into the block, kept inside its
// segment. Returns the offsets changed, one per block.
std::vector<std::uint64_t> damageBlocks(const std::string& path, const Container& container,
                                        const std::vector<BlockRef>& blocks);

// Data blocks, over all segments, not wholly inside [lo, hi).
std::uint64_t blocksOutside(const Container& container, std::uint64_t lo, std::uint64_t hi);

// Data blocks, over all segments, that overlap at least one of the ranges;
// each block counts once.
std::uint64_t blocksTouching(const Container& container, const std::vector<ByteRange>& ranges);

// Appends `n` junk bytes (0x7E) to the file, or writes them before its
// content when `prepend` is set.
void addJunk(const std::string& path, std::uint64_t n, bool prepend);

// Rewrites the file with end - begin junk bytes inserted at each run's begin,
// positions ascending in the file's present coordinates.
void insertIntoMiddle(const std::string& path, const std::vector<ByteRange>& runs);

// Damages the protected file of `pairing` (or, for the recovery-block kind,
// its container) as `kind` says, with `amount` bytes where the kind uses a
// count, and appends the kind's text to `note`. Throws Error when the kind
// does not fit the file (a run or chunk outside it or out of order) and the
// file layer's errors.
ExpectedDamage applyDamage(const Pairing& pairing, DamageKind kind, std::uint64_t amount,
                           std::string& note);

// The checks on the alignment the search found after the damage: the start
// and end, the cuts and insertions, the displacement of a file of the right
// length. Throws Error with the first check that fails; kinds 0 to 5 and the
// moved-chunk kinds have none here.
void checkAlignment(DamageKind kind, std::uint64_t amount, const ExpectedDamage& expected,
                    const Alignment& alignment);

// For the moved-chunk kinds, after the second look: three spans whose two
// steps are a cut and an insertion of the moved bytes, in either order.
void checkMovedChunk(const ExpectedDamage& expected, const Alignment& alignment);

}  // namespace dulo
