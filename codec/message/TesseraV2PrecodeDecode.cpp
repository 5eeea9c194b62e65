/*
 * Rebuilds a message from packets that arrive one at a time in any order. Packets are stored until
 * there are as many distinct ids as message blocks; from then on each new one triggers a solve for
 * the intermediate blocks, from which packet blocks can be evaluated. A solve that falls short may
 * swap the stored packets for a saved elimination state, and later packets are then fed into that
 * state one by one. After success, further packets are merely compared with evaluated blocks, and
 * the message is written from cached packets or by evaluation. Setup must succeed first, since
 * feeding and recovering refuse an uninitialized decoder.
 */
#include "codec/message/TesseraV2PrecodeDecode.h"

#include <cstring>
#include <utility>

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/blocks/TesseraV2Ranges.h"
#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/message/TesseraV2Profile.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

// Slot value of a packet that went straight into the resume state.
constexpr uint32_t kFedToResumeState = 0xFFFFFFFFu;

// Swapping with an empty temporary gives the memory back at once, whereas clear() would keep the
// capacity.
template <typename T>
void Release(std::vector<T>& v) noexcept {
    std::vector<T>().swap(v);
}

// The first cast makes the whole sum 64-bit, so callers can compare it with UINT32_MAX before
// narrowing it.
uint64_t ExtraCountOf(const PrecodeParams& params) {
    return static_cast<uint64_t>(params.denseCount) + params.binaryCount + params.heavyCount;
}

}  // namespace

// After Setup the narrowing loses nothing, because BuildDecoderCode rejects a sum above
// UINT32_MAX.
uint32_t MessagePrecodeDecoder::ExtraCount() const noexcept {
    return static_cast<uint32_t>(ExtraCountOf(system.params));
}

// Only the last data block can be short. For 1000 bytes in 4 blocks of 300, id 3 has 1000 - 900 =
// 100 bytes, while ids 0 to 2 and all ids from 4 on have 300.
uint32_t MessagePrecodeDecoder::PacketLength(uint32_t packetId) const noexcept {
    const uint32_t blockCount = BlockCount();
    if (packetId + 1 != blockCount) return blockBytes;
    const uint64_t rest = messageBytes - static_cast<uint64_t>(packetId) * blockBytes;
    return rest < blockBytes ? static_cast<uint32_t>(rest) : blockBytes;
}

// A successful solve empties the slot table, so the count is taken from the copy saved just before
// that.
uint32_t MessagePrecodeDecoder::ReceivedCount() const noexcept {
    return decoded ? receivedAtDecode : static_cast<uint32_t>(slotTable.count);
}

TesseraResult_t MessagePrecodeDecoder::InitializeResult(
    uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
    const MessagePrecodeEncoderOptions* requested) noexcept {
    return ReportingOutOfMemory([&] { return Setup(length, bytes, givenProfile, requested); });
}

