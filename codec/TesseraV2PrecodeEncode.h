// Encoders of the V2 precode.
//
// PrecodeEncoder (the block encoder) holds the intermediate blocks of a solved
// precode system and produces the block of any packet id by evaluating its
// packet row; ids below N give the source blocks back, ids from N on the
// recovery blocks. MessagePrecodeEncoder cuts one whole message into N blocks,
// solves the system so that packets 0..N-1 are those blocks (searching the
// systematic attempts when attempt 0 is not solvable), binds its seed profile
// to the attempt and keeps the result in a block encoder.
//
// Initialisation needs exclusive use; an initialised encoder is read-only, so
// any number of threads may encode from it at once.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/TesseraV2Policy.h"
#include "codec/TesseraV2Precode.h"
#include "codec/TesseraV2PrecodeContract.h"
#include "codec/TesseraV2Seeds.h"
#include "codec/TesseraV2SolvePacketRows.h"
#include "galois/tessera.h"

namespace tessera_v2 {

// Work counters of the direct encoding mode, which computes parity blocks
// from the source blocks instead of solving; zero in the solved mode.
struct PrecodeEncodeStats {
    uint64_t denseBlockXors = 0;
    uint64_t denseBlockCopies = 0;
    uint64_t binaryBlockXors = 0;
    uint64_t binaryBlockCopies = 0;
    uint64_t heavyBlockXors = 0;
    uint64_t heavyBlockCopies = 0;
    uint64_t heavyMultiplyAdds = 0;
    uint64_t heavyScalings = 0;
    uint64_t planeOperations = 0;
};

class PrecodeEncoder {
public:
    PrecodeEncoder() = default;

    // Takes over `blocks` ((N + E) blocks of blockBytes, column c at offset
    // c * blockBytes) of a solved system; `blocks` is left empty. Refuses
    // (Tessera_InvalidInput, nothing changed) a system, config or vector
    // that does not fit. Allocates nothing.
    TesseraResult_t InitializeSolvedSystem(const PrecodeSystem& system,
                                           const PacketRowConfig& config,
                                           std::vector<uint8_t>& blocks,
                                           uint32_t blockBytes) noexcept;

    // Writes the blockBytes bytes of packet `packetId` into `destination`
    // and, when `termCount` is given, the number of blocks combined. Neither
    // is written on failure.
    TesseraResult_t EncodeResult(uint32_t packetId, uint8_t* destination,
                                 uint64_t* termCount = nullptr) const noexcept;

    void Swap(PrecodeEncoder& other) noexcept;

    bool IsInitialized() const noexcept { return initialized; }
    uint32_t SourceBlockCount() const noexcept;
    uint32_t ParityBlockCount() const noexcept;
    uint32_t BlockBytes() const noexcept { return initialized ? blockBytes : 0; }
    uint64_t RecoveryRowSeed() const noexcept { return initialized ? recoveryRowSeed : 0; }
    uint32_t RecoveryMixCount() const noexcept { return initialized ? recoveryMixCount : 0; }
    // Solved mode: intermediate column N; direct mode: the parity area.
    const uint8_t* ParityBlocks() const noexcept;
    const uint8_t* IntermediateBlocks() const noexcept;
    bool HasCompleteSystem() const noexcept { return initialized && !solved; }
    const PrecodeSystem& System() const noexcept { return system; }
    const PrecodeEncodeStats& EncodeStats() const noexcept { return encodeStats; }

private:
    // Solved mode keeps only the params: packet rows need nothing else.
    PrecodeSystem system;
    PeelingCodec peelingCodec;          // direct mode's recovery row preset
    uint64_t recoveryRowSeed = 0;       // solved mode: the packet peel seed
    uint32_t recoveryMixCount = 0;      // solved mode: the packet row kind
    const uint8_t* sourceBlocks = nullptr;  // solved mode: start of intermediateBlocks
    uint32_t blockBytes = 0;
    std::vector<uint8_t> parityBlocks;  // direct mode only
    std::vector<uint8_t> intermediateBlocks;
    PacketRowConfig packetConfig{0, 3};
    PacketRowRuntime packetRuntime;
    PrecodeEncodeStats encodeStats;
    bool solved = false;
    bool initialized = false;
};

}  // namespace tessera_v2
