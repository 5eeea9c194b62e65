// Helpers for the tests that drive the codec through its flat interface:
// owned handles, whole-message encoding and feeding a decoder until it is
// done.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codec/tessera_v2.h"

namespace flat_codec {

struct HandleDeleter {
    void operator()(tessera_v2::Codec* handle) const noexcept { tessera_v2_free(handle); }
};
using Handle = std::unique_ptr<tessera_v2::Codec, HandleDeleter>;

struct Block {
    uint32_t id = 0;
    std::vector<uint8_t> bytes;
};

// The message split the codec's way: block i holds bytes [i * B, (i + 1) * B).
inline uint32_t BlockCountOf(uint64_t messageBytes, uint32_t blockBytes) {
    return static_cast<uint32_t>((messageBytes + blockBytes - 1) / blockBytes);
}

// The block of one id, empty when the encoder refuses it.
inline std::vector<uint8_t> EncodeBlock(tessera_v2::Codec* encoder, uint32_t id,
                                        uint32_t blockBytes) {
    std::vector<uint8_t> out(blockBytes);
    uint32_t written = 0;
    if (tessera_v2_encode(encoder, id, out.data(), blockBytes, &written) != TesseraV2_Success) {
        return {};
    }
    out.resize(written);
    return out;
}

// Blocks of ids [first, first + count).
inline std::vector<Block> EncodeRange(tessera_v2::Codec* encoder, uint32_t first, uint32_t count,
                                      uint32_t blockBytes) {
    std::vector<Block> blocks(count);
    for (uint32_t i = 0; i < count; ++i) {
        blocks[i].id = first + i;
        blocks[i].bytes = EncodeBlock(encoder, first + i, blockBytes);
    }
    return blocks;
}

// An encoder over the message with the default profile and its descriptor.
struct Encoded {
    Handle encoder;
    uint8_t descriptor[32] = {};
    TesseraV2Result_t result = TesseraV2_Error;
};
inline Encoded EncodeMessage(const std::vector<uint8_t>& message, uint32_t blockBytes) {
    Encoded encoded;
    uint32_t descriptorBytes = 0;
    tessera_v2::Codec* handle = nullptr;
    encoded.result = tessera_v2_encoder_create(message.data(), message.size(),
                                               static_cast<int32_t>(blockBytes),
                                               encoded.descriptor, 32, &descriptorBytes, &handle);
    encoded.encoder.reset(handle);
    return encoded;
}

inline Handle MakeDecoder(const uint8_t* descriptor) {
    tessera_v2::Codec* handle = nullptr;
    if (tessera_v2_decoder_create(descriptor, 32, &handle) != TesseraV2_Success) return nullptr;
    return Handle(handle);
}

// What feeding a decoder block by block gave.
struct FeedOutcome {
    size_t fed = 0;            // blocks fed up to and including the one that completed it
    bool decoded = false;
    bool onlyNeedMoreBefore = true;  // every earlier result was NeedMore
    TesseraV2Result_t firstOther = TesseraV2_NeedMore;  // first result that was neither
};

inline FeedOutcome FeedUntilDecoded(tessera_v2::Codec* decoder, const std::vector<Block>& blocks) {
    FeedOutcome outcome;
    for (const Block& block : blocks) {
        const TesseraV2Result_t result = tessera_v2_decode(
            decoder, block.id, block.bytes.data(), static_cast<uint32_t>(block.bytes.size()));
        ++outcome.fed;
        if (result == TesseraV2_Success) {
            outcome.decoded = true;
            return outcome;
        }
        if (result != TesseraV2_NeedMore && outcome.onlyNeedMoreBefore) {
            outcome.onlyNeedMoreBefore = false;
            outcome.firstOther = result;
        }
    }
    return outcome;
}

inline std::vector<uint8_t> Recover(tessera_v2::Codec* decoder, uint64_t messageBytes,
                                    TesseraV2Result_t* result = nullptr) {
    std::vector<uint8_t> out(messageBytes);
    uint64_t written = 0;
    const TesseraV2Result_t r = tessera_v2_recover(decoder, out.data(), messageBytes, &written);
    if (result != nullptr) *result = r;
    if (r != TesseraV2_Success || written != messageBytes) return {};
    return out;
}

// True when the environment variable asks for the long form of a sweep.
inline bool LongRun() {
    const char* value = std::getenv("DULO_CODEC_LONG");
    return value != nullptr && *value != '\0' && *value != '0';
}

// True in the sanitizer build, where sweeps are cut further.
inline bool Sanitized() {
    const char* value = std::getenv("DULO_SANITIZED");
    return value != nullptr && *value != '\0' && *value != '0';
}

}  // namespace flat_codec
