/*
 * Solves a precode system for its intermediate blocks from a set of packets, and records or
 * replays the structural part of such a solve. The public solves differ in whether they build the
 * packet row runtime, validate the system or bring a schedule; they all pass through
 * SolveWithThreadSettings into SolvePrecodeSystemImpl, which checks the arguments and sets up one
 * SolveWork. RunPhases then takes that shared state through peeling, forward pass, residual
 * elimination and back-substitution in a fixed order, stopping at the first failure. The finished
 * blocks reach the caller by swapping vectors, not by copying. Recording is an ordinary solve over
 * two-byte zero blocks, and replaying puts the recorded structure in place of the peeling.
 */
#include "codec/solve/TesseraV2Solve.h"

#include <new>
#include <stdexcept>

#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/common/TesseraTools.h"
#include "codec/precode/TesseraV2GF16.h"
#include "codec/solve/TesseraV2SolveArena.h"
#include "codec/solve/TesseraV2SolveBackSubstitution.h"
#include "codec/solve/TesseraV2SolveForward.h"
#include "codec/solve/TesseraV2SolveResidualSystem.h"
#include "codec/solve/TesseraV2SolveSchedule.h"
#include "codec/solve/TesseraV2SolveWork.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// The largest signed 32-bit value, so an accepted block length also fits the int lengths that the
// gf256 block routines take.
constexpr uint32_t kMaxBlockBytes = 0x7FFFFFFFu;

// The checks that need no allocation; the runtime must belong to the
// system and the config.
TesseraResult_t CheckSolveArguments(const PrecodeSystem& system, const PacketRowConfig& config,
                                    const PacketRowRuntime& runtime,
                                    std::span<const SolvePacket> packets, uint32_t blockBytes,
                                    bool validate) {
    const PrecodeParams& params = system.params;
    const uint64_t extraCount = ExtraCountOf(params);
    // Tested while still 64 bits wide, because SolvePrecodeSystemImpl later narrows the count to
    // 32 bits and would drop the high part.
    if (extraCount > UINT32_MAX) return Tessera_InvalidInput;
    if (runtime.blockPrime == 0 || runtime.extraPrime == 0) return Tessera_InvalidInput;
    // A runtime set up for other counts or another row kind would yield packet rows of a different
    // system.
    if (runtime.blockCount != params.blockCount || runtime.extraCount != extraCount ||
        runtime.packetRowKind != config.packetRowKind) {
        return Tessera_InvalidInput;
    }
    // Skipped for callers that vouch for the system; the other checks run either way.
    if (validate && !ValidatePrecodeSystem(system)) return Tessera_InvalidInput;
    // This family works on GF(2^16) symbols of two bytes, so an odd length would leave half a
    // symbol at the end.
    if (params.coefficientFamily == 1 && (blockBytes & 1) != 0) return Tessera_InvalidInput;
    if (static_cast<uint32_t>(params.blockCount + extraCount) == 0) return Tessera_InvalidInput;
    if (blockBytes == 0 || blockBytes > kMaxBlockBytes) return Tessera_InvalidInput;
    for (const SolvePacket& packet : packets) {
        if (packet.data == nullptr) return Tessera_InvalidInput;
    }
    return Tessera_Success;
}

// The arena's size figures: its row count must fit in 32 bits and the
// reservation estimate in 64 bits.
bool ArenaSizesFit(const PrecodeSystem& system, const PacketRowConfig& config,
                   uint64_t packetCount) {
    const uint64_t rows = system.denseRows.size() + system.binaryRows.size();
    // The first test must come first: it keeps UINT32_MAX - rows from wrapping in the second.
    if (rows > UINT32_MAX || packetCount > UINT32_MAX - rows) return false;
    uint64_t entries = 0;
    for (const auto* lists : {&system.denseRows, &system.binaryRows}) {
        for (const auto& row : *lists) {
            // Compares against the room left before adding, since the sum itself could wrap and
            // look small.
            if (entries > UINT64_MAX - row.size()) return false;
            entries += row.size();
        }
    }
    const uint64_t perPacket = static_cast<uint64_t>(config.packetRowKind) + 7;
    // Asks whether entries + perPacket * packetCount passes the limit without computing it. With a
    // limit of 100, 40 entries and 10 packets, the room per packet is 60 / 10 = 6, so 7 is
    // refused, as 40 + 70 would be 110. The zero test guards the division.
    if (packetCount != 0 && perPacket > (UINT64_MAX - entries) / packetCount) return false;
    return true;
}

