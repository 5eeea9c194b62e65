// Part of TesseraV2SolveProgram.h.
// Building a program from a recorded schedule: the gather of the message,
// the forward pass, the residual values, the elimination planned on
// coefficients alone, the difference pass and the outputs, as steps over
// slots.
#include "codec/program/TesseraV2SolveProgram.h"

#include <algorithm>
#include <memory>

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "codec/solve/TesseraV2SolveWork.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kNoRow = 0xFFFFFFFFu;

bool TestBit(const uint64_t* row, uint32_t bit) { return (row[bit / 64] >> (bit % 64)) & 1; }
void FlipBit(uint64_t* row, uint32_t bit) { row[bit / 64] ^= uint64_t{1} << (bit % 64); }
void XorWords(uint64_t* destination, const uint64_t* source, uint32_t words) {
    for (uint32_t w = 0; w < words; ++w) destination[w] ^= source[w];
}
uint8_t Multiply(uint8_t a, uint8_t b) {
    return GF256Ctx.MulTable[static_cast<size_t>(a) * 256 + b];
}

// Appends steps, merging consecutive steps of one kind into one run.
class ProgramWriter {
public:
    explicit ProgramWriter(SolveProgram& program) : program_(program) {}

    void Xor(uint32_t destination, const std::vector<uint32_t>& sources) {
        program_.xorSources.insert(program_.xorSources.end(), sources.begin(), sources.end());
        program_.xorSteps.push_back(
            {destination, static_cast<uint32_t>(program_.xorSources.size())});
        Count(StepKind::Xor);
    }

    // One sweep over the message: the steps go in increasing block order.
    void Gather(std::vector<GatherStep>& steps) {
        std::sort(steps.begin(), steps.end(),
                  [](const GatherStep& a, const GatherStep& b) { return a.block < b.block; });
        for (const GatherStep& step : steps) {
            program_.gatherSteps.push_back(step);
            Count(StepKind::Gather);
        }
    }

    // Targets with a zero coefficient are left out; more than
    // kMaxMultiplyTargets become several steps.
    void Multiply(uint32_t source, const std::vector<uint32_t>& targets,
                  const std::vector<uint8_t>& coefficients) {
        uint32_t inStep = 0;
        for (size_t i = 0; i < targets.size(); ++i) {
            if (coefficients[i] == 0) continue;
            if (inStep == kMaxMultiplyTargets) {
                Close(source);
                inStep = 0;
            }
            program_.multiplyTargets.push_back(targets[i]);
            program_.multiplyCoefficients.push_back(coefficients[i]);
            ++inStep;
        }
        if (inStep != 0) Close(source);
    }

    void Scale(uint32_t slot, uint8_t coefficient) {
        program_.scaleSteps.push_back({slot, coefficient});
        Count(StepKind::Scale);
    }

    // Ends the current run, so that the next step starts one; returns the
    // number of runs so far.
    uint32_t Cut() {
        cut_ = true;
        return static_cast<uint32_t>(program_.runs.size());
    }

private:
    void Close(uint32_t source) {
        program_.multiplySteps.push_back(
            {source, static_cast<uint32_t>(program_.multiplyTargets.size())});
        Count(StepKind::Multiply);
    }

    void Count(StepKind kind) {
        if (!cut_ && !program_.runs.empty() && program_.runs.back().kind == kind) {
            ++program_.runs.back().count;
        } else {
            program_.runs.push_back({kind, 1});
        }
        cut_ = false;
    }

    SolveProgram& program_;
    bool cut_ = false;
};

// The schedule as the builder reads it, with the checks that every later
// index relies on.
struct ScheduleView {
    const SolveSchedule& schedule;
    uint32_t blockCount;   // N
    uint32_t columnCount;  // L
    uint32_t precodeRows;  // D + B
    uint32_t k;
    uint32_t words;

    size_t RowCount() const { return schedule.rowOffsets.size() - 1; }
    const uint32_t* RowBegin(size_t row) const {
        return schedule.columns.data() + schedule.rowOffsets[row];
    }
    const uint32_t* RowEnd(size_t row) const {
        return schedule.columns.data() + schedule.rowOffsets[row + 1];
    }
    bool IsPeeled(uint32_t column) const { return schedule.inactiveIndex[column] == kPeeledColumn; }
    const uint64_t* Projection(uint32_t column) const {
        return schedule.projection.data() + static_cast<size_t>(column) * words;
    }
    // A packet row's right-hand side is its packet's message block; a
    // precode row has none.
    bool IsPacketRow(size_t row) const { return row >= precodeRows; }
    uint32_t BlockOf(size_t row) const { return schedule.packetIds[row - precodeRows]; }
    uint32_t InactiveColumn(uint32_t index) const { return schedule.peel.inactiveColumns[index]; }
};

