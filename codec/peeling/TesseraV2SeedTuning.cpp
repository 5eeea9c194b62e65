/*
 * Searches for a peel seed by trial: candidate seeds are derived from the profile's own seed, and
 * each is judged by building peel-solve plans and averaging their results. A first pass measures
 * the candidates and gathers sums; only then can a second pass score them, because the threshold
 * depends on the mean and spread of the whole group. The lowest score goes into the returned
 * profile with a record of the search.
 */
#include "codec/peeling/TesseraV2SeedTuning.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "codec/common/TesseraTools.h"
#include "codec/peeling/TesseraV2PeelSolvePlan.h"

// Built with -ffp-contract=off (codec/CMakeLists.txt): the scores decide the
// chosen seed, so they are rounded the same way in every build.

namespace tessera_v2 {
namespace {

// Seeds are 8 bits wide and the walk is back at its start at k = 256, so more candidates would
// only repeat.
constexpr uint32_t kMaxCandidates = 256;
constexpr uint64_t kTrialTagStep = 0xD6E8FEB86659FD93ULL;
// Each column inactivated beyond the threshold costs as much as a million
// units of row work, squared: a seed that peels clearly worse than the others
// never wins on cheaper rows.
constexpr double kExcessPenalty = 1000000.0;

struct Candidate {
    uint16_t peelSeed = 0;
    uint16_t denseSeed = 0;
    double meanInactivated = 0;
    uint32_t maxInactivated = 0;
    uint64_t meanTotalCost = 0;
    double score = 0;
};

// The 32-bit finishing steps both candidate walks share.
uint32_t MixStep(uint32_t x) {
    x *= 0x7FEB352DU;
    x ^= x >> 15;
    x *= 0x846CA68BU;
    x ^= x >> 16;
    // Odd means coprime with 256; an even step such as 64 would revisit the base after four
    // candidates.
    return (x % 256) | 1;
}

// Expects trials >= 1, since both means divide by it, and a fresh candidate, since the maximum
// builds on the value already there. Every candidate sees the same tags, so they are compared on
// equal terms.
void Evaluate(const SeedProfile& base, uint32_t trials, uint64_t planTag, Candidate& candidate) {
    SeedProfile profile = base;
    profile.peelSeed = candidate.peelSeed;
    profile.denseSeed = candidate.denseSeed;
    double inactivatedSum = 0;
    uint64_t costSum = 0;
    for (uint32_t t = 0; t < trials; ++t) {
        const PeelEvaluation e =
            BuildPeelSolvePlan(profile, 0, planTag ^ (uint64_t{t} * kTrialTagStep)).evaluation;
        inactivatedSum += static_cast<double>(e.inactivatedColumns);
        candidate.maxInactivated = std::max(candidate.maxInactivated, e.inactivatedColumns);
        costSum += e.totalCost;
    }
    candidate.meanInactivated = inactivatedSum / static_cast<double>(trials);
    candidate.meanTotalCost = costSum / trials;
}

}  // namespace

SeedTuningOptions DefaultSeedTuningOptions() noexcept { return SeedTuningOptions{}; }

uint16_t CandidatePeelSeed(uint16_t bucket, uint16_t baseSeed, uint16_t k) noexcept {
    if (k == 0) return baseSeed & 0xFF;
    uint32_t x = (uint32_t{bucket} << 16) ^ (uint32_t{baseSeed} << 8) ^ 0x7065656CU;
    x ^= x >> 16;
    const uint32_t step = MixStep(x);
    return static_cast<uint16_t>((baseSeed + uint32_t{k} * step) % 256);
}

uint16_t CandidateDenseSeed(uint16_t baseSeed, uint16_t k) noexcept {
    if (k == 0) return baseSeed;
    const uint32_t step = MixStep(uint32_t{baseSeed} ^ 0x64650A16U);
    return static_cast<uint16_t>((baseSeed + uint32_t{k} * step) % 256);
}

SeedProfile TuneSeedProfile(uint32_t blockCount, uint32_t blockBytes,
                            const SeedTuningOptions& options) {
    SeedProfile profile = SelectSeedProfile(blockCount, blockBytes);
    if (blockCount <= 1) return profile;
    const uint16_t tableSeed = tessera::GetPeelSeedPreFixup(blockCount);
    const uint32_t requested = options.candidates;
    const uint32_t count = std::clamp<uint32_t>(requested, 1, kMaxCandidates);
    const uint32_t trials = std::max<uint32_t>(options.trials, 1);

    std::array<Candidate, kMaxCandidates> candidates{};
    double sum = 0;
    double sumOfSquares = 0;
    for (uint32_t k = 0; k < count; ++k) {
        Candidate& candidate = candidates[k];
        candidate.peelSeed = CandidatePeelSeed(PeelSeedBucket(blockCount), profile.peelSeed,
                                               static_cast<uint16_t>(k));
        candidate.denseSeed = profile.denseSeed;
        Evaluate(profile, trials, options.planTag, candidate);
        sum += candidate.meanInactivated;
        sumOfSquares += candidate.meanInactivated * candidate.meanInactivated;
    }
    const uint32_t evaluated = count;

    const double mean = sum / count;
    // Rounding can push this difference slightly below zero when the means are nearly equal; the
    // clamp keeps the square root from giving NaN.
    const double variance = std::max(0.0, sumOfSquares / count - mean * mean);
    // With fifteen means of 10 and one of 30, the mean is 11.25 and the threshold about 20.5; the
    // outlier's excess of 9.5 then costs about 90 million. The fixed 2.0 leaves some tolerance
    // when the spread is zero.
    const double threshold = 2.0 + 1.5 * std::sqrt(variance) + mean;
    uint32_t best = 0;
    for (uint32_t k = 0; k < count; ++k) {
        Candidate& candidate = candidates[k];
        const double excess = candidate.meanInactivated - threshold;
        candidate.score = (excess > 0 ? excess * excess * kExcessPenalty : 0.0) +
                          static_cast<double>(candidate.meanTotalCost);
        // The strict comparison keeps the lowest k on a tie.
        if (candidate.score < candidates[best].score) best = k;
    }

    const Candidate& chosen = candidates[best];
    profile.peelSeed = chosen.peelSeed;
    profile.denseSeed = chosen.denseSeed;
    profile.peelSeedFixedUp = chosen.peelSeed != tableSeed ? 1 : 0;
    profile.denseSeedFixedUp =
        profile.denseSeed != tessera::GetDenseSeedPreFixup(blockCount, profile.denseCount) ? 1 : 0;
    profile.tuned = 1;
    profile.tunedMeanInactivated = chosen.meanInactivated;
    profile.tunedMaxInactivated = chosen.maxInactivated;
    profile.tunedMeanTotalCost = chosen.meanTotalCost;
    // Clamped count in the high half, raw request in the low half: a request of 300 gives
    // 0x0100012C, a request of 0 gives 0x00010000.
    profile.tunedCandidates = (evaluated << 16) | requested;
    profile.tunedEvaluated = static_cast<uint16_t>(evaluated);
    profile.tunedTrials = trials;
    return profile;
}

}  // namespace tessera_v2