// Arena, peeling and forward pass, or a replayed schedule and the forward
// pass's block work.
TesseraResult_t RunStructuralPhases(SolveWork& work) {
    // A replay takes its structure from the schedule, so no arena is built or peeled and only the
    // block operations of the forward pass remain.
    if (work.replay != nullptr) {
        const TesseraResult_t result = AdoptSchedule(work);
        if (result != Tessera_Success) return result;
        return ForwardSubstituteBlocks(work);
    }
    // Each phase works on what the one before left in `work`, so the order is fixed and a failure
    // must end the sequence.
    TesseraResult_t result = BuildEquationArena(work);
    if (result != Tessera_Success) return result;
    result = PeelEquationArena(work);
    if (result != Tessera_Success) return result;
    return ForwardSubstitute(work);
}

TesseraResult_t RunPhases(SolveWork& work, std::vector<uint8_t>& output,
                          PrecodeSolveResumeState* resume) {
    TesseraResult_t result = RunStructuralPhases(work);
    if (result != Tessera_Success) return result;

    // Without inactive columns there is no residual system to eliminate. The check can still fail
    // the solve, so its result counts.
    if (work.inactiveCount == 0) {
        result = CheckFullyPeeledSolution(work);
        if (result != Tessera_Success) return result;
    } else {
        ResidualSystem residual;
        result = EliminateResidualSystem(work, residual, resume);
        if (result != Tessera_Success) return result;
        // Only solves that are not mixed have this separate read-out, and it must succeed before
        // the peeled columns are finished.
        if (!work.mixed) {
            result = ReadOutInactivatedColumns(work, residual);
            if (result != Tessera_Success) return result;
        }
        FinishPeeledColumns(work);
    }
    // Reached only when every phase has succeeded, so a failed solve never gets as far as keeping
    // its schedule.
    if (work.record != nullptr) KeepSchedule(work);
    // The caller's former storage leaves with the work memory.
    output.swap(work.blocks);
    return Tessera_Success;
}

// How a solve relates to a schedule: it replays one, records one, or
// neither.
struct ScheduleUse {
    // Both pointers null means an ordinary solve, which is what the default argument of
    // SolveWithThreadSettings gives.
    const SolveSchedule* replay = nullptr;
    SolveSchedule* record = nullptr;
    // Stays true except in SolvePrecodeSystemWithSchedule, where the caller's faulting choice
    // decides.
    bool prefault = true;
};

