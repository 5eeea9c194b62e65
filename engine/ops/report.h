// The outcome of verify and scrub: per segment which data blocks are damaged
// (and how many of those the file does not hold at all) and which recovery
// blocks are usable, with totals that decide whether a repair is possible.
// The command layer prints it; repair, donation and the second look take it as
// their list of work.
//
// A Report is a value that owns copies of the container and the alignment it
// describes; every SegmentReport points at the matching segment of the
// report's own container copy, also after a copy or a move.
//
// Threads: a Report is built and changed by one thread; once built it may be
// read from any number of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/align/alignment.h"
#include "engine/container/container.h"

namespace dulo {

struct SegmentReport {
  const Segment* segment = nullptr;     // inside the owning Report's container
  std::vector<std::uint32_t> damaged;   // data block numbers within the segment, ascending
  std::uint32_t missing = 0;            // damaged blocks the file does not hold at all
  std::vector<bool> recoveryOk;         // per recovery block: read whole and its CRC-32 matched
  std::uint32_t usable = 0;             // set bits of recoveryOk
  std::uint32_t unusable = 0;           // recovery blocks minus usable
  // The decoder rebuilds the segment from its intact data blocks and usable
  // recovery blocks: the verdict of its solve over their ids, judged by
  // Report::summarize for a segment with damaged data blocks and at least as
  // many usable recovery blocks; true for any other segment.
  bool rebuildable = true;
};

struct Report {
  Container container;
  Alignment alignment;
  std::vector<SegmentReport> segments;  // one per segment of the container, in order
  std::uint64_t damagedBlocks = 0;
  std::uint64_t missingBlocks = 0;
  std::uint64_t unusableRecovery = 0;
  std::uint32_t affectedSegments = 0;   // with a damaged data block or an unusable recovery block
  bool repairable = true;               // every affected segment can be rebuilt

  Report() = default;
  Report(const Report& other);
  Report& operator=(const Report& other);
  Report(Report&&) noexcept = default;
  Report& operator=(Report&&) noexcept = default;

  // Recomputes the verdict of every segment (judgeSegment), up to `threads`
  // at a time, and then the five totals (addUpTotals).
  void summarize(std::uint32_t threads = 1);

  // The verdict of segment `s`, for one that has damaged data blocks and
  // enough usable recovery blocks to count as repairable: whether a repair's
  // decoder, fed its surviving blocks, would rebuild it (a solve over the
  // blocks' ids, no byte read). Throws Error when the codec runs out of
  // memory.
  void judgeSegment(std::size_t s);

  // The five totals from the segment reports and their verdicts as they are.
  void addUpTotals();

  // Whether segment `s` (K data blocks, some damaged) can be repaired: at
  // least as many usable recovery blocks as damaged data blocks, and a
  // decoder that rebuilds it from them.
  bool segmentRepairable(std::size_t s) const;

  // Points every segment report at the segment of the same position in
  // `container`; callers that fill or change the segment list call it last.
  void pointSegments();
};

}  // namespace dulo
