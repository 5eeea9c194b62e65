// The peel-solve plan, the candidate seeds and seed tuning.

#include "codec/peeling/TesseraV2SeedTuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "codec/common/TesseraTools.h"
#include "codec/peeling/TesseraV2PeelSolvePlan.h"

namespace tessera_v2 {
namespace {

// Checks the seed code from the bottom up: first the candidate seed formulas, then the plan built
// from one seed profile, then the tuner that chooses among candidates by the cost of their plans.
// The tuning tests start from SelectSeedProfile, and the scoring test repeats the tuner's search
// with CandidatePeelSeed and BuildPeelSolvePlan, so a change to either formula moves both sides
// and only the pinned values reveal it. Plans and tuning depend on the tag handed in, so expected
// and actual results must be made with the same one.
constexpr uint64_t kPlanTag = 0x9A7E11A;

TEST(CandidateSeeds, KnownValuesAndEveryStepIsOdd) {
    // Worked out by hand from the mixing steps.
    EXPECT_EQ(CandidatePeelSeed(1000, 0x1234, 1), 185);
    EXPECT_EQ(CandidatePeelSeed(7, 0xAB, 5), 222);
    EXPECT_EQ(CandidatePeelSeed(0, 0, 255), 81);
    EXPECT_EQ(CandidateDenseSeed(0x1234, 1), 153);
    EXPECT_EQ(CandidateDenseSeed(300, 7), 149);
    for (const uint16_t bucket : {0, 1, 777, 2047}) {
        for (const uint16_t base : {0, 7, 0xFF, 0x1234}) {
            // Candidate 0 is the base seed itself, but only the peel form is cut to a byte: base
            // 0x1234 gives 0x34 as a peel seed and stays 0x1234 as a dense seed.
            EXPECT_EQ(CandidatePeelSeed(bucket, base, 0), base % 256);
            EXPECT_EQ(CandidateDenseSeed(base, 0), base);
            std::set<uint16_t> peel;
            for (uint16_t k = 0; k < 256; ++k) {
                peel.insert(CandidatePeelSeed(bucket, base, k));
                if (k > 0) {
                    EXPECT_LT(CandidateDenseSeed(base, k), 256);
                }
            }
            // 256 distinct values, all below 256, mean that k from 0 to 255 visits each byte value
            // once. A step sharing a factor with 256 would repeat seeds early and leave others
            // unreachable.
            EXPECT_EQ(peel.size(), 256u) << bucket << " " << base;
            EXPECT_LT(*peel.rbegin(), 256);
        }
    }
}

TEST(PeelSolvePlan, RowsFromTheSaltedSeedAndTheirEvaluation) {
    const SeedProfile profile = SelectSeedProfile(700, 4096);
    const PeelSolvePlan plan = BuildPeelSolvePlan(profile, 20, kPlanTag);
    EXPECT_EQ(plan.rowCount, 720u);
    EXPECT_EQ(plan.profile.blockCount, 700u);
    // The row count is the salt.
    EXPECT_EQ(plan.matrixSeed, MatrixSeedFromProfile(profile, 720, kPlanTag));
    EXPECT_EQ(plan.rows, GeneratePeelMatrixRows(profile.policy.codec, 700, 720, plan.matrixSeed));
    // The evaluation is run again on the plan's own rows, so the figures stored in the plan must
    // describe exactly the rows it carries.
    const PeelEvaluation e = EvaluatePeelingRows(profile.policy.codec, 700, plan.rows);
    EXPECT_EQ(plan.evaluation.rows, 720u);
    EXPECT_EQ(plan.evaluation.inactivatedColumns, e.inactivatedColumns);
    EXPECT_EQ(plan.evaluation.totalCost, e.totalCost);
}

TEST(PeelSolvePlan, MoreThan65536RowsAreRefused) {
    struct Case {
        uint32_t n, extra;
        bool built;
    };
    // The limit applies to n + extra and is inclusive: 2 + 65534 = 65536 is built, one more is
    // refused. The last case guards the addition itself: 64000 + 0xFFFFFFFF wraps to 63999 in 32
    // bits, which would pass for an acceptable row count.
    const Case kCases[] = {
        {2, 65534, true},     {2, 65535, false},          {64000, 1536, true},
        {64000, 1537, false}, {64000, 0xFFFFFFFF, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.n) + " + " + std::to_string(c.extra));
        const SeedProfile profile = SelectSeedProfile(c.n, 1024);
        const PeelSolvePlan plan = BuildPeelSolvePlan(profile, c.extra, kPlanTag);
        if (c.built) {
            EXPECT_EQ(plan.rowCount, 65536u);
            EXPECT_EQ(plan.rows.size(), 65536u);
            EXPECT_EQ(plan.evaluation.rows, 65536u);
            // UINT64_MAX is the cost of a refused plan, so a plan that was built must not report
            // it.
            EXPECT_NE(plan.evaluation.totalCost, UINT64_MAX);
            continue;
        }
        EXPECT_EQ(plan.rowCount, 0u);
        EXPECT_TRUE(plan.rows.empty());
        // A refused plan still carries a matrix seed, salted with its row count of 0 and not with
        // the sum that was asked for.
        EXPECT_EQ(plan.matrixSeed, MatrixSeedFromProfile(profile, 0, kPlanTag));
        EXPECT_EQ(plan.evaluation.rows, 0u);
        EXPECT_EQ(plan.evaluation.columns, c.n);
        EXPECT_EQ(plan.evaluation.redundantRows, 0u);
        // With no rows nothing can be peeled, so every column counts as inactivated, and the
        // maximal costs below keep a refused plan from looking cheap in a comparison.
        EXPECT_EQ(plan.evaluation.inactivatedColumns, c.n);
        EXPECT_EQ(plan.evaluation.nonzeros, 0u);
        EXPECT_EQ(plan.evaluation.denseCost, UINT64_MAX);
        EXPECT_EQ(plan.evaluation.totalCost, UINT64_MAX);
    }
}

TEST(TuneSeedProfile, DefaultOptions) {
    const SeedTuningOptions options = DefaultSeedTuningOptions();
    EXPECT_EQ(options.candidates, 16);
    EXPECT_EQ(options.trials, 3u);
    EXPECT_EQ(options.planTag, 0x9A7E11AULL);
}

// The means are compared for exact equality, with no tolerance: two runs with the same options
// must do the same arithmetic in the same order.
void ExpectSameProfile(const SeedProfile& a, const SeedProfile& b) {
    EXPECT_EQ(a.peelSeed, b.peelSeed);
    EXPECT_EQ(a.denseSeed, b.denseSeed);
    EXPECT_EQ(a.peelSeedFixedUp, b.peelSeedFixedUp);
    EXPECT_EQ(a.tuned, b.tuned);
    EXPECT_EQ(a.tunedMeanInactivated, b.tunedMeanInactivated);
    EXPECT_EQ(a.tunedMaxInactivated, b.tunedMaxInactivated);
    EXPECT_EQ(a.tunedMeanTotalCost, b.tunedMeanTotalCost);
    EXPECT_EQ(a.tunedCandidates, b.tunedCandidates);
    EXPECT_EQ(a.tunedEvaluated, b.tunedEvaluated);
    EXPECT_EQ(a.tunedTrials, b.tunedTrials);
}

TEST(TuneSeedProfile, DeterministicForFixedOptions) {
    const SeedTuningOptions options{10, 2, 0x51DE};
    for (const uint32_t n : {50u, 900u, 3300u}) {
        SCOPED_TRACE(n);
        ExpectSameProfile(TuneSeedProfile(n, 4096, options), TuneSeedProfile(n, 4096, options));
    }
}

// The scores written out again: a candidate's mean total cost, plus a squared
// penalty for inactivating more than 2 + 1.5 standard deviations above the
// candidates' mean.
TEST(TuneSeedProfile, ChoosesTheFirstCandidateOfSmallestScore) {
    for (const uint32_t n : {300u, 1200u, 5000u}) {
        SCOPED_TRACE(n);
        const SeedTuningOptions options{12, 2, 0xABC};
        const SeedProfile base = SelectSeedProfile(n, 2048);
        struct Figures {
            uint16_t peelSeed;
            double meanInactivated;
            uint32_t maxInactivated;
            uint64_t meanCost;
        };
        std::vector<Figures> all;
        double s1 = 0, s2 = 0;
        for (uint16_t k = 0; k < options.candidates; ++k) {
            SeedProfile copy = base;
            // The bucket is the block count modulo 2048, so n = 5000 uses bucket 904. The base
            // seed goes in uncut, since the candidate formula does the reduction to a byte.
            copy.peelSeed = CandidatePeelSeed(n % 2048, base.peelSeed, k);
            Figures f{copy.peelSeed, 0, 0, 0};
            for (uint32_t t = 0; t < options.trials; ++t) {
                // Trial 0 uses the plain tag, because t * constant is 0, and later trials XOR in a
                // multiple that wraps modulo 2^64. All candidates see the same tags, so their
                // figures differ by seed and not by the trials they drew.
                const PeelEvaluation e =
                    BuildPeelSolvePlan(copy, 0, options.planTag ^ (t * 0xD6E8FEB86659FD93ULL))
                        .evaluation;
                f.meanInactivated += e.inactivatedColumns;
                f.maxInactivated = std::max(f.maxInactivated, e.inactivatedColumns);
                f.meanCost += e.totalCost;
            }
            f.meanInactivated /= options.trials;
            // This is an integer division and drops the fraction, unlike the one above: over two
            // trials, costs 7 and 8 average to 7, while inactivated counts 7 and 8 average to 7.5.
            // The tuner's recorded mean must round the same way.
            f.meanCost /= options.trials;
            s1 += f.meanInactivated;
            s2 += f.meanInactivated * f.meanInactivated;
            all.push_back(f);
        }
        const double mean = s1 / all.size();
        // The variance is the mean of squares less the squared mean; rounding can push it just
        // below 0, where sqrt would give NaN, hence the max. Example: eleven candidates averaging
        // 10 and one averaging 20 have mean 10.83 and deviation 2.76, so the threshold is 2 + 4.15
        // + 10.83 = 16.98.
        const double threshold =
            2.0 + 1.5 * std::sqrt(std::max(0.0, s2 / all.size() - mean * mean)) + mean;
        std::vector<double> scores;
        for (const Figures& f : all) {
            // Only an excess is penalised. In that example the candidate at 20 is 3.02 over and
            // pays about 9.13 million on top of its mean cost; the others pay nothing.
            const double over = f.meanInactivated - threshold;
            scores.push_back((over > 0 ? over * over * 1e6 : 0) + double(f.meanCost));
        }
        // min_element returns the first of equal minima, so a tie goes to the lower k.
        const size_t best = std::min_element(scores.begin(), scores.end()) - scores.begin();
        // If all scores were equal, candidate 0 would win whatever the scoring did, and the
        // comparison below would prove nothing.
        EXPECT_NE(*std::min_element(scores.begin(), scores.end()),
                  *std::max_element(scores.begin(), scores.end()));

        const SeedProfile tuned = TuneSeedProfile(n, 2048, options);
        EXPECT_EQ(tuned.peelSeed, all[best].peelSeed);
        EXPECT_EQ(tuned.tunedMeanInactivated, all[best].meanInactivated);
        EXPECT_EQ(tuned.tunedMaxInactivated, all[best].maxInactivated);
        EXPECT_EQ(tuned.tunedMeanTotalCost, all[best].meanCost);
        // The flag is measured against the seed before any fixup, not against the base profile's
        // seed, which may already include one.
        EXPECT_EQ(tuned.peelSeedFixedUp, tuned.peelSeed != tessera::GetPeelSeedPreFixup(n) ? 1 : 0);
        // Only the peel seed and the record change.
        EXPECT_EQ(tuned.denseSeed, base.denseSeed);
        EXPECT_EQ(tuned.denseCount, base.denseCount);
        EXPECT_EQ(tuned.denseSeedFixedUp, base.denseSeedFixedUp);
        EXPECT_EQ(tuned.peelSeedBucket, base.peelSeedBucket);
        EXPECT_EQ(tuned.policy.structure, base.policy.structure);
        EXPECT_EQ(tuned.contractBound, 0);
        EXPECT_EQ(tuned.tuned, 1);
        // Of the fields that tuning changes, only the peel seed enters the matrix seed, so the two
        // seeds agree exactly when the peel seeds do.
        EXPECT_EQ(MatrixSeedFromProfile(tuned, 0, kMatrixTag) ==
                      MatrixSeedFromProfile(base, 0, kMatrixTag),
                  tuned.peelSeed == base.peelSeed);
    }
}

TEST(TuneSeedProfile, CandidateAndTrialCounts) {
    struct Case {
        uint32_t n;
        uint16_t candidates;
        uint32_t trials;
        uint8_t tuned;
        uint16_t evaluated;
        uint32_t recordedCandidates, recordedTrials;
    };
    // The recorded candidates hold the number evaluated in the high 16 bits and the number
    // requested in the low 16. A request for 0 still evaluates one, and 1000 is capped at the 256
    // distinct byte seeds, recorded as 256 * 65536 + 1000 = 16778216. Zero trials are run and
    // recorded as one.
    const Case kCases[] = {
        {1, 16, 3, 0, 0, 0, 0},  // nothing to tune
        {0, 16, 3, 0, 0, 0, 0},
        {40, 0, 1, 1, 1, (1u << 16) | 0, 1},
        {40, 1, 2, 1, 1, (1u << 16) | 1, 2},
        {40, 1000, 1, 1, 256, (256u << 16) | 1000, 1},
        {40, 5, 0, 1, 5, (5u << 16) | 5, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.candidates) + " " +
                     std::to_string(c.trials));
        const SeedProfile tuned = TuneSeedProfile(c.n, 512, {c.candidates, c.trials, kPlanTag});
        EXPECT_EQ(tuned.tuned, c.tuned);
        EXPECT_EQ(tuned.tunedEvaluated, c.evaluated);
        EXPECT_EQ(tuned.tunedCandidates, c.recordedCandidates);
        EXPECT_EQ(tuned.tunedTrials, c.recordedTrials);
        if (c.tuned == 0) {
            EXPECT_EQ(tuned.peelSeed, SelectSeedProfile(c.n, 512).peelSeed);
        }
        // A single evaluated candidate is candidate 0, so tuning can only cut the selected seed to
        // a byte, and the fixup flag stays as selected.
        if (c.evaluated == 1) {
            EXPECT_EQ(tuned.peelSeed, SelectSeedProfile(c.n, 512).peelSeed % 256);
            EXPECT_EQ(tuned.peelSeedFixedUp, SelectSeedProfile(c.n, 512).peelSeedFixedUp);
        }
    }
}

}  // namespace
}  // namespace tessera_v2