// The solver body; `validate` runs ValidatePrecodeSystem first.
TesseraResult_t SolvePrecodeSystemImpl(const PrecodeSystem& system, const PacketRowConfig& config,
                                       const PacketRowRuntime& runtime,
                                       std::span<const SolvePacket> packets, uint32_t blockBytes,
                                       std::vector<uint8_t>& output, PrecodeSolveStats* stats,
                                       PrecodeSolveResumeState* resume, bool validate,
                                       ScheduleUse schedule) noexcept {
    // The function is noexcept, so an allocation failure that left it would end the process. Both
    // bad_alloc and the length_error of an oversized vector become Tessera_OOM.
    try {
        TesseraResult_t result =
            CheckSolveArguments(system, config, runtime, packets, blockBytes, validate);
        if (result != Tessera_Success) return result;
        // Fewer packets than blocks cannot determine the solution. Arguments are checked first, so
        // malformed input reports Tessera_InvalidInput even when packets are also missing.
        if (packets.size() < system.params.blockCount) return Tessera_NeedMore;
        if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
        if (system.params.coefficientFamily == 1 && !InitializeGF16()) {
            return Tessera_UnsupportedPlatform;
        }
        // Sizes that would overflow are reported as lack of memory before anything is reserved
        // from them.
        if (!ArenaSizesFit(system, config, packets.size())) return Tessera_OOM;

        SolveWork work(system, config, runtime, packets,
                       static_cast<uint32_t>(ExtraCountOf(system.params)), blockBytes);
        // An empty output lends its capacity to the work, so a caller that keeps a cleared vector
        // can reuse its storage. A vector with contents is not lent: it stays as it was until
        // RunPhases swaps in a finished solution.
        const bool lent = output.empty();
        if (lent) work.blocks.swap(output);
        work.replay = schedule.replay;
        work.record = schedule.record;
        work.prefault = schedule.prefault;
        result = RunPhases(work, output, resume);
        // On success RunPhases has already swapped the solution into `output`; only a failed solve
        // has to hand the storage back.
        if (lent && result != Tessera_Success) {
            // An empty vector again, with whatever storage the work had.
            work.blocks.clear();
            output.swap(work.blocks);
        }
        // Memory exhaustion leaves the caller's record alone, like every other output.
        if (stats != nullptr && work.statsReportable && result != Tessera_OOM) {
            *stats = work.stats;
        }
        return result;
    } catch (const std::bad_alloc&) {
        return Tessera_OOM;
    } catch (const std::length_error&) {
        return Tessera_OOM;
    }
}

// The solver body with the calling thread's wide switches on (where the
// processor has AVX2), restored on every way out.
TesseraResult_t SolveWithThreadSettings(const PrecodeSystem& system, const PacketRowConfig& config,
                                        const PacketRowRuntime& runtime,
                                        std::span<const SolvePacket> packets, uint32_t blockBytes,
                                        std::vector<uint8_t>& output, PrecodeSolveStats* stats,
                                        PrecodeSolveResumeState* resume, bool validate,
                                        ScheduleUse schedule = {}) noexcept {
    // Must be a named object: its destructor restores the thread's settings, and a temporary would
    // do so before the solve began.
    const ScopedWideProjection wide(WideProjectionApplies(system.params.coefficientFamily,
                                                          system.params.blockCount, blockBytes));
    return SolvePrecodeSystemImpl(system, config, runtime, packets, blockBytes, output, stats,
                                  resume, validate, schedule);
}

}  // namespace

TesseraResult_t SolvePrecodeSystem(const PrecodeSystem& system, const PacketRowConfig& config,
                                   std::span<const SolvePacket> packets, uint32_t blockBytes,
                                   std::vector<uint8_t>& output, PrecodeSolveStats* stats,
                                   PrecodeSolveResumeState* resume) noexcept {
    const uint64_t extraCount = ExtraCountOf(system.params);
    // Comes before the narrowing to E, which would otherwise turn a huge count into a small,
    // plausible one.
    if (extraCount > UINT32_MAX) return Tessera_InvalidInput;
    const uint32_t N = system.params.blockCount;
    const uint32_t E = static_cast<uint32_t>(extraCount);
    // The domain is checked before the runtime is initialized for it, and either refusal counts as
    // invalid input.
    if (!IsPacketRowDomainValid(N, E, config.packetRowKind)) return Tessera_InvalidInput;
    PacketRowRuntime runtime;
    if (!runtime.Initialize(N, E, config.packetRowKind)) return Tessera_InvalidInput;
    return SolveWithThreadSettings(system, config, runtime, packets, blockBytes, output, stats,
                                   resume, true);
}

// The caller answers for the system's validity here. Runtime, block size and packet pointers are
// still checked.
TesseraResult_t SolvePrecodeSystemForValidatedSystemWithRuntime(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    std::span<const SolvePacket> packets, uint32_t blockBytes, std::vector<uint8_t>& output,
    PrecodeSolveStats* stats, PrecodeSolveResumeState* resume) noexcept {
    return SolveWithThreadSettings(system, config, runtime, packets, blockBytes, output, stats,
                                   resume, false);
}

