/*
 * Completes the peeled columns of a resumed solve by XORing onto each partial block the sum d_c of
 * the inactivated values it depends on. RecordResumeFinishPlan saves the short solving rows in
 * peel order during the original solve. Prepare later decides for each entry whether its row or
 * its projection forms d_c, and works out how long each d_c must be kept. Run walks the entries in
 * the same order, lending scratch slots to sums that later rows read and taking them back after
 * the last reader. Prepare has to come before Run, and any entry that cannot be served falls back
 * to its projection.
 */
#include "codec/solve/TesseraV2SolveResumeFinish.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "codec/blocks/TesseraV2SolveMemory.h"
#include "codec/blocks/TesseraV2SolveXor.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// Shared marker of position_, lastUse_ and slotOf_ for no entry, no reader and no slot. As the
// largest value it also compares as later than any plan entry.
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

void RecordResumeFinishPlan(SolveWork& work, ResumeFinishPlan& plan) {
    // Built aside and moved in at the end, so an allocation that throws halfway leaves the
    // caller's plan as it was.
    ResumeFinishPlan fresh;
    const std::vector<uint32_t>& order = work.peel.peelOrder;
    fresh.order.assign(order.begin(), order.end());
    fresh.rowEnds.reserve(order.size());
    for (const uint32_t c : order) {
        const BinaryEquationView row = work.Row(work.peel.solvingRow[c]);
        // The forward pass moved the pivot to the row's end.
        const uint32_t others = static_cast<uint32_t>(row.size()) - 1;
        // A row is stored only if it has fewer sources than the projection has set bits: 5 other
        // columns against 200 bits are kept, against 4 bits they are not.
        if (others > 0 &&
            others < CountSetBits(work.Projection(c), work.words, work.inactiveCount)) {
            fresh.rowColumns.insert(fresh.rowColumns.end(), row.begin, row.begin + others);
        }
        // Pushed for every column, stored row or not, to keep rowEnds in step with order. Rows of
        // 3, 0 and 2 columns give the ends 3, 3, 5, and an empty range means no row.
        fresh.rowEnds.push_back(static_cast<uint32_t>(fresh.rowColumns.size()));
    }
    plan = std::move(fresh);
}

ResumedColumnCompletion::ResumedColumnCompletion(PrecodeSolveResumeState& state)
    : s_(state), plan_(state.finishPlan) {}

uint8_t* ResumedColumnCompletion::Block(uint32_t column) const {
    return s_.blocks.data() + static_cast<uint64_t>(column) * s_.blockBytes;
}

const uint64_t* ResumedColumnCompletion::Projection(uint32_t column) const {
    return s_.projectionRows.data() + static_cast<uint64_t>(column) * s_.wordsPerRow;
}

bool ResumedColumnCompletion::IsPeeled(uint32_t column) const {
    return s_.inactiveIndex[column] == kPeeledColumn;
}

uint32_t ResumedColumnCompletion::SetBits(uint32_t column) const {
    return CountSetBits(Projection(column), s_.wordsPerRow, s_.inactiveCount);
}

uint8_t* ResumedColumnCompletion::Slot(uint32_t slot) const {
    return slots_.get() + static_cast<uint64_t>(slot) * s_.blockBytes;
}

uint32_t ResumedColumnCompletion::RowBegin(uint32_t t) const {
    return t == 0 ? 0 : plan_.rowEnds[t - 1];
}

void ResumedColumnCompletion::Prepare() noexcept {
    try {
        // If planning throws halfway, the tables may be half filled; planned_ at false keeps Run
        // from reading them.
        planned_ = CheckPlan();
    } catch (const std::bad_alloc&) {
        planned_ = false;
    } catch (const std::length_error&) {
        planned_ = false;
    }
}

