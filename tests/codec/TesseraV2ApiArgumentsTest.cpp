// The flat interface's argument checks: every null pointer and role misuse,
// with the exact result and the exact state of every out-parameter.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "codec/common/tessera.h"

namespace {

using codec_test::RandomBytes;
using tessera_v2::Codec;

// Presets for the length outputs. A call that writes 0 or a real size replaces them, so finding
// one afterwards shows that the output was left alone.
constexpr uint32_t kSentinel32 = 0xDEADBEEFu;
constexpr uint64_t kSentinel64 = 0xDEADBEEFCAFEF00DULL;
// Non-null on purpose, so that a handle cleared to nullptr can be told from one the call never
// wrote. It points at no object and must never be dereferenced or passed to tessera_v2_free.
Codec* const kStale = reinterpret_cast<Codec*>(uintptr_t{0x10});

// 155 bytes: ids 0 to 8 are full blocks, id 9 starts at byte 144, and id 10 is the first recovery
// block. The encode table below depends on these boundaries.
constexpr uint64_t kMessageBytes = 10 * 16 - 5;  // 10 blocks, the last 11 bytes long
constexpr int32_t kBlockBytes = 16;

// Gives each test one working encoder and one matching decoder, so that a row can pass a real
// handle in the wrong role and not just a null one.
class FlatInterfaceArguments : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tessera_init_(2), Tessera_Success);
        message = RandomBytes(kMessageBytes, 1);
        uint32_t descriptorBytes = 0;
        ASSERT_EQ(tessera_v2_encoder_create(message.data(), kMessageBytes, kBlockBytes,
                                            descriptor, sizeof descriptor, &descriptorBytes,
                                            &encoder),
                  TesseraV2_Success);
        // Must follow the encoder call, which fills the descriptor this decoder is built from.
        ASSERT_EQ(tessera_v2_decoder_create(descriptor, 32, &decoder), TesseraV2_Success);
    }
    // Runs even when an assertion in SetUp stops it early. The handles then still hold their null
    // initial value, which tessera_v2_free accepts.
    void TearDown() override {
        tessera_v2_free(encoder);
        tessera_v2_free(decoder);
    }

    std::vector<uint8_t> message;
    // Also serves as the reference for EncoderCreate, where a second call with the same message
    // and block size must write the same 32 bytes.
    uint8_t descriptor[32] = {};
    Codec* encoder = nullptr;
    Codec* decoder = nullptr;
};

// Out-parameters of one create call, preset to sentinels.
struct CreateOutputs {
    // Eight bytes longer than the 32-byte descriptor, so a write past its end lands in the 0xEE
    // filling and not in the next member.
    uint8_t descriptor[40];
    uint32_t descriptorBytes = kSentinel32;
    Codec* handle = kStale;
    CreateOutputs() { std::memset(descriptor, 0xEE, sizeof descriptor); }
    // Scans all 40 bytes, so a failing call that wrote only part of a descriptor is noticed too.
    bool DescriptorUntouched() const {
        for (uint8_t b : descriptor) {
            if (b != 0xEE) return false;
        }
        return true;
    }
};

