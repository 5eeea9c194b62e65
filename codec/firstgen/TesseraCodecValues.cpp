// Part of TesseraCodec.h.
// The value steps: the right-hand side of every pivot row, the dense rows'
// sums, the recorded row operations replayed below the diagonal, the
// back-substitution above it, and every peeled column recomputed from its row.

#include <cstring>

#include "codec/firstgen/TesseraBits.h"
#include "codec/firstgen/TesseraCodec.h"
#include "codec/firstgen/TesseraDenseWalk.h"
#include "galois/gf256.h"

namespace tessera {

using bits::Test;

// The order matters. The first two steps read the blocks of solved peel columns, which the two
// middle steps may then overwrite as table scratch, and Substitute finally recomputes those blocks
// from the solved deferred and mix columns.
void Codec::GenerateRecoveryBlocks() noexcept {
    InitializeColumnValues();
    MultiplyDenseValues();
    AddSubdiagonalValues();
    BackSubstituteAboveDiagonal();
    Substitute();
    recoveryBuilt = 1;
}

// Sets the right-hand side of each pivot row and turns geRowValue from "peel row behind this
// matrix row" into "block that receives its value". The old entry must be read before it is
// replaced, so the step cannot be repeated on the same state.
void Codec::InitializeColumnValues() noexcept {
    const int bytes = static_cast<int>(blockBytes);
    // Dense rows that did not become pivots keep kNoIndex, which makes MultiplyDenseValues skip
    // them.
    for (uint32_t d = 0; d < denseCount; ++d) geRowValue[d] = kNoIndex;
    for (uint32_t i = 0; i < geColumns; ++i) {
        const uint16_t r = pivots[i];
        uint8_t* value = Value(i);
        // Dense rows get their sums in the next step, and heavy rows have a right-hand side of
        // zero.
        if (r < denseCount || IsHeavyRow(r)) {
            std::memset(value, 0, blockBytes);
        } else {
            const uint16_t peel = geRowValue[r];
            SetFromInput(value, peel);
            ForEachPeelColumn(peelRows[peel].params, [&](uint16_t c) {
                if (peelColumns[c].mark == kSolved) gf256_add_mem(value, Block(c), bytes);
            });
        }
        geRowValue[r] = geColumnBlock[i];
    }
}

void Codec::MultiplyDenseValues() noexcept {
    const int bytes = static_cast<int>(blockBytes);
    // The running sum uses the block just past the peel and mix columns, so it overlaps no column
    // value.
    uint8_t* temp = Block(static_cast<uint32_t>(blockCount) + mixCount);
    // Deferred columns are unknowns: only solved columns carry a value here.
    WalkDenseRows(
        denseSeed, blockCount, denseCount, [&] { std::memset(temp, 0, blockBytes); },
        [&](uint32_t column) {
            if (peelColumns[column].mark == kSolved) gf256_add_mem(temp, Block(column), bytes);
        },
        [&](uint16_t denseRow) {
            const uint16_t target = geRowValue[denseRow];
            if (target != kNoIndex) gf256_add_mem(Block(target), temp, bytes);
        });
}

// Tells how much of the pivot at `position` was added to a row during elimination. Bit rows
// recorded it as a bit, byte rows as a byte in the heavy columns; heavy rows took no part in the
// non-heavy columns, hence 0 there.
uint8_t Codec::RecordedMultiplier(uint32_t matrixRow, uint32_t position) const noexcept {
    if (!HasByteRow(matrixRow)) {
        return Test(GeRow(matrixRow), position) ? 1 : 0;
    }
    if (position < firstHeavyColumn) {
        return IsHeavyRow(matrixRow) ? 0 : (Test(GeRow(matrixRow), position) ? 1 : 0);
    }
    return HeavyRow(matrixRow)[position - firstHeavyColumn];
}

// Replays the additions from sources firstSource..k-1 for each k in turn. Ascending order makes
// every source final before it is used; sources before firstSource must have been added already.
void Codec::AddSubdiagonalRange(uint32_t firstSource, uint32_t first, uint32_t end) noexcept {
    const int bytes = static_cast<int>(blockBytes);
    for (uint32_t k = first; k < end; ++k) {
        const uint16_t r = pivots[k];
        uint8_t* value = Value(k);
        for (uint32_t i = firstSource; i < k; ++i) {
            const uint8_t x = RecordedMultiplier(r, i);
            if (x == 1) {
                gf256_add_mem(value, Value(i), bytes);
            } else if (x != 0) {
                gf256_muladd_mem(value, x, Value(i), bytes);
            }
        }
    }
}

// Collects up to `wanted` solved columns as scratch and returns how many it found; on a shortfall
// the callers fall back to the plain loops.
uint32_t Codec::WindowScratchColumns(uint8_t** out, uint32_t wanted) const noexcept {
    uint32_t found = 0;
    for (uint32_t c = 0; c < blockCount && found < wanted; ++c) {
        if (peelColumns[c].mark == kSolved) out[found++] = Block(c);
    }
    return found;
}

void Codec::BuildWindowTable(uint8_t* const* table, uint32_t w) noexcept {
    const int bytes = static_cast<int>(blockBytes);
    // table[2^b] are the window's values themselves; every other entry is
    // one addition of two smaller ones.
    for (uint32_t b = 1; b < w; ++b) {
        const uint32_t high = 1u << b;
        for (uint32_t s = 1; s < high; ++s) {
            gf256_addset_mem(table[high + s], table[s], table[high], bytes);
        }
    }
}

namespace {

// Bits first..first+w-1 of a bit row, read across a word boundary.
inline uint32_t WindowBits(const uint64_t* row, uint32_t first, uint32_t w) {
    const uint32_t word = first >> 6;
    const uint32_t shift = first & 63;
    uint64_t v = row[word] >> shift;
    // Guarded so that a shift of 0 does not become a shift by 64 and no word is read needlessly.
    // For first = 60 and w = 6, four bits come from the first word and two from the next.
    if (shift + w > 64) v |= row[word + 1] << (64 - shift);
    return static_cast<uint32_t>(v & ((1u << w) - 1));
}

// Window sizes of the forward pass: the first from G (kept while windows
// start below keepBelow), the later ones from the positions left.
uint32_t FirstForwardWindow(uint32_t g, uint32_t& keepBelow) {
    // For g = 150 keepBelow is 5: one window of 7 starts at 0, and at 7 the 143 positions left
    // select a width of 6.
    if (g >= 145) { keepBelow = g - 145; return 7; }
    if (g >= 91) { keepBelow = g - 91; return 6; }
    if (g >= 70) { keepBelow = g - 70; return 5; }
    return 0;
}

uint32_t LaterForwardWindow(uint32_t left) {
    if (left >= 91) return 6;
    if (left >= 70) return 5;
    if (left >= 49) return 4;
    return 0;
}

// Window size of the backward pass for top position e, with the threshold
// below which it is chosen again.
uint32_t BackwardWindow(uint32_t e, uint32_t& threshold) {
    // From e = 140 the width is 7 until e drops below 135; at 133 it becomes 6 with threshold 70.
    // Widths only shrink, so scratch reserved for the first window is enough for the rest.
    if (e >= 135) { threshold = 135; return 7; }
    if (e >= 70) { threshold = 70; return 6; }
    if (e >= 45) { threshold = 45; return 5; }
    if (e >= 24) { threshold = 24; return 4; }
    threshold = 0;
    return 0;
}

}  // namespace

// Does the same additions as the plain range, but per window: the window's rows are finished among
// themselves, all sums of them are tabulated, and each row below takes its whole contribution with
// one addition.
void Codec::AddSubdiagonalValues() noexcept {
    const uint32_t g = geColumns;
    uint32_t keepBelow = 0;
    const uint32_t firstW = windowedValues ? FirstForwardWindow(g, keepBelow) : 0;
    // Scratch for the table: blocks of solved peel columns, which Substitute
    // rewrites anyway.
    uint8_t* scratch[128] = {};
    if (firstW == 0 ||
        WindowScratchColumns(scratch + 1, (1u << firstW) - 1) < (1u << firstW) - 1) {
        AddSubdiagonalRange(0, 0, g);
        return;
    }
    const int bytes = static_cast<int>(blockBytes);
    const uint32_t firstBitless = static_cast<uint32_t>(denseCount) + deferCount + extraCount;
    uint8_t* table[128];
    uint32_t h = 0;
    uint32_t w = firstW;
    for (;;) {
        if (h >= keepBelow) {
            w = LaterForwardWindow(g - h);
            if (w == 0) break;
        }
        AddSubdiagonalRange(h, h, h + w);
        for (uint32_t s = 1; s < (1u << w); ++s) table[s] = scratch[s];
        // The window's values serve as table entries in place, so no copy is made;
        // BuildWindowTable reads these slots but does not write them.
        for (uint32_t b = 0; b < w; ++b) table[1u << b] = Value(h + b);
        BuildWindowTable(table, w);
        // Windows end 49 positions before the last, so they never reach the
        // heavy columns: heavy rows take nothing from them.
        for (uint32_t k = h + w; k < g; ++k) {
            const uint16_t r = pivots[k];
            if (r >= firstBitless) continue;
            // The recorded bits of the window, read as a number, are the index of the sum this row
            // needs.
            const uint32_t s = WindowBits(GeRow(r), h, w);
            if (s != 0) gf256_add_mem(Value(k), table[s], bytes);
        }
        h += w;
    }
    // The remaining rows already hold the contributions of everything before h, so sources start
    // at h; this part also covers the byte multipliers of the heavy columns.
    AddSubdiagonalRange(h, h, g);
}

// Goes from top down to bottom, making each value final before adding it to the rows
// firstTarget..i-1. With top 9 and bottom 5 it handles 9, 8, 7, 6, 5; decrementing inside the test
// lets bottom be 0 with an unsigned index.
void Codec::BackSubstituteRange(uint32_t top, uint32_t bottom, uint32_t firstTarget) noexcept {
    const int bytes = static_cast<int>(blockBytes);
    for (uint32_t i = top + 1; i-- > bottom;) {
        const uint16_t r = pivots[i];
        uint8_t* value = Value(i);
        if (HasByteRow(r) && i >= firstHeavyColumn) {
            const uint8_t u = HeavyRow(r)[i - firstHeavyColumn];
            // Divides by the diagonal byte, which elimination left unscaled. Bit pivots have 1
            // there and need nothing.
            if (u != 1) gf256_mul_mem(value, value, GF256Ctx.InvTable[u], bytes);
        }
        for (uint32_t j = firstTarget; j < i; ++j) {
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
    const uint32_t g = geColumns;
    if (g == 0) return;
    uint32_t threshold = 0;
    uint32_t w = windowedValues && g - 1 > 44 ? BackwardWindow(g - 1, threshold) : 0;
    uint8_t* scratch[128] = {};
    if (w == 0 || WindowScratchColumns(scratch + 1, (1u << w) - 1) < (1u << w) - 1) {
        BackSubstituteRange(g - 1, 0, 0);
        return;
    }
    const int bytes = static_cast<int>(blockBytes);
    uint8_t* table[128];
    uint32_t e = g - 1;
    for (;;) {
        if (e < threshold) w = BackwardWindow(e, threshold);
        if (w == 0) break;
        const uint32_t bottom = e + 1 - w;
        // Solves the window within itself only; rows above `bottom` receive its values through the
        // table and the byte loop below.
        BackSubstituteRange(e, bottom, bottom);
        for (uint32_t s = 1; s < (1u << w); ++s) table[s] = scratch[s];
        for (uint32_t b = 0; b < w; ++b) table[1u << b] = Value(bottom + b);
        BuildWindowTable(table, w);
        // Rows with a byte row take the window's heavy columns by byte and
        // only its other columns through the table.
        uint32_t byteMask = 0;
        for (uint32_t b = 0; b < w; ++b) {
            // With bottom 60, width 6 and firstHeavyColumn 63 the mask is 0x38: byte rows take
            // those three columns by multiplication and use the table with 0x07.
            if (bottom + b >= firstHeavyColumn) byteMask |= 1u << b;
        }
        for (uint32_t j = 0; j < bottom; ++j) {
            const uint16_t r = pivots[j];
            uint32_t mask = (1u << w) - 1;
            if (HasByteRow(r)) {
                const uint8_t* heavy = HeavyRow(r);
                for (uint32_t b = 0; b < w; ++b) {
                    if (((byteMask >> b) & 1) == 0) continue;
                    const uint8_t x = heavy[bottom + b - firstHeavyColumn];
                    if (x != 0) gf256_muladd_mem(Value(j), x, Value(bottom + b), bytes);
                }
                mask &= ~byteMask;
            }
            // This also keeps heavy rows out of the bit lookup: one above the window is a pivot of
            // a heavy column, so the whole window is heavy and the mask is 0.
            if (mask == 0) continue;
            const uint32_t s = WindowBits(GeRow(r), bottom, w) & mask;
            if (s != 0) gf256_add_mem(Value(j), table[s], bytes);
        }
        e = bottom - 1;
    }
    BackSubstituteRange(e, 0, 0);
}

// Recomputes each solved column as its row's input plus the three mix blocks and the row's other
// columns. Following the solved list from the head ensures that those columns already hold final
// values, whether solved earlier in the list or by the matrix.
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
            // The column's own block is the sum being built, so adding it would cancel the result
            // to zero.
            if (c != e) gf256_add_mem(value, Block(c), bytes);
        });
    }
}

}  // namespace tessera
