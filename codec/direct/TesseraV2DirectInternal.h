// Internals of the direct precode encoding (TesseraV2Direct.h), shared by its
// phases and open to the tests that hold the phases against each other.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/precode/TesseraV2Policy.h"
#include "codec/precode/TesseraV2Precode.h"

namespace tessera_v2::direct {

// The intermediate columns of a direct encoding: the caller's source blocks,
// then the parity blocks.
struct DirectColumns {
    const uint8_t* source;
    uint8_t* parity;
    uint32_t blockBytes;
    uint32_t blockCount;  // N

    const uint8_t* Column(uint32_t column) const {
        return column < blockCount ? source + uint64_t{column} * blockBytes
                                   : parity + uint64_t{column - blockCount} * blockBytes;
    }
    uint8_t* Parity(uint32_t index) const { return parity + uint64_t{index} * blockBytes; }
};

// A batch that leaves `destination` = the XOR of the blocks added to it
// (zero with none), 16 sources per pass.
inline BatchedBlockXorInitializer SumInto(uint8_t* destination, uint32_t blockBytes) {
    return {destination, blockBytes, 0, {}, 0, kMaxBatchSources, 0};
}

// How the heavy accumulators A_h = sum of coefficient(h, c) * block c over the
// known columns are gathered. Every schedule gives the same bytes; they
// differ in cost and memory only.
enum class HeavySchedule {
    // One multi-destination multiply-add per column: cheapest while there
    // are fewer than two periods of columns.
    PerColumn,
    // The columns are first XORed into one block per residue class (read in
    // column order), then each residue block is multiply-added once.
    ResidueBuffer,
    // The same, one residue class at a time through a single scratch block,
    // for when the residue blocks would take more than 64 MiB.
    ResidueScratch,
};

// The schedule for `knownColumns` columns (N + D + B), a coefficient period
// of `period` columns and blocks of `blockBytes`.
HeavySchedule ChooseHeavySchedule(uint32_t knownColumns, uint32_t period, uint32_t blockBytes);

// The three phases, in the order they must run (each reads the values of
// the ones before). False when the phase's part of the system cannot be
// solved or holds a column it must not.
bool ComputeDenseValues(const PrecodeSystem& system, const DirectColumns& columns,
                        PrecodeEncodeStats& stats);
bool ComputeBinaryValues(const PrecodeSystem& system, const DirectColumns& columns,
                         PrecodeEncodeStats& stats);
// Certified or mixed family by the system's params; the mixed family needs
// an even block size and its coefficient tables.
bool ComputeHeavyValues(const PrecodeSystem& system, const DirectColumns& columns,
                        HeavySchedule schedule, PrecodeEncodeStats& stats);

// ComputeRecoveryBlock with the system check optional, for callers that
// have checked it once already.
bool ComputeRecoveryBlockImpl(const PrecodeSystem& system, const uint8_t* source,
                              const uint8_t* parity, uint32_t blockBytes,
                              const std::vector<uint32_t>& columns, uint8_t* destination,
                              uint64_t* termCount, bool validate);

// Recovery row `rowIndex` of the peeling codec over N source and `extraCount`
// parity columns; empty when no row can be drawn.
std::vector<uint32_t> DirectRecoveryRow(const PeelingCodec& codec, uint32_t blockCount,
                                        uint32_t extraCount, uint32_t rowIndex,
                                        uint32_t mixCount, uint64_t rowSeed);

}  // namespace tessera_v2::direct
