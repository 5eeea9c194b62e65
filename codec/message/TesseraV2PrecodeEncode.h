// Encoders of the V2 precode.
//
// PrecodeEncoder (the block encoder) holds the intermediate blocks of a solved
// precode system and produces the block of any packet id by evaluating its
// packet row; ids below N give the source blocks back, ids from N on the
// recovery blocks. Its direct mode (TesseraV2Direct.h) keeps the source
// blocks and computed parity blocks instead. MessagePrecodeEncoder cuts one
// whole message into N blocks, solves the system so that packets 0..N-1 are
// those blocks (searching the systematic attempts when attempt 0 is not
// solvable), binds its seed profile to the attempt and keeps the result in a
// block encoder.
//
// Initialisation needs exclusive use; an initialised encoder is read-only, so
// any number of threads may encode from it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/common/tessera.h"
#include "codec/precode/TesseraV2Policy.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec/program/TesseraV2SolveProgram.h"
#include "codec/solve/TesseraV2SolveSchedule.h"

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

    // The direct mode (TesseraV2Direct.h): keeps a full copy of `system`
    // and a pointer to the N source blocks at `source` (which must outlive
    // the encoder) and computes the parity blocks from them. A singular
    // binary or heavy part gives Tessera_BadDenseSeed; refused arguments
    // Tessera_InvalidInput, memory exhaustion Tessera_OOM; on any failure
    // the encoder is unchanged. Recovery ids draw rows of `codec` with
    // `mixCount` extra columns from `rowSeed`.
    TesseraResult_t InitializeResult(const PrecodeSystem& system, const PeelingCodec& codec,
                                     uint64_t rowSeed, uint32_t mixCount, const uint8_t* source,
                                     uint32_t blockBytes) noexcept;
    bool Initialize(const PrecodeSystem& system, const PeelingCodec& codec, uint64_t rowSeed,
                    uint32_t mixCount, const uint8_t* source, uint32_t blockBytes) noexcept {
        return InitializeResult(system, codec, rowSeed, mixCount, source, blockBytes) ==
               Tessera_Success;
    }

    // Writes the blockBytes bytes of packet `packetId` into `destination`
    // and, when `termCount` is given, the number of blocks combined. Neither
    // is written on failure.
    TesseraResult_t EncodeResult(uint32_t packetId, uint8_t* destination,
                                 uint64_t* termCount = nullptr) const noexcept;
    bool Encode(uint32_t packetId, uint8_t* destination,
                uint64_t* termCount = nullptr) const noexcept {
        return EncodeResult(packetId, destination, termCount) == Tessera_Success;
    }

    void Swap(PrecodeEncoder& other) noexcept;

    // Gives up the intermediate blocks' storage (emptied, its capacity kept)
    // and leaves the encoder uninitialised.
    std::vector<uint8_t> ReleaseBlocks() noexcept;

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
    // EncodeResult of the direct mode, after its common checks.
    TesseraResult_t EncodeDirectResult(uint32_t packetId, uint8_t* destination,
                                       uint64_t* termCount) const noexcept;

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

struct MessageCode;

// The code of one message (its profile, systematic attempt, system and
// rows) with the schedule of its solve, made once and shared, read-only,
// by the encoders of every byte range of the message.
class MessageRangePlan {
public:
    MessageRangePlan();
    ~MessageRangePlan();
    MessageRangePlan(const MessageRangePlan&) = delete;
    MessageRangePlan& operator=(const MessageRangePlan&) = delete;

    // Chooses the code as MessagePrecodeEncoder does for a message of this
    // shape (`profile` optional, as there; default options) and records its
    // schedule. The results of InitializeResult's checks and attempt search.
    TesseraResult_t Make(uint64_t messageBytes, uint32_t blockBytes,
                         const SeedProfile* profile) noexcept;
    bool Made() const noexcept { return code != nullptr; }
    // The bound profile every range's encoder ends with. Needs Made().
    SeedProfile Profile() const;
    // The schedule flattened into a program over slices (built once; its
    // result is kept), and the outputs of recovery ids N .. N + count - 1
    // (rebuilt when the count changes). Tessera_InvalidInput where a program
    // does not apply (the mixed family). Needs Made().
    TesseraResult_t MakeProgram() noexcept;
    TesseraResult_t MakeRecoveryOutputs(uint32_t count) noexcept;
    const SolveProgram& Program() const noexcept { return program; }
    const ProgramOutputs& Outputs() const noexcept { return outputs; }

private:
    friend class MessagePrecodeEncoder;
    std::unique_ptr<MessageCode> code;
    SolveSchedule schedule;
    SolveProgram program;
    TesseraResult_t programResult = Tessera_NeedMore;  // NeedMore: not built yet
    ProgramOutputs outputs;
};

// The systematic encoder of one whole message. The last source block is
// shorter than the block size when the message length is not a multiple of
// it; wherever a full block is needed it counts as zero-padded.
class MessagePrecodeEncoder {
public:
    MessagePrecodeEncoder() = default;

