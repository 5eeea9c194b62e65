// Mixed-family completion of the precode solve: the twelve heavy rows
// settle the inactivated columns that the 0/1 rows left free.
//
// After peeling and the packed GF(2) elimination of the mixed family, k
// columns are inactivated; e of them have a binary pivot row and f = k - e
// are free. `SolveMixedCompletionQuotient` rewrites each heavy row as an
// equation over the free columns alone, solves that small system over
// GF(2^16) by Gauss-Jordan elimination and writes the blocks of all k
// inactivated columns into the block area. It reports that more packets are
// needed only when the heavy rows truly cannot determine the free columns.
//
// Runs on the solver's thread; reads the process-wide mixed coefficient
// tables; keeps no state between calls.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/common/tessera.h"
#include "codec/precode/TesseraV2Precode.h"

namespace tessera_v2 {

// Inputs, as the solver holds them after its packed GF(2) elimination:
// - `L` columns, `k` inactivated (k >= 1), `W` = ceil(k / 64) words per bit
//   row, blocks of `bb` bytes (even);
// - `inactiveIndex`: L entries, i for the column of inactive index i, all
//   bits set for a peeled column; `inactiveColumns`: its inverse, k entries;
// - `projectionRows`: L rows of W words; row c of a peeled column c names the
//   inactivated blocks that, XORed onto its partial block, give its value;
// - `packedMatrix` (k rows of W words), `residualRhs` (k blocks),
//   `pivotPresent` (k bytes) and `e`: the fully reduced binary basis;
// - `blocks`: L blocks; a peeled column's block holds its partial block.
// On Tessera_Success the k inactivated columns' blocks hold their values;
// the block area is left untouched on every other result. Returns
// Tessera_InvalidInput for inconsistent arguments (before allocating),
// Tessera_NeedMore when more than 12 columns are free or the heavy rows
// leave them underdetermined, Tessera_Error for unavailable tables, broken
// invariants or heavy rows that contradict the data, Tessera_OOM when the
// quotient's size does not fit. Memory exhaustion raises std::bad_alloc,
// which the solver turns into Tessera_OOM. Counts its work in `stats` and
// sets its rank fields (both to e at the start, the first to e plus the
// heavy rank at the end).
TesseraResult_t SolveMixedCompletionQuotient(
    const PrecodeSystem& system, uint32_t L, uint32_t k, uint32_t W, uint32_t bb,
    std::span<const uint32_t> inactiveIndex, std::span<const uint32_t> inactiveColumns,
    std::span<const uint64_t> projectionRows, std::span<const uint64_t> packedMatrix,
    std::span<const uint8_t> residualRhs, std::span<const uint8_t> pivotPresent, uint32_t e,
    std::span<uint8_t> blocks, PrecodeSolveStats& stats);

namespace mixed_detail {

// The twelve heavy coefficients (as packed 16-bit lanes) with which the
// heavy rows see each inactivated column once every peeled column's
// projection is substituted. With `foldResidues` the projection rows are
// first summed per residue (c mod 244), which the completion does for more
// than 244 columns; both ways give the same entries for any L. Returns
// false when an inactive index is out of range. Exposed for tests.
using PackedLanes = std::array<uint64_t, 3>;
bool SubstitutedHeavyCoefficients(uint32_t L, uint32_t k, uint32_t W,
                                  std::span<const uint32_t> inactiveIndex,
                                  std::span<const uint64_t> projectionRows, bool foldResidues,
                                  std::vector<PackedLanes>& entries);

}  // namespace mixed_detail

}  // namespace tessera_v2
