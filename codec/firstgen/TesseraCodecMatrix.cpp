// Part of TesseraCodec.h.
// Building the solver matrix: every solved peel column expressed over the F
// deferred and M mix columns, the deferred rows, the dense rows with their
// invertible block, and the heavy rows.

#include <cstring>

#include "codec/common/TesseraMatrix.h"
#include "codec/firstgen/TesseraBits.h"
#include "codec/firstgen/TesseraCodec.h"
#include "codec/firstgen/TesseraDenseWalk.h"
#include "galois/gf256.h"

namespace tessera {

using bits::Flip;
using bits::XorRow;

// Reduces the sparse system left by peeling to a small dense one and runs elimination on it.
// SolveMatrixBody fixes the order: columns are numbered first, peeled rows are substituted
// forward, and only then are the deferred and dense rows built from the finished bit rows. Callers
// that run GreedyPeeling and AllocateMatrix themselves enter at SolveMatrixBody.
TesseraResult_t Codec::SolveMatrix() noexcept {
    if (!GreedyPeeling()) {
        return Tessera_Error;
    }
    if (!AllocateMatrix()) {
        return Tessera_OOM;
    }
    return SolveMatrixBody();
}

TesseraResult_t Codec::SolveMatrixBody() noexcept {
    SetDeferredColumns();
    SetMixingColumnsForDeferredRows();
    PeelDiagonal();
    if (!CopyDeferredRows()) {
        return Tessera_Error;
    }
    MultiplyDenseRows();
    SetHeavyRows();
    AddInvertibleGF2Matrix(geMatrix, deferCount, gePitch, denseCount);
    SetupTriangle();
    // A missing pivot means too few independent equations, which a decoder can mend with another
    // packet.
    return Triangle() ? Tessera_Success : Tessera_NeedMore;
}

void Codec::SetDeferredColumns() noexcept {
    uint32_t i = 0;
    for (uint16_t c = deferredColumnHead; c != kNoIndex; c = peelColumns[c].nextColumn, ++i) {
        const PeelRefs& refs = columnRefs[c];
        for (uint32_t k = 0; k < refs.count; ++k) {
            Flip(PeelBitRow(refs.rows[k]), i);
        }
        // For a deferred column weight2 now holds its matrix column, which AddColumnBits reads
        // back. If columns 4 and 7 of 10 blocks are deferred, geColumnBlock starts 4, 7, 10, 11.
        peelColumns[c].weight2 = static_cast<uint16_t>(i);
        geColumnBlock[i] = c;
    }
    for (uint32_t j = 0; j < mixCount; ++j) {
        geColumnBlock[deferCount + j] = static_cast<uint16_t>(blockCount + j);
    }
}

void Codec::SetMixingColumnsForDeferredRows() noexcept {
    for (uint16_t r = deferredRowHead; r != kNoIndex; r = peelRows[r].nextRow) {
        PeelRow& row = peelRows[r];
        // PeelDiagonal uses kNoIndex to recognise rows that have no block of their own to update.
        row.peelColumn = kNoIndex;
        uint16_t mix[3];
        GetMixColumns(row.params, mix);
        uint64_t* bits = PeelBitRow(r);
        for (uint16_t m : mix) Flip(bits, deferCount + m);
    }
}

// Substitutes each solved column into the rows that refer to it, in bits and in block values
// together. The list must reach a row after the solved rows it depends on, because its bits and
// block are passed on as they stand.
void Codec::PeelDiagonal() noexcept {
    for (uint16_t a = solvedRowHead; a != kNoIndex; a = peelRows[a].nextRow) {
        PeelRow& row = peelRows[a];
        const uint16_t e = row.peelColumn;
        uint64_t* bits = PeelBitRow(a);
        uint16_t mix[3];
        GetMixColumns(row.params, mix);
        for (uint16_t m : mix) Flip(bits, deferCount + m);
        uint8_t* block = Block(e);
        if (row.isCopied == 0) {
            SetFromInput(block, a);
        }
        const PeelRefs& refs = columnRefs[e];
        for (uint32_t k = 0; k < refs.count; ++k) {
            const uint16_t t = refs.rows[k];
            if (t == a) continue;
            XorRow(PeelBitRow(t), bits, gePitch);
            PeelRow& other = peelRows[t];
            if (other.peelColumn == kNoIndex) continue;
            uint8_t* target = Block(other.peelColumn);
            if (other.isCopied != 0) {
                gf256_add_mem(target, block, static_cast<int>(blockBytes));
            } else {
                const uint32_t n = InputBytes(t);
                // The first use combines the input and the addend in one pass. Bytes beyond a
                // short input count as zero, so the rest of the block is copied unchanged.
                gf256_addset_mem(target, block, InputBlock(t), static_cast<int>(n));
                std::memcpy(target + n, block + n, blockBytes - n);
                other.isCopied = 1;
            }
        }
    }
}

bool Codec::CopyDeferredRows() noexcept {
    uint32_t k = 0;
    for (uint16_t r = deferredRowHead; r != kNoIndex; r = peelRows[r].nextRow, ++k) {
        if (k >= deferCount) return false;
        // The first denseCount rows are left for the dense rows, so deferred rows start right
        // after them.
        std::memcpy(GeRow(denseCount + k), PeelBitRow(r), gePitch * 8ull);
        geRowValue[denseCount + k] = r;
    }
    return k == deferCount;
}

// A solved column is replaced by the bit row that expresses it, found through weight2; a deferred
// column is a single bit.
void Codec::AddColumnBits(uint64_t* target, uint16_t column) const noexcept {
    const PeelColumn& c = peelColumns[column];
    if (c.mark == kSolved) {
        XorRow(target, PeelBitRow(c.weight2), gePitch);
    } else {
        Flip(target, c.weight2);
    }
}

void Codec::MultiplyDenseRows() noexcept {
    // The row after the dense and deferred rows serves as a running sum, which the walk changes
    // column by column and adds into each dense row.
    uint64_t* temp = GeRow(static_cast<uint32_t>(denseCount) + deferCount);
    WalkDenseRows(
        denseSeed, blockCount, denseCount, [&] { std::memset(temp, 0, gePitch * 8ull); },
        [&](uint32_t column) { AddColumnBits(temp, static_cast<uint16_t>(column)); },
        [&](uint16_t denseRow) { bits::XorRow(GeRow(denseRow), temp, gePitch); });
}

void Codec::SetHeavyRows() noexcept {
    for (uint32_t r = 0; r < kHeavyRowCount; ++r) {
        // Heavy rows sit after the first extraCount rows of this matrix. Clearing the full pitch
        // leaves zeros beyond heavyColumns.
        uint8_t* row = heavyMatrix + static_cast<uint64_t>(extraCount + r) * heavyPitch;
        std::memset(row, 0, heavyPitch);
        std::memcpy(row, kHeavyMatrix[r], heavyColumns);
    }
}

}  // namespace tessera
