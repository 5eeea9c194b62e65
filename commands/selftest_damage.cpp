// The damage step of the self-test's table cases and the block counts it
// predicts from the container.
#include "commands/selftest_damage.h"

#include <algorithm>
#include <set>
#include <utility>

#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/text_format.h"

namespace dulo {

namespace {

constexpr unsigned char kJunk = 0x7E;  // '~', easy to spot in a hex dump
// XOR with a nonzero mask changes a byte whatever its value, but a second XOR with the same mask
// restores it, so no block may be flipped twice.
constexpr unsigned char kDataFlip = 0x5A;
constexpr unsigned char kRecoveryFlip = 0xA5;

// Loads the whole file into memory. The rewriting steps need this because Rewrite replaces the
// very file the old bytes come from.
std::vector<unsigned char> readWhole(const std::string& path) {
  File file;
  file.open(path, File::Mode::Read);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size()));
  file.readAt(0, bytes.data(), bytes.size());
  return bytes;
}

// Writes the pieces one after another as the whole new content of `path`.
class Rewrite {
 public:
  explicit Rewrite(const std::string& path) { file_.open(path, File::Mode::Create); }
  // Moves the cursor on by n, so the next piece lands directly behind this one.
  void bytes(const unsigned char* data, std::uint64_t n) {
    file_.writeAt(file_.cursor, data, n);
    file_.cursor += n;
  }
  // Copies [begin, end) of the old content. The caller must ensure begin <= end <= old.size(): the
  // subtraction is unsigned and would wrap, and nothing is checked here.
  void range(const std::vector<unsigned char>& old, std::uint64_t begin, std::uint64_t end) {
    bytes(old.data() + begin, end - begin);
  }
  void junk(std::uint64_t n) {
    const std::vector<unsigned char> run(static_cast<std::size_t>(n), kJunk);
    bytes(run.data(), n);
  }
  // Call it after the last piece and before the path is opened again, as happens when applyDamage
  // calls cutEnd after addJunk.
  void finish() {
    file_.flush();
    file_.close();
  }

 private:
  File file_;
};

void flipByte(File& file, std::uint64_t offset, unsigned char mask) {
  unsigned char byte = 0;
  file.readAt(offset, &byte, 1);
  byte ^= mask;
  file.writeAt(offset, &byte, 1);
}

// Checks the segment number only; the block number is left to the caller. The reference points
// into the container, which must outlive it.
const Segment& segmentAt(const Container& container, std::uint32_t s) {
  if (s >= container.segments.size()) throw Error(format("no segment %u to damage", s));
  return container.segments[s];
}

// Distinct data blocks of each segment that hold one of the offsets, summed
// over the segments (segments that share a byte both count it).
std::uint64_t blocksHolding(const Container& container, const std::vector<std::uint64_t>& offsets) {
  std::uint64_t count = 0;
  for (const Segment& s : container.segments) {
    // A set for each segment, so two offsets in one block count once. In a segment at 1000 with
    // blocks of 100 bytes, offsets 1210 and 1250 both give block 2.
    std::set<std::uint64_t> blocks;
    for (const std::uint64_t o : offsets) {
      if (o < s.offset || o >= s.offset + s.length) continue;
      blocks.insert(std::min<std::uint64_t>((o - s.offset) / s.blockSize, s.dataBlocks - 1));
    }
    count += blocks.size();
  }
  return count;
}

