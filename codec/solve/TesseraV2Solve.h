// The V2 precode solver: from packets (id plus one block) to the L = N + E
// intermediate blocks of a precode system, the saved state of a solve that
// stopped short of rank, and the systematic attempt search built on it.
//
// The equations over the intermediate blocks X_0..X_{L-1} (bb bytes each):
// every dense and binary row of the system XORs to the zero block, every
// heavy row sums (GF(256), or GF(2^16) for the mixed family) to the zero
// block, and the packet row of every given packet XORs to that packet's
// block. A solve succeeds only at full column rank, so the blocks it returns
// are the unique solution and do not depend on pivot order, batching or
// processor path.
//
// When the solver answers Tessera_NeedMore is part of the recovery data
// format (the attempt search keeps the first attempt that succeeds): apart
// from fewer than N packets, only when peeling leaves more than
// kMaxInactivatedColumns columns inactivated, or when the system lacks full
// rank. Neither depends on the block size or on the packets' bytes.
//
// Threads: a solve runs on the calling thread. Systems, configs, runtimes
// and packets are only read, so several solves may share them; outputs,
// statistics records and resume states belong to one solve at a time. The
// entry points set the calling thread's wide-XOR switch and
// TargetWideProjectionXor where the processor has AVX2, and restore both on
// every way out. Nothing here throws: memory
// exhaustion is reported as Tessera_OOM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/common/tessera.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"

namespace tessera_v2 {

// One packet handed to the solver: its id and bb readable bytes.
struct SolvePacket {
    uint32_t id = 0;
    const uint8_t* data = nullptr;
};

// Peeling may leave at most this many columns to the elimination; one more
// and the solve reports Tessera_NeedMore even at full rank.
inline constexpr uint32_t kMaxInactivatedColumns = 4096;

// Marks a peeled column in `inactiveIndex`.
inline constexpr uint32_t kPeeledColumn = 0xFFFFFFFFu;

// How a resumed solve may complete its peeled columns more cheaply than
// from their projection rows: the peeled columns in peel order and, for
// each, the other columns of the row that solved it when that row is
// shorter than the column's projection. Column t's row is
// rowColumns[rowEnds[t - 1] .. rowEnds[t]) (from 0 for t = 0); an empty
// range means none. Only a hint: the final pass checks every row against
// the projection rows before it relies on it, and completes every column
// the plan does not cover from its projection row.
struct ResumeFinishPlan {
    std::vector<uint32_t> order;
    std::vector<uint32_t> rowEnds;
    std::vector<uint32_t> rowColumns;
};

// The elimination state of a certified-family solve that stopped short of
// full rank, kept so that later packets can be added one at a time
// (ResumePrecodeSystem) without peeling again. Valid only as filled by the
// solver; the record owns all its vectors. Column c of the solution is
// blocks[c] XOR the inactive columns named by projection row c (peeled c),
// or the residual basis' solution (inactive c).
struct PrecodeSolveResumeState {
    uint32_t blockCount = 0;     // N
    uint32_t extraCount = 0;     // E
    uint32_t columnCount = 0;    // L = N + E
    uint32_t blockBytes = 0;     // bb
    uint32_t inactiveCount = 0;  // K
    uint32_t wordsPerRow = 0;    // W = ceil(K / 64)
    uint32_t rank = 0;           // rank of the residual basis, below K
    PacketRowConfig packetConfig{0, 3};
    PacketRowRuntime runtime;
    PrecodeSolveStats stats;                // carried over and advanced per packet
    std::vector<uint32_t> inactiveIndex;    // L: position in inactiveColumns or kPeeledColumn
    std::vector<uint32_t> inactiveColumns;  // K columns in inactivation order
    std::vector<uint64_t> projectionRows;   // L * W words
    std::vector<uint8_t> blocks;            // L * bb: partial blocks, zero for inactive columns
    std::vector<uint8_t> matrix;            // K * K fully reduced GF(256) basis
    std::vector<uint8_t> matrixRhs;         // K * bb
    std::vector<uint8_t> pivotPresent;      // K
    std::vector<uint8_t> rowScratch;        // K
    std::vector<uint8_t> rhsScratch;        // bb
    ResumeFinishPlan finishPlan;            // may be empty
    uint8_t valid = 0;

    // Movable but not copyable: the record can hold hundreds of megabytes.
    PrecodeSolveResumeState() = default;
    PrecodeSolveResumeState(PrecodeSolveResumeState&&) noexcept = default;
    PrecodeSolveResumeState& operator=(PrecodeSolveResumeState&&) noexcept = default;
    PrecodeSolveResumeState(const PrecodeSolveResumeState&) = delete;
    PrecodeSolveResumeState& operator=(const PrecodeSolveResumeState&) = delete;

