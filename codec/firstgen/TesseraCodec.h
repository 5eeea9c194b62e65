// The first-generation fountain codec object (tessera::Codec).
//
// One object is either an encoder (it takes a message of N blocks and then
// gives the block of any packet id: ids below N are the message blocks, ids
// from N on recovery blocks) or a decoder (it takes packets in any order,
// with losses and repeats, until it can rebuild the message). Every block is
// the XOR of a few of the N + M intermediate blocks; the encoder solves for
// those, the decoder solves for them again from what it received.
//
// The object owns two allocations, a workspace (blocks, peel records, the
// received-packet table) and a solver allocation (bit matrices, heavy rows,
// index arrays), both reused when it is initialised again for a size that
// fits. Failures are result codes; out-of-memory never throws. One object is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <type_traits>

#include "codec/common/TesseraTools.h"
#include "codec/common/tessera.h"

namespace tessera {

constexpr uint16_t kNoIndex = 0xFFFF;
constexpr uint32_t kMaxColumnUsers = 32;

// One row taken in: a message block of the encoder or a received packet.
struct PeelRow {
    uint32_t id;
    uint16_t nextRow;        // link of the solved-row or deferred-row list
    PeelRowParameters params;
    uint16_t unmarkedCount;  // peel columns not yet marked
    uint16_t unmarked[2];    // the two unmarked columns while the count is 2
    uint16_t peelColumn;     // the column this row solved, kNoIndex for none
    uint8_t isCopied;        // the row's data already sits in its column's block
};

struct PeelColumn {
    uint16_t nextColumn;  // link of the deferred-column list
    // Rows whose two unmarked columns include this one; after peeling the
    // solving row (solved column) or the matrix column (deferred column).
    uint16_t weight2;
    uint8_t mark;  // kUnmarked, kSolved or kDeferred
};

// The rows that use one peel column; a 33rd user is refused.
struct PeelRefs {
    uint16_t count;
    uint16_t rows[kMaxColumnUsers];
};

struct PeelAvalancheFrame {
    uint16_t column;
    uint16_t row;  // the row that solved the column, kNoIndex when deferred
    uint16_t nextUser;
    uint16_t userCount;
};

struct CodecTestAccess;

class Codec {
public:
    enum class State : uint8_t {
        New = 0,
        EncoderReady = 1,
        Decoding = 2,
        Decoded = 3,
        DecoderEncoder = 4,
        Failed = 5,
    };

    struct ReceivedPacketRecord {
        uint64_t fingerprint[2];
        uint32_t packetId;
        uint32_t inUse;
    };

    Codec() noexcept;
    ~Codec();
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    State GetState() const noexcept { return state; }
    uint16_t BlockCount() const noexcept { return blockCount; }
    uint16_t DenseCount() const noexcept { return denseCount; }
    uint16_t DeferCount() const noexcept { return deferCount; }

    // 1: seeds with their fixups; 0: the base seed tables. Read at every
    // initialisation.
    void SetUseFixedUpSeeds(bool on) noexcept { useFixedUpSeeds = on ? 1 : 0; }

    // The seeds the next initialisation (or ChooseMatrix) uses instead of its
    // own choice; applies to exactly one of them.
    void OverrideSeeds(uint16_t denseCount, uint16_t peelSeed, uint16_t denseSeed) noexcept;

    // Number of further allocations allowed (-1: unlimited); for tests.
    void TestingSetAllocationBudget(int64_t budget) noexcept { allocationBudget = budget; }
    // Chooses between the windowed and plain value steps; the blocks are the
    // same either way. For tests.
    void TestingSetWindowedValues(bool on) noexcept { windowedValues = on; }
    static void TestingPacketFingerprint128(const void* data, uint32_t bytes, uint64_t& first,
                                            uint64_t& second) noexcept;

