/*
 * Turns a message into packets by solving for one set of intermediate blocks and evaluating a
 * packet from them by id. A message first becomes a `MessageCode` (profile, options, system, row
 * settings); its source blocks are then solved as packets 0..N-1, and `Adopt` moves the result
 * into the inner `PrecodeEncoder`. If the first attempt does not solve and the profile is unbound,
 * a search picks another attempt and the solve is repeated. Byte ranges of the blocks can be
 * solved separately, and a `MessageRangePlan` records the elimination once so that many ranges can
 * replay it. New state is built aside and swapped in at the end, and blocks must be solved before
 * packets are encoded from them.
 */
#include "codec/message/TesseraV2PrecodeEncode.h"

#include <cstring>
#include <memory>
#include <utility>

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/blocks/TesseraV2SolveXor.h"
#include "codec/message/TesseraV2Profile.h"
#include "codec/solve/TesseraV2Solve.h"
#include "codec/solve/TesseraV2SolveSchedule.h"

namespace tessera_v2 {
namespace {

// Adds in 64 bits so that callers can compare the sum with UINT32_MAX before narrowing it; a
// 32-bit sum could wrap and pass that test.
uint64_t ExtraCountOf(const PrecodeParams& params) {
    return static_cast<uint64_t>(params.denseCount) + params.binaryCount + params.heavyCount;
}

// Length of source block `id` of a message (the last one may be short).
uint32_t SourceBlockLength(uint64_t messageBytes, uint32_t blockBytes, uint32_t blockCount,
                           uint32_t id) {
    // Requires id < blockCount. With 10 message bytes in blocks of 4 there are 3 blocks: ids 0 and
    // 1 give 4, and id 2 gives 10 - 8 = 2. With 12 bytes the rest is 4, so the last block is full.
    if (id + 1 != blockCount) return blockBytes;
    const uint64_t rest = messageBytes - static_cast<uint64_t>(id) * blockBytes;
    return rest < blockBytes ? static_cast<uint32_t>(rest) : blockBytes;
}

}  // namespace

// Takes over already solved blocks. All checks run before `blocks` is touched, so on failure both
// the caller's vector and this encoder are unchanged; on success the vector comes back empty.
// `bytes` is the width of the solved blocks, which for a byte range is less than the message's
// block size.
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
    // The signed cast refuses zero and everything from 2^31 up in one test.
    if (static_cast<int32_t>(bytes) <= 0) return Tessera_InvalidInput;
    const uint32_t columnCount =
        params.blockCount + params.denseCount + params.binaryCount + params.heavyCount;
    // There must be exactly one block per column, source and extra alike. For example, 100 source
    // and 20 extra columns of 1280 bytes need 153600 bytes. Later reads index this buffer by
    // column without a further size check here.
    if (blocks.size() != static_cast<uint64_t>(columnCount) * bytes) return Tessera_InvalidInput;

    PrecodeEncoder fresh;
    // Only the parameters are copied; the rest of `system` stays default-constructed. Encoding
    // must therefore get by with the parameters, `packetConfig` and `packetRuntime`.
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
    // Has to follow the swap above, because it points into the adopted buffer. The pointer stays
    // good through `Swap`, since swapping vectors exchanges their buffers without moving the
    // bytes.
    fresh.sourceBlocks = fresh.intermediateBlocks.data();
    fresh.solved = true;
    fresh.initialized = true;
    Swap(fresh);
    return Tessera_Success;
}

// Without solved intermediate blocks the direct path answers. Otherwise the packet is computed
// from the intermediate blocks and `blockBytes` bytes go to `destination`, which must have room
// for them. On the solved path `termCount` may be null and is written only on success.
TesseraResult_t PrecodeEncoder::EncodeResult(uint32_t packetId, uint8_t* destination,
                                             uint64_t* termCount) const noexcept {
    if (!initialized || destination == nullptr) return Tessera_InvalidInput;
    if (!solved) return EncodeDirectResult(packetId, destination, termCount);
    uint64_t terms = 0;
    // The wide kernels write the same bytes and are never slower.
    const ScopedWideXor wide(true);
    if (!EvaluatePacketBlockForValidatedSystemWithRuntime(system, packetConfig, packetRuntime,
                                                          intermediateBlocks.data(), blockBytes,
                                                          packetId, destination, &terms)) {
        return Tessera_InvalidInput;
    }
    if (termCount != nullptr) *termCount = terms;
    return Tessera_Success;
}