// Lists the blocks for the kind, removes duplicates, flips a byte in each and predicts the count
// from the offsets actually changed. Those can differ from the list, because damageBlocks pulls an
// offset past the segment's end back to its last byte.
ExpectedDamage flipBlocks(const Pairing& pairing, DamageKind kind) {
  const Container& c = pairing.container;
  const std::uint32_t segments = static_cast<std::uint32_t>(c.segments.size());
  if (segments == 0) throw Error("the container has no segments to damage");
  std::vector<BlockRef> data;
  std::vector<BlockRef> recovery;
  const Segment& first = c.segments.front();
  switch (kind) {
    case DamageKind::OneBlock:
      data.push_back({0, first.dataBlocks - 1});
      break;
    case DamageKind::MaxPerSegment:
      for (const Segment& s : c.segments) {
        const std::uint64_t values =
            std::min<std::uint64_t>(s.recoveryBlocks < 2 ? 0 : s.recoveryBlocks - 2, s.dataBlocks);
        for (std::uint64_t i = 0; i < values; ++i) {
          // The prime step 7919 spreads the blocks: with 100 data blocks the first picks are 0, 19
          // and 38. Picks repeat only if dataBlocks is a multiple of 7919, and duplicates are
          // erased below. s.index must equal the segment's position, since segmentAt looks it up
          // by that.
          data.push_back({s.index, static_cast<std::uint32_t>((i * 7919) % s.dataBlocks)});
        }
      }
      break;
    case DamageKind::Scattered:
      for (std::uint32_t s = 0; s < segments; s += 2) {
        // The modulo keeps the block inside its segment while varying it: segment 12 with 5 data
        // blocks gets block 2.
        data.push_back({s, s % c.segments[s].dataBlocks});
      }
      break;
    case DamageKind::RecoveryBlocks:
      data.push_back({0, 1});
      recovery.push_back({0, 0});
      recovery.push_back({segments - 1, c.segments.back().recoveryBlocks - 1});
      break;
    case DamageKind::BeyondR:
      // The bound is inclusive, giving R + 1 blocks: R = 4 picks blocks 0 to 4. The segment needs
      // more than R data blocks for the result to be past repair.
      for (std::uint32_t m = 0; m <= std::min(first.dataBlocks - 1, first.recoveryBlocks); ++m) {
        data.push_back({0, m});
      }
      break;
    default:
      break;
  }
  // std::unique removes only neighbouring duplicates, so equal references must first be brought
  // together.
  std::sort(data.begin(), data.end(), [](const BlockRef& a, const BlockRef& b) {
    return std::pair(a.segment, a.block) < std::pair(b.segment, b.block);
  });
  data.erase(std::unique(data.begin(), data.end(),
                         [](const BlockRef& a, const BlockRef& b) {
                           return a.segment == b.segment && a.block == b.block;
                         }),
             data.end());

  ExpectedDamage expected;
  expected.damagedBlocks = blocksHolding(c, damageBlocks(pairing.dataPath, c, data));
  if (!recovery.empty()) {
    File file;
    file.open(pairing.containerPath, File::Mode::ReadWrite);
    for (const BlockRef& r : recovery) {
      const Segment& s = segmentAt(c, r.segment);
      // Hits the second byte of the recovery block. recoveryOffset counts from the container's
      // start, which need not be the start of its file. With containerStart 0, recoveryOffset 4096
      // and blocks of 1024, block 3 is changed at 4096 + 3072 + 1 = 7169.
      flipByte(file, pairing.containerStart + s.recoveryOffset +
                         static_cast<std::uint64_t>(r.block) * s.blockSize + 1,
               kRecoveryFlip);
    }
  }
  expected.damagedRecovery = recovery.size();
  expected.repairable = kind != DamageKind::BeyondR;
  return expected;
}

void requireFits(bool fits) {
  if (!fits) throw Error("the damage does not fit this file");
}

std::uint64_t totalLength(const std::vector<ByteRange>& runs) {
  std::uint64_t total = 0;
  for (const ByteRange& r : runs) total += r.end - r.begin;
  return total;
}

// Runs are in the old file's coordinates, ascending and not overlapping. Cutting [20, 30) and [50,
// 55) from 100 bytes writes 0-20, 30-50 and 55-100, 85 bytes in all.
void cutRuns(const std::string& path, const std::vector<ByteRange>& runs) {
  const std::vector<unsigned char> old = readWhole(path);
  std::uint64_t previous = 0;
  for (const ByteRange& r : runs) {
    // All runs are checked before Rewrite opens the file for replacement, so a misfit leaves the
    // file untouched.
    requireFits(r.begin >= previous && r.end >= r.begin && r.end <= old.size());
    previous = r.end;
  }
  Rewrite out(path);
  previous = 0;
  for (const ByteRange& r : runs) {
    out.range(old, previous, r.begin);
    previous = r.end;
  }
  out.range(old, previous, old.size());
  out.finish();
}

