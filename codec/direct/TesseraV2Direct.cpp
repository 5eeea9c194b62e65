// Part of TesseraV2Direct.h: the parity computation, recovery block
// combination, and the block encoder's direct mode.
#include "codec/direct/TesseraV2Direct.h"

#include <cstring>

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/direct/TesseraV2DirectInternal.h"
#include "codec/peeling/TesseraV2PeelingRows.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// The largest positive int32_t, the same upper bound that the signed casts of the block size
// impose further down.
constexpr uint64_t kMaxRegionBytes = 0x7FFFFFFFu;

// Size of the column numbering, in which the source blocks come first and the parity values
// follow. A valid column is below this sum.
uint32_t ColumnCount(const PrecodeParams& params) {
    return params.blockCount + params.denseCount + params.binaryCount + params.heavyCount;
}

// Blocks in the parity area, in units of blockBytes. It is also the extraCount from which recovery
// rows are generated.
uint32_t ParityCount(const PrecodeParams& params) {
    return params.denseCount + params.binaryCount + params.heavyCount;
}

// Used only to choose the heavy schedule. Outside family 1 the period shrinks as heavy rows are
// added: 12 heavy rows give 256 - 12 = 244.
uint32_t HeavyPeriod(const PrecodeParams& params) {
    return params.coefficientFamily == 1 ? ActiveMixedCoefficientPeriod() : 256 - params.heavyCount;
}

}  // namespace

namespace direct {

// Sums the listed columns into destination. Callers pass validate = false when the system has
// already been checked, either in the same call (ComputeEncodedBlock) or when the encoder was
// initialized (EncodeDirectResult), which saves repeating the check for each packet.
bool ComputeRecoveryBlockImpl(const PrecodeSystem& system, const uint8_t* source,
                              const uint8_t* parity, uint32_t blockBytes,
                              const std::vector<uint32_t>& columns, uint8_t* destination,
                              uint64_t* termCount, bool validate) {
    if (termCount != nullptr) *termCount = 0;
    if (blockBytes == 0 || blockBytes > kMaxRegionBytes) return false;
    if (source == nullptr || parity == nullptr || destination == nullptr) return false;
    if (validate && !ValidatePrecodeSystem(system)) return false;
    const uint32_t columnCount = ColumnCount(system.params);
    // All columns are checked before the sum starts, so a bad index fails with destination still
    // untouched.
    for (const uint32_t c : columns) {
        if (c >= columnCount) return false;
    }
    // Only read here: the parity area is never written through this view.
    const DirectColumns blocks{source, const_cast<uint8_t*>(parity), blockBytes,
                               system.params.blockCount};
    const ScopedWideXor wide(true);
    BatchedBlockXorInitializer sum = SumInto(destination, blockBytes);
    for (const uint32_t c : columns) sum.Add(blocks.Column(c));
    sum.Flush();
    // Counts list entries, not distinct columns: a column listed twice is added twice and counted
    // twice.
    if (termCount != nullptr) *termCount = columns.size();
    return true;
}

// Both packet encoders get their rows here, so equal arguments give them the same columns.
// rowIndex counts from the first recovery packet: with 100 source blocks, packet 103 is row 3.
// Callers treat an empty row as failure.
std::vector<uint32_t> DirectRecoveryRow(const PeelingCodec& codec, uint32_t blockCount,
                                        uint32_t extraCount, uint32_t rowIndex, uint32_t mixCount,
                                        uint64_t rowSeed) {
    return GenerateRecoveryMatrixRow(codec, blockCount, extraCount, rowIndex, mixCount, rowSeed,
                                     nullptr);
}

}  // namespace direct

