// Descriptor byte strings through every function that reads one: the
// deserializer, the validator, the decoder and the re-encoder all apply the
// same checks in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "codec/common/tessera.h"

namespace {

// Three profile ids that the readers accept. In the table below kMixed and kMixedKind2 refuse an
// odd block size, while kCertified takes 63.
constexpr uint64_t kCertified = 0x4b295bbb47f4f9c9ULL;
constexpr uint64_t kMixed = 0xe161ce5d456f9bb7ULL;
constexpr uint64_t kMixedKind2 = 0x20a4f27a870612a2ULL;

// Little-endian descriptor bytes, laid out here independently of the codec.
struct Fields {
    // Stored low byte first, this gives 57 48 56 32, the bytes that open the worked example below.
    uint32_t magic = 0x32564857;
    uint16_t version = 1;
    uint16_t size = 32;
    uint64_t profileId = kCertified;
    // 182 bytes are three blocks of 64 with 54 bytes in the last one.
    uint64_t messageBytes = 3 * 64 - 10;
    uint32_t blockBytes = 64;
    // Byte 28 is the attempt. The rows that set byte 29 or byte 31 expect the reserved-bytes
    // result, so a value above 255 is no valid attempt.
    uint32_t attemptWord = 0;  // bytes 28..31
};

// The buffer has at least 32 bytes while the fields are written, so put stays in bounds even for
// count 0. The final resize then cuts it to count, or for 33 leaves one extra zero byte at the
// end.
std::vector<uint8_t> Bytes(const Fields& f, size_t count = 32) {
    std::vector<uint8_t> bytes(std::max<size_t>(count, 32), 0);
    auto put = [&](size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, f.magic, 4);
    put(4, f.version, 2);
    put(6, f.size, 2);
    put(8, f.profileId, 8);
    put(16, f.messageBytes, 8);
    put(24, f.blockBytes, 4);
    put(28, f.attemptWord, 4);
    bytes.resize(count);
    return bytes;
}

// Works on a copy, so each table row differs from base just by its own change. The plain function
// pointer means the lambdas passed in can't capture anything.
Fields With(const Fields& base, void (*change)(Fields&)) {
    Fields f = base;
    change(f);
    return f;
}

// The re-encoder is not run for descriptors whose attempt may or may not
// solve; every other column is exact.
constexpr uint32_t kNotRun = 0xFFFFFFFFu;

// The expected values are the numeric result codes, in the order that ResultTexts pins: 4 is a bad
// magic, 5 the version, 6 the size, 7 reserved bytes, 8 the profile and 9 the dimensions.
struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // The short rows fix the order of checks. Four bytes with a wrong magic give 4 and not 6, and
    // eight bytes with version 2 give 5, so each field is judged as soon as it is present and
    // before the total count.
    uint32_t parse;    // deserialize, validate and decoder creation
    uint32_t encoder;  // re-encoder, or kNotRun
};

