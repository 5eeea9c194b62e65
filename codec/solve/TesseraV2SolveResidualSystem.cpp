#include "codec/solve/TesseraV2SolveResidualSystem.h"

#include <algorithm>
#include <cstring>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/elimination/TesseraV2SolveMixed.h"
#include "codec/elimination/TesseraV2SolvePacked.h"
#include "codec/elimination/TesseraV2SolveResidual.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "codec/solve/TesseraV2SolveForward.h"
#include "codec/solve/TesseraV2SolveResumeFinish.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kMixedBatchThreshold = 4096;
constexpr uint32_t kNeverBatch = 0xFFFFFFFFu;

void FlipBit(uint64_t* row, uint32_t bit) { row[bit / 64] ^= uint64_t{1} << (bit % 64); }

uint8_t* BlockOf(std::vector<uint8_t>& blocks, uint32_t index, uint32_t blockBytes) {
    return blocks.data() + static_cast<uint64_t>(index) * blockBytes;
}

// Sizes the basis of both families and its scratch rows.
TesseraResult_t AllocateResidualSystem(SolveWork& work, ResidualSystem& residual) {
    const uint32_t k = work.inactiveCount;
    uint64_t rhsBytes = 0;
    if (!CheckedBlockStorage(k, work.blockBytes, rhsBytes)) return Tessera_OOM;
    if (work.mixed) {
        residual.packedMatrix.assign(static_cast<size_t>(k) * work.words, 0);
    } else {
        residual.matrix.assign(static_cast<size_t>(k) * k, 0);
        residual.rowScratch.assign(k, 0);
    }
    residual.matrixRhs.assign(static_cast<size_t>(rhsBytes), 0);
    residual.pivotPresent.assign(k, 0);
    residual.rhsScratch.assign(work.blockBytes, 0);
    return Tessera_Success;
}

// Projects non-pivot arena rows onto the inactivated columns: a row's bits
// into the work's scratch row, its block into the right-hand-side scratch.
// Projection is linear, so a precode row can also be projected as the last
// projected precode row plus the columns in which the two differ. Binary
// rows each span half of all columns but differ from their neighbour in two,
// which saves nearly all of their block work.
class ArenaRowProjector {
public:
    ArenaRowProjector(SolveWork& work, ResidualSystem& residual)
        : work_(work),
          residual_(residual),
          precodeRows_(work.system.denseRows.size() + work.system.binaryRows.size()) {}

    void Project(size_t row) {
        const BinaryEquationView view = work_.Row(row);
        uint64_t* scratch = work_.scratchRow.data();
        const uint32_t W = work_.words;
        const bool precode = row < precodeRows_;
        if (precode && baseRow_ != kNoBase && DifferenceFromBase(view)) {
            std::copy(baseProjection_.begin(), baseProjection_.end(), scratch);
            AddColumns(difference_.data(), difference_.data() + difference_.size(),
                       baseRhs_.data());
        } else {
            std::fill(scratch, scratch + W, 0);
            AddColumns(view.begin, view.end, view.data);
        }
        if (precode) {
            // Kept unreduced: the elimination changes the scratch in place.
            baseRow_ = row;
            baseProjection_.assign(scratch, scratch + W);
            baseRhs_.assign(residual_.rhsScratch.begin(), residual_.rhsScratch.end());
        }
    }

private:
    static constexpr size_t kNoBase = SIZE_MAX;

    // scratch ^= the columns' bits; right-hand side = rhs (zero when null)
    // XOR the peeled columns' partial blocks.
    void AddColumns(const uint32_t* begin, const uint32_t* end, const uint8_t* rhs) {
        uint64_t* scratch = work_.scratchRow.data();
        RowBlockWriter block(residual_.rhsScratch.data(), work_.blockBytes, rhs);
        ProjectionRowBatch projections{scratch, work_.words, {}, 0};
        for (const uint32_t* entry = begin; entry != end; ++entry) {
            const uint32_t column = *entry;
            const uint32_t index = work_.inactiveIndex[column];
            if (index == kPeeledColumn) {
                projections.Add(work_.Projection(column));
                block.Add(work_.Block(column));
                ++work_.stats.blockXorCount;
            } else {
                FlipBit(scratch, index);
            }
        }
        projections.Flush();
        block.Finish();
    }