// Derives everything about the code that does not depend on received packets. The result is
// assembled in a local object and moved out at the end, so on failure the caller's `code` is
// unchanged.
TesseraResult_t BuildDecoderCode(uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
                                 const MessagePrecodeEncoderOptions* requested, DecoderCode& code) {
    if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
    // The signed cast rejects a block size of 2^31 or more together with zero.
    if (length == 0 || static_cast<int32_t>(bytes) <= 0) return Tessera_InvalidInput;
    const uint64_t count = MessageBlockCount(length, bytes);
    if (count < kPrecodeMinBlockCount || count > kPrecodeMaxBlockCount) return Tessera_InvalidInput;
    const uint32_t blockCount = static_cast<uint32_t>(count);

    SeedProfile chosen =
        givenProfile != nullptr ? *givenProfile : SelectSeedProfile(blockCount, bytes);
    // A profile handed in by the caller may belong to another message shape; it is usable only if
    // both block count and block size match.
    if (chosen.blockCount != blockCount || chosen.blockBytes != bytes) return Tessera_InvalidInput;

    MessagePrecodeEncoderOptions resolved;
    PrecodeParams params;
    PacketRowConfig config;
    if (!ResolveMessagePrecodeOptions(chosen, requested, resolved) ||
        !ResolveMessagePrecodeConfiguration(chosen, resolved, params, config)) {
        return Tessera_InvalidInput;
    }

    DecoderCode fresh;
    uint32_t attempt = 0;
    // A bound profile already names its attempt, so the system is built directly from the resolved
    // parameters. Otherwise a search picks the configuration and the attempt, and its
    // configuration replaces the resolved one before binding.
    if (chosen.contractBound != 0) {
        attempt = chosen.attempt;
        if (!BuildPrecodeSystem(params, fresh.system)) return Tessera_InvalidInput;
    } else {
        PacketRowConfig searched;
        const TesseraResult_t search =
            SelectSystematicConfiguration(params, config, fresh.system, searched, &attempt);
        if (search != Tessera_Success) return search;
        config = searched;
    }
    BindMessagePrecodeProfile(chosen, resolved, fresh.system, config, attempt);
    fresh.profile = chosen;
    fresh.options = resolved;
    fresh.config = config;
    fresh.attempt = attempt;

    const uint64_t extraCount = ExtraCountOf(fresh.system.params);
    if (extraCount > UINT32_MAX ||
        !fresh.runtime.Initialize(blockCount, static_cast<uint32_t>(extraCount),
                                  config.packetRowKind)) {
        return Tessera_InvalidInput;
    }
    code = std::move(fresh);
    return Tessera_Success;
}

// Fills a separate decoder and swaps it in as the last step. A failure, including an exception
// from an allocation, therefore leaves the present decoder and its progress untouched, while
// success discards any earlier message.
TesseraResult_t MessagePrecodeDecoder::Setup(uint64_t length, uint32_t bytes,
                                             const SeedProfile* givenProfile,
                                             const MessagePrecodeEncoderOptions* requested) {
    DecoderCode code;
    const TesseraResult_t built = BuildDecoderCode(length, bytes, givenProfile, requested, code);
    if (built != Tessera_Success) return built;
    const uint32_t blockCount = code.system.params.blockCount;
    const MessagePrecodeEncoderOptions resolved = code.options;
    const uint32_t attempt = code.attempt;

    MessagePrecodeDecoder fresh;
    fresh.profile = code.profile;
    fresh.options = code.options;
    fresh.packetConfig = code.config;
    fresh.packetRuntime = code.runtime;
    fresh.system = std::move(code.system);

    const uint64_t reserved = ReservedPacketCount(blockCount);
    // This is only a reservation: the store may still grow and move, because pointers into it are
    // taken anew for each solve.
    fresh.receivedIds.reserve(reserved);
    fresh.packetStore.reserve(reserved * bytes);
    // The table's cap equals the packet limit tested in NewStored and NewResumable, so those tests
    // report the limit before Insert would refuse for it.
    if (!fresh.slotTable.Initialize(reserved, uint64_t{blockCount} + kDecoderMaxExtraPackets)) {
        return Tessera_OOM;
    }
    if (resolved.keepSystematicPacketCache != 0) {
        // The cache is as long as the message, without padding for a short last block, and starts
        // uninitialized; cachedFlags tells which blocks hold data.
        fresh.packetCache.reset(new uint8_t[length]);
        fresh.packetCacheBytes = length;
        fresh.cachedFlags.assign(blockCount, 0);
    }
    fresh.messageBytes = length;
    fresh.blockBytes = bytes;
    fresh.packetSeedAttempt = attempt;
    fresh.initialized = true;
    Swap(fresh);
    return Tessera_Success;
}

TesseraResult_t MessagePrecodeDecoder::DecodeResult(uint32_t packetId, const uint8_t* data,
                                                    uint32_t length) noexcept {
    return ReportingOutOfMemory([&] { return Feed(packetId, data, length); });
}

