// Decode overhead, measured: over random loss patterns the decoder must
// succeed whenever two blocks more than N are fed, and with the N source
// blocks alone. How often exactly N blocks fall short is printed, not
// asserted: it is a property of the code, not a promise.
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

}  // namespace
