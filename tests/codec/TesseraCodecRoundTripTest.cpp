// Encode, lose, decode, compare: the first-generation codec over the block
// counts and sizes where its shape changes (dense counts, the 2048 weight
// rule, short last blocks, sizes below and above a vector width).

#include "codec/firstgen/TesseraCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace {

using tessera::Codec;

// Only the variable's presence counts: DULO_SANITIZED=0 also selects the smaller workload in
// Shapes.
bool Sanitized() { return std::getenv("DULO_SANITIZED") != nullptr; }

// The standard fixes the output of mt19937 for a given seed, so a failing shape sees the same
// bytes again on every run.
std::vector<uint8_t> Message(uint64_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> m(bytes);
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    return m;
}

struct Encoded {
    std::unique_ptr<Codec> encoder;
    uint32_t n = 0;
};

// Dividing first and adding one for a remainder cannot overflow, as bytes + blockBytes - 1 could.
// 104 bytes in blocks of 16 give 6 + 1 = 7. blockBytes must not be zero.
uint32_t BlockCountOf(uint64_t bytes, uint32_t blockBytes) {
    return static_cast<uint32_t>(bytes / blockBytes + (bytes % blockBytes != 0));
}

// Encode returns the number of bytes written and the buffer is cut to it, so a short last block
// keeps its true length when fed or compared. A refusal is reported with EXPECT because ASSERT
// needs a void function.
std::vector<uint8_t> Packet(Codec& encoder, uint32_t id, uint32_t blockBytes) {
    std::vector<uint8_t> out(blockBytes);
    const uint32_t n = encoder.Encode(id, out.data(), blockBytes);
    EXPECT_GT(n, 0u) << "id " << id;
    out.resize(n);
    return out;
}

// Feeds ids until the decoder completes; returns the number fed, 0 on failure.
uint32_t FeedUntilDone(Codec& decoder, Codec& encoder, const std::vector<uint32_t>& ids,
                       uint32_t blockBytes) {
    uint32_t fed = 0;
    for (uint32_t id : ids) {
        const std::vector<uint8_t> p = Packet(encoder, id, blockBytes);
        const TesseraResult_t r = decoder.DecodeFeed(id, p.data(), static_cast<uint32_t>(p.size()));
        ++fed;
        // Ids after the completing one are spare and are not fed.
        if (r == Tessera_Success) return fed;
        if (r != Tessera_NeedMore) {
            ADD_FAILURE() << "feed " << id << " gave " << r;
            return 0;
        }
    }
    // The ids ran out before completion. No failure is added here; the callers assert on the 0.
    return 0;
}

struct Shape {
    uint32_t blocks;
    uint32_t blockBytes;
};

// Under the 9,000,000-byte limit only 5000 blocks of 4096 bytes (20,480,000) drop out. Under
// 300,000 bytes, 65 blocks of 4096 (266,240) still run and 100 of them (409,600) do not.
std::vector<Shape> Shapes() {
    const uint32_t kCounts[] = {2, 3, 7, 64, 65, 100, 1000, 2047, 2048, 5000};
    const uint32_t kSizes[] = {1, 3, 16, 17, 4096};
    std::vector<Shape> shapes;
    for (uint32_t n : kCounts) {
        for (uint32_t b : kSizes) {
            // Large counts with large blocks only where the time is spent well.
            if (static_cast<uint64_t>(n) * b > (Sanitized() ? 300000u : 9000000u)) continue;
            shapes.push_back({n, b});
        }
    }
    return shapes;
}

class TesseraCodecRoundTrip : public ::testing::TestWithParam<Shape> {
protected:
    void SetUp() override { ASSERT_EQ(tessera_init_(2), Tessera_Success); }
};