bool ScheduleFits(const PrecodeSystem& system, const SolveSchedule& schedule, uint32_t L) {
    const uint32_t N = system.params.blockCount;
    const size_t precodeRows = system.denseRows.size() + system.binaryRows.size();
    if (schedule.outcome != Tessera_Success) return false;
    if (schedule.packetIds.size() != N) return false;
    for (uint32_t i = 0; i < N; ++i) {
        if (schedule.packetIds[i] != i) return false;
    }
    if (schedule.rowOffsets.size() != precodeRows + N + 1) return false;
    if (schedule.rowOffsets.back() != schedule.columns.size()) return false;
    for (size_t r = 0; r + 1 < schedule.rowOffsets.size(); ++r) {
        if (schedule.rowOffsets[r] > schedule.rowOffsets[r + 1]) return false;
    }
    for (const uint32_t column : schedule.columns) {
        if (column >= L) return false;
    }
    const PeelResult& peel = schedule.peel;
    if (schedule.inactiveIndex.size() != L || peel.solvingRow.size() != L ||
        peel.rowUsed.size() != precodeRows + N ||
        peel.peelOrder.size() + peel.inactiveColumns.size() != L ||
        peel.inactiveColumns.size() != schedule.inactiveCount ||
        schedule.words != (schedule.inactiveCount + 63) / 64 ||
        schedule.projection.size() != static_cast<size_t>(L) * schedule.words) {
        return false;
    }
    for (uint32_t i = 0; i < schedule.inactiveCount; ++i) {
        const uint32_t column = peel.inactiveColumns[i];
        if (column >= L || schedule.inactiveIndex[column] != i) return false;
    }
    for (const uint32_t column : peel.peelOrder) {
        if (column >= L || schedule.inactiveIndex[column] != kPeeledColumn ||
            peel.solvingRow[column] >= precodeRows + N) {
            return false;
        }
    }
    return true;
}

// The column a pivot row solves, per arena row (kNoRow for the others).
std::vector<uint32_t> ColumnsSolvedByRows(const ScheduleView& view) {
    std::vector<uint32_t> solved(view.RowCount(), kNoRow);
    for (const uint32_t column : view.schedule.peel.peelOrder) {
        solved[view.schedule.peel.solvingRow[column]] = column;
    }
    return solved;
}

// b_c = right-hand side XOR the partial blocks of the row's other peeled
// columns, in peel order; the pivot is each row's last column. A packet
// row's right-hand side was gathered into the column's slot.
TesseraResult_t WriteForwardPass(const ScheduleView& view, ProgramWriter& writer) {
    std::vector<uint32_t> sources;
    for (const uint32_t column : view.schedule.peel.peelOrder) {
        const size_t row = view.schedule.peel.solvingRow[column];
        const uint32_t* begin = view.RowBegin(row);
        const uint32_t* end = view.RowEnd(row);
        if (begin == end || *(end - 1) != column) return Tessera_Error;
        sources.clear();
        if (view.IsPacketRow(row)) sources.push_back(column);
        for (const uint32_t* entry = begin; entry + 1 != end; ++entry) {
            if (view.IsPeeled(*entry)) sources.push_back(*entry);
        }
        writer.Xor(column, sources);
    }
    return Tessera_Success;
}

// The residual system on coefficients: the binary rows (every arena row that
// solved no column) as bit rows over the k inactivated columns, the heavy
// rows as GF(256) rows, and the elimination planned over them.
class ResidualPlan {
public:
    ResidualPlan(const ScheduleView& view, const PrecodeParams& params)
        : view_(view), params_(params), k_(view.k), words_(view.words) {}

    TesseraResult_t Plan() {
        CollectBinaryRows();
        EchelonBinaryRows();
        BuildHeavyRows();
        ReduceHeavyRows();
        return SolveOpenColumns();
    }

