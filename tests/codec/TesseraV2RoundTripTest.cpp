// Whole messages through the flat interface: encode, lose source and
// recovery blocks, feed the survivors to a decoder in random order, recover
// and compare. The default run trims the larger shapes; DULO_CODEC_LONG=1
// runs every shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/tessera_v2.h"
#include "codec_test_support.h"
#include "flat_codec_helpers.h"
#include "codec/common/tessera.h"

namespace {

using codec_test::RandomBytes;
using flat_codec::Block;

enum class Loss { random, burst, allSources };

const char* NameOf(Loss loss) {
    switch (loss) {
        case Loss::random: return "random";
        case Loss::burst: return "burst";
        case Loss::allSources: return "all sources";
    }
    return "?";
}

struct Shape {
    uint32_t blockCount;
    uint32_t blockBytes;
    uint32_t lastBytes;  // length of the last source block, 1..blockBytes
    uint64_t MessageBytes() const { return uint64_t{blockCount - 1} * blockBytes + lastBytes; }
};

// Every block count runs with the smallest block sizes; larger products run
// up to a byte limit, all of them in the long run.
bool Included(const Shape& shape) {
    if (flat_codec::LongRun()) return shape.MessageBytes() <= uint64_t{1} << 28;
    if (shape.blockBytes <= 2) {
        // The largest count costs the most: one or two of its shapes suffice.
        if (shape.blockCount < 64000) return true;
        return shape.lastBytes == 1 && (shape.blockBytes == 1 || !flat_codec::Sanitized());
    }
    const uint64_t limit = flat_codec::Sanitized() ? uint64_t{1} << 20 : uint64_t{6} << 20;
    return shape.MessageBytes() <= limit;
}

std::vector<Shape> Shapes() {
    const uint32_t kCounts[] = {2, 3, 7, 8, 64, 65, 1000, 2047, 2048, 10000, 64000};
    const uint32_t kSizes[] = {1, 2, 511, 1280, 4096, 32769};
    std::vector<Shape> shapes;
    for (uint32_t count : kCounts) {
        for (uint32_t size : kSizes) {
            std::set<uint32_t> lasts = {size, 1, size - 1};
            lasts.erase(0);
            for (uint32_t last : lasts) {
                const Shape shape{count, size, last};
                if (Included(shape)) shapes.push_back(shape);
            }
        }
    }
    return shapes;
}

// The blocks a decoder gets after `loss`: R = N / 20 + 4 recovery blocks are
// made and R - 2 blocks are lost, so N + 2 survive; with all sources lost,
// N + 2 recovery blocks survive.
std::vector<Block> Survivors(tessera_v2::Codec* encoder, const Shape& shape, Loss loss,
                             std::mt19937_64& random) {
    const uint32_t n = shape.blockCount;
    const uint32_t recovery = n / 20 + 4;
    std::vector<Block> blocks;
    if (loss == Loss::allSources) {
        blocks = flat_codec::EncodeRange(encoder, n, n + 2, shape.blockBytes);
    } else {
        blocks = flat_codec::EncodeRange(encoder, 0, n + recovery, shape.blockBytes);
        const uint32_t lost = recovery - 2;
        if (loss == Loss::random) {
            std::shuffle(blocks.begin(), blocks.end(), random);
            blocks.resize(blocks.size() - lost);
        } else {
            const uint32_t start = static_cast<uint32_t>(random() % (n + 2));
            blocks.erase(blocks.begin() + start, blocks.begin() + start + lost);
        }
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    return blocks;
}

TEST(FlatRoundTrip, EveryShapeAndLossPattern) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    std::mt19937_64 random(20240611);
    for (const Shape& shape : Shapes()) {
        const std::string name = std::to_string(shape.blockCount) + " x " +
                                 std::to_string(shape.blockBytes) + ", last " +
                                 std::to_string(shape.lastBytes);
        const std::vector<uint8_t> message = RandomBytes(shape.MessageBytes(), random());
        flat_codec::Encoded encoded = flat_codec::EncodeMessage(message, shape.blockBytes);
        ASSERT_EQ(encoded.result, TesseraV2_Success) << name;

        for (Loss loss : {Loss::random, Loss::burst, Loss::allSources}) {
            SCOPED_TRACE(name + ", " + NameOf(loss));
            const std::vector<Block> survivors =
                Survivors(encoded.encoder.get(), shape, loss, random);
            flat_codec::Handle decoder = flat_codec::MakeDecoder(encoded.descriptor);
            ASSERT_NE(decoder, nullptr);
            const flat_codec::FeedOutcome outcome =
                flat_codec::FeedUntilDecoded(decoder.get(), survivors);
            ASSERT_TRUE(outcome.decoded);
            EXPECT_TRUE(outcome.onlyNeedMoreBefore) << outcome.firstOther;
            EXPECT_GE(outcome.fed, shape.blockCount);
            // A block fed after success is checked and accepted.
            if (outcome.fed < survivors.size()) {
                const Block& extra = survivors[outcome.fed];
                EXPECT_EQ(tessera_v2_decode(decoder.get(), extra.id, extra.bytes.data(),
                                            static_cast<uint32_t>(extra.bytes.size())),
                          TesseraV2_Success);
            }
            ASSERT_EQ(flat_codec::Recover(decoder.get(), message.size()), message);
        }
    }
}

// The encoder hands out the message's own blocks for ids below N, the last
// one with only its remaining bytes.
TEST(FlatRoundTrip, SourceIdsAreTheMessage) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    for (uint32_t lastBytes : {100u, 1u, 99u}) {
        const uint64_t length = 49 * 100 + lastBytes;
        const std::vector<uint8_t> message = RandomBytes(length, lastBytes);
        flat_codec::Encoded encoded = flat_codec::EncodeMessage(message, 100);
        ASSERT_EQ(encoded.result, TesseraV2_Success);
        std::vector<uint8_t> joined;
        for (const Block& block : flat_codec::EncodeRange(encoded.encoder.get(), 0, 50, 100)) {
            joined.insert(joined.end(), block.bytes.begin(), block.bytes.end());
        }
        EXPECT_EQ(joined, message) << lastBytes;
    }
}

}  // namespace