// Spares the caller's runtime from being rebuilt but still validates the system on every call.
TesseraResult_t SolvePrecodeSystemWithRuntime(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    std::span<const SolvePacket> packets, uint32_t blockBytes, std::vector<uint8_t>& output,
    PrecodeSolveStats* stats, PrecodeSolveResumeState* resume) noexcept {
    return SolveWithThreadSettings(system, config, runtime, packets, blockBytes, output, stats,
                                   resume, true);
}

// Wants the same ids in the same order: packets 0, 2, 1 do not fit a schedule recorded for 0, 1,
// 2.
bool SolveSchedule::Fits(std::span<const SolvePacket> packets) const noexcept {
    if (packets.size() != packetIds.size()) return false;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].id != packetIds[i]) return false;
    }
    return true;
}

TesseraResult_t RecordPrecodeSolveSchedule(const PrecodeSystem& system,
                                           const PacketRowConfig& config,
                                           const PacketRowRuntime& runtime,
                                           std::span<const uint32_t> packetIds,
                                           SolveSchedule& schedule) noexcept {
    // Cleared first, so a failure other than Tessera_NeedMore leaves an empty schedule and not the
    // caller's earlier one.
    schedule = SolveSchedule{};
    try {
        // Two zero bytes are one symbol of every family; the bytes decide
        // nothing of what is recorded.
        static const uint8_t kZero[2] = {0, 0};
        std::vector<SolvePacket> probes(packetIds.size());
        // All probes share the same two bytes, so recording needs no message data. The length of 2
        // passed below is even, as CheckSolveArguments demands of family 1.
        for (size_t i = 0; i < packetIds.size(); ++i) probes[i] = SolvePacket{packetIds[i], kZero};
        SolveSchedule recorded;
        // The ids are stored before the solve because the Tessera_NeedMore outcome keeps them too.
        recorded.packetIds.assign(packetIds.begin(), packetIds.end());
        std::vector<uint8_t> blocks;
        const TesseraResult_t result =
            SolveWithThreadSettings(system, config, runtime, probes, 2, blocks, nullptr, nullptr,
                                    false, {nullptr, &recorded});
        // Too few rows is a result worth keeping: ids and outcome are stored without any
        // structure, and SolvePrecodeSystemWithSchedule then runs the ordinary solve for these
        // packets.
        if (result == Tessera_NeedMore) {
            schedule.packetIds.swap(recorded.packetIds);
            schedule.outcome = Tessera_NeedMore;
        } else if (result == Tessera_Success) {
            // Built aside and moved in only when complete, so the caller's schedule never holds a
            // half-recorded solve.
            schedule = std::move(recorded);
        }
        return result;
    } catch (const std::bad_alloc&) {
        return Tessera_OOM;
    } catch (const std::length_error&) {
        return Tessera_OOM;
    }
}

TesseraResult_t SolvePrecodeSystemWithSchedule(
    const PrecodeSystem& system, const PacketRowConfig& config, const PacketRowRuntime& runtime,
    const SolveSchedule& schedule, std::span<const SolvePacket> packets, uint32_t blockBytes,
    std::vector<uint8_t>& output, BlockAreaFaulting faulting) noexcept {
    // A schedule applies only to the exact packet list it was recorded for, so anything else is
    // refused before solving starts.
    if (!schedule.Recorded() || !schedule.Fits(packets)) return Tessera_InvalidInput;
    // Too few rows: the ordinary solve finds the same NeedMore, or first a
    // contradiction among the rows it has, as it always did.
    const SolveSchedule* replay = schedule.outcome == Tessera_Success ? &schedule : nullptr;
    // A null replay makes this an ordinary solve. Neither statistics nor a resume state are
    // passed, and the system is not validated again.
    return SolveWithThreadSettings(system, config, runtime, packets, blockBytes, output, nullptr,
                                   nullptr, false,
                                   {replay, nullptr, faulting == BlockAreaFaulting::AsAdvised});
}

}  // namespace tessera_v2