// Fills the parity area in a fixed order: dense, binary, then heavy values. The heavy step comes
// last because it counts all earlier columns as known. parity needs room for ParityCount(params)
// blocks of blockBytes each, and a failure in a later stage can leave it partly filled.
bool ComputePrecodeValues(const PrecodeSystem& system, const uint8_t* source, uint32_t blockBytes,
                          uint8_t* parity, PrecodeEncodeStats* stats) {
    PrecodeEncodeStats local;
    PrecodeEncodeStats& counters = stats != nullptr ? *stats : local;
    // Cleared before any check, so a failed call does not leave counts from an earlier one in the
    // caller's stats.
    counters = PrecodeEncodeStats{};
    if (gf256_init_(2) != 0) return false;
    if (source == nullptr || parity == nullptr) return false;
    // The signed cast rejects zero and every size from 2^31 up in one test, since 0x80000000 turns
    // negative.
    if (static_cast<int32_t>(blockBytes) <= 0) return false;
    const PrecodeParams& params = system.params;
    if (params.coefficientFamily == 1 && (blockBytes & 1) != 0) return false;
    if (params.hashedHeavy != 0) return false;
    // The tests above only compare single parameters. The counts are first used for addressing and
    // sums after this check.
    if (!ValidatePrecodeSystem(system)) return false;

    const direct::DirectColumns columns{source, parity, blockBytes, params.blockCount};
    // The wide kernels write the same bytes and are never slower.
    const ScopedWideXor wide(true);
    if (!direct::ComputeDenseValues(system, columns, counters)) return false;
    if (!direct::ComputeBinaryValues(system, columns, counters)) return false;
    // Also the index of the first heavy column: 1000 source, 20 dense and 10 binary columns give
    // 1030.
    const uint32_t known = params.blockCount + params.denseCount + params.binaryCount;
    const direct::HeavySchedule schedule =
        direct::ChooseHeavySchedule(known, HeavyPeriod(params), blockBytes);
    return direct::ComputeHeavyValues(system, columns, schedule, counters);
}

bool ComputeRecoveryBlock(const PrecodeSystem& system, const uint8_t* source, const uint8_t* parity,
                          uint32_t blockBytes, const std::vector<uint32_t>& columns,
                          uint8_t* destination, uint64_t* termCount) {
    // This early exit has to clear termCount itself, because the implementation that normally does
    // so is not reached.
    if (gf256_init_(2) != 0) {
        if (termCount != nullptr) *termCount = 0;
        return false;
    }
    return direct::ComputeRecoveryBlockImpl(system, source, parity, blockBytes, columns,
                                            destination, termCount, true);
}

// Packet ids below blockCount are the source blocks themselves and later ids are recovery rows.
// The system is validated for both kinds, but parity may be null as long as only source packets
// are requested.
bool ComputeEncodedBlock(const PrecodeSystem& system, const PeelingCodec& codec, uint64_t rowSeed,
                         uint32_t mixCount, const uint8_t* source, const uint8_t* parity,
                         uint32_t blockBytes, uint32_t packetId, uint8_t* destination,
                         uint64_t* termCount) {
    if (termCount != nullptr) *termCount = 0;
    if (gf256_init_(2) != 0) return false;
    if (source == nullptr || destination == nullptr || blockBytes == 0) return false;
    if (!ValidatePrecodeSystem(system)) return false;
    const PrecodeParams& params = system.params;
    if (packetId < params.blockCount) {
        // Copies a full blockBytes even for the last block, so source must span blockCount whole
        // blocks. The 64-bit product matters for large messages: packet 5000 of 1,000,000-byte
        // blocks starts at 5,000,000,000, beyond 32 bits.
        std::memcpy(destination, source + uint64_t{packetId} * blockBytes, blockBytes);
        if (termCount != nullptr) *termCount = 1;
        return true;
    }
    if (parity == nullptr) return false;
    const std::vector<uint32_t> row =
        direct::DirectRecoveryRow(codec, params.blockCount, ParityCount(params),
                                  packetId - params.blockCount, mixCount, rowSeed);
    if (row.empty()) return false;
    return direct::ComputeRecoveryBlockImpl(system, source, parity, blockBytes, row, destination,
                                            termCount, false);
}