// `base` describes a message the re-encoder can rebuild: its attempt is the
// one the encoder chose.
std::vector<Case> Cases(const Fields& base) {
    // The dimension rows sit on the limits: 64000 blocks pass and 64001 fail. The 2^32 + 5 row
    // would look like 5 blocks if the count were cut to 32 bits. The negative block size comes
    // with 2^33 bytes, which is 4 blocks, so the block size itself is what gets refused. With 63
    // bytes per block the message still has 3 blocks, leaving oddness as the one difference.
    return {
        {"valid", Bytes(base), 0, 0},
        {"count 0", Bytes(base, 0), 6, 6},
        {"count 3", Bytes(base, 3), 6, 6},
        {"count 4", Bytes(base, 4), 6, 6},
        {"count 4, wrong magic", Bytes(With(base, [](Fields& f) { f.magic ^= 0x100; }), 4), 4, 4},
        {"count 7", Bytes(base, 7), 6, 6},
        {"count 8", Bytes(base, 8), 6, 6},
        {"count 8, version 2", Bytes(With(base, [](Fields& f) { f.version = 2; }), 8), 5, 5},
        {"count 31", Bytes(base, 31), 6, 6},
        {"count 33", Bytes(base, 33), 6, 6},
        {"bad magic", Bytes(With(base, [](Fields& f) { f.magic = 0x32564858; }), 32), 4, 4},
        {"version 2", Bytes(With(base, [](Fields& f) { f.version = 2; })), 5, 5},
        {"version 0", Bytes(With(base, [](Fields& f) { f.version = 0; })), 5, 5},
        {"size field 31", Bytes(With(base, [](Fields& f) { f.size = 31; })), 6, 6},
        {"reserved byte 29", Bytes(With(base, [](Fields& f) { f.attemptWord = 1u << 8; })), 7, 7},
        {"reserved byte 31", Bytes(With(base, [](Fields& f) { f.attemptWord = 1u << 24; })), 7, 7},
        {"attempt 255", Bytes(With(base, [](Fields& f) { f.attemptWord = 255; })), 0, kNotRun},
        {"unknown profile", Bytes(With(base, [](Fields& f) { f.profileId = 0x4b295bbb47f4f9c8ULL; })),
         8, 8},
        {"profile 0", Bytes(With(base, [](Fields& f) { f.profileId = 0; })), 8, 8},
        {"one block", Bytes(With(base, [](Fields& f) { f.messageBytes = 64; })), 9, 9},
        {"empty message", Bytes(With(base, [](Fields& f) { f.messageBytes = 0; })), 9, 9},
        {"block size 0", Bytes(With(base, [](Fields& f) { f.blockBytes = 0; })), 9, 9},
        {"negative block size",
         Bytes(With(base, [](Fields& f) { f.blockBytes = 0x80000000u; f.messageBytes = 1ull << 33; })),
         9, 9},
        {"64000 blocks", Bytes(With(base, [](Fields& f) { f.messageBytes = 64000; f.blockBytes = 1; })),
         0, kNotRun},
        {"64001 blocks", Bytes(With(base, [](Fields& f) { f.messageBytes = 64001; f.blockBytes = 1; })),
         9, 9},
        {"2^32 + 5 blocks",
         Bytes(With(base, [](Fields& f) { f.messageBytes = ((1ull << 32) + 5) * 64; })), 9, 9},
        {"mixed, odd block",
         Bytes(With(base, [](Fields& f) { f.profileId = kMixed; f.blockBytes = 63; })), 9, 9},
        {"mixed kind 2, odd block",
         Bytes(With(base, [](Fields& f) { f.profileId = kMixedKind2; f.blockBytes = 63; })), 9, 9},
        {"certified, odd block", Bytes(With(base, [](Fields& f) { f.blockBytes = 63; })), 0,
         kNotRun},
        {"mixed", Bytes(With(base, [](Fields& f) { f.profileId = kMixed; })), 0, kNotRun},
        {"mixed kind 2", Bytes(With(base, [](Fields& f) { f.profileId = kMixedKind2; })), 0,
         kNotRun},
        // The worked example: 1000000 bytes in blocks of 4096, attempt 3.
        {"worked example",
         {0x57, 0x48, 0x56, 0x32, 0x01, 0x00, 0x20, 0x00, 0xc9, 0xf9, 0xf4, 0x47, 0xbb, 0x5b, 0x29,
          0x4b, 0x40, 0x42, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x00,
          0x00, 0x00},
         0, kNotRun},
    };
}