// Sends a packet down one of five paths, chosen by whether the message is solved, whether the id
// is known and whether packets or an elimination state are held.
TesseraResult_t MessagePrecodeDecoder::Feed(uint32_t packetId, const uint8_t* data,
                                            uint32_t length) {
    if (!initialized || data == nullptr || length != PacketLength(packetId)) {
        return Tessera_InvalidInput;
    }
    // Must come before the lookup: the slot table is empty after a solve, so every id would look
    // new.
    if (decoded) return CheckDecoded(packetId, data, length);
    uint32_t slot = 0;
    const bool seen = slotTable.Find(packetId, &slot);
    if (IsResumable()) {
        return seen ? RepeatedResumable(packetId, data, length)
                    : NewResumable(packetId, data, length);
    }
    return seen ? RepeatedStored(slot, packetId, data, length)
                : NewStored(packetId, data, length);
}

// Success means the packet agrees with the solved message, Error that it contradicts it.
// Evaluation needs a full block of scratch, but only the packet's own length is compared.
TesseraResult_t MessagePrecodeDecoder::CheckDecoded(uint32_t packetId, const uint8_t* data,
                                                    uint32_t length) const {
    std::vector<uint8_t> scratch(blockBytes, 0);
    if (!EvaluatePacketBlockForValidatedSystemWithRuntime(system, packetConfig, packetRuntime,
                                                          intermediateBlocks.data(), blockBytes,
                                                          packetId, scratch.data())) {
        return Tessera_Error;
    }
    return std::memcmp(scratch.data(), data, length) == 0 ? Tessera_Success : Tessera_Error;
}

TesseraResult_t MessagePrecodeDecoder::RepeatedResumable(uint32_t packetId, const uint8_t* data,
                                                         uint32_t length) {
    // The waiting packet has not been absorbed into the resume state, so it is compared with its
    // own copy. Receiving it again also retries a solve that ran out of memory.
    if (pendingValid && packetId == pendingId) {
        if (std::memcmp(pendingBlock.data(), data, length) != 0) return Tessera_InvalidInput;
        return status == Tessera_OOM ? AttemptSolve() : status;
    }
    // An id already fed: it must follow from the saved equations with the
    // same bytes. The check leaves the state as it is.
    std::vector<uint8_t> block(blockBytes, 0);
    std::memcpy(block.data(), data, length);
    std::vector<uint8_t> unused;
    const TesseraResult_t check = ResumePrecodeSystem(system, packetConfig, packetId, block.data(),
                                                      blockBytes, resumeState, unused, nullptr,
                                                      false);
    // NeedMore here means that the packet agrees with the saved equations and adds nothing to
    // them. Apart from a shortage of memory, other results count as a contradiction.
    if (check == Tessera_NeedMore) {
        return status == Tessera_OOM && pendingValid ? AttemptSolve() : status;
    }
    if (check == Tessera_OOM) return Tessera_OOM;
    return Tessera_InvalidInput;
}

TesseraResult_t MessagePrecodeDecoder::NewResumable(uint32_t packetId, const uint8_t* data,
                                                    uint32_t length) {
    if (status == Tessera_Error) return Tessera_Error;
    if (pendingValid) {
        // The packet waiting from an earlier out-of-memory goes in first.
        const TesseraResult_t earlier = AttemptSolve();
        // The earlier packet completed the solve, so the new one is no longer needed and is only
        // checked against the result.
        if (earlier == Tessera_Success) return CheckDecoded(packetId, data, length);
        if (earlier != Tessera_NeedMore) return earlier;
    }
    if (slotTable.count >= uint64_t{BlockCount()} + kDecoderMaxExtraPackets) {
        return Tessera_ExtraInsufficient;
    }
    if (pendingBlock.size() != blockBytes) return Tessera_Error;
    std::memcpy(pendingBlock.data(), data, length);
    // The tail of a short block counts as zeros in the equations, and it must be cleared because
    // the buffer still holds the previous packet.
    std::memset(pendingBlock.data() + length, 0, blockBytes - length);
    // Growing the table may throw. pendingValid is still false here, so the packet is then not
    // counted as received and can be sent again.
    if (!slotTable.Insert(packetId, kFedToResumeState)) return status;
    CachePacket(packetId, data, length);
    pendingValid = true;
    pendingId = packetId;
    return AttemptSolve();
}

