/*
 * Holds the engine behind one codec handle, which may be a V2 encoder or decoder, a
 * first-generation codec or a ranged engine, and routes each call to it. The Initialize methods
 * build a new engine aside and install it only on success, releasing the others, so a failure
 * leaves the handle as it was. ReinitializePrecodeEncoder instead reuses the encoder it has and
 * drops it on failure. Encode, Decode and Recover try the engines in a fixed order and refuse a
 * call that the held engine cannot serve.
 */
#include "codec/handle/TesseraV2Codec.h"

#include "codec/blocks/TesseraV2OutOfMemory.h"
#include "codec/handle/TesseraV2RangedCodec.h"
#include "codec/message/TesseraV2PrecodeDecode.h"
#include "codec/message/TesseraV2PrecodeEncode.h"
#include "codec/message/TesseraV2Profile.h"
#include "galois/gf256.h"

namespace tessera_v2 {

TesseraResult_t Codec::CheckBlockCount(uint64_t messageBytes, uint32_t blockBytes,
                                       const SeedProfile* profile) {
    // Kept in 64 bits, so a huge message with tiny blocks is compared at its true count and not a
    // wrapped one. Callers rule out zero sizes first.
    const uint64_t blockCount = MessageBlockCount(messageBytes, blockBytes);
    if (blockCount <= 1) return Tessera_BadInput_SmallN;
    if (blockCount > kPrecodeMaxBlockCount) return Tessera_BadInput_LargeN;
    // A profile fits one block count and block size only: one made for 100 blocks is refused for a
    // message that splits into 101. Null skips the test.
    if (profile != nullptr &&
        (profile->blockCount != blockCount || profile->blockBytes != blockBytes)) {
        return Tessera_InvalidInput;
    }
    return Tessera_Success;
}

Codec::Codec() noexcept = default;

// Decoder, then encoder.
Codec::~Codec() {
    decoder.reset();
    encoder.reset();
}

TesseraResult_t Codec::InitializePrecodeEncoder(
    const uint8_t* message, uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
    const MessagePrecodeEncoderOptions* options) noexcept {
    if (message == nullptr) return Tessera_InvalidInput;
    if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
    if (bytes == 0 || length == 0) return Tessera_InvalidInput;
    const TesseraResult_t dimensions = CheckBlockCount(length, bytes, givenProfile);
    if (dimensions != Tessera_Success) return dimensions;
    // The allocation can throw, and an exception leaving this noexcept method would end the
    // process; the wrapper turns it into a result.
    return ReportingOutOfMemory([&] {
        auto fresh = std::make_unique<MessagePrecodeEncoder>();
        const TesseraResult_t result =
            fresh->InitializeResult(message, length, bytes, givenProfile, options);
        // No member has been touched yet, so the previous engine keeps working after a failure.
        if (result != Tessera_Success) return result;
        // Read before the move below, which leaves fresh null.
        profile = fresh->Profile();
        encoder = std::move(fresh);
        decoder.reset();
        v1Codec.reset();
        ReleaseRangedEngines();
        return Tessera_Success;
    });
}

TesseraResult_t Codec::ReinitializePrecodeEncoder(
    const uint8_t* message, uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
    const MessagePrecodeEncoderOptions* options) noexcept {
    // Without an encoder to reuse, this is a plain initialization, with its rule that a failure
    // keeps the other engines.
    if (encoder == nullptr) {
        return InitializePrecodeEncoder(message, length, bytes, givenProfile, options);
    }
    decoder.reset();
    v1Codec.reset();
    ReleaseRangedEngines();
    // This starting value is the answer for a zero length or block size, which no branch below
    // handles.
    TesseraResult_t result = Tessera_InvalidInput;
    if (message == nullptr) {
        result = Tessera_InvalidInput;
    } else if (gf256_init_(2) != 0) {
        result = Tessera_UnsupportedPlatform;
    } else if (bytes != 0 && length != 0) {
        result = CheckBlockCount(length, bytes, givenProfile);
        if (result == Tessera_Success) {
            result = encoder->ReinitializeResult(message, length, bytes, givenProfile, options);
        }
    }
    if (result != Tessera_Success) {
        // The other engines are already gone, so after a failure the handle holds none, and later
        // calls are refused until it is initialized again.
        encoder.reset();
        return result;
    }
    profile = encoder->Profile();
    return Tessera_Success;
}

TesseraResult_t Codec::InitializePrecodeDecoder(
    uint64_t length, uint32_t bytes, const SeedProfile* givenProfile,
    const MessagePrecodeEncoderOptions* options) noexcept {
    if (gf256_init_(2) != 0) return Tessera_UnsupportedPlatform;
    if (bytes == 0 || length == 0) return Tessera_InvalidInput;
    const TesseraResult_t dimensions = CheckBlockCount(length, bytes, givenProfile);
    if (dimensions != Tessera_Success) return dimensions;
    // Same order as for the encoder: build, check, take the profile, install, then release the
    // rest.
    return ReportingOutOfMemory([&] {
        auto fresh = std::make_unique<MessagePrecodeDecoder>();
        const TesseraResult_t result = fresh->InitializeResult(length, bytes, givenProfile, options);
        if (result != Tessera_Success) return result;
        profile = fresh->Profile();
        decoder = std::move(fresh);
        encoder.reset();
        v1Codec.reset();
        ReleaseRangedEngines();
        return Tessera_Success;
    });
}

// Drops every engine but leaves the stored profile as it was.
void Codec::Clear() noexcept {
    decoder.reset();
    encoder.reset();
    v1Codec.reset();
    ReleaseRangedEngines();
}

void Codec::ReleaseRangedEngines() noexcept {
    rangedEncoder.reset();
    rangedDecoder.reset();
}

TesseraResult_t Codec::Encode(uint32_t packetId, uint8_t* out, uint32_t outCapacity,
                              uint32_t* outBytes) noexcept {
    if (out == nullptr || outBytes == nullptr) return Tessera_InvalidInput;
    if (encoder != nullptr && encoder->IsInitialized()) {
        return encoder->EncodeResult(packetId, out, outCapacity, outBytes, nullptr);
    }
    if (rangedEncoder != nullptr) {
        // A ranged encoder can produce packets only once it is finished.
        if (!rangedEncoder->Finished()) return Tessera_InvalidInput;
        *outBytes = rangedEncoder->PacketLength(packetId);
        // The length is stored before this test, so a caller whose buffer is too small learns the
        // size it needs.
        if (outCapacity < *outBytes) return Tessera_InvalidInput;
        return ReportingOutOfMemory([&] { return rangedEncoder->EvaluateWhole(packetId, out); });
    }
    if (decoder != nullptr && decoder->IsInitialized()) return Tessera_InvalidInput;
    if (v1Codec != nullptr) {
        *outBytes = v1Codec->Encode(packetId, out, outCapacity);
        // The first-generation codec signals failure by a length of 0, translated here into a
        // result code.
        return *outBytes == 0 ? Tessera_InvalidInput : Tessera_Success;
    }
    *outBytes = 0;
    return Tessera_InvalidInput;
}

TesseraResult_t Codec::Decode(uint32_t packetId, const uint8_t* data,
                              uint32_t dataBytes) noexcept {
    // A handle holding an initialized encoder takes no packets, whatever else it holds.
    if ((encoder != nullptr && encoder->IsInitialized()) || data == nullptr || dataBytes == 0) {
        return Tessera_InvalidInput;
    }
    if (decoder != nullptr && decoder->IsInitialized()) {
        return decoder->DecodeResult(packetId, data, dataBytes);
    }
    if (v1Codec != nullptr) return v1Codec->DecodeFeed(packetId, data, dataBytes);
    // Reached with no engine, or with only a ranged one, which this method does not serve.
    return Tessera_InvalidInput;
}

TesseraResult_t Codec::Recover(uint8_t* out, uint64_t outBytes) {
    if ((encoder != nullptr && encoder->IsInitialized()) || out == nullptr) {
        return Tessera_InvalidInput;
    }
    // Same order as Decode: the V2 decoder first, then the first-generation codec.
    if (decoder != nullptr && decoder->IsInitialized()) {
        return decoder->RecoverResult(out, outBytes);
    }
    if (v1Codec != nullptr) return v1Codec->ReconstructOutput(out, outBytes);
    return Tessera_InvalidInput;
}

}  // namespace tessera_v2