    // Releases every vector and resets every field (row kind 3, valid 0).
    void Clear() noexcept;
    // Exchanges the complete contents with `other`; allocates nothing.
    void Swap(PrecodeSolveResumeState& other) noexcept;
    // Bytes held by the nine vectors from inactiveIndex to rhsScratch
    // (capacities), saturating at 2^64 - 1. The decoder weighs this figure
    // against its packets when it decides to keep a state, so it leaves out
    // the finish plan (about 1% of the blocks) to keep that choice as it is.
    uint64_t PersistentBytes() const noexcept;
};

// Public solve: checks the domain, builds the packet-row runtime, validates
// the system and solves. On Tessera_Success `output` holds the L blocks,
// column c at offset c * bb (its former storage is released); on any other
// result it is left as it was. An empty `output` lends its capacity to the
// solve's block area, which then needs no fresh memory when it fits. `stats` (optional) receives the solve's
// record from the peeling on, except after Tessera_OOM. `resume` (optional)
// receives the elimination state when a certified-family solve is short of
// rank (Tessera_NeedMore); it is not touched otherwise.
//
// Results: Tessera_Success; Tessera_NeedMore (fewer than N packets, more
// than kMaxInactivatedColumns inactivated, rank below L); Tessera_InvalidInput
// (bad domain, block size 0 or above 2^31 - 1, odd bb for the mixed family,
// a null packet pointer, an invalid system); Tessera_Error (packets that
// contradict each other, broken invariants); Tessera_OOM;
// Tessera_UnsupportedPlatform (the GF(256) or, for the mixed family, the
// GF(2^16) setup is unavailable).
TesseraResult_t SolvePrecodeSystem(const PrecodeSystem& system, const PacketRowConfig& config,
                                   std::span<const SolvePacket> packets, uint32_t blockBytes,
                                   std::vector<uint8_t>& output, PrecodeSolveStats* stats,
                                   PrecodeSolveResumeState* resume) noexcept;

// The solve with the caller's runtime, which must match the system and the
// config (else Tessera_InvalidInput). The first form trusts the system to
// have passed ValidatePrecodeSystem (the encoder and decoder built it
// themselves); the second validates it.
TesseraResult_t SolvePrecodeSystemForValidatedSystemWithRuntime(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    std::span<const SolvePacket> packets, uint32_t blockBytes, std::vector<uint8_t>& output,
    PrecodeSolveStats* stats, PrecodeSolveResumeState* resume) noexcept;
TesseraResult_t SolvePrecodeSystemWithRuntime(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    std::span<const SolvePacket> packets, uint32_t blockBytes, std::vector<uint8_t>& output,
    PrecodeSolveStats* stats, PrecodeSolveResumeState* resume) noexcept;

// Adds the equation of packet `packetId` (bytes: bb bytes) to a saved
// certified-family state.
// commit true: Tessera_NeedMore while the rank stays below K; Tessera_Success
// once it reaches K, with the L intermediate blocks exchanged into `output`
// and the state cleared; Tessera_Error when the packet contradicts the saved
// equations (basis unchanged, statistics advanced).
// commit false (a repeated id): Tessera_NeedMore when the packet follows from
// the saved equations with matching bytes, else Tessera_Error; the state is
// never changed.
// Tessera_InvalidInput (state unchanged) when the call does not fit the
// state; Tessera_OOM when memory runs out (state kept). `stats`, when given,
// receives the state's statistics on every committing outcome and on OOM.
TesseraResult_t ResumePrecodeSystem(const PrecodeSystem& system, const PacketRowConfig& config,
                                    uint32_t packetId, const uint8_t* bytes, uint32_t blockBytes,
                                    PrecodeSolveResumeState& state, std::vector<uint8_t>& output,
                                    PrecodeSolveStats* stats, bool commit) noexcept;

// True when `blocks` (L * bb bytes) satisfy every dense, binary and heavy row
// of the system and reproduce every packet's bytes. False for any refused
// argument. Throws std::bad_alloc when its scratch block cannot be had.
bool VerifyPrecodeSolution(const PrecodeSystem& system, const PacketRowConfig& config,
                           std::span<const SolvePacket> packets, const uint8_t* blocks,
                           uint32_t blockBytes);

// Systematic attempt search: for attempts k = 0, 1, ..., 255 in order, builds
// the system of PrecodeParamsForAttempt(params, k) with the config of
// PacketConfigForAttempt(config, k) and solves it for N all-zero probe
// packets with ids 0..N-1 (1-byte blocks, 2 for the mixed family). The first
// success fills `system`, `chosenConfig` and `attempt` (when given).
// Tessera_BadPeelSeed when all 256 need more packets; another solver result
// ends the search with that result; Tessera_InvalidInput for a bad domain or
// a system that does not build; Tessera_OOM. The outputs are written only on
// success.
TesseraResult_t SelectSystematicConfiguration(const PrecodeParams& params,
                                              const PacketRowConfig& config, PrecodeSystem& system,
                                              PacketRowConfig& chosenConfig,
                                              uint32_t* attempt) noexcept;

// The same search over the packet seed alone, for a fixed, valid system.
TesseraResult_t SelectSystematicPacketConfig(const PrecodeSystem& system,
                                             const PacketRowConfig& config,
                                             PacketRowConfig& chosenConfig,
                                             uint32_t* attempt) noexcept;

}  // namespace tessera_v2
