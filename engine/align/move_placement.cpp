// Part of gap_scan.h.
// Placing a move: the window search finds a move's size at the first blocks
// that stopped matching, but where identical blocks repeat (zero pages,
// padding, disk images, repeated records) a block matches at the old
// displacement and the new one alike, so the bisection that found those
// blocks may have stepped past the move, and a size that fits the repeats
// may have been taken for a move of its own. Only blocks that match at one
// of the two displacements alone tell the sides apart; between the last of
// one and the first of the other every place leaves the same blocks
// damaged, and the move goes to the first block there that is damaged
// anyway, or else to the earliest.
//
// On data without repeats every probe is evidence, so the placement costs a
// bisection; a stretch of repeated blocks is crossed block by block, once.
#include <algorithm>

#include "engine/align/gap_scan.h"
#include "engine/align/offset_math.h"
#include "engine/io/cancel.h"

namespace dulo {

using detail::clampedAdd;
using detail::clampedSub;
using detail::toSigned;
using detail::toUnsigned;

GapScan::Side GapScan::sideOf(std::uint64_t n, std::int64_t before, std::int64_t after) {
  const BlockIndex::Block block = index.at(n);
  const auto inside = [&](std::int64_t d) {
    const std::int64_t at = clampedSub(toSigned(block.offset), d);
    return at >= 0 && clampedAdd(at, block.length) <= toSigned(fileSize);
  };
  // The file's edge says nothing about where the data went.
  if (!inside(before) || !inside(after)) return Side::Neither;
  const bool old = ok(n, before);
  const bool moved = ok(n, after);
  if (old != moved) return old ? Side::Before : Side::After;
  return old ? Side::Both : Side::Neither;
}

GapScan::Placement GapScan::placeMove(std::uint64_t first, std::uint64_t limit,
                                      std::int64_t before, std::int64_t after) {
  Placement out;
  // The step lies in [lo, hi]: every block that matches only `before` ahead
  // of the first that matches only `after` lies before hi, and one lies just
  // before lo (or lo is `first`).
  std::uint64_t lo = first, hi = limit;
  while (lo < hi) {
    Cancel::check();
    const std::uint64_t mid = lo + (hi - lo) / 2;
    std::uint64_t m = mid;
    Side side = Side::Both;
    for (; m < hi; ++m) {
      if ((m - mid) % 64 == 63) Cancel::check();
      side = sideOf(m, before, after);
      if (side == Side::Before || side == Side::After) break;
    }
    if (m < hi && side == Side::Before) {
      out.sawBefore = true;
      lo = m + 1;
    } else {
      // [mid, m) spoke for no side, so the last block for `before` lies
      // before mid.
      out.sawAfter = out.sawAfter || m < hi;
      hi = mid;
    }
  }
  out.at = lo;
  // Every place up to the first block for `after` leaves the same blocks
  // damaged; a block that matches neither is damaged wherever the step is.
  // The limit itself is the block the caller would have placed the step in.
  for (std::uint64_t n = lo; n <= limit && n < total_; ++n) {
    if ((n - lo) % 64 == 63) Cancel::check();
    const Side side = sideOf(n, before, after);
    if (side == Side::Neither) {
      out.at = n;
      break;
    }
    if (side != Side::Both) {
      out.sawAfter = out.sawAfter || side == Side::After;
      break;
    }
  }
  return out;
}

std::uint64_t GapScan::placeAndApply(Walk& w, std::uint64_t p, std::int64_t move,
                                     std::uint64_t next) {
  const std::int64_t after = clampedAdd(w.d, move);
  const std::uint64_t first = index.firstAtOrAfter(toUnsigned(w.spanStart));
  Placement placed = placeMove(first, p, w.d, after);
  if (!placed.sawBefore && !w.spans.empty()) {
    // The span since the last step matched at its displacement only where
    // it matches at the new one too: the two steps are one, taken at once
    // from the span before.
    const Span before = w.spans.back();
    const Placement merged =
        placeMove(index.firstAtOrAfter(toUnsigned(before.start)), p, before.displacement, after);
    if (merged.sawBefore) {
      w.spans.pop_back();
      w.spanStart = before.start;
      w.d = before.displacement;
      move = clampedSub(after, w.d);
      placed = merged;
    }
  }
  return applyMove(w, placed.at, move, std::min(next, placed.at));
}

std::uint64_t GapScan::stepToEnd(Walk& w) {
  // The displacement at which the protected data's end meets the file's.
  const std::int64_t atEnd = clampedSub(toSigned(container.fileSize), toSigned(fileSize));
  const std::int64_t move = clampedSub(atEnd, w.d);
  if (move == 0) return kUnlimited;
  if (displacementMode ? toUnsigned(move < 0 ? -move : move) > range : move < 0) return kUnlimited;
  if (steps >= budget || (displacementMode && !exhaustive && pastDeadline())) return kUnlimited;
  // Short runs passed over as damage since the span began may have been
  // the moved data between blocks that match at both displacements.
  const Placement placed =
      placeMove(index.firstAtOrAfter(toUnsigned(w.spanStart)), total_, w.d, atEnd);
  if (!placed.sawAfter || placed.at >= total_) return kUnlimited;
  reportStep(w.d, move);
  return applyMove(w, placed.at, move, placed.at);
}

}  // namespace dulo
