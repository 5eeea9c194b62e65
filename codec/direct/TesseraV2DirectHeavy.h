// The heavy phase of the direct precode encoding, shared by its two
// coefficient families (TesseraV2DirectHeavy.cpp, TesseraV2DirectMixed.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "codec/direct/TesseraV2DirectInternal.h"

namespace tessera_v2::direct {

// Heavy coefficients repeat every `period` columns, so the known columns
// 0..known-1 reach the heavy sums only through one block per residue class:
// the XOR of the columns of that class. Hands each such block (or, per
// column, each column's own block) to `take(block, residue)` once, by the
// chosen schedule; a residue with no columns is left out. Stops when `take`
// returns false and returns false then.
template <typename Take>
bool ForEachResidueSum(const DirectColumns& columns, uint32_t known, uint32_t period,
                       HeavySchedule schedule, PrecodeEncodeStats& stats, Take&& take) {
    const uint32_t bytes = columns.blockBytes;
    if (schedule == HeavySchedule::PerColumn) {
        for (uint32_t c = 0; c < known; ++c) {
            if (!take(columns.Column(c), c % period)) return false;
        }
        return true;
    }
    if (schedule == HeavySchedule::ResidueBuffer) {
        // Columns are read once, in order; each class keeps its own batch.
        std::vector<uint8_t> residues(uint64_t{period} * bytes);
        std::vector<BatchedBlockXorInitializer> batches;
        batches.reserve(period);
        for (uint32_t r = 0; r < period; ++r) {
            batches.push_back(SumInto(residues.data() + uint64_t{r} * bytes, bytes));
        }
        for (uint32_t c = 0; c < known; ++c) batches[c % period].Add(columns.Column(c));
        for (uint32_t r = 0; r < period && r < known; ++r) {
            batches[r].Flush();
            stats.heavyBlockXors += (known - 1 - r) / period;
            ++stats.heavyBlockCopies;
            if (!take(batches[r].destination, r)) return false;
        }
        return true;
    }
    std::vector<uint8_t> scratch(bytes);
    for (uint32_t r = 0; r < period && r < known; ++r) {
        BatchedBlockXorInitializer batch = SumInto(scratch.data(), bytes);
        for (uint32_t c = r; c < known; c += period) batch.Add(columns.Column(c));
        batch.Flush();
        stats.heavyBlockXors += (known - 1 - r) / period;
        ++stats.heavyBlockCopies;
        if (!take(scratch.data(), r)) return false;
    }
    return true;
}

bool ComputeMixedHeavy(const PrecodeSystem& system, const DirectColumns& columns,
                       HeavySchedule schedule, PrecodeEncodeStats& stats);

}  // namespace tessera_v2::direct
