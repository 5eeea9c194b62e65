// The message precode decoder: rebuilds one message from any sufficient mix
// of its blocks.
//
// It rebuilds the encoder's precode system from the same seed profile and
// options, stores each new packet (id and bytes; a short last source block
// zero-padded), and from the N-th distinct packet on tries to solve. When a
// solve falls short of full rank and keeping the solver's elimination state
// costs about as much as keeping the packets, it switches to a resumable mode
// that feeds each later packet into that state instead of solving again.
// Once decoded it keeps only the intermediate blocks, checks any further
// packet against them and writes the message on request.
//
// One decoder is used by one thread at a time; no exception leaves it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/blocks/TesseraV2SolveStats.h"
#include "codec/common/tessera.h"
#include "codec/message/TesseraV2PacketSlots.h"
#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2PrecodeContract.h"
#include "codec/precode/TesseraV2Seeds.h"
#include "codec/precode/TesseraV2SolvePacketRows.h"
#include "codec/solve/TesseraV2Solve.h"

namespace tessera_v2 {

// A decoder holds at most N + this many distinct packets; one more without
// a solution is Tessera_ExtraInsufficient.
inline constexpr uint32_t kDecoderMaxExtraPackets = 1024;

// The code of a message's decoder: its bound profile, options, system,
// packet-row settings and the systematic attempt.
struct DecoderCode {
    SeedProfile profile;
    MessagePrecodeEncoderOptions options;
    PrecodeSystem system;
    PacketRowConfig config{0, 3};
    PacketRowRuntime runtime;
    uint32_t attempt = 0;
};

// Rebuilds that code as MessagePrecodeDecoder::InitializeResult does (a bound
// profile fixes the attempt, else the search chooses it). `code` is written
// only on success. Throws std::bad_alloc.
TesseraResult_t BuildDecoderCode(uint64_t messageBytes, uint32_t blockBytes,
                                 const SeedProfile* profile,
                                 const MessagePrecodeEncoderOptions* options, DecoderCode& code);

// The packets a decoder of `blockCount` blocks reserves room for: N and up to
// 32 more, but never more than N more, so that a message of two huge blocks
// does not reserve the room of 34.
inline uint64_t ReservedPacketCount(uint32_t blockCount) noexcept {
    constexpr uint64_t kReservedExtraPackets = 32;
    return uint64_t{blockCount} +
           (blockCount < kReservedExtraPackets ? blockCount : kReservedExtraPackets);
}

class MessagePrecodeDecoder {
public:
    MessagePrecodeDecoder() = default;

    // Sets the decoder up for a message of messageBytes in blocks of
    // blockBytes. A bound profile fixes the systematic attempt; without one
    // (or with an unbound one) the attempt search chooses it as the encoder
    // did. `options` may be null. Nothing changes on failure.
    TesseraResult_t InitializeResult(uint64_t messageBytes, uint32_t blockBytes,
                                     const SeedProfile* profile,
                                     const MessagePrecodeEncoderOptions* options) noexcept;

    // Takes one packet with its real length. Tessera_NeedMore while more are
    // needed, Tessera_Success once decoded (after that each packet is only
    // checked: Tessera_Error when it disagrees). A repeated id with other
    // bytes gives Tessera_InvalidInput; N + 1024 packets without a solution
    // give Tessera_ExtraInsufficient. Tessera_OOM leaves the decoder
    // consistent; the next packet retries.
    TesseraResult_t DecodeResult(uint32_t packetId, const uint8_t* data, uint32_t length) noexcept;

    // Solves (or feeds the pending packet to the resume state) when enough
    // packets are held; returns and records the result.
    TesseraResult_t AttemptSolve() noexcept;

    // Writes the message into exactly messageBytes bytes.
    TesseraResult_t RecoverResult(uint8_t* destination, uint64_t length) const noexcept;