    // Emits the steps in the order their values need: the row values, the
    // echelon, the heavy reductions, the small system, back-substitution.
    void Write(ProgramWriter& writer) {
        WriteBinaryValues(writer);
        WriteHeavyValues(writer);
        WriteEchelon(writer);
        WriteHeavyReductions(writer);
        WriteSmallSystem(writer);
        WriteBackSubstitution(writer);
    }

    // A row that settles inactive index i keeps its value in column i's
    // slot, where the column's value ends; rows that settle nothing (only
    // redundant ones) get slots of their own.
    void AssignSlots(uint32_t& slotCount) {
        const uint32_t H = params_.heavyCount;
        foldSlot_ = slotCount++;
        binarySlot_.resize(rows_.size());
        for (uint32_t i = 0; i < rows_.size(); ++i) {
            binarySlot_[i] =
                pivotOfRow_[i] == kNoRow ? slotCount++ : view_.InactiveColumn(pivotOfRow_[i]);
        }
        heavySlot_.resize(H);
        for (uint32_t r = 0; r < H; ++r) {
            heavySlot_[r] =
                heavyPivot_[r] == kNoRow ? slotCount++ : view_.InactiveColumn(heavyPivot_[r]);
        }
    }

    // The slot where the value of binary residual row `row` (an arena row
    // that solved no column) is formed; after AssignSlots.
    uint32_t ValueSlot(size_t row) const {
        const auto at = std::lower_bound(rows_.begin(), rows_.end(), row);
        return binarySlot_[static_cast<size_t>(at - rows_.begin())];
    }

private:
    struct SmallStep {
        bool scale;
        uint32_t row;  // heavy row
        uint8_t coefficient;
        std::vector<uint32_t> targets;  // heavy rows (multiply)
        std::vector<uint8_t> coefficients;
    };

    uint64_t* Bits(uint32_t row) { return bits_.data() + static_cast<size_t>(row) * words_; }
    uint8_t* Heavy(uint32_t r) { return heavy_.data() + static_cast<size_t>(r) * k_; }

    // A column's share of a binary row's bits: its projection, or its own
    // inactive index.
    void AddColumnBits(uint64_t* bits, uint32_t column) const {
        const uint32_t index = view_.schedule.inactiveIndex[column];
        if (index == kPeeledColumn) {
            XorWords(bits, view_.Projection(column), words_);
        } else {
            FlipBit(bits, index);
        }
    }

