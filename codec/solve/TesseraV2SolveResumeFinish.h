// The last step of a resumed solve: once the residual basis is full and the
// inactivated columns hold their values Y_i, every peeled column c becomes
// X_c = b_c XOR d_c, where d_c is the XOR of the Y_i named by its projection
// row p_c.
//
// Forming d_c from p_c costs one block XOR per set bit, a few hundred per
// column in large systems. The row that solved c during peeling yields the
// same d_c from the d of the row's other peeled columns and the Y of its
// inactivated ones, typically a handful of blocks, at the price of keeping d
// of every column that a later row still reads. The solver records those
// rows in the state's finish plan; this pass checks each one against the
// projection rows before it relies on it (so d_c comes out exactly as p_c
// says, whatever the plan holds), keeps the d still needed in scratch
// blocks, and takes the projection row wherever the plan does not serve.
//
// Internal to the solver; runs on the thread that owns the state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/solve/TesseraV2Solve.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {

// Fills `plan` from a solve whose forward pass has run (every solving row
// ends with its pivot column). Throws std::bad_alloc or std::length_error
// when memory runs out; `plan` is then unchanged.
void RecordResumeFinishPlan(SolveWork& work, ResumeFinishPlan& plan);

// blocks[c] ^= d_c for every peeled column c of a valid state, in two steps:
// Prepare checks the plan and takes its working memory, reading the state
// (not its blocks) and changing nothing in it; Run, once the inactivated
// columns' blocks hold their values, completes every peeled column,
// allocating nothing. The plan being only a shortcut, memory running out in
// Prepare never fails the solve: Run then takes every projection row, as a
// pass without a plan does. Run counts one block XOR per set projection bit
// in the state's statistics, whichever way d_c is formed.
class ResumedColumnCompletion {
public:
    explicit ResumedColumnCompletion(PrecodeSolveResumeState& state);

    void Prepare() noexcept;
    void Run() noexcept;

private:
    enum Route : uint8_t { kSkip, kProjectionRoute, kRowRoute };

    bool CheckPlan();
    bool RowReproducesProjection(uint32_t c, uint32_t t, uint32_t begin, uint32_t end);
    void PlanSlots();
    uint32_t RowBegin(uint32_t t) const;
    bool InputsKept(uint32_t t) const;
    template <typename Batch>
    void AddRowValues(uint32_t t, Batch& batch) const;
    template <typename Batch>
    void AddProjectedValues(uint32_t column, Batch& batch) const;
    void CompleteFromProjection(uint32_t column);
    void Complete(uint32_t t, uint32_t column);
    void Release(uint32_t column);
    uint8_t* Block(uint32_t column) const;
    const uint64_t* Projection(uint32_t column) const;
    bool IsPeeled(uint32_t column) const;
    uint32_t SetBits(uint32_t column) const;
    uint8_t* Slot(uint32_t slot) const;

    PrecodeSolveResumeState& s_;
    const ResumeFinishPlan& plan_;
    bool planned_ = false;
    std::vector<uint8_t> route_;        // per plan entry
    std::vector<uint32_t> position_;    // per column: its plan entry, or none
    std::vector<uint32_t> lastUse_;     // per column: the last entry whose row reads its d
    std::vector<uint32_t> slotOf_;      // per column: the scratch block holding its d
    std::vector<uint64_t> scratchRow_;  // one projection row
    std::vector<uint32_t> endStart_;    // per plan entry: its range in endColumns_
    std::vector<uint32_t> endColumns_;  // columns whose d is last read at that entry
    std::unique_ptr<uint8_t[]> slots_;
    std::vector<uint32_t> freeSlots_;
    uint32_t freeCount_ = 0;
};

}  // namespace tessera_v2
