// The parts of a gap-scan pass that the walk (gap_walk.cpp) builds on: the
// pass's limits, the block test, the resumption probes, progress and the
// window search that turns screened move sizes into a confirmed move.
#include "engine/align/gap_scan.h"

#include <algorithm>

#include "engine/io/cancel.h"
#include "engine/io/file.h"
#include "engine/align/offset_math.h"

namespace dulo {

using detail::clampedAdd;
using detail::clampedSub;
using detail::saturatedMul;
using detail::toSigned;

namespace {

// Move sizes are screened this many at a time, with the budget, the deadline
// and the cancel flag looked at between windows.
constexpr std::uint64_t kWindowSizes = 1048576;
// Probe distances after a mismatch before they start doubling.
constexpr std::uint64_t kNear[] = {1, 2, 3, 4, 6, 8};

}  // namespace

std::uint64_t extraRecoveryBlocks(const Container& container) {
  // Raising the count to 2 before subtracting keeps the unsigned difference from wrapping for a
  // segment with fewer than two recovery blocks. Segments with 1, 2 and 10 recovery blocks add 0,
  // 0 and 8.
  std::uint64_t extra = 0;
  for (const Segment& s : container.segments)
    extra += std::max<std::uint32_t>(s.recoveryBlocks, 2) - 2;
  return extra;
}

std::uint64_t extraRecoveryBytes(const Container& container) {
  return saturatedMul(extraRecoveryBlocks(container), container.blockSize);
}

// A zero `smallRun` in the exhaustive mode means no damaged run is short enough to pass over
// unsearched, because a resumption point lies at least one block past the run's start.
GapScan::GapScan(File& f, const Container& c, std::uint64_t size, Setup setup)
    : file(f),
      container(c),
      index(c),
      fileSize(size),
      missing(c.fileSize > size ? c.fileSize - size : 0),
      range(setup.range),
      displacementMode(setup.displacementMode),
      budget(setup.budget),
      progress(std::move(setup.progress)),
      deadline(Clock::now() + setup.timeLimit),
      exhaustive(setup.exhaustive),
      maxLongRuns(setup.exhaustive ? 65536 : 64),
      maxShortRuns(setup.exhaustive ? 4294967295u : 1024),
      smallRun(setup.exhaustive ? 0 : 8),
      plainScreening(setup.plainScreening),
      total_(index.total()),
      headBlock_(std::max<std::uint32_t>(c.blockSize, 1)) {}

GapScan::~GapScan() = default;

bool GapScan::pastDeadline() const { return Clock::now() >= deadline; }

std::int64_t GapScan::offsetOf(std::uint64_t n) const {
  // Taking the protected size for n = total_ lets callers ask where the last block ends.
  return toSigned(n < total_ ? index.at(n).offset : container.fileSize);
}

bool GapScan::matchesAt(std::int64_t fileOffset, std::uint32_t length, std::uint32_t crc) {
  // The sign is tested first because the offset is cast to unsigned below.
  if (fileOffset < 0 || clampedAdd(fileOffset, length) > toSigned(fileSize)) return false;
  return blockMatches(file, std::uint64_t(fileOffset), length, crc, readBuffer);
}

bool GapScan::ok(std::uint64_t n, std::int64_t d) {
  if (n >= total_) return false;
  const BlockIndex::Block block = index.at(n);
  // A positive `d` means bytes are missing ahead of the block: with d = 300, the block at
  // protected offset 1000 is looked for at 700.
  return matchesAt(clampedSub(toSigned(block.offset), d), block.length, block.crc);
}

bool GapScan::good(std::uint64_t n, std::int64_t d) {
  // One or two damaged blocks followed by a matching one do not end a run; only three mismatches
  // in a row do, or fewer at the end of the data.
  return ok(n, d) || (n + 1 < total_ && ok(n + 1, d)) || (n + 2 < total_ && ok(n + 2, d));
}

// Bisection is right only if the blocks turn from good to bad once, so a bad stretch between good
// ones can be missed. The bounds are signed because `hi` and the result may fall to from - 1,
// which is -1 for block 0.
std::int64_t GapScan::lastGood(std::uint64_t from, std::int64_t to, std::int64_t d) {
  std::int64_t last = std::int64_t(from) - 1;
  std::int64_t lo = std::int64_t(from), hi = to;
  while (lo <= hi) {
    Cancel::check();
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (good(std::uint64_t(mid), d)) {
      last = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return last;
}

std::uint64_t GapScan::stride() const {
  if (exhaustive || container.segments.empty()) return 1;
  std::uint64_t fewest = ~std::uint64_t{0};
  for (const Segment& s : container.segments) {
    fewest = std::min<std::uint64_t>(fewest, std::max<std::uint32_t>(s.recoveryBlocks, 2) - 2);
  }
  // With a fewest surplus of 10 and 1280 blocks this is min(5, 10) = 5. The result is never 0,
  // since the caller divides by it.
  const std::uint64_t step = std::min(fewest / 2, total_ / 128);
  return step < 2 ? 1 : step;
}

std::uint64_t GapScan::resumeAt(std::uint64_t g, std::int64_t d) {
  for (std::uint64_t distance : kNear) {
    const std::uint64_t n = g + distance;
    if (n >= total_) return total_;
    if (ok(n, d)) return n;
  }
  // The block returned may lie well past the end of the damage. If blocks after g = 100 match
  // again from 120, the probes at 116 and 132 make it 132.
  for (std::uint64_t distance = 16; distance < total_ && g + distance < total_; distance *= 2) {
    Cancel::check();
    if (ok(g + distance, d)) return g + distance;
  }
  return total_;
}

void GapScan::reportStep(std::int64_t a, std::int64_t b) {
  if (!progress) return;
  if (exhaustive) {
    progress(kPhaseExhaustive, std::min(currentBlock, total_), total_);
  } else if (displacementMode) {
    progress(kPhaseDisplacement, std::min(steps, budget), budget);
  } else {
    const std::int64_t reached = std::max<std::int64_t>(clampedAdd(a, b), 0);
    progress(kPhaseGapScan, std::min(std::uint64_t(reached), missing), missing);
  }
}

bool GapScan::confirmed(std::uint64_t q, std::int64_t d) {
  if (q >= total_) return false;
  ++steps;
  if (!ok(q, d)) return false;
  // The last block has no successor to back it up, so its own match is enough.
  if (q + 1 >= total_) return true;
  ++steps;
  return ok(q + 1, d);
}

std::int64_t GapScan::windowSearch(std::uint64_t anchor, std::int64_t d, std::uint64_t limit) {
  for (std::uint64_t lo = 1; lo <= limit; lo += kWindowSizes) {
    // Limits are tested only between windows, so `steps` can overshoot the budget. Stopping here
    // returns the same 0 as finding no move.
    if (steps >= budget) return 0;
    if (displacementMode && !exhaustive && pastDeadline()) return 0;
    Cancel::check();
    reportStep(d, toSigned(lo));
    const std::uint64_t hi = std::min(lo + (kWindowSizes - 1), limit);
    std::uint64_t cut = screenCuts(anchor, d, lo, hi);
    std::uint64_t insert = displacementMode ? screenInserts(anchor, d, lo, hi) : 0;
    // The smaller move is believed first; a candidate that the next blocks
    // do not confirm was a chance match, and screening goes on past it.
    while (cut != 0 || insert != 0) {
      if (cut != 0 && (insert == 0 || cut <= insert)) {
        const std::int64_t moved = clampedAdd(d, toSigned(cut));
        // After a cut, the first block left whole starts at or after anchor + cut, while an insert
        // leaves the anchor's own block whole but shifted. With 1000-byte blocks, anchor 5000, d =
        // 0 and a cut of 1500, block 7000 is tested at file offset 5500.
        if (confirmed(index.firstAtOrAfter(anchor + cut), moved)) {
          reportStep(d, toSigned(cut));
          return toSigned(cut);
        }
        // Only the rejected side is screened again, from one size further; the other candidate
        // stays waiting for its turn.
        cut = cut < hi ? screenCuts(anchor, d, cut + 1, hi) : 0;
      } else {
        if (confirmed(index.firstAtOrAfter(anchor), clampedSub(d, toSigned(insert)))) {
          reportStep(d, -toSigned(insert));
          return -toSigned(insert);
        }
        insert = insert < hi ? screenInserts(anchor, d, insert + 1, hi) : 0;
      }
    }
    if (hi == limit) break;  // lo + kWindowSizes might not fit
  }
  return 0;
}

}  // namespace dulo