    // Precode rows (sorted, as the system lists them) differ from the
    // precode row before in few columns (binary rows span half of all
    // columns, two neighbours in two), so such a row starts from that row's
    // bits and value and adds only the columns in which the two differ.
    void CollectBinaryRows() {
        for (size_t row = 0; row < view_.RowCount(); ++row) {
            if (view_.schedule.peel.rowUsed[row] == 0) rows_.push_back(row);
        }
        const uint32_t count = static_cast<uint32_t>(rows_.size());
        bits_.assign(static_cast<size_t>(count) * words_, 0);
        base_.assign(count, kNoRow);
        differenceEnds_.assign(count, 0);
        std::vector<uint32_t> sorted, baseSorted;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t row = rows_[i];
            uint64_t* bits = Bits(i);
            const bool precode = row < view_.precodeRows;
            if (precode) {
                sorted.assign(view_.RowBegin(row), view_.RowEnd(row));
                if (!std::is_sorted(sorted.begin(), sorted.end())) {
                    std::sort(sorted.begin(), sorted.end());
                }
                const size_t from = difference_.size();
                if (i > 0 && !baseSorted.empty()) {
                    std::set_symmetric_difference(sorted.begin(), sorted.end(), baseSorted.begin(),
                                                  baseSorted.end(),
                                                  std::back_inserter(difference_));
                }
                if (i > 0 && !baseSorted.empty() &&
                    (difference_.size() - from) * 2 < sorted.size()) {
                    base_[i] = i - 1;
                    std::copy_n(Bits(i - 1), words_, bits);
                    for (size_t n = from; n < difference_.size(); ++n) {
                        AddColumnBits(bits, difference_[n]);
                    }
                } else {
                    difference_.resize(from);
                    for (const uint32_t column : sorted) AddColumnBits(bits, column);
                }
                differenceEnds_[i] = static_cast<uint32_t>(difference_.size());
                baseSorted.swap(sorted);
                continue;
            }
            differenceEnds_[i] = static_cast<uint32_t>(difference_.size());
            baseSorted.clear();
            for (const uint32_t* entry = view_.RowBegin(row); entry != view_.RowEnd(row); ++entry) {
                AddColumnBits(bits, *entry);
            }
        }
    }

    // Row echelon in insertion order: each row reduced by the pivots before
    // it, its pivot the lowest bit left.
    void EchelonBinaryRows() {
        const uint32_t count = static_cast<uint32_t>(rows_.size());
        pivotOfRow_.assign(count, kNoRow);
        rowOfPivot_.assign(k_, kNoRow);
        reduceEnds_.assign(count, 0);
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t* bits = Bits(i);
            for (const uint32_t j : order_) {
                if (!TestBit(bits, pivotOfRow_[j])) continue;
                XorWords(bits, Bits(j), words_);
                reduceRows_.push_back(j);
            }
            reduceEnds_[i] = static_cast<uint32_t>(reduceRows_.size());
            for (uint32_t w = 0; w < words_; ++w) {
                if (bits[w] == 0) continue;
                const uint32_t pivot = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits[w]));
                if (pivot >= k_) break;
                pivotOfRow_[i] = pivot;
                rowOfPivot_[pivot] = i;
                order_.push_back(i);
                break;
            }
        }
        for (uint32_t index = 0; index < k_; ++index) {
            if (rowOfPivot_[index] == kNoRow) open_.push_back(index);
        }
    }

    // heavy_[r][i]: the coefficient with which heavy row r sees inactive
    // index i once every peeled column is replaced by its partial block and
    // projection. Without hashing the coefficients repeat with period
    // 256 - H, so columns of one residue are folded first.
    void BuildHeavyRows() {
        const uint32_t H = params_.heavyCount;
        const uint32_t L = view_.columnCount;
        heavy_.assign(static_cast<size_t>(H) * k_, 0);
        period_ = params_.hashedHeavy == 0 && H < 256 ? 256 - H : 0;
        const uint32_t groups = period_ == 0 ? L : std::min(period_, L);
        std::vector<uint64_t> fold(words_);
        for (uint32_t t = 0; t < groups; ++t) {
            std::fill(fold.begin(), fold.end(), 0);
            const uint32_t step = period_ == 0 ? L : period_;
            for (uint32_t c = t; c < L; c += step) {
                const uint32_t index = view_.schedule.inactiveIndex[c];
                if (index == kPeeledColumn) {
                    XorWords(fold.data(), view_.Projection(c), words_);
                } else {
                    FlipBit(fold.data(), index);
                }
            }
            for (uint32_t r = 0; r < H; ++r) {
                const uint8_t h = HeavyCoefficientForParams(params_, r, t);
                if (h == 0) continue;
                ForEachSetBit(fold.data(), words_, k_, [&](uint32_t i) { Heavy(r)[i] ^= h; });
            }
        }
    }

    // Each heavy row loses its entries at the binary pivots, pivot by pivot
    // in insertion order (a binary row holds no earlier pivot, so a later
    // reduction never brings one back).
    void ReduceHeavyRows() {
        const uint32_t H = params_.heavyCount;
        heavyReductions_.assign(static_cast<size_t>(order_.size()) * H, 0);
        for (size_t n = 0; n < order_.size(); ++n) {
            const uint32_t j = order_[n];
            const uint32_t pivot = pivotOfRow_[j];
            for (uint32_t r = 0; r < H; ++r) {
                const uint8_t e = Heavy(r)[pivot];
                heavyReductions_[n * H + r] = e;
                if (e == 0) continue;
                ForEachSetBit(Bits(j), words_, k_, [&](uint32_t i) { Heavy(r)[i] ^= e; });
            }
        }
    }

    // Gauss-Jordan of the heavy rows over the open columns.
    TesseraResult_t SolveOpenColumns() {
        const uint32_t H = params_.heavyCount;
        heavyPivot_.assign(H, kNoRow);
        std::vector<uint8_t> used(H, 0);
        for (uint32_t o = 0; o < open_.size(); ++o) {
            const uint32_t column = open_[o];
            uint32_t pivotRow = kNoRow;
            for (uint32_t r = 0; r < H && pivotRow == kNoRow; ++r) {
                if (used[r] == 0 && Heavy(r)[column] != 0) pivotRow = r;
            }
            if (pivotRow == kNoRow) return Tessera_Error;
            used[pivotRow] = 1;
            heavyPivot_[pivotRow] = column;
            const uint8_t a = Heavy(pivotRow)[column];
            if (a != 1) {
                const uint8_t inverse = GF256Ctx.InvTable[a];
                for (const uint32_t other : open_) {
                    Heavy(pivotRow)[other] = Multiply(inverse, Heavy(pivotRow)[other]);
                }
                small_.push_back({true, pivotRow, inverse, {}, {}});
            }
            SmallStep step{false, pivotRow, 0, {}, {}};
            for (uint32_t r = 0; r < H; ++r) {
                const uint8_t e = Heavy(r)[column];
                if (r == pivotRow || e == 0) continue;
                for (const uint32_t other : open_) {
                    Heavy(r)[other] ^= Multiply(e, Heavy(pivotRow)[other]);
                }
                step.targets.push_back(r);
                step.coefficients.push_back(e);
            }
            if (!step.targets.empty()) small_.push_back(std::move(step));
        }
        return Tessera_Success;
    }

    // y = right-hand side XOR the partial blocks of the row's peeled
    // columns; a packet row's right-hand side was gathered into its slot. A
    // precode row that starts from the row before (CollectBinaryRows) takes
    // that row's value and the partial blocks of the peeled columns in which
    // the two differ.
    void WriteBinaryValues(ProgramWriter& writer) {
        std::vector<uint32_t> sources;
        for (uint32_t i = 0; i < rows_.size(); ++i) {
            const size_t row = rows_[i];
            sources.clear();
            if (base_[i] != kNoRow) {
                sources.push_back(binarySlot_[base_[i]]);
                for (uint32_t n = differenceEnds_[i - 1]; n < differenceEnds_[i]; ++n) {
                    if (view_.IsPeeled(difference_[n])) sources.push_back(difference_[n]);
                }
            } else {
                if (view_.IsPacketRow(row)) sources.push_back(binarySlot_[i]);
                for (const uint32_t* entry = view_.RowBegin(row); entry != view_.RowEnd(row);
                     ++entry) {
                    if (view_.IsPeeled(*entry)) sources.push_back(*entry);
                }
            }
            writer.Xor(binarySlot_[i], sources);
        }
    }

    // y_r = sum over peeled c of h(r, c) b_c: the columns of one residue
    // are XORed into the fold slot first and multiplied once.
    void WriteHeavyValues(ProgramWriter& writer) {
        const uint32_t H = params_.heavyCount;
        if (H == 0) return;
        const std::vector<uint32_t> none;
        for (uint32_t r = 0; r < H; ++r) writer.Xor(heavySlot_[r], none);
        const uint32_t L = view_.columnCount;
        const uint32_t groups = period_ == 0 ? L : std::min(period_, L);
        const uint32_t step = period_ == 0 ? L : period_;
        std::vector<uint32_t> folded;
        std::vector<uint8_t> coefficients(H);
        for (uint32_t t = 0; t < groups; ++t) {
            folded.clear();
            for (uint32_t c = t; c < L; c += step) {
                if (view_.IsPeeled(c)) folded.push_back(c);
            }
            if (folded.empty()) continue;
            uint32_t source = folded.front();
            if (folded.size() > 1) {
                writer.Xor(foldSlot_, folded);
                source = foldSlot_;
            }
            for (uint32_t r = 0; r < H; ++r) {
                coefficients[r] = HeavyCoefficientForParams(params_, r, t);
            }
            writer.Multiply(source, heavySlot_, coefficients);
        }
    }

    void WriteEchelon(ProgramWriter& writer) {
        std::vector<uint32_t> sources;
        for (uint32_t i = 0; i < rows_.size(); ++i) {
            const uint32_t begin = i == 0 ? 0 : reduceEnds_[i - 1];
            if (pivotOfRow_[i] == kNoRow || begin == reduceEnds_[i]) continue;
            sources.assign(1, binarySlot_[i]);
            for (uint32_t n = begin; n < reduceEnds_[i]; ++n) {
                sources.push_back(binarySlot_[reduceRows_[n]]);
            }
            writer.Xor(binarySlot_[i], sources);
        }
    }

    void WriteHeavyReductions(ProgramWriter& writer) {
        const uint32_t H = params_.heavyCount;
        std::vector<uint8_t> coefficients(H);
        for (size_t n = 0; n < order_.size(); ++n) {
            std::copy_n(heavyReductions_.begin() + n * H, H, coefficients.begin());
            writer.Multiply(binarySlot_[order_[n]], heavySlot_, coefficients);
        }
    }

    void WriteSmallSystem(ProgramWriter& writer) {
        std::vector<uint32_t> targets;
        for (const SmallStep& step : small_) {
            if (step.scale) {
                writer.Scale(heavySlot_[step.row], step.coefficient);
                continue;
            }
            targets.clear();
            for (const uint32_t r : step.targets) targets.push_back(heavySlot_[r]);
            writer.Multiply(heavySlot_[step.row], targets, step.coefficients);
        }
    }

    // x at each pivot = its echelon value XOR the values of the later
    // pivots and open columns its row still holds, latest pivot first.
    void WriteBackSubstitution(ProgramWriter& writer) {
        std::vector<uint32_t> sources;
        for (size_t n = order_.size(); n-- > 0;) {
            const uint32_t j = order_[n];
            const uint32_t pivot = pivotOfRow_[j];
            sources.assign(1, binarySlot_[j]);
            ForEachSetBit(Bits(j), words_, k_, [&](uint32_t i) {
                if (i != pivot) sources.push_back(view_.InactiveColumn(i));
            });
            if (sources.size() > 1) writer.Xor(binarySlot_[j], sources);
        }
    }

    const ScheduleView& view_;
    const PrecodeParams& params_;
    const uint32_t k_;
    const uint32_t words_;
    uint32_t period_ = 0;

    std::vector<size_t> rows_;    // binary residual rows (arena rows)
    std::vector<uint64_t> bits_;  // their bit rows, reduced to echelon
    // Per row, the row before it starts from (kNoRow: none) and the columns
    // in which the two differ, difference_[differenceEnds_[i - 1] ..
    // differenceEnds_[i]).
    std::vector<uint32_t> base_;
    std::vector<uint32_t> differenceEnds_;
    std::vector<uint32_t> difference_;
    std::vector<uint32_t> pivotOfRow_;
    std::vector<uint32_t> rowOfPivot_;
    std::vector<uint32_t> order_;  // rows with a pivot, in insertion order
    std::vector<uint32_t> reduceEnds_;
    std::vector<uint32_t> reduceRows_;
    std::vector<uint32_t> open_;            // inactive indices without a binary pivot
    std::vector<uint8_t> heavy_;            // H rows of k coefficients
    std::vector<uint8_t> heavyReductions_;  // per pivot in order, per heavy row
    std::vector<uint32_t> heavyPivot_;      // the open index a heavy row settles
    std::vector<SmallStep> small_;

    uint32_t foldSlot_ = 0;
    std::vector<uint32_t> binarySlot_;
    std::vector<uint32_t> heavySlot_;
};

