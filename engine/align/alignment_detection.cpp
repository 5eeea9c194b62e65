#include "engine/align/alignment_detection.h"

#include <algorithm>

#include "engine/align/offset_math.h"
#include "engine/io/error.h"
#include "engine/io/file.h"
#include "engine/io/fs.h"
#include "engine/io/text_format.h"

namespace dulo {

using detail::clampedSub;
using detail::toSigned;

namespace {

constexpr std::uint32_t kSampleLimit = 64;
// Per edge: at most this many blocks looked at, and two good ones suffice.
constexpr std::uint32_t kEdgeLooks = 8;
constexpr std::uint32_t kEdgeMatches = 2;

// The bytes of the data file that count: those before an embedded container.
std::uint64_t presentBytes(const Pairing& pairing, std::uint64_t size) {
  return pairing.embedded ? pairing.containerStart : size;
}

// Checks blocks from `n` on, forward or backward, until one fails (false),
// two checkable ones matched, eight were looked at or the blocks run out.
// With `other`, a block that matches through it as well (one of a run of
// identical blocks) tells the two apart no more than a failing one would,
// so it does not count as a match, and an edge whose checkable blocks all
// match through both does not hold.
bool edgeHolds(File& file, const BlockIndex& index, const Alignment& alignment,
               const Alignment* other, std::uint64_t n, bool forward) {
  std::uint32_t matched = 0;
  bool checked = false;
  Buffer scratch;
  for (std::uint32_t looked = 1;; ++looked) {
    const BlockIndex::Block block = index.at(n);
    std::uint64_t at = 0;
    if (alignment.locate(block.offset, block.length, at)) {
      if (!blockMatches(file, at, block.length, block.crc, scratch)) return false;
      checked = true;
      std::uint64_t elsewhere = 0;
      const bool ambiguous = other != nullptr &&
                             other->locate(block.offset, block.length, elsewhere) &&
                             blockMatches(file, elsewhere, block.length, block.crc, scratch);
      if (!ambiguous && ++matched == kEdgeMatches) return true;
    }
    if (looked == kEdgeLooks || (forward ? n + 1 >= index.total() : n == 0)) {
      return other == nullptr || !checked || matched > 0;
    }
    n = forward ? n + 1 : n - 1;
  }
}

}  // namespace

bool edgesVerify(File& file, const Container& container, const Alignment& alignment,
                 const Alignment* other) {
  const BlockIndex index(container);
  if (index.total() == 0 || alignment.spans.empty()) return true;
  const std::uint64_t head =
      index.firstAtOrAfter(detail::toUnsigned(alignment.spans.front().start));
  if (head < index.total() && !edgeHolds(file, index, alignment, other, head, true)) return false;
  const std::int64_t end =
      std::clamp<std::int64_t>(alignment.spans.back().end, 0, toSigned(container.fileSize));
  const std::uint64_t tail = index.firstAtOrAfter(std::uint64_t(end));
  return tail == 0 || edgeHolds(file, index, alignment, other, tail - 1, false);
}

std::uint64_t displacementSearchRange(const Pairing& pairing, std::uint64_t size) {
  return std::min(std::max(presentBytes(pairing, size), pairing.container.fileSize),
                  kMaxSearchRange);
}

std::uint64_t displacementScreeningBound(const Pairing& pairing, std::uint64_t size) {
  // One anchor at the start, then the anchors of every run a pass searches:
  // the run after the last allowed one is searched before the pass ends.
  const std::uint64_t anchors = 1 + std::uint64_t{kAnchorsPerRun} * (kMaxLongRuns + 1);
  return detail::saturatedMul(2 * anchors, displacementSearchRange(pairing, size));
}

std::uint64_t gapScanChecks(const Pairing& pairing, std::uint64_t size) {
  const Container& container = pairing.container;
  size = presentBytes(pairing, size);
  if (size >= container.fileSize || container.segments.empty()) return 0;
  const std::uint64_t missing = container.fileSize - size;
  return extraRecoveryBytes(container) >= missing ? missing : 0;
}

Alignment detectAlignment(const Pairing& pairing, const std::int64_t* shift, bool noGapScan,
                          const ProgressFn& progress, bool alwaysWalk, bool exhaustive,
                          GapScan::Clock::duration timeLimit, std::uint32_t threads) {
  File file;
  file.open(pairing.dataPath, File::Mode::Read);
  return detectAlignment(file, pairing, shift, noGapScan, progress, alwaysWalk, exhaustive,
                         timeLimit, threads);
}

Alignment detectAlignment(File& file, const Pairing& pairing, const std::int64_t* shift,
                          bool noGapScan, const ProgressFn& progress, bool alwaysWalk,
                          bool exhaustive, GapScan::Clock::duration timeLimit,
                          std::uint32_t threads) {
  const Container& container = pairing.container;
  const std::uint64_t size = pairing.embedded ? pairing.containerStart : file.size();
  const std::uint64_t protectedSize = container.fileSize;
  if (shift) return Alignment::shifted(size, protectedSize, *shift);

  // Lost at the start (or extra data before it): the protected data ends
  // where the file ends, or where the embedded container starts.
  const std::int64_t endAligned = clampedSub(toSigned(protectedSize), toSigned(size));
  const std::uint64_t missing = size < protectedSize ? protectedSize - size : 0;
  const bool lengthsDiffer = !pairing.embedded && size != protectedSize;
  Alignment candidate;
  // A lost or extra start and end are told apart by blocks that match
  // through one of them only.
  Alignment rival;
  SampleResult reference;
  if (pairing.embedded) {
    candidate = Alignment::shifted(size, protectedSize, endAligned);
    reference = sampleBlocks(file, container, candidate, kSampleLimit);
  } else if (!lengthsDiffer) {
    candidate = Alignment::identity(protectedSize);
    reference = sampleBlocks(file, container, candidate, kSampleLimit);
  } else {
    // Lost at the end (or extra data after it) against lost at the start;
    // ties keep the first.
    Alignment atStart = Alignment::shifted(size, protectedSize, 0);
    Alignment atEnd = Alignment::shifted(size, protectedSize, endAligned);
    const SampleResult startSample = sampleBlocks(file, container, atStart, kSampleLimit);
    const SampleResult endSample = sampleBlocks(file, container, atEnd, kSampleLimit);
    const bool takeEnd = endSample.matched > startSample.matched;
    rival = takeEnd ? atStart : atEnd;
    candidate = std::move(takeEnd ? atEnd : atStart);
    reference = takeEnd ? endSample : startSample;
    candidate.derived = true;
  }

  if (!alwaysWalk && !exhaustive && reference.sampled != 0 &&
      reference.matched == reference.sampled &&
      edgesVerify(file, container, candidate, lengthsDiffer ? &rival : nullptr)) {
    return candidate;
  }

  // Moved data would leave blocks matching elsewhere than where they
  // belong; a file of the protected length whose damaged runs all end
  // where the data lines up again (or at the file's end) has damage in
  // place, and searching every run for a move costs far more than checking
  // the file.
  if (!alwaysWalk && !exhaustive && !noGapScan && candidate.trivial()) {
    const InPlace inPlace = walkInPlace(file, container, size);
    if (inPlace != InPlace::Unknown) {
      // A walk that met nothing to search was the whole walk; one that
      // passed runs over unsearched leaves the second look its chance.
      candidate.searched = inPlace == InPlace::Unmoved;
      return candidate;
    }
  }

  Alignment found;
  const bool walked = walkFile(file, container, size, missing, noGapScan, exhaustive, reference,
                               progress, found, timeLimit, threads);
  Alignment result = walked ? std::move(found) : std::move(candidate);
  result.searched = true;
  if (lengthsDiffer && !walked &&
      (reference.sampled == 0 || 2 * std::uint64_t{reference.matched} < reference.sampled)) {
    throw Error(format(
        "%s is %s than the protected data (%s of %s) and no arrangement of losses or insertions "
        "explains its content (%u of %u sampled blocks match).%s If you know how many bytes are "
        "missing from the start, pass --shift <bytes>.",
        fs::baseName(pairing.dataPath).c_str(), size < protectedSize ? "shorter" : "longer",
        humanSize(size).c_str(), humanSize(protectedSize).c_str(), reference.matched,
        reference.sampled,
        noGapScan ? " The search for displaced and cut-out data was switched off." : ""));
  }
  return result;
}

}  // namespace dulo
