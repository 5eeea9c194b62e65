// Part of tessera_v2.h.
// The flat functions that answer from a code's structure: which block sets
// rebuild a message, and which systematic attempt survives a number of
// losses.
#include "codec/api/TesseraV2ApiSupport.h"
#include "codec/handle/TesseraV2CodeCheck.h"

using tessera_v2::Boundary;
using tessera_v2::kDescriptorBytes;
using tessera_v2::MapResult;

namespace {

// The descriptor's attempt is one byte.
constexpr uint32_t kAttemptCount = 256;

// The code a host form stands for, as tessera_v2_decoder_create builds it.
TesseraResult_t CodeOf(const TesseraV2Profile_t& host, tessera_v2::DecoderCode& code) {
    // The attempt number in host picks the code, so the same dimensions with a different attempt
    // can give a different code. tessera_v2_descriptor_for_losses relies on this when it walks
    // through the attempts.
    const tessera_v2::SeedProfile profile = tessera_v2::ExpandProfile(host);
    // The result stays a TesseraResult_t, so callers must pass it through MapResult. Dimensions
    // refused as Tessera_BadInput_SmallN or Tessera_BadInput_LargeN then both reach the caller as
    // InvalidDimensions.
    return tessera_v2::BuildDecoderCode(host.messageBytes, host.blockBytes, &profile, nullptr,
                                        code);
}

}  // namespace

// Answers from packet ids alone, with no packet data: it rebuilds the code named by the descriptor
// and asks whether the listed ids solve it. The answer is the result code itself, since there is
// no output argument.
extern "C" TesseraV2Result_t tessera_v2_blocks_decodable(const uint8_t* descriptor,
                                                         uint32_t descriptorBytes,
                                                         const uint32_t* packetIds,
                                                         uint32_t count) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        // A null id list is accepted only with a count of 0. That pair makes a valid empty span
        // further down, while a null pointer with a count of 3 would make a span over memory that
        // isn't there.
        if (descriptor == nullptr || (packetIds == nullptr && count != 0)) {
            return TesseraV2_InvalidInput;
        }
        TesseraV2Profile_t host{};
        const TesseraV2Result_t parsed =
            tessera_v2::ParseDescriptor(descriptor, descriptorBytes, host);
        // The parser's own result goes back unmapped because it is already a TesseraV2Result_t;
        // only the engine's results need MapResult.
        if (parsed != TesseraV2_Success) return parsed;
        tessera_v2::DecoderCode code;
        const TesseraResult_t built = CodeOf(host, code);
        if (built != Tessera_Success) return MapResult(built);
        return MapResult(
            tessera_v2::SolvesForIds(code, std::span<const uint32_t>(packetIds, count)));
    });
}

// Searches attempts 0 to 255 for the first code that is systematic and still rebuilds the message
// after any set of `losses` lost blocks, then writes its descriptor. The byte count is set before
// the buffer is checked, so a caller can learn the size from a BufferTooSmall answer. The
// descriptor buffer is written only on success.
extern "C" TesseraV2Result_t tessera_v2_descriptor_for_losses(
    uint64_t messageBytes, int32_t blockBytes, uint32_t recoveryBlocks, uint32_t losses,
    uint8_t* descriptorOut, uint32_t descriptorCapacity, uint32_t* descriptorBytesOut) noexcept {
    return Boundary([&]() -> TesseraV2Result_t {
        if (descriptorBytesOut == nullptr) return TesseraV2_InvalidInput;
        *descriptorBytesOut = kDescriptorBytes;
        if (descriptorCapacity < kDescriptorBytes || descriptorOut == nullptr) {
            return TesseraV2_BufferTooSmall;
        }
        // The check takes the signed block size and must come before the cast to unsigned, where
        // -1 would turn into 4294967295 and pass for a huge block.
        if (!tessera_v2::AreMessageDimensionsValid(messageBytes, blockBytes)) {
            return TesseraV2_InvalidDimensions;
        }
        const uint32_t bytes = static_cast<uint32_t>(blockBytes);
        const auto blockCount =
            static_cast<uint32_t>(tessera_v2::MessageBlockCount(messageBytes, bytes));
        if (blockCount > tessera_v2::kLossCheckMaxBlocks) return TesseraV2_InvalidDimensions;
        // Losing more blocks than there are recovery blocks can't be survived: 10 message blocks
        // with 4 recovery blocks make 14, and 5 losses leave 9, fewer than the 10 needed. Such a
        // request is refused before the search starts.
        if (recoveryBlocks > tessera_v2::kLossCheckMaxRecovery || losses > recoveryBlocks) {
            return TesseraV2_InvalidInput;
        }
        TesseraV2Profile_t host{};
        host.size = kDescriptorBytes;
        host.version = tessera_v2::kDescriptorVersion;
        host.profileId = tessera_v2::kProfileCertified;
        host.messageBytes = messageBytes;
        host.blockBytes = bytes;
        // Attempts in the encoder's own order: the first systematic one is
        // the code tessera_v2_encoder_create makes, kept whenever it holds.
        for (uint32_t attempt = 0; attempt < kAttemptCount; ++attempt) {
            // This is the one field of host that changes between rounds, and the descriptor
            // written at the end takes its attempt from here.
            host.attempt = attempt;
            tessera_v2::DecoderCode code;
            const TesseraResult_t built = CodeOf(host, code);
            // A code that can't be built ends the whole search, unlike an attempt that is merely
            // unsuitable, which moves on to the next one.
            if (built != Tessera_Success) return MapResult(built);
            std::vector<uint8_t> rows;
            const TesseraResult_t generated =
                tessera_v2::GeneratorRows(code, blockCount, recoveryBlocks, rows);
            // NeedMore is the only result of GeneratorRows that rejects just this attempt. Others,
            // such as running out of memory, are returned at once so that they don't end up
            // reported as BadSeed.
            if (generated == Tessera_NeedMore) continue;
            if (generated != Tessera_Success) return MapResult(generated);
            if (!tessera_v2::SurvivesEveryLossSet(rows.data(), blockCount, recoveryBlocks,
                                                  losses)) {
                continue;
            }
            tessera_v2::WriteDescriptor(host, descriptorOut);
            return TesseraV2_Success;
        }
        // Reached only when all 256 attempts were passed over, so here BadSeed means that no
        // attempt meets the request, not that an argument was wrong.
        return TesseraV2_BadSeed;
    });
}
