// Part of gap_scan.h.
// One pass of the gap scan: an optional search for a moved start, then the
// walk through the blocks at the running displacement. Matching runs are
// crossed by bisection (checked every stride blocks in the displacement
// pass), bad runs are either passed over as damage or explained by a move
// found at one of up to three anchors just after the last good block.
#include <algorithm>
#include <vector>

#include "engine/align/gap_scan.h"
#include "engine/align/offset_math.h"
#include "engine/io/cancel.h"

namespace dulo {

using detail::clampedAdd;
using detail::clampedSub;
using detail::toSigned;
using detail::toUnsigned;

// Where the walk resumes after a step; kEnd when it is over.
constexpr std::uint64_t kEnd = GapScan::kUnlimited;

bool GapScan::run(Alignment& out) {
  if (total_ == 0) return false;
  Walk w;
  if (displacementMode) searchStart(w);
  for (std::uint64_t b = index.firstAtOrAfter(toUnsigned(w.spanStart));
       b < total_ && !unexplained;) {
    const std::uint64_t from = b;
    b = walkStep(w, b);
    // A move placed back in the span walks part of the file again at the
    // new displacement; a file that sent the walk back without end would
    // never let it finish.
    if (b <= from && ++walkedBack_ > maxLongRuns) break;
  }
  return finish(w, out);
}

void GapScan::searchStart(Walk& w) {
  ++steps;
  const bool firstMatches = ok(0, 0);
  bool startMatches = firstMatches;
  if (startMatches && total_ > 1) {
    ++steps;
    startMatches = ok(1, 0);
  }
  if (startMatches) return;
  const std::uint64_t g = resumeAt(0, 0);
  if ((g < total_ && g <= smallRun) || range == 0) return;  // ordinary damage at the start
  if (inPlace) {
    passInPlace(firstMatches ? 1 : 0, g, 0);
    return;
  }
  const std::int64_t move = windowSearch(0, 0, range);
  // A cut of c at the start: c bytes lost before the file begins. An insert
  // of i: i extra bytes before the protected data.
  if (move > 0) w.spanStart = move;
  w.d = move;
}

std::int64_t GapScan::endOfMatchingRun(std::uint64_t b, std::int64_t d) {
  std::int64_t last = lastGood(b, std::int64_t(total_) - 1, d);
  if (!displacementMode || std::int64_t(b) >= last) return last;
  // Bisection can jump over a bad stretch between good ones (a chunk moved
  // within the file); probing every stride blocks catches the larger ones.
  const std::uint64_t step = stride();
  for (std::uint64_t p = (b / step + 1) * step; std::int64_t(p) <= last; p += step) {
    Cancel::check();
    if (!good(p, d)) return lastGood(b, std::int64_t(p) - 1, d);
  }
  return last;
}

std::uint64_t GapScan::walkStep(Walk& w, std::uint64_t b) {
  Cancel::check();
  currentBlock = b;
  const std::int64_t last = endOfMatchingRun(b, w.d);
  // The bisection may have crossed a move over blocks that match at both
  // displacements; the end of the file tells where the data ends up.
  if (last >= std::int64_t(total_) - 1) return stepToEnd(w);
  const std::uint64_t next = std::uint64_t(last + 1);  // the first bad block
  // The file ends inside the bad run.
  if (clampedSub(offsetOf(next + 1), w.d) >= toSigned(fileSize)) return stepToEnd(w);
  const std::uint64_t g = resumeAt(next, w.d);
  if (g < total_ && g - next <= smallRun) {
    if (inPlace) countInPlace(next, g);
    skipped += g - next;
    return ++shortRuns > maxShortRuns ? kEnd : g;
  }

  if (inPlace) return passInPlace(next, g, w.d);

  std::uint64_t stoppedAt = next;  // where the anchor loop stopped
  if (displacementMode || w.d < toSigned(missing)) {
    const std::uint64_t gap =
        g < total_ ? toUnsigned(clampedAdd(toSigned(headBlock_), offsetOf(g) - offsetOf(next)))
                   : kUnlimited;
    const std::uint64_t lastAnchor = std::min(next + kAnchorsPerRun - 1, std::min(g, total_) - 1);
    for (std::uint64_t p = next; p <= lastAnchor; ++p) {
      stoppedAt = p;
      const std::int64_t a = offsetOf(p + 1);  // the end of block p
      if (clampedSub(a, w.d) >= toSigned(fileSize)) break;
      stoppedAt = p + 1;
      const std::uint64_t limit = displacementMode
                                      ? std::min(range, gap)
                                      : std::min(std::uint64_t(toSigned(missing) - w.d), gap);
      if (index.firstAtOrAfter(std::uint64_t(a)) >= total_ || limit == 0) continue;
      const std::int64_t move = windowSearch(std::uint64_t(a), w.d, limit);
      if (move == 0) continue;
      // The move happened in block p or, when the run before it holds blocks
      // that match at the new displacement too, further back.
      return placeAndApply(w, p, move, next);
    }
  }

  if (++longRuns > maxLongRuns) return kEnd;
  const std::uint64_t resume = g < total_ ? g : std::max(stoppedAt, next + 1);
  skipped += resume - next;
  // The bad run reached the end of the file, as it does when the data
  // ahead was crossed at the wrong displacement.
  return resume < total_ ? resume : stepToEnd(w);
}

std::uint64_t GapScan::applyMove(Walk& w, std::uint64_t p, std::int64_t move, std::uint64_t next) {
  // Block p, in which the move happened, belongs to no span.
  const std::int64_t moveAt = offsetOf(p);
  if (moveAt > w.spanStart) w.spans.push_back({w.spanStart, moveAt, w.d});
  w.d = clampedAdd(w.d, move);
  std::uint64_t resume = p;
  while (resume < total_ && !ok(resume, w.d)) {
    if ((resume - p) % 64 == 63) Cancel::check();
    ++resume;
  }
  const std::uint64_t expected =
      move > 0 ? (std::uint64_t(move) + headBlock_ - 1) / headBlock_ + 1 : 1;
  if (resume - next > expected) skipped += resume - next - expected;
  if (resume >= total_) {
    // The move was confirmed on a block that no longer matches: the file
    // changed under the search. Keep the spans apart and stop.
    w.spanStart = moveAt;
    return kEnd;
  }
  w.spanStart = offsetOf(resume);
  return resume;
}

std::uint64_t GapScan::passInPlace(std::uint64_t next, std::uint64_t g, std::int64_t d) {
  // A file with more damaged runs than a pass would cross is left to the
  // search.
  if (++inPlaceRuns > maxShortRuns) {
    unexplained = true;
    return kEnd;
  }
  // Nothing after the run lines up: it runs to the file's end, which the
  // file's length lines up. Data displaced from the run on is counted as
  // damage too, which is more than the recovery data rebuilds unless it
  // lies near the end.
  if (g >= total_) {
    countInPlace(next, total_);
    return kEnd;
  }
  // The probes jump to g at doubling distances; the run itself ends where a
  // bisection between its first block and g finds the blocks matching again.
  std::uint64_t bad = next, end = g;
  while (end - bad > 1) {
    Cancel::check();
    const std::uint64_t mid = bad + (end - bad) / 2;
    if (ok(mid, d)) {
      end = mid;
    } else {
      bad = mid;
    }
  }
  countInPlace(next, end);
  skipped += g - next;
  return g;
}

void GapScan::countInPlace(std::uint64_t next, std::uint64_t end) {
  // A run the start test passed over may be met again by the walk.
  const std::uint64_t from = std::max(next, damagedInPlaceTo_);
  const std::vector<std::uint64_t>& starts = index.starts;
  std::size_t i =
      std::size_t(std::upper_bound(starts.begin(), starts.end() - 1, from) - starts.begin()) - 1;
  for (; i < inPlaceDamage.size() && starts[i] < end; ++i) {
    const std::uint64_t lo = std::max(from, starts[i]);
    const std::uint64_t hi = std::min(end, starts[i + 1]);
    if (lo < hi) inPlaceDamage[i] += hi - lo;
  }
  damagedInPlaceTo_ = std::max(damagedInPlaceTo_, end);
}

bool GapScan::finish(Walk& w, Alignment& out) const {
  // The last span runs to where the file ends; beyond the protected size it
  // stands for extra data after the end.
  const std::int64_t lastEnd = clampedAdd(toSigned(fileSize), w.d);
  if (lastEnd > w.spanStart || w.spans.empty()) w.spans.push_back({w.spanStart, lastEnd, w.d});
  if (w.spans.size() == 1 && w.spans.front().displacement == 0) return false;
  out.spans = std::move(w.spans);
  out.fileSize = fileSize;
  out.protectedSize = container.fileSize;
  out.derived = true;
  out.scanned = true;
  out.searched = false;
  return true;
}

}  // namespace dulo
