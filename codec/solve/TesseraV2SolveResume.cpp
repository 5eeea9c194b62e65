// Part of TesseraV2Solve.h.
// The resume state record and ResumePrecodeSystem: one later packet at a
// time added to the saved residual basis of a certified-family solve, and
// the solve finished from the saved partial blocks once the basis is full.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/elimination/TesseraV2SolveResidual.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec/solve/TesseraV2SolveResumeFinish.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kNeverBatch = 0xFFFFFFFFu;

// Swapping with an empty temporary hands the storage back when the temporary dies. clear() alone
// would keep the capacity, and a cleared state would go on holding its blocks and matrix.
template <typename T>
void Release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Adds the bytes a vector has reserved, not just those in use. Product and sum are both tested
// before they are formed, so a total that would pass 2^64 - 1 sticks there instead of wrapping:
// from 2^64 - 10, another 16 bytes give 2^64 - 1.
template <typename T>
uint64_t AddCapacity(uint64_t total, const std::vector<T>& v) {
    const uint64_t count = v.capacity();
    const uint64_t maximum = std::numeric_limits<uint64_t>::max();
    if (count > maximum / sizeof(T)) return maximum;
    const uint64_t bytes = count * sizeof(T);
    return total > maximum - bytes ? maximum : total + bytes;
}

// The state was filled by a solve of this system, config and block size,
// and every vector has the size that goes with its counts.
bool StateFitsCall(const PrecodeSystem& system, const PacketRowConfig& config, uint32_t blockBytes,
                   const PrecodeSolveResumeState& s) {
    const PrecodeParams& params = system.params;
    // Only family 0 can be resumed. A cleared state has valid at 0 and is turned away here, before
    // its other fields are read.
    if (params.coefficientFamily != 0 || s.valid != 1) return false;
    const uint64_t extraCount = ExtraCountOf(params);
    if (extraCount > UINT32_MAX) return false;
    if (params.blockCount != s.blockCount || extraCount != s.extraCount) return false;
    // Summed in 64 bits, so two large counts cannot wrap round to a matching columnCount.
    if (static_cast<uint64_t>(s.blockCount) + s.extraCount != s.columnCount) return false;
    if (blockBytes != s.blockBytes || blockBytes == 0) return false;
    if (config.packetPeelSeed != s.packetConfig.packetPeelSeed ||
        config.packetRowKind != s.packetConfig.packetRowKind) {
        return false;
    }
    const PacketRowRuntime& r = s.runtime;
    if (r.blockPrime == 0 || r.extraPrime == 0 || r.blockCount != s.blockCount ||
        r.extraCount != s.extraCount || r.packetRowKind != config.packetRowKind) {
        return false;
    }
    // Widened because the products below can pass 32 bits: K = 70000 already gives K * K = 4.9
    // billion.
    const uint64_t K = s.inactiveCount;
    const uint64_t L = s.columnCount;
    const uint64_t B = s.blockBytes;
    // A resume starts strictly below full rank, so a packet that reaches rank K is the one that
    // completes the basis. The word count is K / 64 rounded up: K = 130 gives 193 / 64 = 3.
    if (K == 0 || s.rank >= K || s.wordsPerRow != (K + 63) / 64) return false;
    // With the sizes settled here, later code takes pointers into these vectors from the counts
    // alone. finishPlan is not tested, because the completion pass checks it itself and can work
    // without it.
    return s.inactiveIndex.size() == L && s.inactiveColumns.size() == K &&
           s.projectionRows.size() == L * s.wordsPerRow && s.blocks.size() == L * B &&
           s.matrix.size() == K * K && s.matrixRhs.size() == K * B && s.pivotPresent.size() == K &&
           s.rowScratch.size() == K && s.rhsScratch.size() == B;
}

// The offset is formed in 64 bits; block 70000 of 65536 bytes would overflow a 32-bit product.
uint8_t* BlockOf(std::vector<uint8_t>& blocks, uint32_t index, uint32_t blockBytes) {
    return blocks.data() + static_cast<uint64_t>(index) * blockBytes;
}