    // --- Encoder -----------------------------------------------------------
    TesseraResult_t InitializeEncoder(uint64_t messageBytes, uint32_t blockBytes) noexcept;
    // Block count, seeds, dense count and mix count only; allocates nothing.
    TesseraResult_t ChooseMatrix(uint64_t messageBytes, uint32_t blockBytes) noexcept;
    // Once per initialisation. copyInput false borrows the message: it must
    // stay valid and unchanged until DetachInput, re-initialisation or
    // destruction, and is never read beyond its length.
    TesseraResult_t EncodeFeed(const void* message, bool copyInput) noexcept;
    // Whether the seeds give a solvable code, without data or blocks.
    TesseraResult_t EncodeFeedMatrixOnly() noexcept;
    // Writes the block of packetId and returns the bytes written; 0 on any
    // failure (not fed, destination null or too small).
    uint32_t Encode(uint32_t packetId, void* destination, uint32_t destinationBytes) noexcept;
    TesseraResult_t DetachInput() noexcept;
    uint16_t GetPeelSeed() const noexcept { return static_cast<uint16_t>(peelSeed); }
    uint16_t GetDenseSeed() const noexcept { return static_cast<uint16_t>(denseSeed); }

    // --- Decoder -----------------------------------------------------------
    TesseraResult_t InitializeDecoder(uint64_t messageBytes, uint32_t blockBytes) noexcept;
    TesseraResult_t DecodeFeed(uint32_t packetId, const void* data, uint32_t bytes) noexcept;
    // The same intake for the matrix only (for testing seeds).
    TesseraResult_t DecodeFeedMatrixOnly(uint32_t packetId) noexcept;
    TesseraResult_t ReconstructOutput(void* destination, uint64_t destinationBytes) noexcept;
    // destinationBytes bounds the write; the flat interface's unbounded form
    // passes the largest value, and its caller guarantees room for one block.
    TesseraResult_t ReconstructBlock(uint16_t blockId, void* destination, uint32_t destinationBytes,
                                     uint32_t* bytesWritten) noexcept;
    TesseraResult_t InitializeEncoderFromDecoder() noexcept;

    // Matrix solve of the first N rows: greedy peeling, solver allocation and
    // the triangle. Success, NeedMore, or Error/OOM.
    TesseraResult_t SolveMatrix() noexcept;
    // A row taken in after the first solve, with its data or for the matrix
    // only.
    TesseraResult_t ResumeSolveMatrix(uint32_t packetId, const void* data) noexcept {
        return ResumeSolveMatrixInternal(packetId, data, true);
    }
    TesseraResult_t ResumeSolveMatrixNoData(uint32_t packetId) noexcept {
        return ResumeSolveMatrixInternal(packetId, nullptr, false);
    }

private:
    // Tests reach the peeling records through this.
    friend struct CodecTestAccess;

    static constexpr uint8_t kUnmarked = 0;
    static constexpr uint8_t kSolved = 1;
    static constexpr uint8_t kDeferred = 2;
    static constexpr uint16_t kDecoderExtraRows = 32;
    static constexpr uint32_t kDecoderExtraRecords = 1024;

    // Allocation gate and buffers.
    bool TestingAllowAllocation() noexcept;
    void SetInput(const void* data) noexcept;
    bool AllocateInput() noexcept;
    void FreeInput() noexcept;
    bool AllocateWorkspace() noexcept;
    void FreeWorkspace() noexcept;
    bool AllocateMatrix() noexcept;
    void FreeMatrix() noexcept;

    // Shared set-up of both initialisations: block count, seeds, counts.
    TesseraResult_t ChooseCodeShape(uint64_t messageBytes, uint32_t blockBytes,
                                    bool seedsGiven) noexcept;
    // Clears what the last initialisation took in.
    void ResetProgress(uint16_t extraRows) noexcept;

    // Blocks and rows.
    uint8_t* Block(uint32_t index) const noexcept {
        return workspace + static_cast<uint64_t>(index) * blockBytes;
    }
    const uint8_t* InputBlock(uint32_t row) const noexcept {
        return input + static_cast<uint64_t>(row) * blockBytes;
    }
    uint8_t* OwnedInputBlock(uint32_t row) const noexcept {
        return const_cast<uint8_t*>(InputBlock(row));
    }
    uint32_t InputBytes(uint32_t row) const noexcept {
        return row == blockCount - 1u ? inputFinalBytes : static_cast<uint32_t>(blockBytes);
    }
    void GetMixColumns(const PeelRowParameters& params, uint16_t mix[3]) const noexcept;
    template <class Visit>
    void ForEachPeelColumn(const PeelRowParameters& params, Visit visit) const;
    // dst = input block of row (zero-padded) or dst ^= it.
    void SetFromInput(uint8_t* dst, uint32_t row) const noexcept;
    void AddInput(uint8_t* dst, uint32_t row) const noexcept;
    // Writes the first bytes of the row equation of packetId.
    void WriteRowEquation(uint32_t packetId, uint8_t* destination, uint32_t bytes) const noexcept;