    // Solves the message's precode system. Without a profile the one of the
    // block count and size is taken and the first solvable systematic
    // attempt is searched; a bound profile fixes its attempt (an unsolvable
    // one gives Tessera_BadPeelSeed). `options` may be null (the defaults,
    // or a bound profile's own). On failure the encoder is unchanged; no
    // exception leaves it (allocation failures give Tessera_OOM).
    TesseraResult_t InitializeResult(const uint8_t* message, uint64_t messageBytes,
                                     uint32_t blockBytes, const SeedProfile* profile,
                                     const MessagePrecodeEncoderOptions* options) noexcept;
    // InitializeResult over the memory this encoder already holds: the
    // solve's block area reuses the storage of its intermediate blocks where
    // it is large enough, so that encoding message after message faults in
    // no fresh pages. The old encoding is given up first, so on failure the
    // encoder is left uninitialised.
    TesseraResult_t ReinitializeResult(const uint8_t* message, uint64_t messageBytes,
                                       uint32_t blockBytes, const SeedProfile* profile,
                                       const MessagePrecodeEncoderOptions* options) noexcept;
    // The same solve for bytes [lo, hi) of every block only: the code of the
    // whole message (its profile, attempt and rows), with intermediate blocks
    // of hi - lo bytes that are exactly those bytes of the whole solve's.
    // Keeps no source cache. Encode through BlockEncoder(), which then writes
    // hi - lo bytes per packet.
    TesseraResult_t InitializeRangeResult(const uint8_t* message, uint64_t messageBytes,
                                          uint32_t blockBytes, uint32_t lo, uint32_t hi,
                                          const SeedProfile* profile) noexcept;
    // The same through a plan made for this message's length and block
    // size: the plan's code, and its schedule in place of the solve's
    // structural work. Leaves no solve statistics but the attempt. A fresh
    // block area is faulted in by its first writes, not pre-faulted.
    TesseraResult_t InitializePlannedRangeResult(const uint8_t* message, uint64_t messageBytes,
                                                 uint32_t lo, uint32_t hi,
                                                 const MessageRangePlan& plan) noexcept;
    bool Initialize(const uint8_t* message, uint64_t messageBytes, uint32_t blockBytes,
                    const SeedProfile* profile,
                    const MessagePrecodeEncoderOptions* options) noexcept {
        return InitializeResult(message, messageBytes, blockBytes, profile, options) ==
               Tessera_Success;
    }

    // Writes the block of packetId: the block size, or for the last source
    // id its remaining length, which `capacity` must hold. Nothing is written
    // on failure; `termCount` (blocks combined) may be null.
    TesseraResult_t EncodeResult(uint32_t packetId, uint8_t* destination, uint32_t capacity,
                                 uint32_t* writtenBytes,
                                 uint64_t* termCount = nullptr) const noexcept;
    bool Encode(uint32_t packetId, uint8_t* destination, uint32_t capacity,
                uint32_t* writtenBytes, uint64_t* termCount = nullptr) const noexcept {
        return EncodeResult(packetId, destination, capacity, writtenBytes, termCount) ==
               Tessera_Success;
    }

    bool IsInitialized() const noexcept { return initialized; }
    uint64_t MessageBytes() const noexcept { return initialized ? messageBytes : 0; }
    uint32_t SourceBlockCount() const noexcept { return initialized ? profile.blockCount : 0; }
    uint32_t BlockBytes() const noexcept { return initialized ? blockBytes : 0; }
    const SeedProfile& Profile() const noexcept { return profile; }
    const MessagePrecodeEncoderOptions& Options() const noexcept { return options; }
    const PrecodeSolveStats& SolveStats() const noexcept { return solveStats; }
    const PrecodeEncoder& BlockEncoder() const noexcept { return encoder; }
    const PrecodeEncodeStats& EncodeStats() const noexcept { return encoder.EncodeStats(); }
    const uint8_t* IntermediateBlocks() const noexcept {
        return initialized ? encoder.IntermediateBlocks() : nullptr;
    }
    // Gives up the intermediate blocks' storage and leaves the encoder
    // uninitialised, as PrecodeEncoder::ReleaseBlocks.
    std::vector<uint8_t> ReleaseBlocks() noexcept {
        initialized = false;
        return encoder.ReleaseBlocks();
    }
    bool HasSystematicSourceCache() const noexcept { return !sourceCache.empty(); }
    uint64_t SystematicSourceCacheBytes() const noexcept { return sourceCache.size(); }
    void ReleaseSystematicSourceCache() noexcept;

private:
    // `storage` (emptied) lends its capacity to the solve's block area.
    TesseraResult_t Solve(const uint8_t* message, uint64_t messageBytes, uint32_t blockBytes,
                          uint32_t lo, uint32_t hi, const SeedProfile* profile,
                          const MessagePrecodeEncoderOptions* options,
                          std::vector<uint8_t> storage);
    // Takes over the solved blocks of `code` as this encoder's state.
    TesseraResult_t Adopt(const MessageCode& code, std::vector<uint8_t>& blocks, uint32_t width,
                          uint64_t messageBytes, uint32_t blockBytes);

    SeedProfile profile;
    MessagePrecodeEncoderOptions options;
    PrecodeEncoder encoder;
    PrecodeSolveStats solveStats;
    uint64_t messageBytes = 0;
    uint32_t blockBytes = 0;
    std::vector<uint8_t> sourceCache;
    bool initialized = false;
};

}  // namespace tessera_v2