// Builds a complete encoder in a local object and swaps it in as the last step, so any failure,
// running out of memory included, leaves the current encoder as it was.
TesseraResult_t PrecodeEncoder::InitializeResult(const PrecodeSystem& fullSystem,
                                                 const PeelingCodec& codec, uint64_t rowSeed,
                                                 uint32_t mixCount, const uint8_t* source,
                                                 uint32_t bytes) noexcept {
    if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
    return ReportingOutOfMemory([&]() -> TesseraResult_t {
        const PrecodeParams& params = fullSystem.params;
        if (source == nullptr || static_cast<int32_t>(bytes) <= 0) return Tessera_InvalidInput;
        if (params.coefficientFamily == 1 && (bytes & 1) != 0) return Tessera_InvalidInput;
        if (!ValidatePrecodeSystem(fullSystem)) return Tessera_InvalidInput;
        // At most 65535 parity blocks of under 2^31 bytes: the area's size
        // cannot overflow 64 bits.
        const uint64_t parityCount = ParityCount(params);
        // EncodeDirectResult reads an empty parity area as an encoder that cannot make recovery
        // packets, so a system without parity is refused here.
        if (parityCount == 0) return Tessera_InvalidInput;

        PrecodeEncoder fresh;
        fresh.parityBlocks.assign(parityCount * bytes, 0);
        if (!ComputePrecodeValues(fullSystem, source, bytes, fresh.parityBlocks.data(),
                                  &fresh.encodeStats)) {
            // Every failure of the parity computation gets this code. That can include a system
            // with hashedHeavy set, which is tested there and not above.
            return Tessera_BadDenseSeed;
        }
        fresh.system = fullSystem;
        fresh.peelingCodec = codec;
        fresh.recoveryRowSeed = rowSeed;
        fresh.recoveryMixCount = mixCount;
        // Only the pointer is kept. The source must stay valid and unchanged while packets are
        // encoded, since both source and recovery packets read it.
        fresh.sourceBlocks = source;
        fresh.blockBytes = bytes;
        fresh.packetConfig = PacketRowConfig{0, 3};
        fresh.solved = false;
        fresh.initialized = true;
        Swap(fresh);
        return Tessera_Success;
    });
}

// Follows the same split as ComputeEncodedBlock but relies on the checks made at initialization.
// termCount is written only on success, and destination must have room for blockBytes.
TesseraResult_t PrecodeEncoder::EncodeDirectResult(uint32_t packetId, uint8_t* destination,
                                                   uint64_t* termCount) const noexcept {
    if (sourceBlocks == nullptr || static_cast<int32_t>(blockBytes) <= 0) {
        return Tessera_InvalidInput;
    }
    const PrecodeParams& params = system.params;
    // Source packets return before the allocating part, so they need neither the parity area nor
    // the out-of-memory wrapper.
    if (packetId < params.blockCount) {
        std::memcpy(destination, sourceBlocks + uint64_t{packetId} * blockBytes, blockBytes);
        if (termCount != nullptr) *termCount = 1;
        return Tessera_Success;
    }
    if (parityBlocks.empty()) return Tessera_InvalidInput;
    return ReportingOutOfMemory([&]() -> TesseraResult_t {
        const std::vector<uint32_t> row = direct::DirectRecoveryRow(
            peelingCodec, params.blockCount, ParityCount(params), packetId - params.blockCount,
            recoveryMixCount, recoveryRowSeed);
        if (row.empty()) return Tessera_InvalidInput;
        // A local count keeps the caller's value unchanged if the sum fails, because the
        // implementation zeroes its counter on entry.
        uint64_t terms = 0;
        if (!direct::ComputeRecoveryBlockImpl(system, sourceBlocks, parityBlocks.data(), blockBytes,
                                              row, destination, &terms, false)) {
            return Tessera_InvalidInput;
        }
        if (termCount != nullptr) *termCount = terms;
        return Tessera_Success;
    });
}

}  // namespace tessera_v2