// d_c = X_c XOR b_c for every peeled column whose projection is not zero,
// in peel order, into the column's slot: the inactivated values its
// projection names, or, when that takes fewer blocks, the same sum over its
// row (X_c = rhs XOR the row's other values and b_c = rhs XOR their partial
// blocks, so d_c = the other columns' d (zero where their projection is)
// XOR the row's inactivated values). So no right-hand side is read again:
// the outputs take the partial blocks' share before this pass.
void WriteDifferencePass(const ScheduleView& view, std::vector<ColumnEnd>& ends,
                         ProgramWriter& writer) {
    std::vector<uint32_t> row, sources;
    for (const uint32_t column : view.schedule.peel.peelOrder) {
        const uint64_t* projection = view.Projection(column);
        if (std::all_of(projection, projection + view.words, [](uint64_t w) { return w == 0; })) {
            continue;  // b_c is the value
        }
        ends[column] = ColumnEnd::Difference;
        const size_t solving = view.schedule.peel.solvingRow[column];
        row.clear();
        for (const uint32_t* entry = view.RowBegin(solving); entry + 1 != view.RowEnd(solving);
             ++entry) {
            // A peeled column whose projection is zero has no d.
            if (!view.IsPeeled(*entry) || ends[*entry] == ColumnEnd::Difference) {
                row.push_back(*entry);
            }
        }
        // The projection's inactivated values, unless they are as many as
        // the row's (listed until they are).
        sources.clear();
        for (uint32_t w = 0; w < view.words && sources.size() < row.size(); ++w) {
            for (uint64_t bits = projection[w]; bits != 0 && sources.size() < row.size();
                 bits &= bits - 1) {
                sources.push_back(
                    view.InactiveColumn(w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))));
            }
        }
        writer.Xor(column, sources.size() < row.size() ? sources : row);
    }
}