    // The columns in exactly one of the base row and `view`, when both are
    // strictly increasing (as valid precode rows are) and the difference is
    // well under the row's length.
    bool DifferenceFromBase(const BinaryEquationView& view) {
        const BinaryEquationView base = work_.Row(baseRow_);
        const size_t limit = view.size() / 2;
        difference_.clear();
        const uint32_t *a = base.begin, *b = view.begin;
        while (a != base.end || b != view.end) {
            if (a != base.end && a + 1 != base.end && a[0] >= a[1]) return false;
            if (b != view.end && b + 1 != view.end && b[0] >= b[1]) return false;
            if (b == view.end || (a != base.end && *a < *b)) {
                difference_.push_back(*a++);
            } else if (a == base.end || *b < *a) {
                difference_.push_back(*b++);
            } else {
                ++a;
                ++b;
            }
            if (difference_.size() > limit) return false;
        }
        return true;
    }

    SolveWork& work_;
    ResidualSystem& residual_;
    const size_t precodeRows_;
    size_t baseRow_ = kNoBase;
    std::vector<uint64_t> baseProjection_;
    std::vector<uint8_t> baseRhs_;
    std::vector<uint32_t> difference_;
};

// Every non-pivot arena row, in arena order, also after the rank is full:
// redundant packets are checked against the others.
TesseraResult_t EliminateArenaRows(SolveWork& work, ResidualSystem& residual) {
    const uint32_t k = work.inactiveCount;
    const size_t rows = work.RowCount();
    ArenaRowProjector projector(work, residual);
    for (size_t row = 0; row < rows; ++row) {
        if (work.peel.rowUsed[row] != 0) continue;
        ++work.stats.residualRowCount;
        projector.Project(row);
        int result;
        if (work.mixed) {
            result = InsertPackedBinaryResidualRow(
                work.scratchRow.data(), residual.rhsScratch.data(), k, work.words, work.blockBytes,
                residual.packedMatrix.data(), residual.matrixRhs.data(),
                residual.pivotPresent.data(), residual.rank, work.stats, kMixedBatchThreshold);
        } else {
            uint8_t* coefficients = residual.rowScratch.data();
            std::memset(coefficients, 0, k);
            ForEachSetBit(work.scratchRow.data(), work.words, k,
                          [&](uint32_t i) { coefficients[i] = 1; });
            result = InsertResidualRow(coefficients, residual.rhsScratch.data(), k, work.blockBytes,
                                       residual.matrix.data(), residual.matrixRhs.data(),
                                       residual.pivotPresent.data(), residual.rank, work.stats,
                                       true, kNeverBatch);
        }
        if (result == kRowContradicts) return Tessera_Error;
    }
    return Tessera_Success;
}

// The certified heavy coefficients of a column, from the cached table when
// it applies. Without hashing they repeat with period 256 - H, so columns of
// one residue can be summed before they are multiplied.
class HeavyCoefficientSource {
public:
    HeavyCoefficientSource(const PrecodeParams& params, uint32_t columnCount)
        : params_(params),
          period_(params.hashedHeavy == 0 && params.heavyCount < 256 ? 256 - params.heavyCount : 0),
          table_(params.hashedHeavy == 0 && params.heavyCount == 12 && columnCount > 243
                     ? CachedPeriodicHeavyTable()
                     : nullptr) {}

    // 0 when the coefficients do not repeat.
    uint32_t Period() const { return period_; }

    void Column(uint32_t column, uint8_t* coefficients) const {
        const uint32_t H = params_.heavyCount;
        if (table_ != nullptr) {
            std::memcpy(coefficients, table_->entries[column % kHeavyCoefficientPeriod], H);
            return;
        }
        for (uint32_t r = 0; r < H; ++r) {
            coefficients[r] = HeavyCoefficientForParams(params_, r, column);
        }
    }

    // Byte r at bits 8 (r mod 8) of word r / 8.
    void PackedColumn(uint32_t column, uint8_t* bytes, uint64_t* packed, uint32_t words) const {
        Column(column, bytes);
        std::fill(packed, packed + words, 0);
        for (uint32_t r = 0; r < params_.heavyCount; ++r) {
            packed[r / 8] |= static_cast<uint64_t>(bytes[r]) << (8 * (r % 8));
        }
    }

private:
    const PrecodeParams& params_;
    uint32_t period_;
    const PeriodicHeavyTable* table_;
};