// Initialization installs its result through this swap, so a member left out here would keep its
// old value beside the new blocks. `sourceBlocks` must move together with the vector it points
// into.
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

// Hands the block buffer to the caller for reuse. Clearing sets the size to zero but keeps the
// capacity, so the next solve can fill it without allocating if it is large enough. The encoder
// counts as uninitialized afterwards, so it refuses to encode until it is set up again.
std::vector<uint8_t> PrecodeEncoder::ReleaseBlocks() noexcept {
    std::vector<uint8_t> storage;
    storage.swap(intermediateBlocks);
    storage.clear();
    sourceBlocks = nullptr;
    solved = false;
    initialized = false;
    return storage;
}

uint32_t PrecodeEncoder::SourceBlockCount() const noexcept {
    return initialized ? system.params.blockCount : 0;
}

uint32_t PrecodeEncoder::ParityBlockCount() const noexcept {
    if (!initialized) return 0;
    return system.params.denseCount + system.params.binaryCount + system.params.heavyCount;
}

// Solved blocks lie in column order, the source columns first, so the parity part starts
// blockCount * blockBytes bytes in: with 100 blocks of 1280 bytes, at offset 128000. The pointer
// goes stale once the encoder is set up again or its blocks are released.
const uint8_t* PrecodeEncoder::ParityBlocks() const noexcept {
    if (!initialized) return nullptr;
    if (solved) {
        return intermediateBlocks.data() + static_cast<uint64_t>(system.params.blockCount) * blockBytes;
    }
    return parityBlocks.data();
}

const uint8_t* PrecodeEncoder::IntermediateBlocks() const noexcept {
    return initialized && solved ? intermediateBlocks.data() : nullptr;
}

// Solves the whole block width with fresh storage. `Solve` leaves the members alone until `Adopt`,
// so a message that is refused or does not solve leaves the previous one encodable.
TesseraResult_t MessagePrecodeEncoder::InitializeResult(
    const uint8_t* message, uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
    const MessagePrecodeEncoderOptions* requested) noexcept {
    return ReportingOutOfMemory(
        [&] { return Solve(message, length, bytes, 0, bytes, givenProfile, requested, {}); });
}

// Unlike `InitializeResult`, this gives up the old message first: its block storage is reused and
// its source cache is freed before a new one is allocated. The price is that after any failure the
// encoder is uninitialized.
TesseraResult_t MessagePrecodeEncoder::ReinitializeResult(
    const uint8_t* message, uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
    const MessagePrecodeEncoderOptions* requested) noexcept {
    std::vector<uint8_t> storage = encoder.ReleaseBlocks();
    initialized = false;
    std::vector<uint8_t>().swap(sourceCache);
    return ReportingOutOfMemory([&] {
        return Solve(message, length, bytes, 0, bytes, givenProfile, requested,
                     std::move(storage));
    });
}

TesseraResult_t MessagePrecodeEncoder::InitializeRangeResult(const uint8_t* message,
                                                             uint64_t length, uint32_t bytes,
                                                             uint32_t lo, uint32_t hi,
                                                             const SeedProfile* givenProfile) noexcept {
    // An empty or reversed range must stop here, because the width is later computed as the
    // unsigned hi - lo and would be zero or wrap.
    if (lo >= hi || hi > bytes) return Tessera_InvalidInput;
    return ReportingOutOfMemory(
        [&] { return Solve(message, length, bytes, lo, hi, givenProfile, nullptr, {}); });
}

// The code of a message before its blocks are solved: the profile and
// options, the system of the profile's own (or bound) attempt and its rows.
struct MessageCode {
    // The profile as given or selected. It is not updated after a search;
    // `BindMessagePrecodeProfile` is applied to a copy.
    SeedProfile chosen;
    MessagePrecodeEncoderOptions resolved;
    PrecodeParams params;
    PacketRowConfig config;
    PrecodeSystem system;
    PacketRowRuntime runtime;
    uint32_t blockCount = 0;
    // Zero, or the profile's own attempt when it is bound, until a search replaces it together
    // with `system` and `config`.
    uint32_t attempt = 0;
    // True when the profile fixes its attempt, which rules out a search.
    bool bound = false;
};