// Every packet row's right-hand side goes to the slot where its row's value
// is formed: the column a pivot row solves, or a residual row's value slot.
void WriteFirstGather(const ScheduleView& view, const ResidualPlan* residual,
                      ProgramWriter& writer) {
    const std::vector<uint32_t> solvedByRow = ColumnsSolvedByRows(view);
    std::vector<GatherStep> gathers;
    for (size_t row = view.precodeRows; row < view.RowCount(); ++row) {
        if (solvedByRow[row] != kNoRow) {
            gathers.push_back({solvedByRow[row], view.BlockOf(row)});
        } else if (residual != nullptr) {
            gathers.push_back({residual->ValueSlot(row), view.BlockOf(row)});
        }
    }
    writer.Gather(gathers);
}

}  // namespace

TesseraResult_t BuildSolveProgram(const PrecodeSystem& system, const SolveSchedule& schedule,
                                  SolveProgram& program) noexcept {
    program = SolveProgram{};
    const PrecodeParams& params = system.params;
    if (params.coefficientFamily != 0) return Tessera_InvalidInput;
    const uint64_t L = params.blockCount + ExtraCountOf(params);
    if (L > 65535) return Tessera_InvalidInput;
    if (!ScheduleFits(system, schedule, static_cast<uint32_t>(L))) return Tessera_InvalidInput;
    if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
    return ReportingOutOfMemory([&] {
        SolveProgram built;
        built.slotCount = static_cast<uint32_t>(L);
        const ScheduleView view{
            schedule,
            params.blockCount,
            static_cast<uint32_t>(L),
            static_cast<uint32_t>(system.denseRows.size() + system.binaryRows.size()),
            schedule.inactiveCount,
            schedule.words};
        ProgramWriter writer(built);
        std::unique_ptr<ResidualPlan> residual;
        if (view.k > 0) {
            residual = std::make_unique<ResidualPlan>(view, params);
            const TesseraResult_t planned = residual->Plan();
            if (planned != Tessera_Success) return planned;
            residual->AssignSlots(built.slotCount);
        }
        WriteFirstGather(view, residual.get(), writer);
        const TesseraResult_t result = WriteForwardPass(view, writer);
        if (result != Tessera_Success) return result;
        built.partialRunsEnd = writer.Cut();
        built.columnEnds.assign(L, ColumnEnd::Value);
        if (residual != nullptr) {
            residual->Write(writer);
            WriteDifferencePass(view, built.columnEnds, writer);
        }
        program = std::move(built);
        return Tessera_Success;
    });
}

