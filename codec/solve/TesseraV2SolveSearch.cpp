// Part of TesseraV2Solve.h.
// The systematic attempt search: the first attempt 0..255 whose matrix the
// solver can solve for the source ids 0..N-1. Only the matrix decides, so
// the probe packets are N zero blocks of the smallest size each family
// accepts. Attempts are tried strictly in order, which makes the choice a
// pure function of the params and the config: every encoder picks the same
// attempt and the decoder rebuilds it from the number alone.
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "codec/solve/TesseraV2Solve.h"
#include "codec/solve/TesseraV2SolveWork.h"

namespace tessera_v2 {
namespace {

// A descriptor's attempt field holds 0..255, so a higher count could choose an attempt that no
// descriptor can carry.
constexpr uint32_t kAttemptCount = 256;

// The bound on the 64-bit sum has to come before the cast: a sum of 2^32 + 5 would narrow to 5 and
// be judged as a small count.
bool SearchDomainValid(const PrecodeParams& params, const PacketRowConfig& config) {
    const uint64_t extraCount = ExtraCountOf(params);
    return extraCount <= UINT32_MAX &&
           IsPacketRowDomainValid(params.blockCount, static_cast<uint32_t>(extraCount),
                                  config.packetRowKind);
}

// N zero packets with ids 0..N-1, all sharing one zero block.
class ProbePackets {
public:
    // Family 1 works on 16-bit symbols, so its blocks need two bytes; one byte does for the
    // others. The packet list is sized by the block count, which is why callers check the domain
    // first.
    explicit ProbePackets(const PrecodeParams& params)
        : blockBytes_(params.coefficientFamily == 1 ? 2 : 1), packets_(params.blockCount) {
        for (uint32_t i = 0; i < params.blockCount; ++i) packets_[i] = {i, zero_};
    }
    // The packets refer to zero_ inside this object, so a copy's packets would still refer to the
    // source's zero_ and dangle once it is gone.
    ProbePackets(const ProbePackets&) = delete;
    ProbePackets& operator=(const ProbePackets&) = delete;
    std::span<const SolvePacket> Packets() const { return packets_; }
    uint32_t BlockBytes() const { return blockBytes_; }

private:
    uint8_t zero_[2] = {0, 0};
    uint32_t blockBytes_;
    std::vector<SolvePacket> packets_;
};

// The solved blocks are dropped on return; the result code alone tells whether the attempt works.
TesseraResult_t ProbeSolve(const PrecodeSystem& system, const PacketRowConfig& config,
                           const ProbePackets& probes) {
    std::vector<uint8_t> blocks;
    return SolvePrecodeSystem(system, config, probes.Packets(), probes.BlockBytes(), blocks,
                              nullptr, nullptr);
}

// The outputs are written only on success, so after a failure the caller's system, config and
// attempt are as before.
TesseraResult_t SearchConfiguration(const PrecodeParams& params, const PacketRowConfig& config,
                                    PrecodeSystem& system, PacketRowConfig& chosenConfig,
                                    uint32_t* attempt) {
    // One probe set serves every attempt, which relies on attempts leaving the block count and the
    // family alone.
    const ProbePackets probes(params);
    for (uint32_t k = 0; k < kAttemptCount; ++k) {
        PrecodeSystem candidate;
        if (!BuildPrecodeSystem(PrecodeParamsForAttempt(params, k), candidate)) {
            return Tessera_InvalidInput;
        }
        // The same k goes into the system and the packet config, so one number rebuilds both.
        const PacketRowConfig candidateConfig = PacketConfigForAttempt(config, k);
        const TesseraResult_t result = ProbeSolve(candidate, candidateConfig, probes);
        if (result == Tessera_NeedMore) continue;
        // Only NeedMore moves on. If 0 and 1 give NeedMore and 2 succeeds, the choice is 2;
        // passing over an out-of-memory result instead could pick a later attempt than another
        // encoder does.
        if (result != Tessera_Success) return result;
        system = std::move(candidate);
        chosenConfig = candidateConfig;
        if (attempt != nullptr) *attempt = k;
        return Tessera_Success;
    }
    return Tessera_BadPeelSeed;
}

// Here the system stays fixed and k varies the packet config alone.
TesseraResult_t SearchPacketConfig(const PrecodeSystem& system, const PacketRowConfig& config,
                                   PacketRowConfig& chosenConfig, uint32_t* attempt) {
    const ProbePackets probes(system.params);
    for (uint32_t k = 0; k < kAttemptCount; ++k) {
        const PacketRowConfig candidateConfig = PacketConfigForAttempt(config, k);
        const TesseraResult_t result = ProbeSolve(system, candidateConfig, probes);
        if (result == Tessera_NeedMore) continue;
        if (result != Tessera_Success) return result;
        chosenConfig = candidateConfig;
        if (attempt != nullptr) *attempt = k;
        return Tessera_Success;
    }
    // Reached only when all 256 attempts gave NeedMore.
    return Tessera_BadPeelSeed;
}

}  // namespace

TesseraResult_t SelectSystematicConfiguration(const PrecodeParams& params,
                                              const PacketRowConfig& config, PrecodeSystem& system,
                                              PacketRowConfig& chosenConfig,
                                              uint32_t* attempt) noexcept {
    if (!SearchDomainValid(params, config)) return Tessera_InvalidInput;
    try {
        return SearchConfiguration(params, config, system, chosenConfig, attempt);
    } catch (const std::bad_alloc&) {
        // Nothing may leave a noexcept function, so failed allocations in the search become a
        // result code here.
        return Tessera_OOM;
    } catch (const std::length_error&) {
        return Tessera_OOM;
    }
}

TesseraResult_t SelectSystematicPacketConfig(const PrecodeSystem& system,
                                             const PacketRowConfig& config,
                                             PacketRowConfig& chosenConfig,
                                             uint32_t* attempt) noexcept {
    if (!SearchDomainValid(system.params, config)) return Tessera_InvalidInput;
    try {
        // Once is enough, since the search never changes the system.
        if (!ValidatePrecodeSystem(system)) return Tessera_InvalidInput;
        return SearchPacketConfig(system, config, chosenConfig, attempt);
    } catch (const std::bad_alloc&) {
        return Tessera_OOM;
    } catch (const std::length_error&) {
        return Tessera_OOM;
    }
}

}  // namespace tessera_v2
