// Decode overhead, measured: over random loss patterns the decoder must
// succeed whenever two blocks more than N are fed, and with the N source
// blocks alone. How often exactly N blocks fall short is printed, not
// asserted: it is a property of the code, not a promise. Small codes (2 to
// 7 blocks) made as create makes them keep the promise for every loss set:
// any R - 2 of N + R blocks may go (any R for two blocks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "codec/common/tessera.h"

namespace {

using flat_codec::Block;
using flat_codec::Handle;

struct CountClass {
    const char* name;
    uint32_t blockCount;
    uint32_t patterns;
};

TEST(DecodeOverhead, TwoExtraBlocksAlwaysSuffice) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const bool longRun = flat_codec::LongRun();
    const uint32_t cut = flat_codec::Sanitized() ? 8 : 1;
    // One block count per band of the peel policy.
    const CountClass kClasses[] = {
        {"up to 1000", 500, longRun ? 2000u : 300u},
        {"up to 3200", 2500, longRun ? 1000u : 200u},
        {"up to 12000", 6000, longRun ? 500u : 60u},
        {"above 12000", 16000, longRun ? 200u : 20u},
    };
    // The matrix alone decides whether a set of blocks suffices, so small
    // blocks measure the same as large ones.
    constexpr uint32_t kBlockBytes = 4;
    std::mt19937_64 random(99);
    for (const CountClass& c : kClasses) {
        SCOPED_TRACE(c.name);
        const uint32_t n = c.blockCount;
        const std::vector<uint8_t> message = codec_test::RandomBytes(uint64_t{n} * kBlockBytes, n);
        flat_codec::Encoded encoded = flat_codec::EncodeMessage(message, kBlockBytes);
        ASSERT_EQ(encoded.result, TesseraV2_Success);
        const uint32_t recovery = n / 10 + 2;
        const std::vector<Block> all =
            flat_codec::EncodeRange(encoded.encoder.get(), 0, n + recovery, kBlockBytes);

        {
            Handle decoder = flat_codec::MakeDecoder(encoded.descriptor);
            const std::vector<Block> sources(all.begin(), all.begin() + n);
            const flat_codec::FeedOutcome outcome =
                flat_codec::FeedUntilDecoded(decoder.get(), sources);
            ASSERT_TRUE(outcome.decoded) << "the source blocks alone must decode";
            EXPECT_EQ(flat_codec::Recover(decoder.get(), message.size()), message);
        }

        const uint32_t patterns = std::max(1u, c.patterns / cut);
        uint32_t neededOneMore = 0;
        uint32_t neededTwoMore = 0;
        std::vector<uint32_t> order(all.size());
        for (uint32_t p = 0; p < patterns; ++p) {
            std::iota(order.begin(), order.end(), 0);
            std::shuffle(order.begin(), order.end(), random);
            std::vector<Block> fed;
            for (uint32_t i = 0; i < n + 2; ++i) fed.push_back(all[order[i]]);
            Handle decoder = flat_codec::MakeDecoder(encoded.descriptor);
            const flat_codec::FeedOutcome outcome =
                flat_codec::FeedUntilDecoded(decoder.get(), fed);
            ASSERT_TRUE(outcome.decoded) << "pattern " << p << " failed with N + 2 blocks";
            ASSERT_TRUE(outcome.onlyNeedMoreBefore) << outcome.firstOther;
            if (outcome.fed > n) ++neededOneMore;
            if (outcome.fed > n + 1) ++neededTwoMore;
            if (p % 8 == 0) {
                ASSERT_EQ(flat_codec::Recover(decoder.get(), message.size()), message);
            }
        }
        std::printf("[ overhead ] N = %u: %u of %u patterns needed N + 1 blocks, %u needed N + 2\n",
                    n, neededOneMore, patterns, neededTwoMore);
    }
}

// The code create makes for a small segment: the encoder's own where it
// survives the promised losses, else the first attempt that does.
struct SmallCode {
    uint8_t own[32] = {};
    uint8_t chosen[32] = {};
};

