// One pass of the gap scan: an optional search for a moved start, then the
// walk through the blocks at the running displacement. Matching runs are
// crossed by bisection (checked every stride blocks in the displacement
// pass), bad runs are either passed over as damage or explained by a move
// found at one of up to three anchors just after the last good block.
#include <algorithm>
#include <vector>

#include "engine/cancel.h"
#include "engine/gap_scan.h"
#include "engine/offset_math.h"

namespace dulo {

using detail::clampedAdd;
using detail::clampedSub;
using detail::toSigned;

namespace {

// Where the walk is: the running displacement, where the current span began
// and the spans that have ended.
struct WalkState {
  std::int64_t d = 0;
  std::int64_t spanStart = 0;
  std::vector<Span> spans;
};

}  // namespace

bool GapScan::run(Alignment& out) {
  const std::uint64_t total = total_;
  if (total == 0) return false;
  const std::int64_t end = toSigned(fileSize);
  WalkState w;

  if (displacementMode) {
    ++steps;
    bool startMatches = ok(0, 0);
    if (startMatches && total > 1) {
      ++steps;
      startMatches = ok(1, 0);
    }
    if (!startMatches) {
      const std::uint64_t g = resumeAt(0, 0);
      const bool ordinaryDamage = g < total && g <= smallRun;
      if (!ordinaryDamage && range != 0) {
        const std::int64_t move = windowSearch(0, 0, range);
        // A cut of c at the start: c bytes lost before the file begins. An
        // insert of i: i extra bytes before the protected data.
        if (move > 0) w.spanStart = move;
        w.d = move;
      }
    }
  }

  std::uint64_t b = index.firstAtOrAfter(std::uint64_t(w.spanStart));
  while (b < total) {
    Cancel::check();
    currentBlock = b;
    std::int64_t last = lastGood(b, std::int64_t(total) - 1, w.d);
    // Bisection can jump over a bad stretch between good ones (a chunk moved
    // within the file); probing every stride blocks catches the larger ones.
    if (displacementMode && std::int64_t(b) < last) {
      const std::uint64_t step = stride();
      for (std::uint64_t p = (b / step + 1) * step; std::int64_t(p) <= last; p += step) {
        Cancel::check();
        if (!good(p, w.d)) {
          last = lastGood(b, std::int64_t(p) - 1, w.d);
          break;
        }
      }
    }
    if (last >= std::int64_t(total) - 1) break;
    const std::uint64_t next = std::uint64_t(last + 1);  // first bad block
    if (clampedSub(offsetOf(next + 1), w.d) >= end) break;  // the file ends inside the bad run
    const std::uint64_t g = resumeAt(next, w.d);

    if (g < total && g - next <= smallRun) {
      skipped += g - next;
      if (++shortRuns > maxShortRuns) break;
      b = g;
      continue;
    }

    const std::uint64_t gap = g < total
        ? std::uint64_t(clampedAdd(toSigned(headBlock_), offsetOf(g) - offsetOf(next)))
        : UNLIMITED;
    std::uint64_t stoppedAt = next;  // where the anchor loop stopped
    std::int64_t move = 0;
    std::uint64_t anchorBlock = next;
    if (displacementMode || w.d < toSigned(missing)) {
      const std::uint64_t lastAnchor = std::min(next + 2, std::min(g, total) - 1);
      for (std::uint64_t p = next; p <= lastAnchor; ++p) {
        stoppedAt = p;
        const std::int64_t a = offsetOf(p + 1);  // the end of block p
        if (clampedSub(a, w.d) >= end) break;
        stoppedAt = p + 1;
        const std::uint64_t limit = displacementMode
            ? std::min(range, gap)
            : std::min(std::uint64_t(toSigned(missing) - w.d), gap);
        if (index.firstAtOrAfter(std::uint64_t(a)) < total && limit != 0) {
          move = windowSearch(std::uint64_t(a), w.d, limit);
          if (move != 0) {
            anchorBlock = p;
            break;
          }
        }
      }
    }

    if (move != 0) {
      // Block p, in which the move happened, belongs to no span.
      const std::int64_t moveAt = offsetOf(anchorBlock);
      if (moveAt > w.spanStart) w.spans.push_back({w.spanStart, moveAt, w.d});
      w.d = clampedAdd(w.d, move);
      std::uint64_t resume = anchorBlock;
      while (resume < total && !ok(resume, w.d)) {
        if ((resume - anchorBlock) % 64 == 63) Cancel::check();
        ++resume;
      }
      const std::uint64_t expected =
          move > 0 ? (std::uint64_t(move) + headBlock_ - 1) / headBlock_ + 1 : 1;
      if (resume - next > expected) skipped += resume - next - expected;
      if (resume >= total) {
        // The move was confirmed on a block that no longer matches: the
        // file changed under the search. Keep the spans apart and stop.
        w.spanStart = moveAt;
        break;
      }
      w.spanStart = offsetOf(resume);
      b = resume;
      continue;
    }

    if (++longRuns > maxLongRuns) break;
    const std::uint64_t resume = g < total ? g : std::max(stoppedAt, next + 1);
    skipped += resume - next;
    if (resume >= total) break;
    b = resume;
  }

  // The last span runs to where the file ends; beyond the protected size it
  // stands for extra data after the end.
  const std::int64_t lastEnd = clampedAdd(end, w.d);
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