// Each row is one failing call, and one successful call follows the table. Rows with several
// faults fix the order of the checks: missing length or handle pointer, then descriptor buffer,
// then dimensions, then message. A caller can rely on which error wins, so reordering checks in
// the implementation breaks this test.
TEST_F(FlatInterfaceArguments, EncoderCreate) {
    struct Case {
        const char* name;
        bool nullMessage;
        uint64_t messageBytes;
        int32_t blockBytes;
        bool nullDescriptor;
        uint32_t capacity;
        bool nullDescriptorBytes;
        bool nullHandle;
        TesseraV2Result_t expected;
        // The size is reported on failure as well: 32 in each row that passes the pointer, even
        // where dimensions or message are refused later.
        uint32_t descriptorBytesAfter;  // when not null
        // False just where the handle pointer is withheld; the local then has to keep kStale,
        // since the call never received its address.
        bool handleCleared;             // when not null
    };
    // The row with 2^32 + 5 blocks guards against narrowing: cut to 32 bits, the count would be 5
    // and look valid. That row and the one with 64001 blocks claim far more than the 155 bytes the
    // message holds, so the call has to refuse them before it reads any message byte. 16 bytes in
    // 16-byte blocks make a single block, which is below the minimum.
    const Case kCases[] = {
        {"no length out", false, kMessageBytes, kBlockBytes, false, 32, true, false,
         TesseraV2_InvalidInput, 0, true},
        {"no length out, no handle out", false, kMessageBytes, kBlockBytes, false, 32, true, true,
         TesseraV2_InvalidInput, 0, false},
        {"no handle out", true, 0, 0, true, 0, false, true, TesseraV2_InvalidInput, 32, false},
        {"capacity 31", false, kMessageBytes, kBlockBytes, false, 31, false, false,
         TesseraV2_BufferTooSmall, 32, true},
        {"no descriptor buffer", false, kMessageBytes, kBlockBytes, true, 32, false, false,
         TesseraV2_BufferTooSmall, 32, true},
        {"buffer before dimensions", false, 0, 0, false, 31, false, false,
         TesseraV2_BufferTooSmall, 32, true},
        {"one block", false, 16, kBlockBytes, false, 32, false, false,
         TesseraV2_InvalidDimensions, 32, true},
        {"empty message", false, 0, kBlockBytes, false, 32, false, false,
         TesseraV2_InvalidDimensions, 32, true},
        {"block size 0", false, kMessageBytes, 0, false, 32, false, false,
         TesseraV2_InvalidDimensions, 32, true},
        {"negative block size", false, kMessageBytes, -16, false, 32, false, false,
         TesseraV2_InvalidDimensions, 32, true},
        {"64001 blocks", false, 64001, 1, false, 32, false, false, TesseraV2_InvalidDimensions,
         32, true},
        {"2^32 + 5 blocks", false, ((1ull << 32) + 5) * 16, kBlockBytes, false, 32, false, false,
         TesseraV2_InvalidDimensions, 32, true},
        {"dimensions before message", true, 16, kBlockBytes, false, 32, false, false,
         TesseraV2_InvalidDimensions, 32, true},
        {"no message", true, kMessageBytes, kBlockBytes, false, 32, false, false,
         TesseraV2_InvalidInput, 32, true},
    };
    for (const Case& c : kCases) {
        // Fresh for each row, so that a value written in one row cannot pass for the result of the
        // next.
        CreateOutputs out;
        const TesseraV2Result_t result = tessera_v2_encoder_create(
            c.nullMessage ? nullptr : message.data(), c.messageBytes, c.blockBytes,
            c.nullDescriptor ? nullptr : out.descriptor, c.capacity,
            c.nullDescriptorBytes ? nullptr : &out.descriptorBytes,
            c.nullHandle ? nullptr : &out.handle);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_TRUE(out.DescriptorUntouched()) << c.name;
        // Where the pointer was withheld the local keeps its preset, and the 0 in the table's
        // descriptorBytesAfter column is not looked at.
        EXPECT_EQ(out.descriptorBytes, c.nullDescriptorBytes ? kSentinel32 : c.descriptorBytesAfter)
            << c.name;
        EXPECT_EQ(out.handle, c.handleCleared ? nullptr : kStale) << c.name;
    }

    CreateOutputs out;
    // The capacity is larger than needed here. The reported length must still be 32, the size
    // written, and not the 40 offered.
    ASSERT_EQ(tessera_v2_encoder_create(message.data(), kMessageBytes, kBlockBytes, out.descriptor,
                                        40, &out.descriptorBytes, &out.handle),
              TesseraV2_Success);
    EXPECT_NE(out.handle, nullptr);
    EXPECT_EQ(out.descriptorBytes, 32u);
    EXPECT_EQ(std::memcmp(out.descriptor, descriptor, 32), 0);
    EXPECT_EQ(out.descriptor[32], 0xEE);  // nothing past the 32 bytes
    tessera_v2_free(out.handle);
}

