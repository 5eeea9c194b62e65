#include "engine/ops/report.h"

namespace dulo {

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

void Report::summarize() {
  damagedBlocks = 0;
  missingBlocks = 0;
  unusableRecovery = 0;
  affectedSegments = 0;
  repairable = true;
  for (const SegmentReport& s : segments) {
    damagedBlocks += s.damaged.size();
    missingBlocks += s.missing;
    unusableRecovery += s.unusable;
    if (!s.damaged.empty() || s.unusable != 0) {
      ++affectedSegments;
      if (s.usable < s.damaged.size()) repairable = false;
    }
  }
}

void Report::pointSegments() {
  for (std::size_t i = 0; i < segments.size(); ++i) {
    segments[i].segment = i < container.segments.size() ? &container.segments[i] : nullptr;
  }
}

}  // namespace dulo
