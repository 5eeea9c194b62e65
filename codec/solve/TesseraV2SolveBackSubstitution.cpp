/*
 * Turns the solved residual system into finished column blocks inside the work's block area.
 * ReadOutInactivatedColumns has to run first, because FinishPeeledColumns builds every peeled
 * block from inactivated blocks and from peeled blocks finished before it.
 * CheckFullyPeeledSolution expects finished blocks and only reads them, testing the equations that
 * peeling did not use up.
 */
#include "codec/solve/TesseraV2SolveBackSubstitution.h"

#include <cstring>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/solve/TesseraV2SolveForward.h"

namespace tessera_v2 {
namespace {

// Below this block size block operations are cheap enough that the final
// pass always recomputes from the row.
constexpr uint32_t kProjectionRouteMinBlockBytes = 64;

// The product is formed in 64 bits: index 100000 with 65536-byte blocks is already past the 32-bit
// range.
const uint8_t* BlockOf(const std::vector<uint8_t>& blocks, uint32_t index, uint32_t blockBytes) {
    return blocks.data() + static_cast<uint64_t>(index) * blockBytes;
}

// True when the row has fewer than `limit` set bits (stops counting there).
bool FewerSetBitsThan(const uint64_t* row, uint32_t words, uint32_t limit) {
    // With a limit of 3 and words holding 2 and 1 set bits, the count reaches 3 at the second word
    // and the answer is false.
    uint32_t count = 0;
    for (uint32_t w = 0; w < words; ++w) {
        count += static_cast<uint32_t>(__builtin_popcountll(row[w]));
        if (count >= limit) return false;
    }
    return true;
}

// Works on top of the partial block the forward pass left in the column, so it must run once per
// column; a second run would cancel the first.
void AddInactivatedBlocks(SolveWork& work, uint32_t column) {
    BatchedBlockXorAccumulator accumulator{work.Block(column), work.blockBytes, {}, 0};
    ForEachSetBit(work.Projection(column), work.words, work.inactiveCount, [&](uint32_t i) {
        accumulator.Add(work.Block(work.peel.inactiveColumns[i]));
        ++work.stats.blockXorCount;
    });
    accumulator.Flush();
}

// The solving row ends with its pivot column (the forward pass put it
// there), so its first n - 1 entries are the other columns.
void RecomputeFromRow(SolveWork& work, uint32_t column, const BinaryEquationView& row) {
    const uint32_t others = static_cast<uint32_t>(row.size()) - 1;
    // Starts from the row's right-hand side instead of the block's old contents. For a row 4, 9, 2
    // with pivot 2, block 2 becomes the data XOR block 4 XOR block 9.
    RowBlockWriter writer(work.Block(column), work.blockBytes, row.data);
    for (uint32_t i = 0; i < others; ++i) {
        writer.Add(work.Block(row.begin[i]));
        ++work.stats.blockXorCount;
    }
    writer.Finish();
}

}  // namespace

TesseraResult_t ReadOutInactivatedColumns(SolveWork& work, ResidualSystem& residual) {
    const uint32_t k = work.inactiveCount;
    const uint32_t bb = work.blockBytes;
    const std::vector<uint32_t>& inactive = work.peel.inactiveColumns;
    if (!residual.smallSystemUsed) {
        for (uint32_t i = 0; i < k; ++i) {
            // An index without a pivot is an undetermined unknown, so the rank is short. Blocks
            // copied before this point stay written.
            if (residual.pivotPresent[i] == 0) return Tessera_NeedMore;
            std::memcpy(work.Block(inactive[i]), BlockOf(residual.matrixRhs, i, bb), bb);
        }
        return Tessera_Success;
    }
    // The open columns come from the small system; every other inactive
    // index still carries their multiples in its basis row.
    const std::vector<uint32_t>& open = residual.openColumns;
    // Entries of `open` are positions in the inactive list, not columns, hence the double lookup:
    // with open = {1, 4}, small row 1 belongs to column inactive[4].
    const uint32_t m = static_cast<uint32_t>(open.size());
    for (uint32_t j = 0; j < m; ++j) {
        if (residual.smallPivot[j] == 0) return Tessera_NeedMore;
        std::memcpy(work.Block(inactive[open[j]]), BlockOf(residual.smallRhs, j, bb), bb);
    }
    for (uint32_t i = 0; i < k; ++i) {
        // Indices without a basis pivot are the open ones filled in above; copying over them would
        // destroy values the other rows need.
        if (residual.pivotPresent[i] == 0) continue;
        uint8_t* block = work.Block(inactive[i]);
        std::memcpy(block, BlockOf(residual.matrixRhs, i, bb), bb);
        const uint8_t* basisRow = residual.matrix.data() + static_cast<size_t>(i) * k;
        for (uint32_t j = 0; j < m; ++j) {
            // Addition and subtraction coincide in this field, so adding the multiple removes it:
            // a coefficient of 3 adds 3 times the open block to the right-hand side.
            AddScaledBlock(block, basisRow[open[j]], work.Block(inactive[open[j]]), bb, work.stats);
        }
    }
    return Tessera_Success;
}

void FinishPeeledColumns(SolveWork& work) {
    // A recording solve's blocks are all zero and stay so.
    if (work.record != nullptr) return;
    const SolveClock::time_point started = SolveClock::now();
    const bool projectionRouteOpen =
        work.blockBytes >= kProjectionRouteMinBlockBytes && work.words > 0;
    // Peel order matters: the other columns of a solving row are inactivated or were peeled
    // earlier, so their blocks are already final.
    for (const uint32_t column : work.peel.peelOrder) {
        const BinaryEquationView row = work.Row(work.peel.solvingRow[column]);
        const uint32_t others = static_cast<uint32_t>(row.size()) - 1;
        // Takes the route with fewer XORs. A row of 6 columns costs 5, so a projection with 3 set
        // bits wins; a tie goes to the row.
        if (projectionRouteOpen && others > 0 &&
            FewerSetBitsThan(work.Projection(column), work.words, others)) {
            AddInactivatedBlocks(work, column);
        } else {
            RecomputeFromRow(work, column, row);
        }
    }
    work.stats.finalNanoseconds = NanosecondsSince(started);
}

TesseraResult_t CheckFullyPeeledSolution(SolveWork& work) {
    const SolveClock::time_point started = SolveClock::now();
    const uint32_t bb = work.blockBytes;
    std::vector<uint8_t> check(bb);
    const size_t rows = work.RowCount();
    for (size_t r = 0; r < rows; ++r) {
        // Rows used for peeling defined their pivot's block, so only the unused ones can expose a
        // contradiction.
        if (work.peel.rowUsed[r] != 0) continue;
        const BinaryEquationView row = work.Row(r);
        RowBlockWriter writer(check.data(), bb, row.data);
        for (const uint32_t* entry = row.begin; entry != row.end; ++entry) {
            writer.Add(work.Block(*entry));
            ++work.stats.blockXorCount;
        }
        writer.Finish();
        // The right-hand side XOR all the row's columns must cancel to zero; anything left means
        // the equations disagree.
        if (!IsZeroBlock(check.data(), bb)) return Tessera_Error;
    }
    // Tests again from the system and packets rather than the arena, which also brings in the
    // heavy rows.
    if (!VerifyPrecodeSolution(work.system, work.config, work.packets, work.blocks.data(), bb)) {
        return Tessera_Error;
    }
    work.stats.residualNanoseconds = NanosecondsSince(started);
    return Tessera_Success;
}

}  // namespace tessera_v2