    bool IsInitialized() const noexcept { return initialized; }
    bool IsDecoded() const noexcept { return decoded; }
    uint32_t ReceivedCount() const noexcept;
    uint32_t SolveAttemptCount() const noexcept { return initialized ? solveAttemptCount : 0; }
    uint32_t PacketSeedAttempt() const noexcept { return initialized ? packetSeedAttempt : 0; }
    uint32_t PacketPeelSeed() const noexcept {
        return initialized ? packetConfig.packetPeelSeed : 0;
    }
    uint64_t MessageBytes() const noexcept { return initialized ? messageBytes : 0; }
    uint32_t BlockBytes() const noexcept { return initialized ? blockBytes : 0; }
    const SeedProfile& Profile() const noexcept { return profile; }
    const MessagePrecodeEncoderOptions& Options() const noexcept { return options; }
    const PrecodeSolveStats& SolveStats() const noexcept { return solveStats; }
    const PrecodeSystem& System() const noexcept { return system; }
    const uint8_t* IntermediateBlocks() const noexcept {
        return decoded ? intermediateBlocks.data() : nullptr;
    }
    bool HasSystematicPacketCache() const noexcept { return packetCache != nullptr; }
    uint64_t SystematicPacketCacheBytes() const noexcept {
        return packetCacheBytes + cachedFlags.size();
    }
    uint32_t CachedSystematicPacketCount() const noexcept { return cachedCount; }
    void ReleaseSystematicPacketCache() noexcept;

    // True while the decoder feeds packets to a saved elimination state.
    bool IsResumable() const noexcept { return resumeState.valid != 0; }

    void Swap(MessagePrecodeDecoder& other) noexcept;

private:
    TesseraResult_t Setup(uint64_t messageBytes, uint32_t blockBytes, const SeedProfile* profile,
                          const MessagePrecodeEncoderOptions* options);
    TesseraResult_t Feed(uint32_t packetId, const uint8_t* data, uint32_t length);
    TesseraResult_t Solve();
    TesseraResult_t CheckDecoded(uint32_t packetId, const uint8_t* data, uint32_t length) const;
    TesseraResult_t RepeatedResumable(uint32_t packetId, const uint8_t* data, uint32_t length);
    TesseraResult_t NewResumable(uint32_t packetId, const uint8_t* data, uint32_t length);
    TesseraResult_t RepeatedStored(uint32_t slot, uint32_t packetId, const uint8_t* data,
                                   uint32_t length);
    TesseraResult_t NewStored(uint32_t packetId, const uint8_t* data, uint32_t length);
    TesseraResult_t Rebuild(uint8_t* destination) const;
    void CachePacket(uint32_t packetId, const uint8_t* data, uint32_t length) noexcept;
    uint32_t BlockCount() const noexcept { return system.params.blockCount; }
    uint32_t ExtraCount() const noexcept;
    uint32_t PacketLength(uint32_t packetId) const noexcept;

    SeedProfile profile;
    MessagePrecodeEncoderOptions options;
    PacketRowConfig packetConfig{0, 3};
    PacketRowRuntime packetRuntime;
    PrecodeSystem system;
    std::vector<uint32_t> receivedIds;
    std::vector<uint8_t> packetStore;
    PacketSlotTable slotTable;
    PrecodeSolveResumeState resumeState;
    std::vector<uint8_t> pendingBlock;
    uint32_t pendingId = 0;
    std::vector<uint8_t> intermediateBlocks;
    std::unique_ptr<uint8_t[]> packetCache;
    uint64_t packetCacheBytes = 0;
    std::vector<uint8_t> cachedFlags;
    uint32_t cachedCount = 0;
    PrecodeSolveStats solveStats;
    uint64_t messageBytes = 0;
    uint32_t blockBytes = 0;
    uint32_t receivedAtDecode = 0;
    uint32_t solveAttemptCount = 0;
    uint32_t packetSeedAttempt = 0;
    TesseraResult_t status = Tessera_NeedMore;
    bool pendingValid = false;
    bool initialized = false;
    bool decoded = false;
};

}  // namespace tessera_v2