void XorWords(uint64_t* destination, const uint64_t* source, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w) destination[w] ^= source[w];
}

// heavyMatrix entry i = sum of the coefficient vectors of every column whose
// value involves inactive index i.
void BuildHeavyMatrix(SolveWork& work, ResidualSystem& residual,
                      const HeavyCoefficientSource& source) {
    const uint32_t k = work.inactiveCount;
    const uint32_t W = work.words;
    const uint32_t L = work.columnCount;
    const uint32_t hw = residual.heavyWords;
    std::vector<uint8_t> bytes(work.system.params.heavyCount);
    std::vector<uint64_t> packed(hw);
    uint64_t* matrix = residual.heavyMatrix.data();

    const uint32_t period = source.Period();
    if (period == 0) {
        for (uint32_t c = 0; c < L; ++c) {
            source.PackedColumn(c, bytes.data(), packed.data(), hw);
            const uint32_t index = work.inactiveIndex[c];
            if (index != kPeeledColumn) {
                XorWords(matrix + static_cast<size_t>(index) * hw, packed.data(), hw);
                continue;
            }
            ForEachSetBit(work.Projection(c), W, k, [&](uint32_t i) {
                XorWords(matrix + static_cast<size_t>(i) * hw, packed.data(), hw);
            });
        }
        return;
    }
    // Columns of one residue share their vector: fold their dependencies
    // first (pairs cancel), then add each residue's vector once per bit.
    const uint32_t residues = std::min(period, L);
    std::vector<uint64_t> folds(static_cast<size_t>(residues) * W, 0);
    for (uint32_t c = 0; c < L; ++c) {
        uint64_t* fold = folds.data() + static_cast<size_t>(c % period) * W;
        const uint32_t index = work.inactiveIndex[c];
        if (index != kPeeledColumn) {
            FlipBit(fold, index);
        } else {
            XorWords(fold, work.Projection(c), W);
        }
    }
    for (uint32_t t = 0; t < residues; ++t) {
        source.PackedColumn(t, bytes.data(), packed.data(), hw);
        ForEachSetBit(folds.data() + static_cast<size_t>(t) * W, W, k, [&](uint32_t i) {
            XorWords(matrix + static_cast<size_t>(i) * hw, packed.data(), hw);
        });
    }
}

// Heavy right-hand side r = sum over peeled c of h(r, c) * b_c.
void BuildHeavyRhs(SolveWork& work, ResidualSystem& residual,
                   const HeavyCoefficientSource& source) {
    const uint32_t H = work.system.params.heavyCount;
    const uint32_t L = work.columnCount;
    const uint32_t bb = work.blockBytes;
    std::vector<void*> rows(H);
    for (uint32_t r = 0; r < H; ++r) rows[r] = BlockOf(residual.heavyRhs, r, bb);
    std::vector<uint8_t> coefficients(H);

    const uint32_t period = source.Period();
    if (period == 0) {
        for (uint32_t c = 0; c < L; ++c) {
            if (!work.IsPeeled(c)) continue;
            source.Column(c, coefficients.data());
            AddScaledBlocks(rows.data(), coefficients.data(), H, work.Block(c), bb, work.stats);
        }
        return;
    }
    std::vector<uint8_t> sum(bb);
    const uint32_t residues = std::min(period, L);
    for (uint32_t t = 0; t < residues; ++t) {
        BatchedBlockXorInitializer fold{sum.data(), bb, 0, {}, 0, kMaxBatchSources, 0};
        uint32_t folded = 0;
        for (uint32_t c = t; c < L; c += period) {
            if (!work.IsPeeled(c)) continue;
            fold.Add(work.Block(c));
            ++work.stats.blockXorCount;
            ++folded;
        }
        if (folded == 0) continue;
        fold.Flush();
        source.Column(t, coefficients.data());
        AddScaledBlocks(rows.data(), coefficients.data(), H, sum.data(), bb, work.stats);
    }
}