// One encoder is the reference for three decoders, each in its own scope with its own losses. With
// 7 blocks of 16 bytes the message has 112 - 8 = 104 bytes, so the last block holds 8.
TEST_P(TesseraCodecRoundTrip, OriginalsRecoveryAndMixedLosses) {
    const Shape shape = GetParam();
    const uint32_t b = shape.blockBytes;
    // A short last block whenever the block allows it.
    const uint64_t bytes = static_cast<uint64_t>(shape.blocks) * b - (b > 1 ? b / 2 : 0);
    const uint32_t n = BlockCountOf(bytes, b);
    ASSERT_EQ(n, shape.blocks);
    const std::vector<uint8_t> message = Message(bytes, n * 31 + b);
    Codec encoder;
    ASSERT_EQ(encoder.InitializeEncoder(bytes, b), Tessera_Success);
    // The input is borrowed, not copied, so message has to outlive the encoder; it is declared
    // first and therefore destroyed last.
    ASSERT_EQ(encoder.EncodeFeed(message.data(), false), Tessera_Success);
    std::mt19937 rng(n + b);

    // Originals only, shuffled: no solve needed.
    {
        std::vector<uint32_t> ids(n);
        std::iota(ids.begin(), ids.end(), 0u);
        std::shuffle(ids.begin(), ids.end(), rng);
        Codec decoder;
        ASSERT_EQ(decoder.InitializeDecoder(bytes, b), Tessera_Success);
        // Exactly n: completion must come with the last original, neither earlier nor after a
        // further block.
        ASSERT_EQ(FeedUntilDone(decoder, encoder, ids, b), n);
        std::vector<uint8_t> out(bytes);
        ASSERT_EQ(decoder.ReconstructOutput(out.data(), bytes), Tessera_Success);
        EXPECT_EQ(out, message);
        // As an encoder it gives the same recovery blocks.
        ASSERT_EQ(decoder.InitializeEncoderFromDecoder(), Tessera_Success);
        // Id n - 1 also checks the length of the short last block, since Packet trims to what
        // Encode wrote.
        for (uint32_t id : {0u, n - 1, n, n + 1, n + 77}) {
            EXPECT_EQ(Packet(decoder, id, b), Packet(encoder, id, b)) << "id " << id;
        }
    }
    // Recovery blocks only.
    {
        // Starting at n + 5 leaves out every original. The 40 ids beyond n are a margin, because a
        // recovery row may add nothing new to those already held.
        std::vector<uint32_t> ids(n + 40);
        std::iota(ids.begin(), ids.end(), n + 5);
        Codec decoder;
        ASSERT_EQ(decoder.InitializeDecoder(bytes, b), Tessera_Success);
        ASSERT_GT(FeedUntilDone(decoder, encoder, ids, b), 0u);
        std::vector<uint8_t> out(bytes);
        ASSERT_EQ(decoder.ReconstructOutput(out.data(), bytes), Tessera_Success);
        EXPECT_EQ(out, message);
        ASSERT_EQ(decoder.InitializeEncoderFromDecoder(), Tessera_Success);
        // Ids n and n + 3 lie below the first fed id, n + 5, so the decoder has to compute blocks
        // it never received.
        for (uint32_t id : {0u, n - 1, n, n + 3, 3 * n + 1}) {
            EXPECT_EQ(Packet(decoder, id, b), Packet(encoder, id, b)) << "id " << id;
        }
    }
    // A mix: a tenth of the originals lost, recovery blocks, repeats.
    {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < n; ++i) {
            if (rng() % 10 != 0) ids.push_back(i);
        }
        // Kept originals plus recovery ids make n + 40 distinct ids, whatever the number lost,
        // which may be zero for a small n.
        const uint32_t lost = n - static_cast<uint32_t>(ids.size());
        for (uint32_t i = 0; i < lost + 40; ++i) ids.push_back(n + i);
        std::shuffle(ids.begin(), ids.end(), rng);
        // For 64 blocks the list has 104 ids and the repeat lands at index 52, before the 64
        // different blocks a solve needs. Very small counts can complete before reaching it.
        ids.insert(ids.begin() + ids.size() / 2, ids.front());
        Codec decoder;
        ASSERT_EQ(decoder.InitializeDecoder(bytes, b), Tessera_Success);
        // A repeat of a known id with different bytes is refused.
        {
            // The first id is fed here ahead of the list, so the list's own first packet is a true
            // repeat. The refused copy must leave the decoder usable, as the same object goes on
            // to complete.
            std::vector<uint8_t> p = Packet(encoder, ids.front(), b);
            ASSERT_EQ(decoder.DecodeFeed(ids.front(), p.data(), static_cast<uint32_t>(p.size())),
                      Tessera_NeedMore);
            p[0] ^= 1;
            EXPECT_EQ(decoder.DecodeFeed(ids.front(), p.data(), static_cast<uint32_t>(p.size())),
                      Tessera_InvalidInput);
        }
        ASSERT_GT(FeedUntilDone(decoder, encoder, ids, b), 0u);
        std::vector<uint8_t> out(bytes);
        ASSERT_EQ(decoder.ReconstructOutput(out.data(), bytes), Tessera_Success);
        EXPECT_EQ(out, message);
        for (uint32_t k : {0u, n / 2, n - 1}) {
            std::vector<uint8_t> one(b);
            uint32_t written = 0;
            ASSERT_EQ(decoder.ReconstructBlock(static_cast<uint16_t>(k), one.data(), b, &written),
                      Tessera_Success);
            one.resize(written);
            // The end is clamped for the short last block: with 104 bytes in blocks of 16, block 6
            // spans 96 to min(104, 112) = 104.
            EXPECT_EQ(one, std::vector<uint8_t>(message.begin() + k * b,
                                                message.begin() + std::min<uint64_t>(bytes, (k + 1ull) * b)));
        }
    }
}

// Test names may hold only letters, digits and underscores and must be unique; a shape such as
// 2048 blocks of 17 bytes becomes N2048_B17.
INSTANTIATE_TEST_SUITE_P(Shapes, TesseraCodecRoundTrip, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             // Appended piece by piece: GCC 12 warns falsely
                             // (-Wrestrict) about "N" + std::string.
                             std::string name = "N";
                             name += std::to_string(info.param.blocks);
                             name += "_B";
                             name += std::to_string(info.param.blockBytes);
                             return name;
                         });

}  // namespace
