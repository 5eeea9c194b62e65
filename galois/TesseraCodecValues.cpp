// The value steps: the right-hand side of every pivot row, the dense rows'
// sums, the recorded row operations replayed below the diagonal, the
// back-substitution above it, and every peeled column recomputed from its row.

#include <cstring>

#include "galois/TesseraCodec.h"
#include "galois/TesseraBits.h"
#include "galois/TesseraDenseWalk.h"
#include "galois/gf256.h"

namespace tessera {

using bits::Test;

// The order is fixed, because each step works in place on what the one before left in the blocks.
// The first step also fills geRowValue, which the dense step reads, and Substitute comes last
// because it needs the finished mix columns.
void Codec::GenerateRecoveryBlocks() noexcept {
    InitializeColumnValues();
    MultiplyDenseValues();
    AddSubdiagonalValues();
    BackSubstituteAboveDiagonal();
    Substitute();
    recoveryBuilt = 1;
}

// The meaning of geRowValue changes here. On entry a row that is neither dense nor heavy finds its
// peel row there; on exit each pivot row finds the block of its column. A second run without
// refilling the array would therefore take block numbers for peel rows. Dense entries are cleared
// first, so a dense row that is no pivot keeps kNoIndex.
void Codec::InitializeColumnValues() noexcept {
    const int bytes = static_cast<int>(blockBytes);
    for (uint32_t d = 0; d < denseCount; ++d) geRowValue[d] = kNoIndex;
    for (uint32_t i = 0; i < geColumns; ++i) {
        const uint16_t r = pivots[i];
        uint8_t* value = Value(i);
        if (r < denseCount || IsHeavyRow(r)) {
            std::memset(value, 0, blockBytes);
        } else {
            const uint16_t peel = geRowValue[r];
            SetFromInput(value, peel);
            ForEachPeelColumn(peelRows[peel].params, [&](uint16_t c) {
                if (peelColumns[c].mark == kSolved) gf256_add_mem(value, Block(c), bytes);
            });
        }
        // Written only after the peel row has been read from the same entry above.
        geRowValue[r] = geColumnBlock[i];
    }
}

// Builds the running sum in the scratch block just past the mix columns, so no column's value is
// disturbed.
void Codec::MultiplyDenseValues() noexcept {
    const int bytes = static_cast<int>(blockBytes);
    uint8_t* temp = Block(static_cast<uint32_t>(blockCount) + mixCount);
    // Deferred columns are unknowns: only solved columns carry a value here.
    WalkDenseRows(
        denseSeed, blockCount, denseCount, [&] { std::memset(temp, 0, blockBytes); },
        [&](uint32_t column) {
            if (peelColumns[column].mark == kSolved) gf256_add_mem(temp, Block(column), bytes);
        },
        [&](uint16_t denseRow) {
            const uint16_t target = geRowValue[denseRow];
            // A dense row that was not chosen as a pivot has no column to receive its sum.
            if (target != kNoIndex) gf256_add_mem(Block(target), temp, bytes);
        });
}

// Rows without bytes hold only 0 or 1. Rows with bytes keep them from firstHeavyColumn on: with
// firstHeavyColumn 40, position 43 reads byte 3. Left of that, a heavy row counts as 0 and other
// rows use their bits.
uint8_t Codec::RecordedMultiplier(uint32_t matrixRow, uint32_t position) const noexcept {
    if (!HasByteRow(matrixRow)) {
        return Test(GeRow(matrixRow), position) ? 1 : 0;
    }
    if (position < firstHeavyColumn) {
        return IsHeavyRow(matrixRow) ? 0 : (Test(GeRow(matrixRow), position) ? 1 : 0);
    }
    return HeavyRow(matrixRow)[position - firstHeavyColumn];
}

// Value(i) must be final before a later k reads it, so k ascends, and a range starting at first
// relies on the rows before it being done.
void Codec::AddSubdiagonalRange(uint32_t first, uint32_t end) noexcept {
    const int bytes = static_cast<int>(blockBytes);
    for (uint32_t k = first; k < end; ++k) {
        const uint16_t r = pivots[k];
        uint8_t* value = Value(k);
        for (uint32_t i = 0; i < k; ++i) {
            const uint8_t x = RecordedMultiplier(r, i);
            if (x == 1) {
                gf256_add_mem(value, Value(i), bytes);
            } else if (x != 0) {
                gf256_muladd_mem(value, x, Value(i), bytes);
            }
        }
    }
}

void Codec::AddSubdiagonalValues() noexcept { AddSubdiagonalRange(0, geColumns); }

// Works from top down to bottom, both included: top 4 and bottom 2 handle 4, 3, 2. The decrement
// inside the test lets the unsigned index reach 0 and stop.
void Codec::BackSubstituteRange(uint32_t top, uint32_t bottom) noexcept {
    const int bytes = static_cast<int>(blockBytes);
    for (uint32_t i = top + 1; i-- > bottom;) {
        const uint16_t r = pivots[i];
        uint8_t* value = Value(i);
        if (HasByteRow(r) && i >= firstHeavyColumn) {
            const uint8_t u = HeavyRow(r)[i - firstHeavyColumn];
            // A pivot held as a bit is 1 and needs no division. Here u must not be 0, since
            // InvTable[0] is 0 and would wipe the value.
            if (u != 1) gf256_mul_mem(value, value, GF256Ctx.InvTable[u], bytes);
        }
        // Column i is now solved, so its share is removed from each earlier pivot row that
        // contains it.
        for (uint32_t j = 0; j < i; ++j) {
            const uint16_t above = pivots[j];
            if (!HasByteRow(above) || i < firstHeavyColumn) {
                if (Test(GeRow(above), i)) gf256_add_mem(Value(j), value, bytes);
            } else {
                const uint8_t x = HeavyRow(above)[i - firstHeavyColumn];
                if (x != 0) gf256_muladd_mem(Value(j), x, value, bytes);
            }
        }
    }
}

void Codec::BackSubstituteAboveDiagonal() noexcept {
    if (geColumns != 0) BackSubstituteRange(geColumns - 1, 0);
}

// Each peeled column is its row's input XORed with the row's other columns. The list order
// matters: a peeled column used by a row must have been recomputed before that row is reached.
void Codec::Substitute() noexcept {
    const int bytes = static_cast<int>(blockBytes);
    for (uint16_t a = solvedRowHead; a != kNoIndex; a = peelRows[a].nextRow) {
        const PeelRow& row = peelRows[a];
        const uint16_t e = row.peelColumn;
        uint8_t* value = Block(e);
        SetFromInput(value, a);
        uint16_t mix[3];
        GetMixColumns(row.params, mix);
        gf256_add2_mem(value, Block(blockCount + mix[0]), Block(blockCount + mix[1]), bytes);
        gf256_add_mem(value, Block(blockCount + mix[2]), bytes);
        ForEachPeelColumn(row.params, [&](uint16_t c) {
            // The column's own block is the destination; adding it to itself would cancel it to
            // zero.
            if (c != e) gf256_add_mem(value, Block(c), bytes);
        });
    }
}

}  // namespace tessera