TesseraResult_t MessagePrecodeDecoder::RepeatedStored(uint32_t slot, uint32_t packetId,
                                                      const uint8_t* data, uint32_t length) {
    const uint64_t storedBlocks = packetStore.size() / blockBytes;
    // The table, the id list and the store must agree on the slot before the stored bytes are
    // compared; a mismatch is an internal error, not a bad packet.
    if (slot >= receivedIds.size() || slot >= storedBlocks || receivedIds[slot] != packetId) {
        return Tessera_Error;
    }
    if (std::memcmp(packetStore.data() + uint64_t{slot} * blockBytes, data, length) != 0) {
        return Tessera_InvalidInput;
    }
    // After a failed allocation even a repeated packet retries the solve, provided enough packets
    // are stored.
    if (status == Tessera_OOM && receivedIds.size() >= BlockCount()) return AttemptSolve();
    return status;
}

TesseraResult_t MessagePrecodeDecoder::NewStored(uint32_t packetId, const uint8_t* data,
                                                 uint32_t length) {
    if (status == Tessera_Error) return Tessera_Error;
    if (receivedIds.size() >= uint64_t{BlockCount()} + kDecoderMaxExtraPackets) {
        return Tessera_ExtraInsufficient;
    }
    const size_t storedBytes = packetStore.size();
    // Written as a subtraction so that the test itself cannot overflow.
    if (storedBytes > packetStore.max_size() - blockBytes) return Tessera_OOM;
    // The value is the index the packet is about to take, so slot i stands for receivedIds[i] and
    // for the block at i * blockBytes in the store.
    if (!slotTable.Insert(packetId, static_cast<uint32_t>(receivedIds.size()))) return status;
    // The id is appended last. If any of the three steps throws, receivedIds is unchanged and only
    // the store and the table have to be rolled back.
    const TesseraResult_t stored = ReportingOutOfMemory([&] {
        packetStore.insert(packetStore.end(), data, data + length);
        // Pads a short block with zeros to keep the stride: 100 bytes in a 300-byte block are
        // followed by 200 zeros.
        packetStore.resize(storedBytes + blockBytes, 0);
        receivedIds.push_back(packetId);
        return Tessera_Success;
    });
    if (stored != Tessera_Success) {
        // Back to the state before this packet.
        packetStore.resize(storedBytes);
        slotTable.Erase(packetId);
        return stored;
    }
    CachePacket(packetId, data, length);
    return AttemptSolve();
}

// Rebuild copies cached bytes straight into the message, so only ids of data blocks are kept. The
// flag makes cachedCount count each block once.
void MessagePrecodeDecoder::CachePacket(uint32_t packetId, const uint8_t* data,
                                        uint32_t length) noexcept {
    if (packetCache == nullptr || packetId >= BlockCount()) return;
    std::memcpy(packetCache.get() + uint64_t{packetId} * blockBytes, data, length);
    if (cachedFlags[packetId] == 0) {
        cachedFlags[packetId] = 1;
        ++cachedCount;
    }
}

// Recording the shortage in status is what lets a repeated packet trigger another attempt.
TesseraResult_t MessagePrecodeDecoder::AttemptSolve() noexcept {
    const TesseraResult_t result = ReportingOutOfMemory([&] { return Solve(); });
    // A failure to allocate during the attempt leaves the decoder as it was;
    // the next suitable packet retries.
    if (result == Tessera_OOM) status = Tessera_OOM;
    return result;
}

