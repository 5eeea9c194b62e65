// Part of gap_scan.h.
// The passes of the gap scan and the choice between their results: a
// cut-only pass when the file is shorter than the protected data (cheap,
// bounded by what is missing), then, when that leaves runs unexplained or
// does not apply, a displacement pass that also looks for inserted runs and
// a moved start.
#include <algorithm>
#include <optional>

#include "engine/align/gap_scan.h"
#include "engine/align/offset_math.h"
#include "engine/io/file.h"

namespace dulo {

using detail::saturatedAdd;
using detail::saturatedMul;

namespace {

// A pass's result holds when its sample matches at least as often, in
// proportion, as the candidate it would replace.
bool matchesAsOften(File& file, const Container& container, const Alignment& found,
                    const SampleResult& reference) {
  if (reference.sampled == 0) return true;
  const SampleResult pass = sampleBlocks(file, container, found, 64);
  return std::uint64_t{reference.matched} * pass.sampled <=
         std::uint64_t{pass.matched} * reference.sampled;
}

// A pass may read (X + range + 64) x 2 times in the cut-only pass and x 4
// in the displacement pass, X being the spare recovery blocks; the
// exhaustive mode lifts the budget along with the other limits.
GapScan::Setup passSetup(bool displacementMode, bool exhaustive, std::uint64_t range,
                         std::uint64_t extra, const ProgressFn& progress,
                         GapScan::Clock::duration timeLimit, std::uint32_t threads = 1) {
  GapScan::Setup setup;
  setup.displacementMode = displacementMode;
  setup.exhaustive = exhaustive;
  setup.range = range;
  setup.budget = exhaustive ? GapScan::kUnlimited
                            : saturatedMul(saturatedAdd(saturatedAdd(extra, range), 64),
                                           displacementMode ? 4 : 2);
  setup.progress = progress;
  setup.timeLimit = timeLimit;
  setup.threads = threads;
  return setup;
}

}  // namespace

InPlace walkInPlace(File& file, const Container& container, std::uint64_t size) {
  const std::uint64_t range = std::min(std::max(container.fileSize, size), kMaxSearchRange);
  // It screens nothing, so the search's time limit never applies.
  GapScan::Setup setup =
      passSetup(true, false, range, extraRecoveryBlocks(container), {}, kSearchTimeLimit);
  setup.inPlace = true;
  GapScan scan(file, container, size, std::move(setup));
  Alignment unused;  // a walk that applies no move finds no displacement
  scan.run(unused);
  if (scan.unexplained) return InPlace::Unknown;
  // Without a run to search, the walk was the displacement pass itself.
  if (scan.inPlaceRuns == 0) return InPlace::Unmoved;
  return scan.inPlaceDamageFits() ? InPlace::DamagedInPlace : InPlace::Unknown;
}

bool walkFile(File& file, const Container& container, std::uint64_t size, std::uint64_t missing,
              bool noGapScan, bool exhaustive, const SampleResult& reference,
              const ProgressFn& progress, Alignment& out, GapScan::Clock::duration timeLimit,
              std::uint32_t threads) {
  if (noGapScan) return false;
  const std::uint64_t extra = extraRecoveryBlocks(container);

  std::optional<Alignment> cutOnly;
  std::uint64_t cutOnlySkipped = 0;
  if (missing > 0) {
    // More missing than the recovery data could rebuild: no arrangement of
    // cuts would leave a repairable file.
    if (extraRecoveryBytes(container) < missing && !exhaustive) return false;
    GapScan scan(file, container, size,
                 passSetup(false, exhaustive, missing, extra, progress, timeLimit, threads));
    Alignment found;
    const bool got = scan.run(found);
    const bool wantsMore = scan.longRuns != 0 || exhaustive;
    if (got && matchesAsOften(file, container, found, reference)) {
      if (!wantsMore) {
        out = std::move(found);
        return true;
      }
      cutOnly = std::move(found);
      cutOnlySkipped = scan.skipped;
    } else if (!wantsMore) {
      return false;
    }
  }

  std::uint64_t range = std::max(container.fileSize, size);
  if (!exhaustive) range = std::min(range, kMaxSearchRange);
  if (range != 0) {
    GapScan scan(file, container, size,
                 passSetup(true, exhaustive, range, extra, progress, timeLimit, threads));
    Alignment found;
    if (scan.run(found) && matchesAsOften(file, container, found, reference) &&
        (!cutOnly || scan.skipped < cutOnlySkipped)) {
      out = std::move(found);
      return true;
    }
  }
  if (!cutOnly) return false;
  out = std::move(*cutOnly);
  return true;
}

}  // namespace dulo