// dest is a position in the old file, at or after the chunk's end. With 100 bytes, start 10,
// amount 5 and dest 40, the order written is 0-10, 15-40, 10-15, 40-100: the chunk now begins at
// 35 and the length is unchanged.
void moveChunk(const std::string& path, std::uint64_t start, std::uint64_t amount,
               std::uint64_t dest) {
  const std::vector<unsigned char> old = readWhole(path);
  requireFits(start + amount <= dest && dest <= old.size());
  Rewrite out(path);
  out.range(old, 0, start);
  out.range(old, start + amount, dest);
  out.range(old, start, start + amount);
  out.range(old, dest, old.size());
  out.finish();
}

// Measures from the file's present size, not the protected size, which the Displaced kind relies
// on after its junk is added.
void cutEnd(const std::string& path, std::uint64_t amount) {
  File file;
  file.open(path, File::Mode::ReadWrite);
  const std::uint64_t size = file.size();
  requireFits(amount <= size);
  file.resize(size - amount);
}

}  // namespace

std::vector<std::uint64_t> damageBlocks(const std::string& path, const Container& container,
                                        const std::vector<BlockRef>& blocks) {
  File file;
  file.open(path, File::Mode::ReadWrite);
  std::vector<std::uint64_t> offsets;
  offsets.reserve(blocks.size());
  for (const BlockRef& b : blocks) {
    const Segment& s = segmentAt(container, b.segment);
    // The block number is widened before multiplying so that the product cannot overflow 32 bits.
    // With blocks of 4096 in a segment at 0, block 5 is changed at 20480 + 2 = 20482.
    std::uint64_t off = s.offset + static_cast<std::uint64_t>(b.block) * s.blockSize + b.block % 3;
    // Tiny blocks would otherwise push the byte into the next segment.
    if (off >= s.offset + s.length) off = s.offset + s.length - 1;
    flipByte(file, off, kDataFlip);
    offsets.push_back(off);
  }
  return offsets;
}

std::uint64_t blocksOutside(const Container& container, std::uint64_t lo, std::uint64_t hi) {
  std::uint64_t count = 0;
  for (const Segment& s : container.segments) {
    for (std::uint32_t j = 0; j < s.dataBlocks; ++j) {
      const std::uint64_t g = s.offset + static_cast<std::uint64_t>(j) * s.blockSize;
      // With blocks of 100 bytes in a 1000-byte file, [0, 950) leaves out one block, 900-1000:
      // losing part of a block counts as losing it.
      if (g < lo || g + s.dataBlockLength(j) > hi) ++count;
    }
  }
  return count;
}

std::uint64_t blocksTouching(const Container& container, const std::vector<ByteRange>& ranges) {
  std::uint64_t count = 0;
  for (const Segment& s : container.segments) {
    for (std::uint32_t j = 0; j < s.dataBlocks; ++j) {
      const std::uint64_t g = s.offset + static_cast<std::uint64_t>(j) * s.blockSize;
      const std::uint64_t end = g + s.dataBlockLength(j);
      // Both ranges are half-open, so a block that merely ends where a range begins is not
      // touched.
      if (std::any_of(ranges.begin(), ranges.end(),
                      [&](const ByteRange& r) { return g < r.end && r.begin < end; })) {
        ++count;
      }
    }
  }
  return count;
}