namespace {

// Each step feeds the next: length and block size give the block count, that gives the profile,
// then options, parameters, system and packet-row runtime. A failure can leave `code` partly
// filled, so callers must discard it then.
TesseraResult_t ResolveMessageCode(uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
                                   const MessagePrecodeEncoderOptions* requested,
                                   MessageCode& code) {
    if (length == 0 || static_cast<int32_t>(bytes) <= 0) return Tessera_InvalidInput;
    const uint64_t count = MessageBlockCount(length, bytes);
    // The range is checked on the 64-bit count, before it is narrowed to 32 bits.
    if (count < kPrecodeMinBlockCount || count > kPrecodeMaxBlockCount) return Tessera_InvalidInput;
    code.blockCount = static_cast<uint32_t>(count);
    code.chosen =
        givenProfile != nullptr ? *givenProfile : SelectSeedProfile(code.blockCount, bytes);
    // A given profile must have been made for this very block count and block size; one for 100
    // blocks is refused for a message of 101.
    if (code.chosen.blockCount != code.blockCount || code.chosen.blockBytes != bytes) {
        return Tessera_InvalidInput;
    }
    code.bound = code.chosen.contractBound != 0;
    if (!ResolveMessagePrecodeOptions(code.chosen, requested, code.resolved)) {
        return Tessera_InvalidInput;
    }
    if (!ResolveMessagePrecodeConfiguration(code.chosen, code.resolved, code.params, code.config)) {
        return Tessera_InvalidInput;
    }
    code.attempt = code.bound ? code.chosen.attempt : 0;
    if (!BuildPrecodeSystem(code.params, code.system)) return Tessera_InvalidInput;
    const uint64_t extraCount = ExtraCountOf(code.params);
    if (extraCount > UINT32_MAX) return Tessera_InvalidInput;
    if (!code.runtime.Initialize(code.blockCount, static_cast<uint32_t>(extraCount),
                                 code.config.packetRowKind)) {
        return Tessera_InvalidInput;
    }
    return Tessera_Success;
}

// After a first solve that needed more or failed: a bound profile keeps its
// attempt (and fails); otherwise the first systematic attempt that solves
// replaces the code's system and config.
TesseraResult_t SearchSystematicAttempt(MessageCode& code, TesseraResult_t first) {
    // A bound attempt cannot be swapped for another, so the failure is reported: a rank shortfall
    // becomes `Tessera_BadPeelSeed`, anything else `Tessera_Error`.
    if (code.bound) return first == Tessera_NeedMore ? Tessera_BadPeelSeed : Tessera_Error;
    // Whether an attempt solves depends on the matrix alone, so the
    // search probes with tiny zero blocks and the real solve follows.
    PrecodeSystem searched;
    PacketRowConfig searchedConfig;
    const TesseraResult_t search = SelectSystematicConfiguration(code.params, code.config, searched,
                                                                 searchedConfig, &code.attempt);
    if (search != Tessera_Success) return search;
    // Attempt 0 is the one that has just failed, so a search that settles on it would only lead to
    // the same failure again.
    if (code.attempt == 0) return Tessera_Error;
    // `runtime` is not rebuilt here. The following solve reuses it, which relies on the search
    // keeping the block count, the extra count and `packetRowKind` it was initialized with.
    code.system = std::move(searched);
    code.config = searchedConfig;
    return Tessera_Success;
}

// The solver's packets 0..N-1 over bytes [lo, hi) of the message's blocks.
// The solver reads full blocks: a short last block whose end falls before
// the range's end goes through the zero-padded copy `paddedLast`.
std::vector<SolvePacket> RangePackets(const uint8_t* message, uint64_t length, uint32_t bytes,
                                      uint32_t blockCount, uint32_t lo, uint32_t hi,
                                      std::vector<uint8_t>& paddedLast) {
    // Take 10 bytes in blocks of 4: the last block starts at 8 and holds 2 bytes. For the range
    // [1, 4) the copy is 3 bytes, byte 9 followed by two zeros. For [2, 4) it is all zeros, as
    // nothing of the block falls in the range. For [0, 2) no copy is needed.
    const uint64_t lastOffset = static_cast<uint64_t>(blockCount - 1) * bytes;
    const uint64_t lastLength = length - lastOffset;
    if (lastLength < hi) {
        paddedLast.assign(hi - lo, 0);
        if (lastLength > lo) {
            std::memcpy(paddedLast.data(), message + lastOffset + lo, lastLength - lo);
        }
    }
    std::vector<SolvePacket> packets(blockCount);
    for (uint32_t i = 0; i < blockCount; ++i) {
        packets[i].id = i;
        // The stride is the full block size even though the solver reads only hi - lo bytes at
        // each place. The packets borrow the message, which must outlive the solve.
        packets[i].data = message + static_cast<uint64_t>(i) * bytes + lo;
    }
    // Replaces the pointer that would run past the end of the message. `paddedLast` belongs to the
    // caller and must stay alive and unchanged as long as the packets are used.
    if (!paddedLast.empty()) packets[blockCount - 1].data = paddedLast.data();
    return packets;
}

}  // namespace

