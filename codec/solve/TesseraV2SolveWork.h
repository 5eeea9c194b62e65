// The working state of one precode solve, shared by its phases: the
// equation arena and its peeling, and for every column its inactive index,
// its projection row p_c and its block in the block area. After the forward
// pass a peeled column c satisfies
//     X_c = b_c XOR (XOR of X_i over the inactivated i whose bit is set in p_c),
// b_c being its block in the area; the blocks of inactivated columns stay
// zero until the elimination has solved them.
//
// Owned by one solve on one thread and released on every way out. Internal
// to the solver's units.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/elimination/TesseraV2SolvePeel.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec/solve/TesseraV2Solve.h"

namespace tessera_v2 {

struct SolveSchedule;

using SolveClock = std::chrono::steady_clock;

// E of a system, summed in 64 bits so that a corrupt record cannot wrap
// into a small count.
inline uint64_t ExtraCountOf(const PrecodeParams& params) {
    return static_cast<uint64_t>(params.denseCount) + params.binaryCount + params.heavyCount;
}

// Calls visit(i) for every set bit i < limit of a projection row of `words`
// words, in increasing order.
template <typename Visit>
void ForEachSetBit(const uint64_t* row, uint32_t words, uint32_t limit, Visit visit) {
    for (uint32_t w = 0; w < words; ++w) {
        uint64_t bits = row[w];
        while (bits != 0) {
            const uint32_t bit = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            if (bit >= limit) return;
            visit(bit);
            bits &= bits - 1;
        }
    }
}

// The number of set bits below `limit` in a projection row of `words` words.
inline uint32_t CountSetBits(const uint64_t* row, uint32_t words, uint32_t limit) {
    uint32_t count = 0;
    for (uint32_t w = 0; w < words && w * 64 < limit; ++w) {
        uint64_t bits = row[w];
        if (limit - w * 64 < 64) bits &= (uint64_t{1} << (limit - w * 64)) - 1;
        count += static_cast<uint32_t>(__builtin_popcountll(bits));
    }
    return count;
}

inline uint64_t NanosecondsSince(SolveClock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(SolveClock::now() - start).count());
}

struct SolveWork {
    SolveWork(const PrecodeSystem& system, const PacketRowConfig& config,
              const PacketRowRuntime& runtime, std::span<const SolvePacket> packets,
              uint32_t extraCount, uint32_t blockBytes)
        : system(system),
          config(config),
          runtime(runtime),
          packets(packets),
          blockCount(system.params.blockCount),
          extraCount(extraCount),
          columnCount(system.params.blockCount + extraCount),
          blockBytes(blockBytes),
          mixed(system.params.coefficientFamily == 1) {}

    const PrecodeSystem& system;
    const PacketRowConfig& config;
    const PacketRowRuntime& runtime;
    std::span<const SolvePacket> packets;
    const uint32_t blockCount;   // N
    const uint32_t extraCount;   // E
    const uint32_t columnCount;  // L
    const uint32_t blockBytes;   // bb
    const bool mixed;

    SolveClock::time_point start = SolveClock::now();
    PrecodeSolveStats stats;
    // Set once peeling starts: from then on every exit but Tessera_OOM hands
    // the statistics to the caller.
    bool statsReportable = false;

    BinaryEquationArena arena;
    PeelResult peel;
    uint32_t inactiveCount = 0;  // k
    uint32_t words = 0;          // W = ceil(k / 64)
    std::vector<uint32_t> inactiveIndex;
    std::vector<uint64_t> projection;  // L rows of W words
    std::vector<uint8_t> blocks;       // L blocks of bb bytes
    std::vector<uint64_t> scratchRow;  // W words
    // A solve either replays a recorded schedule (from the forward pass's
    // block work on) or records its own at the end; both may be null.
    const SolveSchedule* replay = nullptr;
    SolveSchedule* record = nullptr;
    // False: a fresh block area gets the huge-page advice only and is faulted
    // in by its first writes (BlockAreaFaulting::OnFirstWrite).
    bool prefault = true;
    // The rows' columns and the projection rows that the phases read from
    // the peeling on: the work's own arena and projection, or a replayed
    // schedule's, which every range reads in place. The arena's rowData is
    // always the work's own.
    const uint32_t* rowColumns = nullptr;
    const uint64_t* rowOffsets = nullptr;
    const uint64_t* projectionRows = nullptr;

    uint8_t* Block(uint32_t column) {
        return blocks.data() + static_cast<uint64_t>(column) * blockBytes;
    }
    const uint64_t* Projection(uint32_t column) const {
        return projectionRows + static_cast<uint64_t>(column) * words;
    }
    std::span<const uint64_t> ProjectionRows() const {
        return {projectionRows, static_cast<size_t>(columnCount) * words};
    }
    size_t RowCount() const { return arena.rowData.size(); }
    // No checks: the row must exist.
    BinaryEquationView Row(size_t row) const {
        return {rowColumns + rowOffsets[row], rowColumns + rowOffsets[row + 1], arena.rowData[row]};
    }
    bool IsPeeled(uint32_t column) const { return inactiveIndex[column] == kPeeledColumn; }
};

}  // namespace tessera_v2
