// Part of gap_scan.h.
// Move screening: for a range of cut or insert sizes, the smallest size at
// which the next whole protected block turns up in the file where that move
// would have put it. Rolling mode reads a chunk of the file once and tests
// every candidate offset in it with one rolling CRC-32 step; plain mode reads
// one block per candidate. Both walk the candidates in the same chunks, so
// the deadline and the cancel flag are looked at in the same places.
//
// The deadline ends the screening of a move size range at once, before the
// next chunk: a search past its time reads nothing more.
#include <algorithm>

#include "engine/io/cancel.h"
#include "engine/io/file.h"
#include "engine/align/gap_scan.h"
#include "engine/align/offset_math.h"
#include "engine/io/overrides.h"

namespace dulo {

using detail::clampedAdd;
using detail::clampedSub;
using detail::toSigned;
using detail::toUnsigned;

namespace {

// A chunk read at once holds at most this much, unless one block is larger:
// then it holds two blocks, so that every chunk has room for a whole window.
constexpr std::uint64_t kScreenChunkBytes = 4194304;
// Plain mode reads once per candidate, so it looks at the clock and the
// cancel flag after this many candidates rather than after a whole chunk.
constexpr std::int64_t kPlainCandidates = 4096;

std::uint64_t chunkBytesFor(std::uint32_t blockLength) {
  return std::max<std::uint64_t>(kScreenChunkBytes, 2 * std::uint64_t{blockLength});
}

// The register a window must hold for its CRC-32 to be `crc`: value() is
// ~(reg ^ preset), so the comparison costs nothing per position.
std::uint32_t registerFor(std::uint32_t crc, const RollingCrc32Tables& tables) {
  return ~crc ^ tables.preset;
}

}  // namespace

bool GapScan::rollingDisabled() {
  static const bool disabled = overrideIs(kNoRollOverride, "1");
  return disabled;
}

void GapScan::useTablesFor(std::uint32_t length) {
  if (tables && tables->window == length) return;
  tables.reset();  // the old tables go before the new ones are built
  tables = std::make_unique<RollingCrc32Tables>(length);
}

std::int64_t GapScan::candidatesPerChunk(std::uint32_t blockLength) {
  if (plainScreening) return kPlainCandidates;
  useTablesFor(blockLength);
  return toSigned(chunkBytesFor(blockLength) + 1 - blockLength);
}

std::int64_t GapScan::screenChunk(std::int64_t first, bool backward, std::int64_t n,
                                  const BlockIndex::Block& block) {
  if (displacementMode && !exhaustive && pastDeadline()) return kStopped;
  Cancel::check();
  const std::int64_t len = block.length;
  if (plainScreening) {
    for (std::int64_t k = 0; k < n; ++k) {
      ++steps;
      if (matchesAt(backward ? first - k : first + k, block.length, block.crc)) return k;
    }
    return kNotFound;
  }
  const std::uint64_t bytes = toUnsigned(n - 1 + len);
  rollBuffer.allocate(bytes);
  const std::uint8_t* buf = rollBuffer.data();
  const std::int64_t lowest = backward ? first - (n - 1) : first;
  const std::uint64_t got = file.readSome(toUnsigned(lowest), rollBuffer.data(), bytes);
  ++steps;
  if (got != bytes) return kShortRead;
  const std::uint32_t target = registerFor(block.crc, *tables);
  if (backward) {
    // Candidate k sits at buffer offset n - 1 - k: start at the end of the
    // chunk and slide towards its start.
    RollingCrc32 roll(*tables, buf + (n - 1));
    for (std::int64_t k = 0;; ++k) {
      if (roll.reg == target) return k;
      if (k + 1 == n) return kNotFound;
      const std::int64_t at = n - 2 - k;
      roll.slideBackward(buf[at], buf[at + len]);
    }
  }
  RollingCrc32 roll(*tables, buf);
  for (std::int64_t k = 0;; ++k) {
    if (roll.reg == target) return k;
    if (k + 1 == n) return kNotFound;
    roll.slideForward(buf[k], buf[k + len]);
  }
}

std::uint64_t GapScan::screenCuts(std::uint64_t a, std::int64_t d, std::uint64_t lo,
                                  std::uint64_t hi) {
  const std::int64_t anchor = toSigned(a);
  std::int64_t low = toSigned(lo);
  const std::int64_t high = toSigned(hi);
  const std::int64_t end = toSigned(fileSize);
  while (low <= high) {
    const std::uint64_t q = index.firstAtOrAfter(toUnsigned(clampedAdd(anchor, low)));
    if (q >= total_) return 0;
    const BlockIndex::Block block = index.at(q);
    // Every cut up to the distance to this block leaves it the first whole
    // block after the cut, so it alone decides the sizes up to there.
    const std::int64_t toBlock = std::max(clampedSub(toSigned(block.offset), anchor), low);
    const std::int64_t cEnd = std::min(toBlock, high);
    const std::int64_t f0 = clampedSub(toSigned(block.offset), d);  // file offset for c = 0
    // Only sizes that keep the window inside the file are looked at.
    const std::int64_t first = std::max(low, clampedSub(clampedAdd(f0, block.length), end));
    const std::int64_t last = std::min(cEnd, f0);
    const std::int64_t perChunk = candidatesPerChunk(block.length);
    for (std::int64_t c = first; c <= last;) {
      const std::int64_t n = std::min(last - c + 1, perChunk);
      const std::int64_t k = screenChunk(f0 - c, true, n, block);
      if (k >= 0) return toUnsigned(c + k);
      if (k == kStopped) return 0;
      if (k == kShortRead) break;  // the file shrank: on to the next block
      c += n;
    }
    if (high <= toBlock) return 0;
    low = cEnd + 1;
  }
  return 0;
}

std::uint64_t GapScan::screenInserts(std::uint64_t a, std::int64_t d, std::uint64_t lo,
                                     std::uint64_t hi) {
  const std::uint64_t q = index.firstAtOrAfter(a);
  if (q >= total_) return 0;
  const BlockIndex::Block block = index.at(q);
  const std::int64_t base = clampedSub(toSigned(block.offset), d);  // file offset for i = 0
  // Only sizes that keep the window inside the file are looked at.
  const std::int64_t last =
      std::min(toSigned(hi), clampedSub(clampedSub(toSigned(fileSize), block.length), base));
  const std::int64_t perChunk = candidatesPerChunk(block.length);
  for (std::int64_t i = std::max(toSigned(lo), clampedSub(0, base)); i <= last;) {
    const std::int64_t n = std::min(last - i + 1, perChunk);
    const std::int64_t k = screenChunk(base + i, false, n, block);
    if (k >= 0) return toUnsigned(i + k);
    if (k != kNotFound) return 0;
    i += n;
  }
  return 0;
}

}  // namespace dulo