// Loads heavy row r into the coefficient and right-hand-side scratch.
void LoadHeavyRow(SolveWork& work, ResidualSystem& residual, uint32_t r) {
    const uint32_t k = work.inactiveCount;
    const uint64_t* matrix = residual.heavyMatrix.data();
    const uint32_t hw = residual.heavyWords;
    uint8_t* coefficients = residual.rowScratch.data();
    for (uint32_t i = 0; i < k; ++i) {
        coefficients[i] =
            static_cast<uint8_t>(matrix[static_cast<size_t>(i) * hw + r / 8] >> (8 * (r % 8)));
    }
    std::memcpy(residual.rhsScratch.data(), BlockOf(residual.heavyRhs, r, work.blockBytes),
                work.blockBytes);
}

TesseraResult_t InsertHeavyRowsIntoBasis(SolveWork& work, ResidualSystem& residual) {
    for (uint32_t r = 0; r < work.system.params.heavyCount; ++r) {
        ++work.stats.residualRowCount;
        LoadHeavyRow(work, residual, r);
        const int result = InsertResidualRow(
            residual.rowScratch.data(), residual.rhsScratch.data(), work.inactiveCount,
            work.blockBytes, residual.matrix.data(), residual.matrixRhs.data(),
            residual.pivotPresent.data(), residual.rank, work.stats, true, kNeverBatch);
        if (result == kRowContradicts) return Tessera_Error;
    }
    return Tessera_Success;
}

// Reduces each heavy row by the binary basis (which leaves it zero outside
// the open columns) and eliminates what is left in the small system, so the
// large basis' blocks see no heavy-row work.
TesseraResult_t InsertHeavyRowsIntoSmallSystem(SolveWork& work, ResidualSystem& residual) {
    const uint32_t k = work.inactiveCount;
    const uint32_t bb = work.blockBytes;
    residual.smallSystemUsed = true;
    for (uint32_t i = 0; i < k; ++i) {
        if (residual.pivotPresent[i] == 0) residual.openColumns.push_back(i);
    }
    const uint32_t m = static_cast<uint32_t>(residual.openColumns.size());
    if (m != k - residual.binaryRank) return Tessera_Error;
    residual.smallMatrix.assign(static_cast<size_t>(m) * m, 0);
    residual.smallRhs.assign(static_cast<size_t>(m) * bb, 0);
    residual.smallPivot.assign(m, 0);
    residual.smallRow.assign(m, 0);
    residual.smallRank = 0;

    for (uint32_t r = 0; r < work.system.params.heavyCount; ++r) {
        ++work.stats.residualRowCount;
        LoadHeavyRow(work, residual, r);
        int result = InsertResidualRow(residual.rowScratch.data(), residual.rhsScratch.data(), k,
                                       bb, residual.matrix.data(), residual.matrixRhs.data(),
                                       residual.pivotPresent.data(), residual.rank, work.stats,
                                       false, kNeverBatch);
        if (result == kRowContradicts) return Tessera_Error;
        for (uint32_t j = 0; j < m; ++j) {
            residual.smallRow[j] = residual.rowScratch[residual.openColumns[j]];
        }
        // The reduced block goes straight into the small system.
        result = InsertResidualRow(residual.smallRow.data(), residual.rhsScratch.data(), m, bb,
                                   residual.smallMatrix.data(), residual.smallRhs.data(),
                                   residual.smallPivot.data(), residual.smallRank, work.stats, true,
                                   kNeverBatch);
        if (result == kRowContradicts) return Tessera_Error;
    }
    residual.rank = residual.binaryRank + residual.smallRank;
    return Tessera_Success;
}

TesseraResult_t EliminateHeavyRows(SolveWork& work, ResidualSystem& residual) {
    const PrecodeParams& params = work.system.params;
    const uint32_t H = params.heavyCount;
    if (H > 0) {
        const HeavyCoefficientSource source(params, work.columnCount);
        residual.heavyWords = (H + 7) / 8;
        residual.heavyMatrix.assign(static_cast<size_t>(work.inactiveCount) * residual.heavyWords,
                                    0);
        residual.heavyRhs.assign(static_cast<size_t>(H) * work.blockBytes, 0);
        BuildHeavyMatrix(work, residual, source);
        BuildHeavyRhs(work, residual, source);
    }
    // With more open columns than heavy rows the rank cannot be reached, so
    // a small system would only buy its blocks for the same answer: the rows
    // go into the basis, which is what a short solve keeps anyway. Planned
    // memory (TesseraV2Footprint) counts at most H open columns.
    if (work.blockBytes < kSmallHeavySystemMinBlockBytes ||
        work.inactiveCount - residual.binaryRank > H) {
        return InsertHeavyRowsIntoBasis(work, residual);
    }
    return InsertHeavyRowsIntoSmallSystem(work, residual);
}

