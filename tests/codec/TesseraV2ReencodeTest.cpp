// An encoder rebuilt from a stored descriptor must produce the very blocks of
// the encoder that wrote it (repair regenerates damaged recovery blocks that
// way), for every profile id and also when the systematic attempt is above 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "codec/common/tessera.h"

namespace {

using codec_test::RandomBytes;
using flat_codec::Block;
using flat_codec::Handle;

constexpr uint64_t kProfileIds[] = {0x4b295bbb47f4f9c9ULL, 0xe161ce5d456f9bb7ULL,
                                    0x20a4f27a870612a2ULL};

struct Made {
    Handle encoder;
    uint8_t descriptor[32] = {};
};

Made CreateForProfile(uint64_t profileId, const std::vector<uint8_t>& message,
                      uint32_t blockBytes) {
    Made made;
    uint32_t descriptorBytes = 0;
    tessera_v2::Codec* handle = nullptr;
    const TesseraV2Result_t result = tessera_v2_encoder_create_profile_id(
        profileId, message.data(), message.size(), static_cast<int32_t>(blockBytes),
        made.descriptor, 32, &descriptorBytes, &handle);
    EXPECT_EQ(result, TesseraV2_Success) << std::hex << profileId;
    made.encoder.reset(handle);
    return made;
}

uint64_t ProfileIdOf(const uint8_t* descriptor) {
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = id << 8 | descriptor[8 + i];
    return id;
}

// The first block count at or above `from` whose systematic attempt is above
// 0 for the profile, with messages of `blockBytes`-byte blocks.
uint32_t FirstCountWithAttempt(uint64_t profileId, uint32_t from, uint32_t to,
                               uint32_t blockBytes) {
    for (uint32_t n = from; n <= to; ++n) {
        const std::vector<uint8_t> message(uint64_t{n} * blockBytes, 0x5A);
        Made made = CreateForProfile(profileId, message, blockBytes);
        if (made.descriptor[28] != 0) return n;
    }
    return 0;
}

// Both encoders agree on every id up to K + R + 100 (R = K / 20 + 2), and a
// decoder built from the descriptor rebuilds the message from recovery
// blocks and the surviving sources.
void ExpectSameCode(const Made& made, const std::vector<uint8_t>& message, uint32_t blockBytes,
                    uint64_t seed) {
    tessera_v2::Codec* handle = nullptr;
    ASSERT_EQ(tessera_v2_encoder_create_profile(message.data(), made.descriptor, 32, &handle),
              TesseraV2_Success);
    Handle again(handle);
    const uint32_t k = flat_codec::BlockCountOf(message.size(), blockBytes);
    const uint32_t last = k + k / 20 + 2 + 100;
    for (uint32_t id = 0; id <= last; ++id) {
        const std::vector<uint8_t> a = flat_codec::EncodeBlock(made.encoder.get(), id, blockBytes);
        const std::vector<uint8_t> b = flat_codec::EncodeBlock(again.get(), id, blockBytes);
        ASSERT_FALSE(a.empty()) << id;
        ASSERT_EQ(a, b) << "id " << id;
    }

    std::vector<Block> blocks = flat_codec::EncodeRange(made.encoder.get(), 0, k + 20, blockBytes);
    std::mt19937_64 random(seed);
    std::shuffle(blocks.begin(), blocks.end(), random);
    blocks.resize(k + 2);
    Handle decoder = flat_codec::MakeDecoder(made.descriptor);
    ASSERT_NE(decoder, nullptr);
    ASSERT_TRUE(flat_codec::FeedUntilDecoded(decoder.get(), blocks).decoded);
    EXPECT_EQ(flat_codec::Recover(decoder.get(), message.size()), message);
}

TEST(Reencode, EveryProfileId) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    struct Shape {
        uint32_t blockCount, blockBytes, lastBytes;
    };
    const Shape kShapes[] = {{2, 2, 1}, {300, 64, 17}, {1500, 130, 130}};
    uint64_t seed = 1;
    for (uint64_t profileId : kProfileIds) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::to_string(shape.blockCount) + " x " +
                         std::to_string(shape.blockBytes));
            const std::vector<uint8_t> message =
                RandomBytes(uint64_t{shape.blockCount - 1} * shape.blockBytes + shape.lastBytes,
                            ++seed);
            Made made = CreateForProfile(profileId, message, shape.blockBytes);
            ASSERT_NE(made.encoder, nullptr);
            EXPECT_EQ(ProfileIdOf(made.descriptor), profileId);
            ExpectSameCode(made, message, shape.blockBytes, seed);
        }
    }
}

TEST(Reencode, DefaultEncoderIsTheCertifiedProfile) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const std::vector<uint8_t> message = RandomBytes(700 * 40 - 3, 8);
    flat_codec::Encoded plain = flat_codec::EncodeMessage(message, 40);
    ASSERT_EQ(plain.result, TesseraV2_Success);
    Made chosen = CreateForProfile(kProfileIds[0], message, 40);
    EXPECT_EQ(std::vector<uint8_t>(plain.descriptor, plain.descriptor + 32),
              std::vector<uint8_t>(chosen.descriptor, chosen.descriptor + 32));
    for (uint32_t id = 0; id < 800; ++id) {
        ASSERT_EQ(flat_codec::EncodeBlock(plain.encoder.get(), id, 40),
                  flat_codec::EncodeBlock(chosen.encoder.get(), id, 40))
            << id;
    }
}

// Block counts whose attempt 0 is not solvable: the encoder writes the
// attempt it found, and the descriptor brings back the same code.
TEST(Reencode, AttemptAboveZero) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (uint64_t profileId : kProfileIds) {
        SCOPED_TRACE(std::to_string(profileId));
        const uint32_t blockCount = FirstCountWithAttempt(profileId, 100, 1500, 2);
        ASSERT_NE(blockCount, 0u) << "no block count with an attempt above 0";
        const std::vector<uint8_t> message = RandomBytes(uint64_t{blockCount} * 2 - 1, blockCount);
        Made made = CreateForProfile(profileId, message, 2);
        ASSERT_GT(made.descriptor[28], 0);
        ExpectSameCode(made, message, 2, blockCount);

        // Told attempt 0 instead, the re-encoder finds that attempt
        // unsolvable and says so.
        uint8_t forced[32];
        std::copy(made.descriptor, made.descriptor + 32, forced);
        forced[28] = 0;
        tessera_v2::Codec* handle = nullptr;
        EXPECT_EQ(tessera_v2_encoder_create_profile(message.data(), forced, 32, &handle),
                  TesseraV2_BadSeed);
        EXPECT_EQ(handle, nullptr);
    }
}

}  // namespace