// Defined here rather than in the header because `MessageCode` is complete only in this file, and
// destroying the owned object needs the complete type.
MessageRangePlan::MessageRangePlan() = default;
MessageRangePlan::~MessageRangePlan() = default;

// Records the elimination for packets 0..N-1 from the matrix alone, without any message bytes, so
// one plan serves every byte range. Code and schedule are built aside and stored only once both
// succeed.
TesseraResult_t MessageRangePlan::Make(uint64_t length, uint32_t bytes,
                                       const SeedProfile* givenProfile) noexcept {
    return ReportingOutOfMemory([&] {
        auto made = std::make_unique<MessageCode>();
        SolveSchedule recorded;
        TesseraResult_t result = ResolveMessageCode(length, bytes, givenProfile, nullptr, *made);
        if (result != Tessera_Success) return result;
        // Encoders set up from a plan hold one byte range and no copy of the message, and `Adopt`
        // passes these options on to them.
        made->resolved.keepSystematicSourceCache = 0;
        std::vector<uint32_t> ids(made->blockCount);
        for (uint32_t i = 0; i < made->blockCount; ++i) ids[i] = i;
        result =
            RecordPrecodeSolveSchedule(made->system, made->config, made->runtime, ids, recorded);
        // Only a shortfall or a failed solve is worth a search; other results, such as running out
        // of memory, are returned as they are. After the search the schedule must be recorded
        // again, because it belongs to the matrix it was made from.
        if (result == Tessera_NeedMore || result == Tessera_Error) {
            result = SearchSystematicAttempt(*made, result);
            if (result != Tessera_Success) return result;
            result = RecordPrecodeSolveSchedule(made->system, made->config, made->runtime, ids,
                                                recorded);
        }
        if (result != Tessera_Success) return result;
        code = std::move(made);
        schedule = std::move(recorded);
        return Tessera_Success;
    });
}

// Binds a copy, so the plan itself stays unchanged. `Make` must have succeeded first, since `code`
// is dereferenced without a check.
SeedProfile MessageRangePlan::Profile() const {
    SeedProfile chosen = code->chosen;
    BindMessagePrecodeProfile(chosen, code->resolved, code->system, code->config, code->attempt);
    return chosen;
}

TesseraResult_t MessageRangePlan::MakeProgram() noexcept {
    // `Tessera_NeedMore` doubles as the mark for "not built yet". Any other result, a failure
    // included, is remembered and returned by later calls without building again.
    if (programResult == Tessera_NeedMore) {
        programResult = BuildSolveProgram(code->system, schedule, program);
    }
    return programResult;
}

TesseraResult_t MessageRangePlan::MakeRecoveryOutputs(uint32_t count) noexcept {
    // Outputs already built for the same count are reused; a different count builds them anew. A
    // count of zero never takes this shortcut. The program comes from `MakeProgram`, which has to
    // run first.
    if (outputs.Count() == count && count != 0) return Tessera_Success;
    return BuildProgramOutputs(program, code->system, code->config, code->runtime, code->blockCount,
                               count, outputs);
}

