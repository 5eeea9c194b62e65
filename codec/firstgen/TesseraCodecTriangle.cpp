// Part of TesseraCodec.h.
// The triangle: GF(2) elimination over the non-heavy columns, GF(256) over
// the heavy ones, each row keeping the multiplier of every addition it
// received so the value steps can replay them; and the incremental solve that
// feeds a decoder's later rows into a triangle that stopped short.

#include <cstring>
#include <utility>

#include "codec/common/TesseraMatrix.h"
#include "codec/firstgen/TesseraBits.h"
#include "codec/firstgen/TesseraCodec.h"
#include "galois/gf256.h"

namespace tessera {

using bits::Flip;
using bits::Test;

namespace {

// q ^= p over the bits above `bit`; bit itself stays as the record.
inline void EliminateAbove(uint64_t* q, const uint64_t* p, uint32_t bit, uint32_t words) {
    // The mask clears everything up to and including `bit`: for bit 3, 16 - 1 = 15 removes bits 0
    // to 3. For bit 63 the shift overflows to 0, the subtraction gives all ones and the mask is 0,
    // so that word stays unchanged.
    const uint32_t w0 = bit >> 6;
    const uint64_t above = ~((uint64_t{2} << (bit & 63)) - 1);
    q[w0] ^= p[w0] & above;
    for (uint32_t w = w0 + 1; w < words; ++w) q[w] ^= p[w];
}

}  // namespace

// Starts with the dense and deferred rows in identity order; extra rows take the ids after them.
// With no non-heavy columns TriangleNonHeavy is not run, so the heavy rows have to be added here.
void Codec::SetupTriangle() noexcept {
    pivotCount = static_cast<uint32_t>(denseCount) + deferCount;
    for (uint32_t i = 0; i < pivotCount; ++i) pivots[i] = static_cast<uint16_t>(i);
    pivotsDone = 0;
    firstHeavyPivot = pivotCount;
    if (firstHeavyColumn == 0) {
        InsertHeavyRows();
    }
}

// Spreads a row's heavy-column bits into bytes of 0 or 1, because from then on the row can receive
// multiples other than 1. Call it after the non-heavy elimination of that row, since later changes
// to the bits do not reach the bytes.
void Codec::CopyHeavyBitsToBytes(uint32_t matrixRow) noexcept {
    uint8_t* bytes = HeavyRow(matrixRow);
    const uint64_t* bits = GeRow(matrixRow);
    std::memset(bytes, 0, heavyPitch);
    for (uint32_t h = 0; h < heavyColumns; ++h) {
        bytes[h] = Test(bits, firstHeavyColumn + h) ? 1 : 0;
    }
}

// Gathers the unused extra rows at the end and appends the heavy rows, so that byte rows fill the
// positions from firstHeavyPivot on and bit rows lie before it. Extra rows that are already pivots
// keep their place but get bytes too, as the value steps read their heavy columns there.
void Codec::InsertHeavyRows() noexcept {
    uint32_t end = pivotCount;
    for (uint32_t pos = pivotCount; pos-- > 0;) {
        const uint16_t id = pivots[pos];
        if (!IsExtraRow(id)) continue;
        if (pos >= pivotsDone) {
            --end;
            // Going downwards, the row swapped in from the end has already been looked at and is
            // not an extra row. From [d0, x, d1] with x extra, the result is [d0, d1, x] and the
            // boundary is 2.
            std::swap(pivots[pos], pivots[end]);
        }
        CopyHeavyBitsToBytes(id);
    }
    firstHeavyPivot = end;
    // Heavy ids start after every reserved extra slot, used or not, so they stay the same as
    // further rows arrive.
    const uint32_t firstHeavyId = static_cast<uint32_t>(denseCount) + deferCount + extraCount;
    for (uint32_t k = 0; k < kHeavyRowCount; ++k) {
        pivots[pivotCount++] = static_cast<uint16_t>(firstHeavyId + k);
    }
}

void Codec::EliminateBitsBelow(uint32_t column, uint32_t from, uint32_t to) noexcept {
    const uint64_t* pivot = GeRow(pivots[column]);
    for (uint32_t q = from; q < to; ++q) {
        uint64_t* row = GeRow(pivots[q]);
        if (Test(row, column)) EliminateAbove(row, pivot, column, gePitch);
    }
}

// Takes the first row with the bit set as pivot. On failure pivotsDone stays at the stuck column,
// with the columns before it already eliminated from the remaining rows, so a later call can go on
// from there.
bool Codec::TriangleNonHeavy() noexcept {
    for (uint32_t i = pivotsDone; i < firstHeavyColumn; ++i) {
        uint32_t found = pivotCount;
        for (uint32_t p = i; p < pivotCount; ++p) {
            if (Test(GeRow(pivots[p]), i)) {
                found = p;
                break;
            }
        }
        if (found == pivotCount) {
            pivotsDone = i;
            return false;
        }
        std::swap(pivots[i], pivots[found]);
        // Rows up to `found` need no work: the search saw a 0 in this column for each one it
        // passed, including the row just swapped down.
        EliminateBitsBelow(i, found + 1, pivotCount);
    }
    // Set before InsertHeavyRows, which uses pivotsDone to tell finished pivots, which must not
    // move, from rows still free.
    pivotsDone = firstHeavyColumn;
    InsertHeavyRows();
    return true;
}

// Entry n has byte k equal to bit k of n: times a byte w it puts w in the
// bytes of the set bits, so four bit columns update four heavy bytes at once.
constexpr uint32_t kByteLookup[16] = {
    0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001,
    0x00010100, 0x00010101, 0x01000000, 0x01000001, 0x01000100, 0x01000101,
    0x01010000, 0x01010001, 0x01010100, 0x01010101,
};

// Adds w times a bit row to a byte row in the columns after `column`. That column's own byte is
// left as the recorded multiplier.
void Codec::AddBitPivotToByteRow(const uint64_t* pivot, uint32_t column, uint8_t* byteRow,
                                 uint8_t w) const noexcept {
    uint32_t j = column + 1;
    // Single steps until the byte offset is a multiple of four, so that the groups below line up
    // with the row's padding.
    for (; j < geColumns && ((j - firstHeavyColumn) & 3) != 0; ++j) {
        if (Test(pivot, j)) byteRow[j - firstHeavyColumn] ^= w;
    }
    // Heavy rows have room for a whole group past the last column, and the
    // bits beyond it are 0.
    for (; j < geColumns; j += 4) {
        const uint32_t word = j >> 6;
        const uint32_t shift = j & 63;
        uint64_t v = pivot[word] >> shift;
        // A group can straddle two words: at shift 62 two bits come from this word and the next
        // one, shifted left by 2, supplies the other two.
        if (shift > 60 && word + 1 < gePitch) v |= pivot[word + 1] << (64 - shift);
        const uint32_t nibble = static_cast<uint32_t>(v & 0xF);
        if (nibble == 0) continue;
        // The product cannot carry between bytes as w is below 256: nibble 5 with w 0x1D gives
        // 0x00010001 * 0x1D = 0x001D001D.
        const uint32_t add = kByteLookup[nibble] * w;
        uint8_t* bytes = byteRow + (j - firstHeavyColumn);
        for (uint32_t k = 0; k < 4; ++k) bytes[k] ^= static_cast<uint8_t>(add >> (8 * k));
    }
}

// Continues from pivotsDone. In the heavy columns a bit row is preferred as pivot, being cheaper
// to add, and byte rows are searched only when no bit row has the column set. False leaves the
// state ready for one more row.
bool Codec::Triangle() noexcept {
    if (pivotsDone < firstHeavyColumn && !TriangleNonHeavy()) {
        return false;
    }
    for (uint32_t i = pivotsDone; i < geColumns; ++i) {
        const uint32_t h = i - firstHeavyColumn;
        if (i < firstHeavyPivot) {
            uint32_t found = firstHeavyPivot;
            for (uint32_t p = i; p < firstHeavyPivot; ++p) {
                if (Test(GeRow(pivots[p]), i)) {
                    found = p;
                    break;
                }
            }
            if (found != firstHeavyPivot) {
                std::swap(pivots[i], pivots[found]);
                EliminateBitsBelow(i, found + 1, firstHeavyPivot);
                const uint64_t* pivot = GeRow(pivots[i]);
                for (uint32_t q = firstHeavyPivot; q < pivotCount; ++q) {
                    uint8_t* bytes = HeavyRow(pivots[q]);
                    // A bit pivot has 1 on the diagonal, so the row's byte is itself the
                    // multiplier and stays in place as the record.
                    if (bytes[h] != 0) AddBitPivotToByteRow(pivot, i, bytes, bytes[h]);
                }
                continue;
            }
        }
        uint32_t k = pivotCount;
        for (uint32_t p = i > firstHeavyPivot ? i : firstHeavyPivot; p < pivotCount; ++p) {
            if (HeavyRow(pivots[p])[h] != 0) {
                k = p;
                break;
            }
        }
        if (k == pivotCount) {
            pivotsDone = i;
            return false;
        }
        std::swap(pivots[i], pivots[k]);
        // The displaced bit row landed among the byte rows; this moves it to the boundary and
        // advances that. With i = 4, boundary 6 and k = 8, the bit row goes from 4 to 8 to 6 and
        // the boundary becomes 7. The byte row sent to k had a 0 here, so elimination can start at
        // k + 1.
        if (i < firstHeavyPivot) {
            std::swap(pivots[k], pivots[firstHeavyPivot]);
            ++firstHeavyPivot;
        }
        const uint8_t* pivotBytes = HeavyRow(pivots[i]);
        const uint8_t u = pivotBytes[h];
        const int rest = static_cast<int>(heavyColumns - h - 1);
        for (uint32_t q = k + 1; q < pivotCount; ++q) {
            uint8_t* bytes = HeavyRow(pivots[q]);
            const uint8_t w = bytes[h];
            if (w == 0) continue;
            // Looks up w / u, the factor that cancels w. The pivot row is not scaled to 1; its
            // diagonal byte remains for back-substitution to divide by.
            const uint8_t x = GF256Ctx.DivTable[u * 256u + w];
            bytes[h] = x;
            gf256_muladd_mem(bytes + h + 1, x, pivotBytes + h + 1, rest);
        }
    }
    pivotsDone = geColumns;
    return true;
}

// Adds one received row to a stopped triangle: takes a slot, rebuilds its bits, replays the
// finished pivots on it, and makes it the next pivot if it has the stuck column. NeedMore leaves
// the row among the unused ones, where it can be replaced later.
TesseraResult_t Codec::ResumeSolveMatrixInternal(uint32_t packetId, const void* data,
                                                 bool hasData) noexcept {
    if ((hasData && data == nullptr) || geMatrix == nullptr || geRowValue == nullptr ||
        pivots == nullptr) {
        return Tessera_InvalidInput;
    }
    const uint32_t firstExtraId = static_cast<uint32_t>(denseCount) + deferCount;
    uint16_t peelRow;
    uint32_t matrixRow;
    uint32_t position;
    if (rowCount < static_cast<uint32_t>(blockCount) + extraCount) {
        peelRow = rowCount;
        // Extra matrix ids follow the order of arrival: with 100 blocks, 20 dense and deferred
        // rows and 102 rows held, the new row gets id 20 + 2 = 22.
        matrixRow = firstExtraId + (rowCount - blockCount);
        position = pivotCount++;
        pivots[position] = static_cast<uint16_t>(matrixRow);
        ++rowCount;
        geRowValue[matrixRow] = peelRow;
    } else {
        position = pivotCount;
        // With all extra slots taken, an extra row that has not become a pivot is overwritten.
        // Finished pivots are out of bounds, because later rows were reduced by them.
        for (uint32_t p = pivotsDone; p < pivotCount; ++p) {
            if (IsExtraRow(pivots[p])) {
                position = p;
                break;
            }
        }
        if (position == pivotCount || position == 0) {
            return Tessera_ExtraInsufficient;
        }
        matrixRow = pivots[position];
        peelRow = geRowValue[matrixRow];
        const uint32_t oldId = peelRows[peelRow].id;
        // The old packet's data is about to go, so its entry is cleared, but only if it still
        // points at this row.
        if (oldId < blockCount && originalRow[oldId] == peelRow) {
            originalRow[oldId] = kNoIndex;
        }
    }

    PeelRow& row = peelRows[peelRow];
    row.id = packetId;
    row.params.Initialize(packetId, peelSeed, blockCount, mixCount);
    row.peelColumn = kNoIndex;
    if (packetId < blockCount) {
        originalRow[packetId] = peelRow;
    }
    if (hasData) {
        // The last original block may be shorter than blockBytes; the rest is zeroed so that
        // whole-block arithmetic sees defined bytes.
        const uint32_t n =
            packetId == blockCount - 1u ? outputFinalBytes : static_cast<uint32_t>(blockBytes);
        uint8_t* target = OwnedInputBlock(peelRow);
        std::memcpy(target, data, n);
        std::memset(target + n, 0, blockBytes - n);
    }

    uint64_t* bits = GeRow(matrixRow);
    std::memset(bits, 0, gePitch * 8ull);
    uint16_t mix[3];
    GetMixColumns(row.params, mix);
    for (uint16_t m : mix) Flip(bits, deferCount + m);
    ForEachPeelColumn(row.params, [&](uint16_t c) { AddColumnBits(bits, c); });

    const uint32_t bitPivots = pivotsDone < firstHeavyColumn ? pivotsDone : firstHeavyColumn;
    // Pivots are applied in ascending order, since each one can change the bits that decide the
    // later ones. The tested bit stays set as the record for the value steps.
    for (uint32_t i = 0; i < bitPivots; ++i) {
        if (Test(bits, i)) EliminateAbove(bits, GeRow(pivots[i]), i, gePitch);
    }

    if (pivotsDone < firstHeavyColumn) {
        if (!Test(bits, pivotsDone)) {
            return Tessera_NeedMore;
        }
        // No elimination below is needed: the triangle stopped because the other unused rows have
        // 0 in this column.
        std::swap(pivots[position], pivots[pivotsDone]);
        ++pivotsDone;
        // Triangle skips TriangleNonHeavy once this count is reached, so the heavy rows have to be
        // inserted here.
        if (pivotsDone == firstHeavyColumn) {
            InsertHeavyRows();
        }
        return Triangle() ? Tessera_Success : Tessera_NeedMore;
    }

    CopyHeavyBitsToBytes(matrixRow);
    uint8_t* bytes = HeavyRow(matrixRow);
    for (uint32_t j = firstHeavyColumn; j < pivotsDone; ++j) {
        const uint32_t hj = j - firstHeavyColumn;
        uint8_t c = bytes[hj];
        if (c == 0) continue;
        const uint16_t pivotId = pivots[j];
        // Bit pivots are added with the byte as it is; byte pivots first need it divided by their
        // diagonal, and the quotient is stored as the record.
        if (!HasByteRow(pivotId)) {
            AddBitPivotToByteRow(GeRow(pivotId), j, bytes, c);
            continue;
        }
        const uint8_t* pivotBytes = HeavyRow(pivotId);
        const uint8_t k = pivotBytes[hj];
        if (k != 1) {
            c = GF256Ctx.DivTable[k * 256u + c];
            bytes[hj] = c;
        }
        gf256_muladd_mem(bytes + hj + 1, c, pivotBytes + hj + 1,
                         static_cast<int>(heavyColumns - hj - 1));
    }
    if (bytes[pivotsDone - firstHeavyColumn] == 0) {
        return Tessera_NeedMore;
    }
    if (pivotsDone < firstHeavyPivot) {
        // A three-way move that keeps bit rows before byte rows. With pivotsDone 5, boundary 7 and
        // the new row at 12, the byte row at 7 goes to 12, the bit row at 5 goes to 7 and the new
        // row takes 5.
        pivots[position] = pivots[firstHeavyPivot];
        pivots[firstHeavyPivot] = pivots[pivotsDone];
        pivots[pivotsDone] = static_cast<uint16_t>(matrixRow);
        ++firstHeavyPivot;
    } else {
        std::swap(pivots[position], pivots[pivotsDone]);
    }
    ++pivotsDone;
    return Triangle() ? Tessera_Success : Tessera_NeedMore;
}

}  // namespace tessera