// Marks which plan entries can be used and how; false when the plan cannot
// serve at all.
bool ResumedColumnCompletion::CheckPlan() {
    const uint32_t L = s_.columnCount;
    const size_t T = plan_.order.size();
    if (T == 0 || plan_.rowEnds.size() != T) return false;
    uint32_t previous = 0;
    // Ends that never fall and stay inside rowColumns make each range from RowBegin to rowEnds
    // valid, so later loops need no bounds test of their own.
    for (const uint32_t end : plan_.rowEnds) {
        if (end < previous || end > plan_.rowColumns.size()) return false;
        previous = end;
    }
    route_.assign(T, kSkip);
    position_.assign(L, kNone);
    lastUse_.assign(L, kNone);
    slotOf_.assign(L, kNone);
    scratchRow_.assign(s_.wordsPerRow, 0);
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t c = plan_.order[t];
        // The first entry for a column wins. A repeated one stays kSkip, since completing a column
        // twice would XOR d_c in twice and cancel it.
        if (c >= L || !IsPeeled(c) || position_[c] != kNone) continue;
        position_[c] = t;
        route_[t] = kProjectionRoute;
    }
    for (uint32_t t = 0; t < T; ++t) {
        if (route_[t] == kSkip) continue;
        const uint32_t c = plan_.order[t];
        const uint32_t begin = RowBegin(t), end = plan_.rowEnds[t];
        // The row only pays where it is shorter than the projection.
        if (begin == end || end - begin >= SetBits(c)) continue;
        if (!RowReproducesProjection(c, t, begin, end)) continue;
        route_[t] = kRowRoute;
        // Entries are visited in rising order, so the last write to lastUse_ is the latest reader.
        // Only rows that passed the check count; a rejected row must not keep slots occupied.
        for (uint32_t e = begin; e < end; ++e) {
            const uint32_t x = plan_.rowColumns[e];
            if (IsPeeled(x)) lastUse_[x] = t;
        }
    }
    PlanSlots();
    return true;
}

// True when the row's other columns make up p_c: their projection rows
// (peeled columns, all earlier in the plan) and their own bits (inactivated
// columns) XOR to p_c below bit K. By induction over the plan, the row then
// forms d_c exactly as p_c does.
bool ResumedColumnCompletion::RowReproducesProjection(uint32_t c, uint32_t t, uint32_t begin,
                                                      uint32_t end) {
    const uint32_t K = s_.inactiveCount;
    const uint32_t W = s_.wordsPerRow;
    std::fill(scratchRow_.begin(), scratchRow_.end(), 0);
    for (uint32_t e = begin; e < end; ++e) {
        const uint32_t x = plan_.rowColumns[e];
        if (x >= s_.columnCount) return false;
        const uint32_t index = s_.inactiveIndex[x];
        if (index == kPeeledColumn) {
            // Also refuses a column without a plan entry, whose position is kNone. An accepted
            // input has thus been completed by the time entry t runs.
            if (position_[x] >= t) return false;
            const uint64_t* row = Projection(x);
            for (uint32_t w = 0; w < W; ++w) scratchRow_[w] ^= row[w];
        } else if (index < K) {
            scratchRow_[index / 64] ^= uint64_t{1} << (index % 64);
        } else {
            return false;
        }
    }
    const uint64_t* target = Projection(c);
    for (uint32_t w = 0; w < W; ++w) {
        uint64_t difference = scratchRow_[w] ^ target[w];
        // Bits from K upwards name no inactive column and are masked off: K = 130 leaves 2 bits in
        // word 2, mask 3. A full last word skips the mask, because a shift by 64 is undefined.
        if (K - w * 64 < 64) difference &= (uint64_t{1} << (K - w * 64)) - 1;
        if (difference != 0) return false;
    }
    return true;
}

// One scratch block holds d of a column from its plan entry until the last
// row that reads it (every reader comes later in the plan). Takes as many as
// are ever held at once, or fewer when memory is short: a column that finds
// none free leaves its readers to their projection rows.
void ResumedColumnCompletion::PlanSlots() {
    const size_t T = plan_.order.size();
    // A counting sort groups columns by last reader. If columns 4 and 7 are last read at entry 2
    // and column 1 at entry 5, entry 2 gets the range 0 to 2 and entry 5 the range 2 to 3.
    endStart_.assign(T + 1, 0);
    for (uint32_t c = 0; c < s_.columnCount; ++c) {
        if (lastUse_[c] != kNone) ++endStart_[lastUse_[c] + 1];
    }
    for (size_t t = 0; t < T; ++t) endStart_[t + 1] += endStart_[t];
    endColumns_.resize(endStart_[T]);
    std::vector<uint32_t> next(endStart_.begin(), endStart_.end() - 1);
    uint32_t live = 0, mostLive = 0;
    // Replays the slot traffic of Run to find its peak. The new sum is counted before the finished
    // inputs are subtracted, because it is formed while they are still being read: 2 held inputs
    // plus the new sum need 3 slots.
    for (uint32_t t = 0; t < T; ++t) {
        const uint32_t c = plan_.order[t];
        if (route_[t] != kSkip && lastUse_[c] != kNone) {
            endColumns_[next[lastUse_[c]]++] = c;
            mostLive = std::max(mostLive, ++live);
        }
        live -= endStart_[t + 1] - endStart_[t];
    }
    freeSlots_.resize(mostLive);
    // Each failed attempt halves the request: 12, 6, 3, 1. If even one block fails, freeCount_
    // stays 0 and no sum is kept.
    for (uint32_t slots = mostLive; slots > 0; slots /= 2) {
        try {
            slots_ = AllocateScratchBlocks(static_cast<uint64_t>(slots) * s_.blockBytes);
        } catch (const std::bad_alloc&) {
            continue;
        }
        // Stored in reverse, so that slot 0 is on top of the stack and is handed out first.
        for (uint32_t i = 0; i < slots; ++i) freeSlots_[i] = slots - 1 - i;
        freeCount_ = slots;
        break;
    }
}