void addJunk(const std::string& path, std::uint64_t n, bool prepend) {
  if (!prepend) {
    File file;
    file.open(path, File::Mode::ReadWrite);
    const std::vector<unsigned char> run(static_cast<std::size_t>(n), kJunk);
    file.writeAt(file.size(), run.data(), run.size());
    return;
  }
  // A file cannot grow at its front, so prepending rewrites it from memory, while appending above
  // works in place.
  const std::vector<unsigned char> old = readWhole(path);
  Rewrite out(path);
  out.junk(n);
  out.range(old, 0, old.size());
  out.finish();
}

void insertIntoMiddle(const std::string& path, const std::vector<ByteRange>& runs) {
  const std::vector<unsigned char> old = readWhole(path);
  std::uint64_t previous = 0;
  for (const ByteRange& r : runs) {
    // Only begin is a position in the file; end - begin is the length to insert, so end may lie
    // past the file's end.
    requireFits(r.begin >= previous && r.begin <= old.size() && r.end >= r.begin);
    previous = r.begin;
  }
  Rewrite out(path);
  previous = 0;
  for (const ByteRange& r : runs) {
    out.range(old, previous, r.begin);
    out.junk(r.end - r.begin);
    // Continues from begin, not end, because an insertion skips no old bytes. A run {50, 60} in
    // 100 bytes writes 50 old, 10 junk and 50 old, 110 in all.
    previous = r.begin;
  }
  out.range(old, previous, old.size());
  out.finish();
}

