#include "engine/ops/report.h"

#include <algorithm>

#include "engine/io/range_crew.h"
#include "engine/ops/codec_adapter.h"

namespace dulo {

namespace {

// The ids of a segment's surviving blocks in the order a repair feeds them
// to its decoder: the intact data blocks, then the usable recovery blocks.
std::vector<std::uint32_t> survivingIds(const Segment& segment, const SegmentReport& s) {
  std::vector<std::uint32_t> ids;
  ids.reserve(std::uint64_t{segment.dataBlocks} - s.damaged.size() + s.usable);
  std::size_t next = 0;  // into the ascending damaged list
  for (std::uint32_t j = 0; j < segment.dataBlocks; ++j) {
    if (next < s.damaged.size() && s.damaged[next] == j) {
      ++next;
      continue;
    }
    ids.push_back(j);
  }
  for (std::uint32_t i = 0; i < s.recoveryOk.size(); ++i) {
    if (s.recoveryOk[i]) ids.push_back(segment.dataBlocks + i);
  }
  return ids;
}

// Solves at a time: each holds about 400 bytes per block of its segment,
// some 25 MB for the largest.
constexpr std::uint32_t kMostSolvesAtOnce = 4;

// Whether segment report `s` needs the codec's word: a count that says no
// needs none, too few blocks rebuild nothing anyway.
bool needsSolve(const SegmentReport& s) {
  return !s.damaged.empty() && s.usable >= s.damaged.size();
}

}  // namespace

Report::Report(const Report& other)
    : container(other.container),
      alignment(other.alignment),
      segments(other.segments),
      damagedBlocks(other.damagedBlocks),
      missingBlocks(other.missingBlocks),
      unusableRecovery(other.unusableRecovery),
      affectedSegments(other.affectedSegments),
      repairable(other.repairable) {
  // The copied references still point into `other`'s container.
  pointSegments();
}

Report& Report::operator=(const Report& other) {
  if (this != &other) {
    Report copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Report::summarize(std::uint32_t threads) {
  std::vector<std::size_t> judged;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (needsSolve(segments[i])) {
      judged.push_back(i);
    } else {
      segments[i].rebuildable = true;
    }
  }
  const auto count = static_cast<std::uint32_t>(judged.size());
  const std::uint32_t crew = std::min({std::max(threads, 1u), kMostSolvesAtOnce, count});
  const auto judge = [&](std::uint32_t k) { judgeSegment(judged[k]); };
  if (crew > 1) {
    RangeCrew(crew).run(count, judge);
  } else {
    for (std::uint32_t k = 0; k < count; ++k) judge(k);
  }
  addUpTotals();
}

void Report::judgeSegment(std::size_t s) {
  SegmentReport& r = segments[s];
  r.rebuildable = true;
  if (!needsSolve(r) || s >= container.segments.size()) return;
  const Segment& segment = container.segments[s];
  const std::vector<std::uint32_t> ids = survivingIds(segment, r);
  r.rebuildable =
      wh::rebuilds(segment.descriptor.data(), ids.data(), static_cast<std::uint32_t>(ids.size()));
}

void Report::addUpTotals() {
  damagedBlocks = 0;
  missingBlocks = 0;
  unusableRecovery = 0;
  affectedSegments = 0;
  repairable = true;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SegmentReport& s = segments[i];
    damagedBlocks += s.damaged.size();
    missingBlocks += s.missing;
    unusableRecovery += s.unusable;
    if (!s.damaged.empty() || s.unusable != 0) {
      ++affectedSegments;
      if (!segmentRepairable(i)) repairable = false;
    }
  }
}

bool Report::segmentRepairable(std::size_t s) const {
  const SegmentReport& r = segments[s];
  return r.usable >= r.damaged.size() && r.rebuildable;
}

void Report::pointSegments() {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    segments[i].segment = i < container.segments.size() ? &container.segments[i] : nullptr;
  }
}

}  // namespace dulo