TesseraResult_t MessagePrecodeDecoder::Solve() {
    if (decoded) return Tessera_Success;
    // Fewer packets than blocks cannot determine the message, so no attempt is made or counted.
    if (slotTable.count < BlockCount()) {
        status = Tessera_NeedMore;
        return status;
    }

    if (IsResumable()) {
        // With no packet waiting there is nothing new to feed, and the last outcome still stands.
        if (!pendingValid || pendingBlock.size() != blockBytes) return status;
        ++solveAttemptCount;
        std::vector<uint8_t> output;
        const TesseraResult_t result =
            ResumePrecodeSystem(system, packetConfig, pendingId, pendingBlock.data(), blockBytes,
                                resumeState, output, &solveStats, true);
        solveStats.attempt = packetSeedAttempt;
        if (result == Tessera_Success) {
            decoded = true;
            intermediateBlocks.swap(output);
            receivedAtDecode = static_cast<uint32_t>(slotTable.count);
            slotTable.ClearAndRelease();
            Release(pendingBlock);
            pendingValid = false;
        } else if (result == Tessera_NeedMore) {
            // The packet is now part of the resume state and must not be fed again. When memory
            // runs out it stays pending for the next attempt.
            pendingValid = false;
        }
        status = result;
        return status;
    }

    ++solveAttemptCount;
    std::vector<SolvePacket> packets(receivedIds.size());
    for (size_t i = 0; i < packets.size(); ++i) {
        packets[i].id = receivedIds[i];
        // These pointers lead into packetStore, which must not be changed or released until the
        // solve returns.
        packets[i].data = packetStore.data() + i * blockBytes;
    }
    std::vector<uint8_t> output;
    PrecodeSolveResumeState saved;
    const TesseraResult_t result = SolvePrecodeSystemForValidatedSystemWithRuntime(
        system, packetConfig, packetRuntime, packets, blockBytes, output, &solveStats, &saved);
    solveStats.attempt = packetSeedAttempt;
    if (result == Tessera_Success) {
        decoded = true;
        intermediateBlocks.swap(output);
        // Has to be read before the release below, which empties the list.
        receivedAtDecode = static_cast<uint32_t>(receivedIds.size());
        Release(receivedIds);
        Release(packetStore);
        slotTable.ClearAndRelease();
    } else if (result == Tessera_NeedMore && saved.valid != 0) {
        // Keep the elimination state instead of the packets when it costs at
        // most about a quarter more; the slot table keeps every id.
        const uint64_t idBytes = uint64_t{receivedIds.capacity()} * sizeof(uint32_t);
        // Capacities are counted rather than sizes, because that is the memory a release gives
        // back.
        const uint64_t storeBytes = packetStore.capacity();
        const uint64_t stateBytes = saved.PersistentBytes();
        if (idBytes <= UINT64_MAX - storeBytes && stateBytes <= UINT64_MAX - blockBytes) {
            const uint64_t held = idBytes + storeBytes;
            const uint64_t needed = stateBytes + blockBytes;
            // With 1000 bytes held, a state needing 1250 is accepted (250 <= 250) and one needing
            // 1251 is not. Testing held >= needed first keeps the unsigned difference from
            // wrapping.
            if (held >= needed || needed - held <= held / 4) {
                // Allocated before anything is swapped: if it throws, the stored packets are still
                // in place for another attempt.
                std::vector<uint8_t> pending(blockBytes, 0);
                resumeState.Swap(saved);
                pendingBlock.swap(pending);
                Release(receivedIds);
                Release(packetStore);
            }
        }
    }
    status = result;
    return status;
}

TesseraResult_t MessagePrecodeDecoder::RecoverResult(uint8_t* destination,
                                                     uint64_t length) const noexcept {
    if (!initialized || destination == nullptr || length != messageBytes) {
        return Tessera_InvalidInput;
    }
    if (!decoded) return Tessera_NeedMore;
    return ReportingOutOfMemory([&] { return Rebuild(destination); });
}