// Writes the packet's equation over the inactive columns into `row` (K
// coefficient bytes) and `rhs` (its bytes XOR the partial blocks of its
// columns). False for a column outside the state.
bool ProjectPacket(PrecodeSolveResumeState& s, const uint32_t* columns, uint32_t length,
                   const uint8_t* bytes, uint8_t* row, uint8_t* rhs) {
    const uint32_t K = s.inactiveCount;
    const uint32_t W = s.wordsPerRow;
    // In a committing call both buffers still hold the previous packet's row, so they are
    // overwritten whole before anything is XORed in.
    std::memset(row, 0, K);
    std::memcpy(rhs, bytes, s.blockBytes);
    BatchedBlockXorAccumulator accumulator{rhs, s.blockBytes, {}, 0};
    for (uint32_t n = 0; n < length; ++n) {
        const uint32_t c = columns[n];
        if (c >= s.columnCount) return false;
        const uint32_t index = s.inactiveIndex[c];
        // A peeled column is no unknown of the residual system, so the inactive columns of its
        // projection stand in for it. Coefficients are toggled, not set, because two contributions
        // cancel: a peeled column projecting onto {2, 5} together with inactive column 5 leaves
        // only coefficient 2.
        if (index == kPeeledColumn) {
            ForEachSetBit(s.projectionRows.data() + static_cast<uint64_t>(c) * W, W, K,
                          [&](uint32_t i) { row[i] ^= 1; });
        } else if (index < K) {
            row[index] ^= 1;
        } else {
            return false;
        }
        // Runs for inactivated columns too. Their value is already represented by the coefficient,
        // so the equation holds only while their blocks are zero; FinishResumedSolve writes values
        // there once no more packets are projected.
        accumulator.Add(BlockOf(s.blocks, c, s.blockBytes));
    }
    // Added blocks may still be waiting in the batch, and rhs is complete only after this. The
    // early false returns skip it, which is harmless because the caller then drops row and rhs
    // without inserting them.
    accumulator.Flush();
    return true;
}

// Full rank reached: the basis' right-hand sides are the inactive columns'
// values; every peeled column is completed from its partial block.
TesseraResult_t FinishResumedSolve(PrecodeSolveResumeState& s, std::vector<uint8_t>& output,
                                   PrecodeSolveStats* stats) {
    const SolveClock::time_point started = SolveClock::now();
    const uint32_t K = s.inactiveCount;
    const uint32_t B = s.blockBytes;
    for (uint32_t i = 0; i < K; ++i) {
        if (s.pivotPresent[i] == 0) return Tessera_Error;
        // The basis is fully reduced, so right-hand side i is the value of inactive column i as it
        // stands and needs no back substitution.
        std::memcpy(BlockOf(s.blocks, s.inactiveColumns[i], B), BlockOf(s.matrixRhs, i, B), B);
    }
    ResumedColumnCompletion completion(s);
    // The inactivated blocks must be filled before Run, which reads them as sources. Prepare never
    // fails the call: short of memory, it leaves Run to the projection rows.
    completion.Prepare();
    completion.Run();
    s.stats.finalNanoseconds += NanosecondsSince(started);
    // Copied out first, because Clear resets the statistics along with everything else.
    const PrecodeSolveStats finalStats = s.stats;
    // The output's former storage goes with the cleared state.
    output.swap(s.blocks);
    // Leaves valid at 0, so a further resume on this state is answered with Tessera_InvalidInput.
    s.Clear();
    if (stats != nullptr) *stats = finalStats;
    return Tessera_Success;
}

// Turns one packet into a residual row and either inserts it (commit) or only tests it against the
// basis. Expects a state that passed StateFitsCall. With K = 40 and rank 38, one new row gives
// rank 39 and Tessera_NeedMore; the next gives 40 and finishes the solve within the same call.
TesseraResult_t ResumeChecked(const PacketRowConfig& config, uint32_t packetId,
                              const uint8_t* bytes, PrecodeSolveResumeState& s,
                              std::vector<uint8_t>& output, PrecodeSolveStats* stats, bool commit) {
    const uint32_t K = s.inactiveCount;
    const uint32_t B = s.blockBytes;
    const SolveClock::time_point generating = SolveClock::now();
    uint32_t columns[kMaxPacketRowColumns];
    const uint32_t length =
        ListPacketRowColumns(s.blockCount, s.extraCount, packetId, config, s.runtime, columns);
    if (length == 0) return Tessera_InvalidInput;
    const uint64_t generateNanoseconds = NanosecondsSince(generating);

    std::vector<uint8_t> checkRow;
    std::vector<uint8_t> checkRhs;
    uint8_t* row = s.rowScratch.data();
    uint8_t* rhs = s.rhsScratch.data();
    // A test run works in buffers of its own, so the state's scratch vectors stay untouched as
    // well. A committing call uses the state's buffers and needs no allocation for them.
    if (!commit) {
        checkRow.resize(K);
        checkRhs.resize(B);
        row = checkRow.data();
        rhs = checkRhs.data();
    }
    if (!ProjectPacket(s, columns, length, bytes, row, rhs)) return Tessera_InvalidInput;

    // Worked on as a local copy: the test run drops it, the committing path stores it back.
    uint32_t rank = s.rank;
    if (!commit) {
        // Reduction only: the basis stays as it is and the statistics are
        // not kept.
        PrecodeSolveStats scratchStats = s.stats;
        const int result =
            InsertResidualRow(row, rhs, K, B, s.matrix.data(), s.matrixRhs.data(),
                              s.pivotPresent.data(), rank, scratchStats, false, kNeverBatch);
        // Only a packet that already follows from the basis is confirmed, and the answer is then
        // Tessera_NeedMore, never success. Every other result, a new independent row included,
        // comes back as Tessera_Error.
        return result == kRowRedundant ? Tessera_NeedMore : Tessera_Error;
    }
    const SolveClock::time_point inserting = SolveClock::now();
    const int result = InsertResidualRow(row, rhs, K, B, s.matrix.data(), s.matrixRhs.data(),
                                         s.pivotPresent.data(), rank, s.stats, true, kNeverBatch);
    s.rank = rank;
    PrecodeSolveStats& st = s.stats;
    // The counters move before the result is judged, so a redundant or contradicting packet is
    // counted too.
    ++st.packetCount;
    ++st.residualRowCount;
    st.arenaEntryCount += length;
    st.arenaNanoseconds += generateNanoseconds;
    st.residualNanoseconds += NanosecondsSince(inserting);
    st.residualRank = rank;
    if (result == kRowContradicts || result == kRowIndependent) {
        if (stats != nullptr) *stats = st;
        return Tessera_Error;
    }
    // A redundant row ends here as well: it leaves the rank below K, and the caller simply needs
    // another packet.
    if (rank < K) {
        if (stats != nullptr) *stats = st;
        return Tessera_NeedMore;
    }
    return FinishResumedSolve(s, output, stats);
}

}  // namespace