TEST(DescriptorTable, EveryReaderAgrees) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    Fields base;
    const std::vector<uint8_t> baseMessage = codec_test::RandomBytes(base.messageBytes, 3);
    flat_codec::Encoded encoded = flat_codec::EncodeMessage(baseMessage, base.blockBytes);
    ASSERT_EQ(encoded.result, TesseraV2_Success);
    // The attempt is taken from a real encode, because the re-encoder must be able to solve the
    // "valid" row. The comparison that follows also proves the layout in Bytes against the codec's
    // own output.
    base.attemptWord = encoded.descriptor[28];
    ASSERT_EQ(Bytes(base), std::vector<uint8_t>(encoded.descriptor, encoded.descriptor + 32));

    for (const Case& c : Cases(base)) {
        SCOPED_TRACE(c.name);
        const uint32_t count = static_cast<uint32_t>(c.bytes.size());
        // A zero-length descriptor still needs a valid pointer.
        uint8_t empty = 0;
        // data() of an empty vector may be null, which would test the pointer check in place of
        // the length check.
        const uint8_t* bytes = c.bytes.empty() ? &empty : c.bytes.data();

        TesseraV2Profile_t profile;
        // The filler makes the zero check below meaningful: on failure the deserializer has to
        // clear the whole struct, not just leave it alone.
        std::memset(&profile, 0xAB, sizeof profile);
        EXPECT_EQ(tessera_v2_profile_deserialize(bytes, count, &profile), c.parse);
        if (c.parse != 0) {
            const TesseraV2Profile_t zero{};
            EXPECT_EQ(std::memcmp(&profile, &zero, sizeof zero), 0);
        } else {
            EXPECT_EQ(profile.size, 32u);
            EXPECT_EQ(profile.version, 1u);
            EXPECT_EQ(profile.attempt, c.bytes[28]);
        }
        EXPECT_EQ(tessera_v2_profile_validate(bytes, count), c.parse);

        // The dummy handle is never dereferenced. It is there so that a null after a failed call
        // must have been written by that call. After success it has been replaced by a real codec,
        // which is freed.
        tessera_v2::Codec* decoder = reinterpret_cast<tessera_v2::Codec*>(uintptr_t{0x10});
        EXPECT_EQ(tessera_v2_decoder_create(bytes, count, &decoder), c.parse);
        EXPECT_EQ(decoder != nullptr, c.parse == 0);
        if (c.parse == 0) tessera_v2_free(decoder);

        if (c.encoder == kNotRun) continue;
        // Only a descriptor that parses has its message read.
        const uint64_t messageBytes = c.parse == 0 ? profile.messageBytes : 1;
        // The "valid" row is the one that both parses and runs the re-encoder, so baseMessage has
        // the right length there. Refused rows get a single byte, even where the descriptor claims
        // gigabytes.
        const std::vector<uint8_t> message =
            c.parse == 0 ? baseMessage : codec_test::RandomBytes(messageBytes, 3);
        // Same dummy value as for the decoder: a refusal has to set the handle to null.
        tessera_v2::Codec* encoder = reinterpret_cast<tessera_v2::Codec*>(uintptr_t{0x10});
        EXPECT_EQ(tessera_v2_encoder_create_profile(message.data(), bytes, count, &encoder),
                  c.encoder);
        EXPECT_EQ(encoder != nullptr, c.encoder == 0);
        if (c.encoder == 0) tessera_v2_free(encoder);
    }
}

TEST(DescriptorTable, ResultTexts) {
    const char* const kTexts[] = {
        "TesseraV2_Success",        "TesseraV2_NeedMore",          "TesseraV2_InvalidInput",
        "TesseraV2_BufferTooSmall", "TesseraV2_InvalidMagic",      "TesseraV2_UnsupportedVersion",
        "TesseraV2_InvalidSize",    "TesseraV2_ReservedNonzero",   "TesseraV2_UnsupportedProfile",
        "TesseraV2_InvalidDimensions", "TesseraV2_BadSeed",        "TesseraV2_ExtraInsufficient",
        "TesseraV2_Error",          "TesseraV2_OOM",               "TesseraV2_UnsupportedPlatform",
    };
    // The array index is the code, so inserting or reordering a result breaks this test as well as
    // the numbers in the table above. 15 is the first value past the end.
    for (uint32_t code = 0; code < 15; ++code) {
        EXPECT_STREQ(tessera_v2_result_string(static_cast<TesseraV2Result_t>(code)), kTexts[code]);
    }
    EXPECT_STREQ(tessera_v2_result_string(static_cast<TesseraV2Result_t>(15)), "Unknown");
    EXPECT_STREQ(tessera_v2_result_string(static_cast<TesseraV2Result_t>(0xFFFFFFFFu)), "Unknown");
}

}  // namespace
