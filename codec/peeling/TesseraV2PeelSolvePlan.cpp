/*
 * Turns a seed profile into a matrix seed, the rows drawn from it and the evaluation of those
 * rows, in that order, since each step feeds the next.
 */
#include "codec/peeling/TesseraV2PeelSolvePlan.h"

namespace tessera_v2 {
namespace {

constexpr uint64_t kMaxPlanRows = 65536;

}  // namespace

PeelSolvePlan BuildPeelSolvePlan(const SeedProfile& profile, uint32_t extraRows, uint64_t tag) {
    PeelSolvePlan plan;
    plan.profile = profile;
    const uint32_t n = profile.blockCount;
    // Added in 64 bits so the limit check sees the true sum: 10 + 0xFFFFFFFF would wrap to 9 in 32
    // bits.
    const uint64_t rowCount = uint64_t{n} + extraRows;
    if (rowCount > kMaxPlanRows) {
        plan.matrixSeed = MatrixSeedFromProfile(profile, 0, tag);
        plan.evaluation = RefusedPeelEvaluation(0, n);
        return plan;
    }
    plan.rowCount = static_cast<uint32_t>(rowCount);
    plan.matrixSeed = MatrixSeedFromProfile(profile, plan.rowCount, tag);
    plan.rows = GeneratePeelMatrixRows(profile.policy.codec, n, plan.rowCount, plan.matrixSeed);
    plan.evaluation = EvaluatePeelingRows(profile.policy.codec, n, plan.rows);
    return plan;
}

}  // namespace tessera_v2