TesseraResult_t MessagePrecodeEncoder::Solve(const uint8_t* message, uint64_t length,
                                             uint32_t bytes, uint32_t lo, uint32_t hi,
                                             const SeedProfile* givenProfile,
                                             const MessagePrecodeEncoderOptions* requested,
                                             std::vector<uint8_t> storage) {
    if (message == nullptr) return Tessera_InvalidInput;
    MessageCode code;
    TesseraResult_t result = ResolveMessageCode(length, bytes, givenProfile, requested, code);
    if (result != Tessera_Success) return result;
    // Every solver step works on each byte position alone, so bytes [lo, hi)
    // of all blocks solve on their own; the whole message is the range
    // [0, bytes).
    const uint32_t width = hi - lo;
    // The cache holds whole source blocks, so it makes sense only when the full block width is
    // encoded.
    if (lo != 0 || hi != bytes) code.resolved.keepSystematicSourceCache = 0;
    std::vector<uint8_t> cache;
    if (code.resolved.keepSystematicSourceCache != 0) cache.assign(message, message + length);

    std::vector<uint8_t> paddedLast;
    const std::vector<SolvePacket> packets =
        RangePackets(message, length, bytes, code.blockCount, lo, hi, paddedLast);

    PrecodeSolveStats stats;
    std::vector<uint8_t> blocks = std::move(storage);
    // Keeps the capacity of storage handed in by `ReinitializeResult` while making sure no old
    // block bytes remain.
    blocks.clear();
    result = SolvePrecodeSystemForValidatedSystemWithRuntime(
        code.system, code.config, code.runtime, packets, width, blocks, &stats, nullptr);
    // The packets depend on the message and not on the attempt, so the same list serves the second
    // solve.
    if (result == Tessera_NeedMore || result == Tessera_Error) {
        result = SearchSystematicAttempt(code, result);
        if (result != Tessera_Success) return result;
        // Drops whatever the failed solve left behind.
        blocks.clear();
        result = SolvePrecodeSystemForValidatedSystemWithRuntime(
            code.system, code.config, code.runtime, packets, width, blocks, &stats, nullptr);
    }
    if (result != Tessera_Success) return result;
    stats.attempt = code.attempt;
    result = Adopt(code, blocks, width, length, bytes);
    if (result != Tessera_Success) return result;
    solveStats = stats;
    // Swaps even when the new cache is empty: `EncodeResult` prefers a non-empty cache, so an old
    // one left in place would yield the previous message's bytes.
    sourceCache.swap(cache);
    return Tessera_Success;
}

// Replays the plan's schedule on bytes [lo, hi) of the blocks. The block count and block size come
// from the plan, so the message must have the length the plan was made for. Once the arguments are
// accepted the old blocks are given up, and a later failure leaves this encoder uninitialized.
TesseraResult_t MessagePrecodeEncoder::InitializePlannedRangeResult(
    const uint8_t* message, uint64_t length, uint32_t lo, uint32_t hi,
    const MessageRangePlan& plan) noexcept {
    if (message == nullptr || !plan.Made()) return Tessera_InvalidInput;
    const MessageCode& code = *plan.code;
    const uint32_t bytes = code.chosen.blockBytes;
    if (lo >= hi || hi > bytes) return Tessera_InvalidInput;
    // The blocks of the range this encoder solved before (another segment's)
    // lend their storage, so a crew encoding segment after segment faults no
    // fresh pages; the old blocks never pass for the new ones.
    std::vector<uint8_t> blocks = encoder.ReleaseBlocks();
    initialized = false;
    return ReportingOutOfMemory([&] {
        std::vector<uint8_t> paddedLast;
        const std::vector<SolvePacket> packets =
            RangePackets(message, length, bytes, code.blockCount, lo, hi, paddedLast);
        // No search follows a failure here, because `Make` has already settled on an attempt that
        // solves.
        TesseraResult_t result = SolvePrecodeSystemWithSchedule(
            code.system, code.config, code.runtime, plan.schedule, packets, hi - lo, blocks,
            BlockAreaFaulting::OnFirstWrite);
        if (result != Tessera_Success) return result;
        result = Adopt(code, blocks, hi - lo, length, bytes);
        if (result != Tessera_Success) return result;
        solveStats = PrecodeSolveStats{};
        solveStats.attempt = code.attempt;
        // A cache from an earlier message would otherwise take precedence in `EncodeResult`.
        std::vector<uint8_t>().swap(sourceCache);
        return Tessera_Success;
    });
}