// Moves the elimination state into a resume record and exchanges it with
// the caller's; the caller's former contents are released here.
void SaveResumeState(SolveWork& work, ResidualSystem& residual, PrecodeSolveResumeState& resume) {
    PrecodeSolveResumeState state;
    RecordResumeFinishPlan(work, state.finishPlan);
    state.blockCount = work.blockCount;
    state.extraCount = work.extraCount;
    state.columnCount = work.columnCount;
    state.blockBytes = work.blockBytes;
    state.inactiveCount = work.inactiveCount;
    state.wordsPerRow = work.words;
    state.rank = residual.rank;
    state.packetConfig = work.config;
    state.runtime = work.runtime;
    state.stats = work.stats;
    state.inactiveIndex.swap(work.inactiveIndex);
    state.inactiveColumns.swap(work.peel.inactiveColumns);
    state.projectionRows.swap(work.projection);
    state.blocks.swap(work.blocks);
    state.matrix.swap(residual.matrix);
    state.matrixRhs.swap(residual.matrixRhs);
    state.pivotPresent.swap(residual.pivotPresent);
    state.rowScratch.swap(residual.rowScratch);
    state.rhsScratch.swap(residual.rhsScratch);
    state.valid = 1;
    resume.Swap(state);
}

TesseraResult_t HandleRankDeficit(SolveWork& work, ResidualSystem& residual,
                                  PrecodeSolveResumeState* resume, SolveClock::time_point started) {
    if (resume != nullptr) {
        if (residual.smallSystemUsed) {
            // The saved basis must hold the heavy rows too; the small system
            // is dropped and the heavy rows go into the large one.
            residual.rank = residual.binaryRank;
            const TesseraResult_t result = InsertHeavyRowsIntoBasis(work, residual);
            if (result != Tessera_Success) return result;
            work.stats.residualRank = residual.rank;
        }
        work.stats.residualNanoseconds = NanosecondsSince(started);
        SaveResumeState(work, residual, *resume);
        return Tessera_NeedMore;
    }
    work.stats.residualNanoseconds = NanosecondsSince(started);
    return Tessera_NeedMore;
}

// The heavy rows of the mixed family settle the columns the binary basis
// left free and write every inactivated block.
TesseraResult_t CompleteMixedFamily(SolveWork& work, ResidualSystem& residual) {
    return SolveMixedCompletionQuotient(
        work.system, work.columnCount, work.inactiveCount, work.words, work.blockBytes,
        work.inactiveIndex, work.peel.inactiveColumns, work.ProjectionRows(), residual.packedMatrix,
        residual.matrixRhs, residual.pivotPresent, residual.rank, work.blocks, work.stats);
}

}  // namespace

TesseraResult_t EliminateResidualSystem(SolveWork& work, ResidualSystem& residual,
                                        PrecodeSolveResumeState* resume) {
    const SolveClock::time_point started = SolveClock::now();
    TesseraResult_t result = AllocateResidualSystem(work, residual);
    if (result != Tessera_Success) return result;
    result = EliminateArenaRows(work, residual);
    if (result != Tessera_Success) return result;

    if (work.mixed) {
        result = CompleteMixedFamily(work, residual);
        work.stats.residualNanoseconds = NanosecondsSince(started);
        return result;
    }
    residual.binaryRank = residual.rank;
    work.stats.binaryRank = residual.rank;
    result = EliminateHeavyRows(work, residual);
    if (result != Tessera_Success) return result;
    work.stats.residualRank = residual.rank;
    if (residual.rank < work.inactiveCount) {
        return HandleRankDeficit(work, residual, resume, started);
    }
    work.stats.residualNanoseconds = NanosecondsSince(started);
    return Tessera_Success;
}

}  // namespace tessera_v2