template <typename Batch>
void ResumedColumnCompletion::AddProjectedValues(uint32_t column, Batch& batch) const {
    ForEachSetBit(Projection(column), s_.wordsPerRow, s_.inactiveCount,
                  [&](uint32_t i) { batch.Add(Block(s_.inactiveColumns[i])); });
}

// Call only after InputsKept(t) has returned true; a peeled input without a slot would turn kNone
// into an address far outside the scratch blocks.
template <typename Batch>
void ResumedColumnCompletion::AddRowValues(uint32_t t, Batch& batch) const {
    for (uint32_t e = RowBegin(t); e < plan_.rowEnds[t]; ++e) {
        const uint32_t x = plan_.rowColumns[e];
        // An inactivated column's block already holds its value.
        batch.Add(IsPeeled(x) ? Slot(slotOf_[x]) : Block(x));
    }
}

// Has to be asked during Run, since whether a column got a slot depends on how many were free when
// its turn came.
bool ResumedColumnCompletion::InputsKept(uint32_t t) const {
    for (uint32_t e = RowBegin(t); e < plan_.rowEnds[t]; ++e) {
        const uint32_t x = plan_.rowColumns[e];
        if (IsPeeled(x) && slotOf_[x] == kNone) return false;
    }
    return true;
}

void ResumedColumnCompletion::CompleteFromProjection(uint32_t column) {
    BatchedBlockXorAccumulator sum{Block(column), s_.blockBytes, {}, 0};
    AddProjectedValues(column, sum);
    sum.Flush();
    s_.stats.blockXorCount += SetBits(column);
}

void ResumedColumnCompletion::Complete(uint32_t t, uint32_t column) {
    const uint32_t B = s_.blockBytes;
    const bool byRow = route_[t] == kRowRoute && InputsKept(t);
    // Without a later reader, or without a free slot, d is XORed straight into the block. In the
    // second case slotOf_ stays kNone, which sends the readers to their projections.
    if (lastUse_[column] == kNone || freeCount_ == 0) {
        // Returns at once because CompleteFromProjection does its own counting; going on would
        // count the column twice.
        if (!byRow) return CompleteFromProjection(column);
        BatchedBlockXorAccumulator sum{Block(column), B, {}, 0};
        AddRowValues(t, sum);
        sum.Flush();
    } else {
        // A later row reads d of this column: keep it.
        const uint32_t slot = freeSlots_[--freeCount_];
        // Slots are reused without being cleared, so d is written by the initializer, not XORed
        // onto old contents.
        BatchedBlockXorInitializer d{Slot(slot), B, 0, {}, 0, kMaxBatchSources, 0};
        if (byRow) {
            AddRowValues(t, d);
        } else {
            AddProjectedValues(column, d);
        }
        d.Flush();
        // Addition in GF(256) is XOR. The slot keeps d alone, without b_c, because later rows
        // combine sums and not finished blocks.
        gf256_add_mem(Block(column), Slot(slot), static_cast<int>(B));
        slotOf_[column] = slot;
    }
    s_.stats.blockXorCount += SetBits(column);
}

void ResumedColumnCompletion::Release(uint32_t column) {
    // A column that found no free slot has nothing to give back.
    if (slotOf_[column] == kNone) return;
    freeSlots_[freeCount_++] = slotOf_[column];
    slotOf_[column] = kNone;
}

void ResumedColumnCompletion::Run() noexcept {
    const uint32_t L = s_.columnCount;
    if (!planned_) {
        for (uint32_t c = 0; c < L; ++c) {
            if (IsPeeled(c)) CompleteFromProjection(c);
        }
        return;
    }
    const size_t T = plan_.order.size();
    for (uint32_t t = 0; t < T; ++t) {
        if (route_[t] == kSkip) continue;
        Complete(t, plan_.order[t]);
        // Slots are returned only after Complete, so the sum being formed can never be given a
        // slot it is still reading from.
        for (uint32_t e = endStart_[t]; e < endStart_[t + 1]; ++e) Release(endColumns_[e]);
    }
    // Whatever the plan left out.
    for (uint32_t c = 0; c < L; ++c) {
        // Together with the loop above, this completes every peeled column exactly once.
        if (IsPeeled(c) && position_[c] == kNone) CompleteFromProjection(c);
    }
}

}  // namespace tessera_v2