// The last step shared by planned and unplanned solves. The inner encoder is checked and filled
// aside, so a refusal changes no member. On success `blocks` has given its storage away. `code`
// stays constant because a plan may lend it to many encoders, hence the profile is bound in a
// copy.
TesseraResult_t MessagePrecodeEncoder::Adopt(const MessageCode& code, std::vector<uint8_t>& blocks,
                                             uint32_t width, uint64_t length, uint32_t bytes) {
    PrecodeEncoder fresh;
    const TesseraResult_t result =
        fresh.InitializeSolvedSystem(code.system, code.config, blocks, width);
    if (result != Tessera_Success) return result;
    encoder.Swap(fresh);
    SeedProfile chosen = code.chosen;
    BindMessagePrecodeProfile(chosen, code.resolved, code.system, code.config, code.attempt);
    profile = chosen;
    options = code.resolved;
    messageBytes = length;
    // This is the message's full block size, while the inner encoder works with `width`, which is
    // smaller for a partial range.
    blockBytes = bytes;
    initialized = true;
    return Tessera_Success;
}

// Ids from the block count up are recovery packets and always fill a whole block. Lower ids are
// source blocks, copied from the cache if there is one and otherwise computed from the
// intermediate blocks. `writtenBytes` is set only on success.
TesseraResult_t MessagePrecodeEncoder::EncodeResult(uint32_t packetId, uint8_t* destination,
                                                    uint32_t capacity, uint32_t* writtenBytes,
                                                    uint64_t* termCount) const noexcept {
    if (!initialized || destination == nullptr || writtenBytes == nullptr) {
        return Tessera_InvalidInput;
    }
    const uint32_t blockCount = profile.blockCount;
    if (packetId >= blockCount) {
        if (capacity < blockBytes) return Tessera_InvalidInput;
        const TesseraResult_t result = encoder.EncodeResult(packetId, destination, termCount);
        if (result != Tessera_Success) return result;
        *writtenBytes = blockBytes;
        return Tessera_Success;
    }

    // Capacity is checked against the real length, so a caller may offer just 2 bytes for a last
    // block of 2.
    const uint32_t length = SourceBlockLength(messageBytes, blockBytes, blockCount, packetId);
    if (capacity < length) return Tessera_InvalidInput;
    if (!sourceCache.empty()) {
        std::memcpy(destination, sourceCache.data() + static_cast<uint64_t>(packetId) * blockBytes,
                    length);
        // A plain copy combines no blocks, so its cost is reported as zero terms.
        if (termCount != nullptr) *termCount = 0;
    } else if (length == blockBytes) {
        const TesseraResult_t result = encoder.EncodeResult(packetId, destination, termCount);
        if (result != Tessera_Success) return result;
    } else {
        // The inner encoder writes a full block, which could overrun a destination sized for the
        // short last one. The block is computed in scratch space and only its real bytes are
        // copied, leaving out the zero padding. The allocation may fail, hence the wrapper that
        // turns this into a result code.
        const TesseraResult_t result = ReportingOutOfMemory([&] {
            std::vector<uint8_t> scratch(blockBytes, 0);
            const TesseraResult_t evaluated =
                encoder.EncodeResult(packetId, scratch.data(), termCount);
            if (evaluated == Tessera_Success) std::memcpy(destination, scratch.data(), length);
            return evaluated;
        });
        if (result != Tessera_Success) return result;
    }
    *writtenBytes = length;
    return Tessera_Success;
}

// Swapping with an empty vector frees the memory, which `clear` would not do. Source packets are
// computed from the intermediate blocks from then on, and the option is cleared so that it
// matches.
void MessagePrecodeEncoder::ReleaseSystematicSourceCache() noexcept {
    std::vector<uint8_t>().swap(sourceCache);
    options.keepSystematicSourceCache = 0;
}

}  // namespace tessera_v2