// Expects the file as it was protected: positions and predictions come from the container's file
// size and block layout, not from reading the data. A kind sets only the fields it affects; the
// others keep their defaults.
ExpectedDamage applyDamage(const Pairing& pairing, DamageKind kind, std::uint64_t amount,
                           std::string& note) {
  const Container& c = pairing.container;
  const std::string& path = pairing.dataPath;
  const std::uint64_t P = c.fileSize;
  const std::uint64_t A = amount;
  const std::string a = humanSize(A);
  ExpectedDamage expected;
  switch (kind) {
    case DamageKind::None:
      return expected;
    case DamageKind::OneBlock:
    case DamageKind::MaxPerSegment:
    case DamageKind::Scattered:
    case DamageKind::RecoveryBlocks:
    case DamageKind::BeyondR:
      return flipBlocks(pairing, kind);
    case DamageKind::CutEnd:
    case DamageKind::CutEndBeyondR:
      requireFits(A <= P);
      cutEnd(path, A);
      expected.damagedBlocks = blocksOutside(c, 0, P - A);
      // Both kinds do the same damage. The caller must choose an amount that makes the kind's
      // verdict true, as it is not worked out here.
      expected.repairable = kind == DamageKind::CutEnd;
      note += format(", end -%s", a.c_str());
      return expected;
    case DamageKind::CutStart: {
      requireFits(A <= P);
      const std::vector<unsigned char> old = readWhole(path);
      // P comes from the container, so the file's real size is checked too, before Rewrite
      // replaces it.
      requireFits(A <= old.size());
      Rewrite out(path);
      out.range(old, A, old.size());
      out.finish();
      expected.damagedBlocks = blocksOutside(c, A, P);
      note += format(", start -%s", a.c_str());
      return expected;
    }
    case DamageKind::JunkAppended:
    case DamageKind::JunkPrepended: {
      const bool prepend = kind == DamageKind::JunkPrepended;
      addJunk(path, A, prepend);
      note += format(", %s +%s", prepend ? "start" : "end", a.c_str());
      // No block is expected damaged: the protected bytes are all still there, and prepended junk
      // only shifts them by A.
      return expected;
    }
    case DamageKind::Displaced:
      requireFits(A <= P);
      // The file grows to P + A and cutEnd brings it back to P, so its length gives nothing away.
      // With P = 1000 and A = 50 it holds 50 junk bytes and then data 0-950.
      addJunk(path, A, true);
      cutEnd(path, A);
      expected.damagedBlocks = blocksOutside(c, 0, P - A);
      note += format(", start +%s / end -%s", a.c_str(), a.c_str());
      return expected;
    case DamageKind::CutMiddle:
    case DamageKind::ThreeCuts:
    case DamageKind::CutNearEnd:
      if (kind == DamageKind::CutMiddle) {
        expected.cuts = {{P / 2, P / 2 + A}};
      } else if (kind == DamageKind::ThreeCuts) {
        // With P = 1000 and A = 10 the runs are [200, 210), [500, 530) and [800, 801), 41 bytes.
        // An amount large enough to make them overlap is refused by cutRuns.
        expected.cuts = {{P / 5, P / 5 + A}, {P / 2, P / 2 + 3 * A}, {4 * P / 5, 4 * P / 5 + 1}};
      } else {
        expected.cuts = {{97 * P / 100 + 13, 97 * P / 100 + 13 + A}};
      }
      cutRuns(path, expected.cuts);
      expected.damagedBlocks = blocksTouching(c, expected.cuts);
      note += format(", %zu cut(s) -%s", expected.cuts.size(),
                     humanSize(totalLength(expected.cuts)).c_str());
      return expected;
    case DamageKind::InsertMiddle:
    case DamageKind::ThreeInserts:
    case DamageKind::InsertNearStart: {
      if (kind == DamageKind::InsertMiddle) {
        expected.inserts = {{P / 2 + 101, P / 2 + 101 + A}};
      } else if (kind == DamageKind::ThreeInserts) {
        expected.inserts = {{P / 5 + 7, P / 5 + 7 + A},
                            {P / 2 + 101, P / 2 + 101 + 3 * A},
                            {4 * P / 5 + 33, 4 * P / 5 + 33 + 1}};
      } else {
        expected.inserts = {{3 * P / 100 + 7, 3 * P / 100 + 7 + A}};
      }
      insertIntoMiddle(path, expected.inserts);
      std::vector<ByteRange> points;
      // An insertion removes nothing, so only the block at its position counts. The one-byte range
      // stands for that position, whatever length was inserted.
      for (const ByteRange& r : expected.inserts) points.push_back({r.begin, r.begin + 1});
      expected.damagedBlocks = blocksTouching(c, points);
      note += format(", %zu insert(s) +%s", expected.inserts.size(),
                     humanSize(totalLength(expected.inserts)).c_str());
      return expected;
    }
    case DamageKind::ChunkMovedFar:
    case DamageKind::ChunkBetweenSamples:
    case DamageKind::ChunkFiveBlocks: {
      const std::uint64_t bs = c.blockSize;
      std::uint64_t start = 0;
      std::uint64_t dest = 0;
      if (kind == DamageKind::ChunkMovedFar) {
        start = 3 * P / 10 + 7;
        dest = 6 * P / 10 + 101;
      } else if (kind == DamageKind::ChunkBetweenSamples) {
        // The chunk starts in block 40q + 1 and goes to block 41q - 1: with 6400 blocks, q = 100
        // and these are 4001 and 4099. For q of 1 or 2 dest falls before start and moveChunk
        // throws, so this kind needs at least 192 blocks.
        const std::uint64_t q = std::max<std::uint64_t>(1, c.totalBlocks() / 64);
        start = (40 * q + 1) * bs + 100;
        dest = (41 * q - 1) * bs + 50;
      } else {
        // Rounds the middle down to a block boundary, then steps 300 bytes in. With P = 1000000
        // and blocks of 4096, start is 499712 + 300 = 500012 and dest is 520492. The chunk may be
        // at most five blocks long.
        start = P / 2 / bs * bs + 300;
        dest = start + 5 * bs;
      }
      moveChunk(path, start, A, dest);
      // Counts the blocks the chunk was taken from and the block at dest, where it was inserted,
      // each once.
      expected.damagedBlocks = blocksTouching(c, {{start, start + A}, {dest, dest + 1}});
      expected.moved = A;
      note += format(", %s moved %s on", a.c_str(), humanSize(dest - start).c_str());
      return expected;
    }
  }
  // Each listed kind returns above, so this is reached only by a number cast to DamageKind that
  // names none.
  throw Error(format("unknown damage kind %u", static_cast<unsigned>(kind)));
}

}  // namespace dulo