// Checks that sizes, configuration and buffers fit together before writing a byte. An evaluation
// that fails later may leave the destination partly written.
TesseraResult_t MessagePrecodeDecoder::Rebuild(uint8_t* destination) const {
    const uint32_t blockCount = BlockCount();
    if (packetCache != nullptr &&
        (packetCacheBytes != messageBytes || cachedFlags.size() != blockCount)) {
        return Tessera_Error;
    }
    if (messageBytes == 0 || static_cast<int32_t>(blockBytes) <= 0) return Tessera_Error;
    const uint64_t count = MessageBlockCount(messageBytes, blockBytes);
    if (count < kPrecodeMinBlockCount || count > kPrecodeMaxBlockCount) return Tessera_Error;
    const uint64_t extraCount = ExtraCountOf(system.params);
    if (extraCount > UINT32_MAX || count != blockCount ||
        !packetRuntime.IsValidFor(blockCount, static_cast<uint32_t>(extraCount),
                                  packetConfig.packetRowKind) ||
        intermediateBlocks.size() != (uint64_t{blockCount} + extraCount) * blockBytes) {
        return Tessera_Error;
    }
    // Blocks are written while the intermediate blocks are still being read, so an overlap would
    // spoil the input of later evaluations.
    if (RangeWraps(destination, messageBytes) ||
        RangeWraps(intermediateBlocks.data(), intermediateBlocks.size()) ||
        RangesOverlap(destination, messageBytes, intermediateBlocks.data(),
                      intermediateBlocks.size())) {
        return Tessera_InvalidInput;
    }

    const uint32_t last = blockCount - 1;
    const uint32_t lastLength = PacketLength(last);
    const bool lastCached = packetCache != nullptr && cachedFlags[last] != 0;
    std::vector<uint8_t> scratch;
    // Evaluation writes a full block. A last block of 100 bytes with a block size of 300 would run
    // 200 bytes past the destination, so it goes through scratch unless it is cached.
    if (lastLength < blockBytes && !lastCached) scratch.assign(blockBytes, 0);

    // The wide kernels write the same bytes and are never slower.
    const ScopedWideXor wide(true);

    for (uint32_t i = 0; i < blockCount; ++i) {
        const uint32_t length = i == last ? lastLength : blockBytes;
        uint8_t* target = destination + uint64_t{i} * blockBytes;
        if (packetCache != nullptr && cachedFlags[i] != 0) {
            std::memcpy(target, packetCache.get() + uint64_t{i} * blockBytes, length);
            continue;
        }
        uint8_t* evaluated = length < blockBytes ? scratch.data() : target;
        if (!EvaluatePacketBlockForValidatedSystemWithRuntime(system, packetConfig, packetRuntime,
                                                              intermediateBlocks.data(),
                                                              blockBytes, i, evaluated)) {
            return Tessera_Error;
        }
        if (evaluated != target) std::memcpy(target, evaluated, length);
    }
    return Tessera_Success;
}

// Recovery still works afterwards, since Rebuild then evaluates every block, and CachePacket does
// nothing without a buffer.
void MessagePrecodeDecoder::ReleaseSystematicPacketCache() noexcept {
    packetCache.reset();
    packetCacheBytes = 0;
    Release(cachedFlags);
    cachedCount = 0;
    options.keepSystematicPacketCache = 0;
}

// Setup relies on this to install a new decoder, so every member has to be exchanged; one left out
// would carry state over from the previous message.
void MessagePrecodeDecoder::Swap(MessagePrecodeDecoder& other) noexcept {
    std::swap(profile, other.profile);
    std::swap(options, other.options);
    std::swap(packetConfig, other.packetConfig);
    std::swap(packetRuntime, other.packetRuntime);
    std::swap(system, other.system);
    receivedIds.swap(other.receivedIds);
    packetStore.swap(other.packetStore);
    slotTable.Swap(other.slotTable);
    resumeState.Swap(other.resumeState);
    pendingBlock.swap(other.pendingBlock);
    std::swap(pendingId, other.pendingId);
    intermediateBlocks.swap(other.intermediateBlocks);
    packetCache.swap(other.packetCache);
    std::swap(packetCacheBytes, other.packetCacheBytes);
    cachedFlags.swap(other.cachedFlags);
    std::swap(cachedCount, other.cachedCount);
    std::swap(solveStats, other.solveStats);
    std::swap(messageBytes, other.messageBytes);
    std::swap(blockBytes, other.blockBytes);
    std::swap(receivedAtDecode, other.receivedAtDecode);
    std::swap(solveAttemptCount, other.solveAttemptCount);
    std::swap(packetSeedAttempt, other.packetSeedAttempt);
    std::swap(status, other.status);
    std::swap(pendingValid, other.pendingValid);
    std::swap(initialized, other.initialized);
    std::swap(decoded, other.decoded);
}

}  // namespace tessera_v2
