// The structural part of a precode solve, kept so that further solves of
// the same rows skip it.
//
// Which columns peel, in what order and by which row, which are
// inactivated, and which inactivated columns each peeled column's value
// involves, follow from the packet ids and the system alone, never from the
// packets' bytes or the block size. A schedule records that part (the
// equation arena with every solving row's pivot at its end, the peeling and
// the projection rows) from one solve of the smallest block width; a solve
// over the same packet ids in the same order, of any width, then starts at
// the forward pass's block work instead of building, peeling and projecting
// again. What follows the forward pass (the elimination of the residual
// rows, the final pass and the checks) runs as in every solve, so its
// results, contradictions included, are the same byte for byte.
//
// A recorded schedule is only read: any number of solves may replay it at
// once on different threads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/common/tessera.h"
#include "codec/elimination/TesseraV2SolvePeel.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec/solve/TesseraV2Solve.h"

namespace tessera_v2 {

struct SolveSchedule {
    std::vector<uint32_t> packetIds;   // the solve's packets in order
    std::vector<uint64_t> rowOffsets;  // the arena after the forward pass
    std::vector<uint32_t> columns;
    PeelResult peel;
    std::vector<uint32_t> inactiveIndex;  // L
    std::vector<uint64_t> projection;     // L rows of `words` words
    uint32_t inactiveCount = 0;
    uint32_t words = 0;
    // The outcome of the recording solve: Success, or the NeedMore every
    // solve over these ids answers (the other fields are then empty).
    TesseraResult_t outcome = Tessera_InvalidInput;

    bool Recorded() const noexcept {
        return outcome == Tessera_Success || outcome == Tessera_NeedMore;
    }
    // True when `packets` are the recorded ids in the recorded order.
    bool Fits(std::span<const SolvePacket> packets) const noexcept;
};

// Solves all-zero packets of the given ids at the smallest width (two
// bytes, one symbol of every family) and records the schedule. Every block
// of that solve is zero, so it leaves out the forward and final passes'
// block work; its result is the ordinary solve's of those packets. Returns the
// solve's result; the schedule is filled on Success and on NeedMore (as
// that outcome), left unrecorded otherwise.
TesseraResult_t RecordPrecodeSolveSchedule(const PrecodeSystem& system,
                                           const PacketRowConfig& config,
                                           const PacketRowRuntime& runtime,
                                           std::span<const uint32_t> packetIds,
                                           SolveSchedule& schedule) noexcept;

// Whether a replayed solve pre-faults a fresh block area as the solver's
// advice asks for large systems, or lets the solve fault it in as it writes
// it. The encoder's ranges take the latter: each range's area is a slice of
// the segment's size, and ranges pre-faulting their areas at once on many
// threads took 0.5 to 0.9 s of a 1 GiB create on a 15-core machine where
// faulting on first write took 0.15 to 0.3 s. Speed only: the area is zeroed
// either way.
enum class BlockAreaFaulting { AsAdvised, OnFirstWrite };

// SolvePrecodeSystemForValidatedSystemWithRuntime over packets that fit a
// schedule recorded for the same system, config and runtime: the same
// results and the same output bytes, without the structural work. Under a
// schedule recorded as NeedMore the ordinary solve runs (it answers
// NeedMore, or Error when the rows it has contradict each other); one that
// does not fit the packets (or was not recorded) gives Tessera_InvalidInput.
TesseraResult_t SolvePrecodeSystemWithSchedule(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    const SolveSchedule& schedule, std::span<const SolvePacket> packets, uint32_t blockBytes,
    std::vector<uint8_t>& output,
    BlockAreaFaulting faulting = BlockAreaFaulting::AsAdvised) noexcept;

}  // namespace tessera_v2
