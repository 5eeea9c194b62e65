/*
 * Checks peeling input and either runs a fresh solver state on it or hands back a worst-case
 * result. EvaluatePeeling draws N rows over N columns and sends them through the same check.
 */
#include "codec/peeling/TesseraV2PeelEvaluate.h"

#include <algorithm>

#include "codec/peeling/TesseraV2PeelSolverState.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kMaxColumns = 65535;
constexpr size_t kMaxRows = 65536;

bool TakesRows(uint32_t blockCount, const std::vector<PeelRow>& rows) {
    if (blockCount == 0 || blockCount > kMaxColumns || rows.size() > kMaxRows) return false;
    // The solver indexes its per-column arrays by these values without a check of its own, so a
    // column of N or more must be stopped here.
    return std::all_of(rows.begin(), rows.end(), [&](const PeelRow& row) {
        return std::all_of(row.begin(), row.end(),
                           [&](uint16_t column) { return column < blockCount; });
    });
}

}  // namespace

PeelEvaluation RefusedPeelEvaluation(uint64_t rowCount, uint32_t blockCount) noexcept {
    // Saturates instead of wrapping: 2^32 + 5 rows are reported as 0xFFFFFFFF, not 5.
    const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(rowCount, 0xFFFFFFFF));
    PeelEvaluation result;
    result.rows = rows;
    result.columns = blockCount;
    result.redundantRows = rows;
    result.inactivatedColumns = blockCount;
    // The largest value, so a search for the lowest cost ranks a refusal last.
    result.denseCost = UINT64_MAX;
    result.totalCost = UINT64_MAX;
    return result;
}

PeelEvaluation EvaluatePeelingRows(const PeelingCodec& codec, uint32_t blockCount,
                                   const std::vector<PeelRow>& rows) {
    if (!TakesRows(blockCount, rows)) return RefusedPeelEvaluation(rows.size(), blockCount);
    return PeelSolverState(codec, blockCount, rows).Run();
}

PeelEvaluation EvaluatePeeling(const PeelingCodec& codec, uint32_t blockCount, uint64_t seed) {
    return EvaluatePeelingRows(codec, blockCount,
                               GeneratePeelMatrixRows(codec, blockCount, blockCount, seed));
}

}  // namespace tessera_v2