// Returns the state to empty and frees its storage instead of keeping it for reuse. A field added
// to the record must be reset here and exchanged in Swap, or it would outlive the solve it belongs
// to.
void PrecodeSolveResumeState::Clear() noexcept {
    blockCount = extraCount = columnCount = blockBytes = 0;
    inactiveCount = wordsPerRow = rank = 0;
    packetConfig = PacketRowConfig{0, 3};
    runtime = PacketRowRuntime{};
    stats = PrecodeSolveStats{};
    Release(inactiveIndex);
    Release(inactiveColumns);
    Release(projectionRows);
    Release(blocks);
    Release(matrix);
    Release(matrixRhs);
    Release(pivotPresent);
    Release(rowScratch);
    Release(rhsScratch);
    Release(finishPlan.order);
    Release(finishPlan.rowEnds);
    Release(finishPlan.rowColumns);
    valid = 0;
}

// Vectors trade their buffers without copying elements, so nothing is allocated and pointers into
// a vector's data follow it to the other state.
void PrecodeSolveResumeState::Swap(PrecodeSolveResumeState& other) noexcept {
    using std::swap;
    swap(blockCount, other.blockCount);
    swap(extraCount, other.extraCount);
    swap(columnCount, other.columnCount);
    swap(blockBytes, other.blockBytes);
    swap(inactiveCount, other.inactiveCount);
    swap(wordsPerRow, other.wordsPerRow);
    swap(rank, other.rank);
    swap(packetConfig, other.packetConfig);
    swap(runtime, other.runtime);
    swap(stats, other.stats);
    inactiveIndex.swap(other.inactiveIndex);
    inactiveColumns.swap(other.inactiveColumns);
    projectionRows.swap(other.projectionRows);
    blocks.swap(other.blocks);
    matrix.swap(other.matrix);
    matrixRhs.swap(other.matrixRhs);
    pivotPresent.swap(other.pivotPresent);
    rowScratch.swap(other.rowScratch);
    rhsScratch.swap(other.rhsScratch);
    finishPlan.order.swap(other.finishPlan.order);
    finishPlan.rowEnds.swap(other.finishPlan.rowEnds);
    finishPlan.rowColumns.swap(other.finishPlan.rowColumns);
    swap(valid, other.valid);
}

// Works from capacities, so the result can exceed what the vector sizes suggest.
uint64_t PrecodeSolveResumeState::PersistentBytes() const noexcept {
    uint64_t total = 0;
    total = AddCapacity(total, inactiveIndex);
    total = AddCapacity(total, inactiveColumns);
    total = AddCapacity(total, projectionRows);
    total = AddCapacity(total, blocks);
    total = AddCapacity(total, matrix);
    total = AddCapacity(total, matrixRhs);
    total = AddCapacity(total, pivotPresent);
    total = AddCapacity(total, rowScratch);
    total = AddCapacity(total, rhsScratch);
    return total;
}

TesseraResult_t ResumePrecodeSystem(const PrecodeSystem& system, const PacketRowConfig& config,
                                    uint32_t packetId, const uint8_t* bytes, uint32_t blockBytes,
                                    PrecodeSolveResumeState& state, std::vector<uint8_t>& output,
                                    PrecodeSolveStats* stats, bool commit) noexcept {
    // Checked before anything is touched: a rejected call leaves state, output and stats as they
    // were.
    if (bytes == nullptr || !StateFitsCall(system, config, blockBytes, state)) {
        return Tessera_InvalidInput;
    }
    // Speed only, like the full solve's switches.
    const ScopedWideProjection wide(
        WideProjectionApplies(system.params.coefficientFamily, state.blockCount, blockBytes));
    // The function is noexcept, so an exception leaving it would end the program. The two that
    // report failed allocations are caught with empty handlers and fall through to the Tessera_OOM
    // return.
    try {
        return ResumeChecked(config, packetId, bytes, state, output, stats, commit);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (stats != nullptr) *stats = state.stats;
    return Tessera_OOM;
}

}  // namespace tessera_v2
