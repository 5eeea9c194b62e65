// A successful initialisation of a V2 handle makes its new engine the
// handle's only one, whatever the handle held before (an engine of the
// ranged interface included): an encoder then hands out its own blocks, a
// decoder refuses to encode, and no engine of the old message lingers. Clear
// leaves no engine at all.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/handle/TesseraV2Codec.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"

namespace tessera_v2 {
namespace {

using flat_codec::Handle;

// Crosses seven ways of filling a handle with five initialisers, 35 pairs, and tells a stale
// engine from the new one by the bytes that come back. The factories in kStarts build their
// encoders from OldMessage and the initialisers build theirs from NewMessage; both messages share
// one length and block size, so a leftover engine would show by content and not by size. The
// yardstick is the recovery block a fresh handle gives after the same initialiser. Two further
// tests decode through a reinitialised handle and probe one after Clear. A new way to fill a
// handle belongs in kStarts, where the three tests pick it up.
constexpr uint32_t kBlockBytes = 64;
// 6390 bytes: 99 blocks of 64 bytes and a last one of 54.
constexpr uint64_t kMessageBytes = 100 * kBlockBytes - 10;
constexpr uint32_t kBlockCount = 100;
// Id 107 lies past the source ids 0 to 99, so it names a recovery block.
constexpr uint32_t kRecoveryId = kBlockCount + 7;

// The message the handle held before, and the one it is initialised for.
const std::vector<uint8_t>& OldMessage() {
    // Built on the first call and kept until the program ends, so the data pointer stays valid
    // however long an engine holds it.
    static const std::vector<uint8_t> message = codec_test::RandomBytes(kMessageBytes, 31);
    return message;
}
const std::vector<uint8_t>& NewMessage() {
    static const std::vector<uint8_t> message = codec_test::RandomBytes(kMessageBytes, 32);
    return message;
}

// The block of one id through the handle's own Encode; empty when refused.
std::vector<uint8_t> EncodeThrough(Codec& handle, uint32_t id) {
    std::vector<uint8_t> out(kBlockBytes);
    uint32_t written = 0;
    if (handle.Encode(id, out.data(), kBlockBytes, &written) != Tessera_Success) return {};
    // Trimmed to the bytes written, so a short block keeps its true length: 54 bytes for id 99.
    out.resize(written);
    return out;
}

// How a handle is made before the initialisation under test.
struct Start {
    const char* name;
    // A factory and not a ready handle, because the initialisation under test changes the handle
    // and each pair needs a new one.
    std::function<Handle()> make;
};

// Prepare alone leaves the encoder unfinished; with `finished` set, the range is run before finish
// is called, and one recovery block shows that it really encodes. The checks are EXPECT because
// ASSERT needs a void function, so the handle may come back null and the callers test for that.
Handle RangedEncoder(bool finished) {
    Codec* raw = nullptr;
    EXPECT_EQ(tessera_v2_encoder_prepare(OldMessage().data(), kMessageBytes, kBlockBytes, 1, &raw),
              TesseraV2_Success);
    Handle handle(raw);
    if (finished && raw != nullptr) {
        EXPECT_EQ(tessera_v2_encoder_run_range(raw, 0), TesseraV2_Success);
        uint8_t descriptor[kDescriptorBytes];
        uint32_t descriptorBytes = 0;
        EXPECT_EQ(tessera_v2_encoder_finish(raw, descriptor, sizeof descriptor, &descriptorBytes),
                  TesseraV2_Success);
        EXPECT_FALSE(EncodeThrough(*raw, kRecoveryId).empty()) << "a finished ranged encoder";
    }
    return handle;
}

// A ranged decoder needs a descriptor, so the old message is first encoded in full to get one. The
// local `encoded` ends with this function; only the decoder goes on to the caller.
Handle RangedDecoder() {
    const flat_codec::Encoded encoded = flat_codec::EncodeMessage(OldMessage(), kBlockBytes);
    EXPECT_EQ(encoded.result, TesseraV2_Success);
    Codec* raw = nullptr;
    EXPECT_EQ(tessera_v2_decoder_prepare(encoded.descriptor, kDescriptorBytes, 1, &raw),
              TesseraV2_Success);
    return Handle(raw);
}

// Makes the handles of the four starts outside the ranged interface: a new Codec with one
// initialiser run on it.
Handle WithEngine(const std::function<TesseraResult_t(Codec&)>& initialise) {
    Handle handle(new Codec());
    EXPECT_EQ(initialise(*handle), Tessera_Success);
    return handle;
}

const Start kStarts[] = {
    {"ranged encoder, prepared", [] { return RangedEncoder(false); }},
    {"ranged encoder, finished", [] { return RangedEncoder(true); }},
    {"ranged decoder", [] { return RangedDecoder(); }},
    {"precode encoder",
     [] {
         return WithEngine([](Codec& h) {
             return h.InitializePrecodeEncoder(OldMessage().data(), kMessageBytes, kBlockBytes,
                                               nullptr, nullptr);
         });
     }},
    {"precode decoder",
     [] {
         return WithEngine([](Codec& h) {
             return h.InitializePrecodeDecoder(kMessageBytes, kBlockBytes, nullptr, nullptr);
         });
     }},
    {"first-generation encoder",
     [] {
         return WithEngine([](Codec& h) {
             return h.InitializeEncoder(OldMessage().data(), kMessageBytes, kBlockBytes, nullptr);
         });
     }},
    {"first-generation decoder",
     [] {
         return WithEngine(
             [](Codec& h) { return h.InitializeDecoder(kMessageBytes, kBlockBytes, nullptr); });
     }},
};

// One initialiser under test, and whether it makes an encoder.
struct Initialiser {
    const char* name;
    std::function<TesseraResult_t(Codec&)> run;
    // Decides what the test expects from Encode: a block when true, a refusal when false.
    bool encoder;
};

const Initialiser kInitialisers[] = {
    {"InitializePrecodeEncoder",
     [](Codec& h) {
         return h.InitializePrecodeEncoder(NewMessage().data(), kMessageBytes, kBlockBytes, nullptr,
                                           nullptr);
     },
     true},
    {"ReinitializePrecodeEncoder",
     [](Codec& h) {
         return h.ReinitializePrecodeEncoder(NewMessage().data(), kMessageBytes, kBlockBytes,
                                             nullptr, nullptr);
     },
     true},
    {"InitializePrecodeDecoder",
     [](Codec& h) {
         return h.InitializePrecodeDecoder(kMessageBytes, kBlockBytes, nullptr, nullptr);
     },
     false},
    {"InitializeEncoder",
     [](Codec& h) {
         return h.InitializeEncoder(NewMessage().data(), kMessageBytes, kBlockBytes, nullptr);
     },
     true},
    {"InitializeDecoder",
     [](Codec& h) { return h.InitializeDecoder(kMessageBytes, kBlockBytes, nullptr); }, false},
};

TEST(HandleEngines, ASuccessfulInitialisationLeavesOnlyItsOwnEngine) {
    for (const Initialiser& init : kInitialisers) {
        // What the initialiser's engine gives on a handle that held nothing.
        Codec fresh;
        ASSERT_EQ(init.run(fresh), Tessera_Success) << init.name;
        const std::vector<uint8_t> expected = EncodeThrough(fresh, kRecoveryId);
        // Ties the yardstick to the flag first; were an encoder's block empty here, the
        // comparisons below would accept a handle that encodes nothing.
        ASSERT_EQ(expected.empty(), !init.encoder) << init.name;

        for (const Start& start : kStarts) {
            SCOPED_TRACE(std::string(start.name) + ", then " + init.name);
            Handle handle = start.make();
            ASSERT_NE(handle, nullptr);
            ASSERT_EQ(init.run(*handle), Tessera_Success);
            EXPECT_EQ(handle->rangedEncoder, nullptr);
            EXPECT_EQ(handle->rangedDecoder, nullptr);
            // An encoder gives the new message's blocks; a decoder none.
            EXPECT_EQ(EncodeThrough(*handle, kRecoveryId), expected);
            // Id 3 is a source id, so the refusal or the answer is checked for both kinds of
            // block.
            EXPECT_EQ(EncodeThrough(*handle, 3).empty(), !init.encoder);
        }
    }
}

TEST(HandleEngines, ADecoderInitialisedOverAnotherEngineDecodesItsOwnMessage) {
    Codec source;
    ASSERT_EQ(source.InitializePrecodeEncoder(NewMessage().data(), kMessageBytes, kBlockBytes,
                                              nullptr, nullptr),
              Tessera_Success);
    // The decoder is bound to the profile the source encoder settled on, so both work with the
    // same code.
    const SeedProfile bound = source.Profile();
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.name);
        Handle handle = start.make();
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(handle->InitializePrecodeDecoder(kMessageBytes, kBlockBytes, &bound, nullptr),
                  Tessera_Success);
        // Every third data block lost, recovery blocks in their place.
        TesseraResult_t result = Tessera_NeedMore;
        // Of the 100 source blocks 67 are fed, so 33 recovery blocks bring the count to N at id
        // 132; ids up to 159 leave 27 to spare.
        for (uint32_t id = 0; id < kBlockCount + 60 && result == Tessera_NeedMore; ++id) {
            // Drops ids 1, 4 and so on to 97; the short block 99 stays, since 99 % 3 is 0.
            if (id < kBlockCount && id % 3 == 1) continue;
            const std::vector<uint8_t> block = EncodeThrough(source, id);
            result = handle->Decode(id, block.data(), static_cast<uint32_t>(block.size()));
        }
        ASSERT_EQ(result, Tessera_Success);
        std::vector<uint8_t> out(kMessageBytes);
        ASSERT_EQ(handle->Recover(out.data(), out.size()), Tessera_Success);
        EXPECT_EQ(out, NewMessage());
    }
}

TEST(HandleEngines, ClearLeavesNoEngine) {
    for (const Start& start : kStarts) {
        SCOPED_TRACE(start.name);
        Handle handle = start.make();
        ASSERT_NE(handle, nullptr);
        handle->Clear();
        EXPECT_EQ(handle->rangedEncoder, nullptr);
        EXPECT_EQ(handle->rangedDecoder, nullptr);
        EXPECT_TRUE(EncodeThrough(*handle, kRecoveryId).empty());
        // A full block is a proper length for id 0, so the refusal below comes from the missing
        // engine and not from the size.
        const std::vector<uint8_t> block(kBlockBytes, 1);
        EXPECT_EQ(handle->Decode(0, block.data(), kBlockBytes), Tessera_InvalidInput);
    }
}

}  // namespace
}  // namespace tessera_v2
