/*
 * Computes each peeled column's partial block by XORing its solving row's right-hand side with the
 * partial blocks of the row's other peeled columns. Those must already be written, which is why
 * both passes follow the peel order. Inactivated columns never enter a block here; the full pass
 * records them as bits of a projection row instead. It also moves each pivot to its row's end, and
 * the replay pass relies on that placement.
 */
#include "codec/solve/TesseraV2SolveForward.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tessera_v2 {

RowBlockWriter::RowBlockWriter(uint8_t* destination, uint32_t blockBytes, const uint8_t* rhs)
    : initializer_{destination, blockBytes, 0, {}, 0, kMaxBatchSources, 0} {
    // Only the pointer is stored, so the right-hand side must stay readable until the batch is
    // written. It takes one of the first batch's slots.
    if (rhs != nullptr) initializer_.sources[initializer_.count++] = rhs;
}

void RowBlockWriter::Add(const uint8_t* source) { initializer_.Add(source); }

// Sources may still be waiting in the batch, so the destination is not final before this call.
void RowBlockWriter::Finish() { initializer_.Flush(); }

TesseraResult_t ForwardSubstitute(SolveWork& work) {
    const SolveClock::time_point started = SolveClock::now();
    const uint32_t W = work.words;
    uint64_t* scratch = work.scratchRow.data();
    BinaryEquationArena& arena = work.arena;
    // A recording solve's packets are all zero, so its blocks stay zero
    // without any block work.
    const bool withBlocks = work.record == nullptr;

    for (const uint32_t column : work.peel.peelOrder) {
        const uint32_t row = work.peel.solvingRow[column];
        if (row >= arena.RowCount()) return Tessera_Error;
        uint32_t* begin = arena.columns.data() + arena.rowOffsets[row];
        uint32_t* end = arena.columns.data() + arena.rowOffsets[row + 1];
        if (begin == end) return Tessera_Error;
        const uint8_t* rhs = arena.rowData[row];

        // The scratch row is shared by all columns, so bits of the previous one must go.
        std::fill(scratch, scratch + W, 0);
        std::optional<RowBlockWriter> writer;
        if (withBlocks) {
            writer.emplace(work.Block(column), work.blockBytes, rhs);
        }
        ProjectionRowBatch projections{scratch, W, {}, 0};
        uint32_t* self = nullptr;
        for (uint32_t* entry = begin; entry != end; ++entry) {
            const uint32_t other = *entry;
            // The pivot's own block is the destination and must not be a source. Its position is
            // only remembered, since swapping now would disturb the entries still to be visited.
            if (other == column) {
                self = entry;
                continue;
            }
            const uint32_t index = work.inactiveIndex[other];
            // Say column 7 is solved by row {3, 7, 9}, where 3 is peeled with projection bit 0 and
            // 9 has inactive index 2. Then b_7 = rhs ^ b_3, and p_7 has bits 0 and 2, the word
            // value 5.
            if (index == kPeeledColumn) {
                if (withBlocks) writer->Add(work.Block(other));
                // Also counted in a recording solve, although no block is XORed there.
                ++work.stats.blockXorCount;
                if (W > 0) projections.Add(work.Projection(other));
            } else {
                // Index 70 flips bit 6 of word 1. XOR is order-independent, so this can mix with
                // projections still waiting in the batch.
                scratch[index / 64] ^= uint64_t{1} << (index % 64);
            }
        }
        projections.Flush();
        if (withBlocks) writer->Finish();
        if (self == nullptr) return Tessera_Error;
        // The final pass finds the pivot at the row's end.
        std::swap(*self, *(end - 1));
        if (W > 0) {
            std::copy(scratch, scratch + W,
                      work.projection.data() + static_cast<uint64_t>(column) * W);
        }
    }
    work.stats.forwardNanoseconds = NanosecondsSince(started);
    return Tessera_Success;
}

TesseraResult_t ForwardSubstituteBlocks(SolveWork& work) {
    const SolveClock::time_point started = SolveClock::now();
    for (const uint32_t column : work.peel.peelOrder) {
        const uint32_t row = work.peel.solvingRow[column];
        if (row >= work.RowCount()) return Tessera_Error;
        const BinaryEquationView view = work.Row(row);
        // Testing for an empty row first keeps the read of the last entry, and the subtraction
        // below, in range.
        if (view.begin == view.end || *(view.end - 1) != column) return Tessera_Error;
        const uint32_t others = static_cast<uint32_t>(view.size()) - 1;
        RowBlockWriter writer(work.Block(column), work.blockBytes, view.data);
        for (uint32_t i = 0; i < others; ++i) {
            const uint32_t other = view.begin[i];
            // An inactivated column's share is already in the schedule's projection rows, so it is
            // left out of the partial block.
            if (!work.IsPeeled(other)) continue;
            writer.Add(work.Block(other));
            ++work.stats.blockXorCount;
        }
        writer.Finish();
    }
    work.stats.forwardNanoseconds = NanosecondsSince(started);
    return Tessera_Success;
}

}  // namespace tessera_v2