    // Peeling.
    bool OpportunisticPeeling(uint16_t rowIndex, uint32_t packetId) noexcept;
    bool PeelAvalancheOnSolve(uint16_t column, uint16_t rowIndex) noexcept;
    bool GreedyPeeling() noexcept;
    void BeginPeelSolution(PeelRow& row, uint16_t rowIndex, uint16_t column) noexcept;
    bool SolveWithPeel(PeelRow& row, uint16_t rowIndex, uint16_t column) noexcept;
    void FixPeelFailure(PeelRow& row, uint16_t column) noexcept;
    void PushDeferredRow(uint16_t rowIndex) noexcept;

    // Solver matrix.
    uint64_t* PeelBitRow(uint32_t row) const noexcept {
        return matrixAllocation + static_cast<uint64_t>(row) * gePitch;
    }
    uint64_t* GeRow(uint32_t row) const noexcept {
        return geMatrix + static_cast<uint64_t>(row) * gePitch;
    }
    uint8_t* HeavyRow(uint32_t matrixRow) const noexcept {
        return heavyMatrix + static_cast<uint64_t>(matrixRow - denseCount - deferCount) * heavyPitch;
    }
    bool HasByteRow(uint32_t matrixRow) const noexcept {
        return matrixRow >= static_cast<uint32_t>(denseCount) + deferCount;
    }
    bool IsHeavyRow(uint32_t matrixRow) const noexcept {
        return matrixRow >= static_cast<uint32_t>(denseCount) + deferCount + extraCount;
    }
    bool IsExtraRow(uint32_t matrixRow) const noexcept {
        return HasByteRow(matrixRow) && !IsHeavyRow(matrixRow);
    }
    TesseraResult_t SolveMatrixBody() noexcept;
    void SetDeferredColumns() noexcept;
    void SetMixingColumnsForDeferredRows() noexcept;
    void PeelDiagonal() noexcept;
    bool CopyDeferredRows() noexcept;
    void MultiplyDenseRows() noexcept;
    void SetHeavyRows() noexcept;
    void AddColumnBits(uint64_t* target, uint16_t column) const noexcept;

    // Triangle.
    void SetupTriangle() noexcept;
    void InsertHeavyRows() noexcept;
    bool TriangleNonHeavy() noexcept;
    bool Triangle() noexcept;
    void EliminateBitsBelow(uint32_t column, uint32_t from, uint32_t to) noexcept;
    void AddBitPivotToByteRow(const uint64_t* pivot, uint32_t column, uint8_t* byteRow,
                              uint8_t w) const noexcept;
    void CopyHeavyBitsToBytes(uint32_t matrixRow) noexcept;
    TesseraResult_t ResumeSolveMatrixInternal(uint32_t packetId, const void* data,
                                              bool hasData) noexcept;

    // Value steps.
    void GenerateRecoveryBlocks() noexcept;
    void InitializeColumnValues() noexcept;
    void MultiplyDenseValues() noexcept;
    void AddSubdiagonalValues() noexcept;
    void BackSubstituteAboveDiagonal() noexcept;
    void Substitute() noexcept;
    uint8_t* Value(uint32_t position) const noexcept { return Block(geColumnBlock[position]); }
    uint8_t RecordedMultiplier(uint32_t matrixRow, uint32_t position) const noexcept;
    // The plain rules over a range: positions first..end-1 take the recorded
    // operations of sources firstSource.. below them; the backward rule
    // solves top down to bottom into targets firstTarget..
    void AddSubdiagonalRange(uint32_t firstSource, uint32_t first, uint32_t end) noexcept;
    void BackSubstituteRange(uint32_t top, uint32_t bottom, uint32_t firstTarget) noexcept;
    // Fills the subset sums of a window from its single-value entries.
    void BuildWindowTable(uint8_t* const* table, uint32_t w) noexcept;
    uint32_t WindowScratchColumns(uint8_t** out, uint32_t wanted) const noexcept;