// Repeats the order checks for the call that takes a profile id, where the profile is tested after
// the buffer but before dimensions and message.
TEST_F(FlatInterfaceArguments, EncoderCreateProfileId) {
    struct Case {
        const char* name;
        uint64_t profileId;
        bool nullMessage;
        uint64_t messageBytes;
        int32_t blockBytes;
        uint32_t capacity;
        TesseraV2Result_t expected;
    };
    // The odd-block rows use 150 bytes in blocks of 15, which is ten blocks, so the count is
    // acceptable and the odd block size is what the two mixed profiles refuse. In the certified
    // row, 15 bytes make one block, and there the count is at fault. The third row has a bad
    // profile, a null message and zero dimensions at once, and the profile has to win.
    const Case kCases[] = {
        {"buffer before profile", 0x77, false, kMessageBytes, kBlockBytes, 31,
         TesseraV2_BufferTooSmall},
        {"unknown profile", 0x77, false, kMessageBytes, kBlockBytes, 32,
         TesseraV2_UnsupportedProfile},
        {"profile before dimensions", 0x77, true, 0, 0, 32, TesseraV2_UnsupportedProfile},
        {"mixed, odd block", 0xe161ce5d456f9bb7ULL, false, 10 * 15, 15, 32,
         TesseraV2_InvalidDimensions},
        {"mixed kind 2, odd block", 0x20a4f27a870612a2ULL, false, 10 * 15, 15, 32,
         TesseraV2_InvalidDimensions},
        {"certified, one block", 0x4b295bbb47f4f9c9ULL, false, 15, 15, 32,
         TesseraV2_InvalidDimensions},
        {"no message", 0x4b295bbb47f4f9c9ULL, true, kMessageBytes, kBlockBytes, 32,
         TesseraV2_InvalidInput},
    };
    for (const Case& c : kCases) {
        CreateOutputs out;
        EXPECT_EQ(tessera_v2_encoder_create_profile_id(
                      c.profileId, c.nullMessage ? nullptr : message.data(), c.messageBytes,
                      c.blockBytes, out.descriptor, c.capacity, &out.descriptorBytes, &out.handle),
                  c.expected)
            << c.name;
        EXPECT_TRUE(out.DescriptorUntouched()) << c.name;
        // Every row passes valid length and handle pointers, so the size is always reported and
        // the handle always cleared, whichever check fails.
        EXPECT_EQ(out.descriptorBytes, 32u) << c.name;
        EXPECT_EQ(out.handle, nullptr) << c.name;
    }
    CreateOutputs out;
    EXPECT_EQ(tessera_v2_encoder_create_profile_id(0x4b295bbb47f4f9c9ULL, message.data(),
                                                   kMessageBytes, kBlockBytes, out.descriptor, 32,
                                                   nullptr, &out.handle),
              TesseraV2_InvalidInput);
    // The handle is cleared even though the length pointer is the one missing, so a caller that
    // frees its handle after a failure does not free a stale value.
    EXPECT_EQ(out.handle, nullptr);
    EXPECT_EQ(tessera_v2_encoder_create_profile_id(0x4b295bbb47f4f9c9ULL, message.data(),
                                                   kMessageBytes, kBlockBytes, out.descriptor, 32,
                                                   &out.descriptorBytes, nullptr),
              TesseraV2_InvalidInput);
    // Covers both calls above: they share one CreateOutputs, and neither may have written a
    // descriptor byte.
    EXPECT_TRUE(out.DescriptorUntouched());
}

// Feeds the same descriptors to the encoder and decoder constructors, which must agree on every
// descriptor fault. They part only in the row without a message, which the decoder does not take.
TEST_F(FlatInterfaceArguments, CreateFromDescriptor) {
    uint8_t badMagic[32];
    std::memcpy(badMagic, descriptor, 32);
    // One flipped bit in the first byte is enough to spoil the magic; the other 31 bytes stay
    // valid, so no other check can be the reason for the refusal.
    badMagic[0] ^= 1;
    struct Case {
        const char* name;
        bool nullMessage;
        const uint8_t* descriptorBytes;
        uint32_t count;
        TesseraV2Result_t encoderExpected;  // tessera_v2_encoder_create_profile
        TesseraV2Result_t decoderExpected;  // tessera_v2_decoder_create
    };
    // In the row named "descriptor before message" both are wrong, and the encoder must report the
    // magic and not the missing message.
    const Case kCases[] = {
        {"no descriptor", false, nullptr, 32, TesseraV2_InvalidInput, TesseraV2_InvalidInput},
        {"count 0", false, descriptor, 0, TesseraV2_InvalidSize, TesseraV2_InvalidSize},
        {"bad magic", false, badMagic, 32, TesseraV2_InvalidMagic, TesseraV2_InvalidMagic},
        {"descriptor before message", true, badMagic, 32, TesseraV2_InvalidMagic,
         TesseraV2_InvalidMagic},
        {"no message", true, descriptor, 32, TesseraV2_InvalidInput, TesseraV2_Success},
        {"fine", false, descriptor, 32, TesseraV2_Success, TesseraV2_Success},
    };
    for (const Case& c : kCases) {
        Codec* handle = kStale;
        EXPECT_EQ(tessera_v2_encoder_create_profile(c.nullMessage ? nullptr : message.data(),
                                                    c.descriptorBytes, c.count, &handle),
                  c.encoderExpected)
            << c.name;
        // Also catches a failing call that leaves the handle alone, because kStale counts as
        // non-null here.
        EXPECT_EQ(handle != nullptr, c.encoderExpected == TesseraV2_Success) << c.name;
        // If the call left the preset in place, freeing it would crash the test run instead of
        // reporting the failed expectation. After an ordinary failure this passes null, which is
        // allowed.
        if (handle != kStale) tessera_v2_free(handle);

        // Preset again, since the variable now holds either null or a handle that has just been
        // freed.
        handle = kStale;
        EXPECT_EQ(tessera_v2_decoder_create(c.descriptorBytes, c.count, &handle),
                  c.decoderExpected)
            << c.name;
        EXPECT_EQ(handle != nullptr, c.decoderExpected == TesseraV2_Success) << c.name;
        if (handle != kStale) tessera_v2_free(handle);
    }
    EXPECT_EQ(tessera_v2_encoder_create_profile(message.data(), descriptor, 32, nullptr),
              TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_decoder_create(descriptor, 32, nullptr), TesseraV2_InvalidInput);
}