// The ids of the blocks left when the blocks of `lost` (a bit per id) are
// lost, in id order as a repair feeds them.
std::vector<uint32_t> Survivors(uint32_t lost, uint32_t total) {
    std::vector<uint32_t> ids;
    for (uint32_t b = 0; b < total; ++b) {
        if ((lost >> b & 1) == 0) ids.push_back(b);
    }
    return ids;
}

TEST(DecodeOverhead, SmallCodesSurviveEveryPromisedLossSet) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    // Block sizes across the three byte classes of the peel policy, with
    // the sizes whose own codes are known to lose a 2-block segment.
    const std::vector<uint32_t> kBlockSizes =
        flat_codec::Sanitized() ? std::vector<uint32_t>{4, 154, 4096}
                                : std::vector<uint32_t>{1, 3, 4, 61, 154, 509, 4096, 12288};
    for (uint32_t n = 2; n <= 7; ++n) {
        // Every recovery block count a level of 1 to 50 gives.
        std::vector<uint32_t> counts;
        for (uint32_t level = 1; level <= 50; ++level) {
            const uint32_t r = (n * level + 99) / 100 + 2;
            if (std::find(counts.begin(), counts.end(), r) == counts.end()) counts.push_back(r);
        }
        uint32_t sets = 0;
        uint32_t ownFailures = 0;
        for (const uint32_t blockBytes : kBlockSizes) {
            for (const uint32_t r : counts) {
                const uint64_t length = uint64_t{n} * blockBytes - (blockBytes > 1 ? r % 2 : 0);
                SCOPED_TRACE(::testing::Message()
                             << "N " << n << " R " << r << " bytes " << length);
                const uint32_t losses = n == 2 ? r : r - 2;
                const std::vector<uint8_t> message = codec_test::RandomBytes(length, n * r);
                flat_codec::Encoded own = flat_codec::EncodeMessage(message, blockBytes);
                ASSERT_EQ(own.result, TesseraV2_Success);
                SmallCode code;
                std::copy_n(own.descriptor, 32, code.own);
                uint32_t written = 0;
                ASSERT_EQ(tessera_v2_descriptor_for_losses(length, static_cast<int32_t>(blockBytes),
                                                           r, losses, code.chosen, 32, &written),
                          TesseraV2_Success);
                tessera_v2::Codec* raw = nullptr;
                ASSERT_EQ(tessera_v2_encoder_create_profile(message.data(), code.chosen, 32, &raw),
                          TesseraV2_Success);
                Handle encoder(raw);
                const uint32_t total = n + r;
                const std::vector<Block> all =
                    flat_codec::EncodeRange(encoder.get(), 0, total, blockBytes);
                for (uint32_t lost = 0; lost < (1u << total); ++lost) {
                    if (static_cast<uint32_t>(__builtin_popcount(lost)) > losses) continue;
                    const std::vector<uint32_t> ids = Survivors(lost, total);
                    std::vector<Block> fed;
                    for (const uint32_t id : ids) fed.push_back(all[id]);
                    Handle decoder = flat_codec::MakeDecoder(code.chosen);
                    const flat_codec::FeedOutcome outcome =
                        flat_codec::FeedUntilDecoded(decoder.get(), fed);
                    ASSERT_TRUE(outcome.decoded) << "lost set " << lost;
                    ASSERT_EQ(flat_codec::Recover(decoder.get(), message.size()), message);
                    ++sets;
                    if (tessera_v2_blocks_decodable(code.own, 32, ids.data(),
                                                    static_cast<uint32_t>(ids.size())) !=
                        TesseraV2_Success) {
                        ++ownFailures;
                    }
                }
            }
        }
        std::printf(
            "[ overhead ] N = %u: %u promised loss sets decode; the encoder's own code "
            "would have lost %u of them\n",
            n, sets, ownFailures);
    }
}

}  // namespace