TesseraResult_t BuildProgramOutputs(const SolveProgram& program, const PrecodeSystem& system,
                                    const PacketRowConfig& config, const PacketRowRuntime& runtime,
                                    uint32_t firstId, uint32_t count,
                                    ProgramOutputs& outputs) noexcept {
    outputs = ProgramOutputs{};
    const uint64_t extraCount = ExtraCountOf(system.params);
    if (!program.Built() || extraCount > UINT32_MAX || uint64_t{firstId} + count > UINT32_MAX ||
        program.columnEnds.size() != system.params.blockCount + extraCount) {
        return Tessera_InvalidInput;
    }
    return ReportingOutOfMemory([&] {
        ProgramOutputs built;
        built.ends.reserve(count);
        uint32_t columns[kMaxPacketRowColumns];
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t n =
                ListPacketRowColumns(system.params.blockCount, static_cast<uint32_t>(extraCount),
                                     firstId + i, config, runtime, columns);
            if (n == 0) return Tessera_InvalidInput;
            // The partial blocks of the columns whose slot will hold d_c.
            const size_t partialBegin = built.partialSources.size();
            for (uint32_t j = 0; j < n; ++j) {
                if (program.columnEnds[columns[j]] == ColumnEnd::Difference) {
                    built.partialSources.push_back(columns[j]);
                }
            }
            if (built.partialSources.size() != partialBegin) {
                const uint32_t temporary =
                    program.slotCount + static_cast<uint32_t>(built.partialSteps.size());
                built.partialSteps.push_back(
                    {temporary, static_cast<uint32_t>(built.partialSources.size())});
                built.columns.push_back(temporary);
            }
            built.columns.insert(built.columns.end(), columns, columns + n);
            built.ends.push_back(static_cast<uint32_t>(built.columns.size()));
        }
        outputs = std::move(built);
        return Tessera_Success;
    });
}

}  // namespace tessera_v2