// Selects the handle a row passes; none becomes a null handle.
enum class Which { none, encoder, decoder };

// Covers the three calls that work on an existing handle. The tables run in order against the
// fixture's one decoder, which receives just a single block of ten, so the recover rows meet a
// decoder that is not finished.
TEST_F(FlatInterfaceArguments, EncodeDecodeRecover) {
    auto pick = [&](Which which) {
        return which == Which::encoder ? encoder : which == Which::decoder ? decoder : nullptr;
    };

    struct EncodeCase {
        const char* name;
        Which handle;
        uint32_t id;
        bool nullOut;
        uint32_t capacity;
        bool nullOutBytes;
        TesseraV2Result_t expected;
        uint32_t outBytesAfter;
    };
    // A missing buffer is InvalidInput with length 0 here, unlike in the create calls, where it
    // counts as too small. The needed size depends on the id: id 9 needs 11 bytes, so 11 succeeds
    // and 10 fails, while recovery blocks are always 16 bytes although the last source block is
    // shorter.
    const EncodeCase kEncodeCases[] = {
        {"no handle", Which::none, 0, false, 16, false, TesseraV2_InvalidInput, 0},
        {"decoder handle", Which::decoder, 0, false, 16, false, TesseraV2_InvalidInput, 0},
        {"no buffer", Which::encoder, 0, true, 16, false, TesseraV2_InvalidInput, 0},
        {"no length out", Which::encoder, 0, false, 16, true, TesseraV2_InvalidInput, 0},
        {"short buffer", Which::encoder, 0, false, 15, false, TesseraV2_BufferTooSmall, 16},
        {"short last block, short buffer", Which::encoder, 9, false, 10, false,
         TesseraV2_BufferTooSmall, 11},
        {"short last block", Which::encoder, 9, false, 11, false, TesseraV2_Success, 11},
        {"source block", Which::encoder, 3, false, 16, false, TesseraV2_Success, 16},
        {"recovery block", Which::encoder, 10, false, 16, false, TesseraV2_Success, 16},
        {"recovery block, short buffer", Which::encoder, 4000000000u, false, 15, false,
         TesseraV2_BufferTooSmall, 16},
    };
    for (const EncodeCase& c : kEncodeCases) {
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        uint32_t outBytes = kSentinel32;
        EXPECT_EQ(tessera_v2_encode(pick(c.handle), c.id, c.nullOut ? nullptr : out, c.capacity,
                                    c.nullOutBytes ? nullptr : &outBytes),
                  c.expected)
            << c.name;
        EXPECT_EQ(outBytes, c.nullOutBytes ? kSentinel32 : c.outBytesAfter) << c.name;
        // Source blocks are plain slices of the message, so they can be compared directly: id 9 is
        // 11 bytes from offset 144. Recovery blocks have no such reference here and only their
        // length is checked.
        if (c.expected == TesseraV2_Success && c.id < 10) {
            EXPECT_EQ(std::memcmp(out, message.data() + c.id * 16, c.outBytesAfter), 0) << c.name;
        }
        if (c.expected != TesseraV2_Success) {
            EXPECT_EQ(out[0], 0xEE) << c.name;
        }
    }

    struct DecodeCase {
        const char* name;
        Which handle;
        bool nullData;
        uint32_t bytes;
        TesseraV2Result_t expected;
    };
    // All rows send block 0, which is a full block, so 15 bytes is a wrong length. The valid row
    // comes last and shows that the refused calls before it left the decoder usable.
    const DecodeCase kDecodeCases[] = {
        {"no handle", Which::none, false, 16, TesseraV2_InvalidInput},
        {"encoder handle", Which::encoder, false, 16, TesseraV2_InvalidInput},
        {"no data", Which::decoder, true, 16, TesseraV2_InvalidInput},
        {"no bytes", Which::decoder, false, 0, TesseraV2_InvalidInput},
        {"wrong length", Which::decoder, false, 15, TesseraV2_InvalidInput},
        {"first block", Which::decoder, false, 16, TesseraV2_NeedMore},
    };
    for (const DecodeCase& c : kDecodeCases) {
        EXPECT_EQ(tessera_v2_decode(pick(c.handle), 0, c.nullData ? nullptr : message.data(),
                                    c.bytes),
                  c.expected)
            << c.name;
    }

    struct RecoverCase {
        const char* name;
        Which handle;
        bool nullOut;
        uint64_t capacity;
        bool nullOutBytes;
        TesseraV2Result_t expected;
        uint64_t outBytesAfter;
    };
    // The required size is written before capacity and buffer are examined, so a null buffer works
    // as a size query even though the call returns an error: BufferTooSmall below 155 bytes,
    // InvalidInput from 155 on. The length pointer is optional here, unlike in encode; without it
    // the last row still gets as far as NeedMore.
    const RecoverCase kRecoverCases[] = {
        {"no handle", Which::none, false, kMessageBytes, false, TesseraV2_InvalidInput, 0},
        {"encoder handle", Which::encoder, false, kMessageBytes, false, TesseraV2_InvalidInput,
         0},
        {"size query, short", Which::decoder, true, kMessageBytes - 1, false,
         TesseraV2_BufferTooSmall, kMessageBytes},
        {"size query", Which::decoder, true, kMessageBytes, false, TesseraV2_InvalidInput,
         kMessageBytes},
        {"size query, no length out", Which::decoder, true, 0, true, TesseraV2_BufferTooSmall, 0},
        {"short buffer", Which::decoder, false, kMessageBytes - 1, false,
         TesseraV2_BufferTooSmall, kMessageBytes},
        {"not decoded yet", Which::decoder, false, kMessageBytes, false, TesseraV2_NeedMore,
         kMessageBytes},
        {"not decoded, no length out", Which::decoder, false, kMessageBytes, true,
         TesseraV2_NeedMore, 0},
    };
    for (const RecoverCase& c : kRecoverCases) {
        std::vector<uint8_t> out(kMessageBytes);
        uint64_t outBytes = kSentinel64;
        EXPECT_EQ(tessera_v2_recover(pick(c.handle), c.nullOut ? nullptr : out.data(), c.capacity,
                                     c.nullOutBytes ? nullptr : &outBytes),
                  c.expected)
            << c.name;
        EXPECT_EQ(outBytes, c.nullOutBytes ? kSentinel64 : c.outBytesAfter) << c.name;
    }

    // The length out-parameter inside the message buffer is refused and left
    // alone.
    std::vector<uint8_t> area(kMessageBytes + 16);
    // Puts the length at bytes 8 to 15 of the output, where message bytes would go. The decoder is
    // still incomplete, so InvalidInput instead of NeedMore also shows that the overlap is checked
    // before the decoding state.
    uint64_t* inside = reinterpret_cast<uint64_t*>(area.data() + 8);
    *inside = kSentinel64;
    EXPECT_EQ(tessera_v2_recover(decoder, area.data(), kMessageBytes, inside),
              TesseraV2_InvalidInput);
    EXPECT_EQ(*inside, kSentinel64);

    // Freeing a null handle must be harmless; the fixture and the create tests above depend on it.
    tessera_v2_free(nullptr);
}

}  // namespace