    // Decoder.
    int FindReceivedPacket(uint32_t packetId, ReceivedPacketRecord*& record) noexcept;
    void RememberReceivedPacket(ReceivedPacketRecord* record, uint32_t packetId, uint64_t first,
                                uint64_t second) noexcept;
    bool IsAllOriginalData() noexcept;
    TesseraResult_t FinishDecoding() noexcept;
    void Poison() noexcept;

    uint64_t blockBytes = 0;
    uint16_t blockCount = 0;
    uint16_t blockNextPrime = 0;
    uint8_t seedsOverridden = 0;
    uint16_t denseCount = 0;
    uint32_t peelSeed = 0;
    uint32_t denseSeed = 0;
    uint16_t extraCount = 0;
    uint16_t rowCount = 0;
    uint8_t solved = 0;
    uint8_t recoveryBuilt = 0;
    uint8_t poisoned = 0;
    ReceivedPacketRecord* packetTable = nullptr;
    uint32_t packetTableCapacity = 0;
    uint32_t packetRecordCount = 0;
    uint32_t packetRecordLimit = 0;
    uint64_t packetIdSalt = 0;
    State state = State::New;
    uint8_t useFixedUpSeeds = 1;
    bool windowedValues = true;
    int64_t allocationBudget = -1;
    uint16_t mixCount = 0;
    uint16_t mixNextPrime = 0;
    uint8_t* workspace = nullptr;
    uint32_t workspaceBlocks = 0;
    const uint8_t* input = nullptr;
    uint32_t inputFinalBytes = 0;
    uint32_t outputFinalBytes = 0;
    uint64_t ownedInputBytes = 0;
    uint8_t allOriginal = 0;
    uint8_t* reconstructMarks = nullptr;
    uint16_t* originalRow = nullptr;
    uint8_t originalsDetached = 0;
    PeelRow* peelRows = nullptr;
    PeelColumn* peelColumns = nullptr;
    PeelRefs* columnRefs = nullptr;
    PeelAvalancheFrame* avalancheStack = nullptr;
    PeelRow* solvedRowTail = nullptr;
    uint64_t workspaceBytes = 0;
    uint16_t solvedRowHead = kNoIndex;
    uint16_t deferredColumnHead = kNoIndex;
    uint16_t deferredRowHead = kNoIndex;
    uint16_t deferCount = 0;
    uint64_t* matrixAllocation = nullptr;
    uint64_t* geMatrix = nullptr;
    uint64_t matrixBytes = 0;
    uint32_t gePitch = 0;
    uint32_t geRows = 0;
    uint32_t geColumns = 0;
    uint16_t* pivots = nullptr;
    uint32_t pivotCount = 0;
    uint16_t* geRowValue = nullptr;
    uint16_t* geColumnBlock = nullptr;
    uint32_t pivotsDone = 0;
    uint8_t* heavyMatrix = nullptr;
    uint32_t heavyPitch = 0;
    uint32_t heavyColumns = 0;
    uint32_t heavyRows = 0;
    uint32_t firstHeavyColumn = 0;
    uint32_t firstHeavyPivot = 0;
};

// Visits the row's peel columns in walk order; a visitor returning false
// stops the walk.
template <class Visit>
void Codec::ForEachPeelColumn(const PeelRowParameters& params, Visit visit) const {
    uint32_t c = params.peelFirst;
    for (uint32_t k = 0;; ++k) {
        if constexpr (std::is_same_v<decltype(visit(uint16_t{})), bool>) {
            if (!visit(static_cast<uint16_t>(c))) return;
        } else {
            visit(static_cast<uint16_t>(c));
        }
        if (k + 1 >= params.peelCount) return;
        do {
            c = (c + params.peelStep) % blockNextPrime;
        } while (c >= blockCount);
    }
}

}  // namespace tessera
