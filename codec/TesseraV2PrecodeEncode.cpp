/*
 * Turns the solved blocks of a precode system into an encoder that writes the block of a given
 * packet id. Initialisation checks that system, row config and block vector agree, fills a second
 * encoder and swaps it in whole, so a refused call leaves the current one as it was. Encoding
 * evaluates one packet row over the stored blocks. The count and pointer accessors give zero or
 * null until initialisation has succeeded.
 */
#include "codec/TesseraV2PrecodeEncode.h"

#include <utility>

namespace tessera_v2 {
namespace {

// Widening the first count makes the whole sum 64 bits wide, so large counts give their true
// total, which can be compared with UINT32_MAX before it is narrowed.
uint64_t ExtraCountOf(const PrecodeParams& params) {
    return static_cast<uint64_t>(params.denseCount) + params.binaryCount + params.heavyCount;
}

}  // namespace

TesseraResult_t PrecodeEncoder::InitializeSolvedSystem(const PrecodeSystem& solvedSystem,
                                                       const PacketRowConfig& config,
                                                       std::vector<uint8_t>& blocks,
                                                       uint32_t bytes) noexcept {
    const PrecodeParams& params = solvedSystem.params;
    const uint64_t extraCount = ExtraCountOf(params);
    if (extraCount > UINT32_MAX) return Tessera_InvalidInput;
    if (!IsPacketRowDomainValid(params.blockCount, static_cast<uint32_t>(extraCount),
                                config.packetRowKind)) {
        return Tessera_InvalidInput;
    }
    if (!ValidatePrecodeSystem(solvedSystem)) return Tessera_InvalidInput;
    // Read as signed, zero and sizes from 2^31 up both come out as not positive, so one test
    // refuses both.
    if (static_cast<int32_t>(bytes) <= 0) return Tessera_InvalidInput;
    const uint32_t columnCount =
        params.blockCount + params.denseCount + params.binaryCount + params.heavyCount;
    // With N = 100, 28 extra columns and 4-byte blocks the vector must hold exactly 128 * 4 = 512
    // bytes.
    if (blocks.size() != static_cast<uint64_t>(columnCount) * bytes) return Tessera_InvalidInput;

    PrecodeEncoder fresh;
    fresh.system.params = params;
    fresh.recoveryRowSeed = config.packetPeelSeed;
    fresh.recoveryMixCount = config.packetRowKind;
    fresh.blockBytes = bytes;
    fresh.packetConfig = config;
    if (!fresh.packetRuntime.Initialize(params.blockCount, static_cast<uint32_t>(extraCount),
                                        config.packetRowKind)) {
        return Tessera_InvalidInput;
    }
    fresh.intermediateBlocks.swap(blocks);
    // Taken after the swap, when the storage belongs to this encoder. The final Swap exchanges the
    // vectors' buffers without moving their bytes, so the pointer stays valid.
    fresh.sourceBlocks = fresh.intermediateBlocks.data();
    fresh.solved = true;
    fresh.initialized = true;
    // The previous state moves into `fresh` and is released on return.
    Swap(fresh);
    return Tessera_Success;
}

TesseraResult_t PrecodeEncoder::EncodeResult(uint32_t packetId, uint8_t* destination,
                                             uint64_t* termCount) const noexcept {
    if (!initialized || destination == nullptr) return Tessera_InvalidInput;
    if (!solved) {
        // The direct mode has no initialiser yet, so it cannot be reached.
        return Tessera_InvalidInput;
    }
    // Counted locally, so a failed evaluation leaves the caller's count alone.
    uint64_t terms = 0;
    if (!EvaluatePacketBlockForValidatedSystemWithRuntime(system, packetConfig, packetRuntime,
                                                          intermediateBlocks.data(), blockBytes,
                                                          packetId, destination, &terms)) {
        return Tessera_InvalidInput;
    }
    if (termCount != nullptr) *termCount = terms;
    return Tessera_Success;
}

void PrecodeEncoder::Swap(PrecodeEncoder& other) noexcept {
    std::swap(system, other.system);
    std::swap(peelingCodec, other.peelingCodec);
    std::swap(recoveryRowSeed, other.recoveryRowSeed);
    std::swap(recoveryMixCount, other.recoveryMixCount);
    std::swap(sourceBlocks, other.sourceBlocks);
    std::swap(blockBytes, other.blockBytes);
    parityBlocks.swap(other.parityBlocks);
    intermediateBlocks.swap(other.intermediateBlocks);
    std::swap(packetConfig, other.packetConfig);
    std::swap(packetRuntime, other.packetRuntime);
    std::swap(encodeStats, other.encodeStats);
    std::swap(solved, other.solved);
    std::swap(initialized, other.initialized);
}

uint32_t PrecodeEncoder::SourceBlockCount() const noexcept {
    return initialized ? system.params.blockCount : 0;
}

uint32_t PrecodeEncoder::ParityBlockCount() const noexcept {
    if (!initialized) return 0;
    return system.params.denseCount + system.params.binaryCount + system.params.heavyCount;
}

const uint8_t* PrecodeEncoder::ParityBlocks() const noexcept {
    if (!initialized) return nullptr;
    if (solved) {
        // The parity columns follow the N source columns: with N = 100 and 4-byte blocks they
        // start at byte 400.
        return intermediateBlocks.data() + static_cast<uint64_t>(system.params.blockCount) * blockBytes;
    }
    return parityBlocks.data();
}

const uint8_t* PrecodeEncoder::IntermediateBlocks() const noexcept {
    return initialized && solved ? intermediateBlocks.data() : nullptr;
}

}  // namespace tessera_v2
