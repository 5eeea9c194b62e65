// The first-generation codec object: allocation, encoder and decoder edge
// cases, and the windowed value steps against the plain ones.

#include "codec/common/TesseraMemory.h"
#include "codec/firstgen/TesseraCodec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using tessera::Codec;

// A fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> Message(uint64_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> m(bytes);
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    return m;
}

class TesseraCodecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tessera_init_(2), Tessera_Success); }
};

// The buffer is cut to the length Encode returns, so a short last block keeps its real size and a
// refusal gives an empty vector.
std::vector<uint8_t> Block(Codec& c, uint32_t id, uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    out.resize(c.Encode(id, out.data(), bytes));
    return out;
}

TEST(TesseraSIMDSafeAllocate, AlignedZeroedAndSizeBounds) {
    // A request for zero bytes must still give a pointer that can be freed. 15 and 16 sit on
    // either side of the alignment step.
    for (uint64_t n : {0ull, 1ull, 15ull, 16ull, 1000ull}) {
        auto* p = static_cast<uint8_t*>(tessera::SIMDSafeAllocate(n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0);
        tessera::SIMDSafeFree(p);
    }
    tessera::SIMDSafeFree(nullptr);
    // Starts at a nonzero value so that the 0 written on refusal can be told from an untouched
    // output.
    uint64_t out = 1;
    // The allocation size is the request plus 16. UINT64_MAX - 15 would wrap to 0 and is refused,
    // while UINT64_MAX - 16 gives exactly UINT64_MAX.
    EXPECT_FALSE(tessera::detail::GetSIMDSafeAllocationSize(UINT64_MAX - 16 + 1, out));
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(tessera::detail::GetSIMDSafeAllocationSize(UINT64_MAX - 16, out));
    EXPECT_EQ(out, UINT64_MAX);
    // Added without the check, the size would wrap to 15 and a tiny buffer would pass for a huge
    // one.
    EXPECT_EQ(tessera::SIMDSafeAllocate(UINT64_MAX), nullptr);
}

TEST(TesseraPacketFingerprint, LanesDifferAndEveryByteAndTheLengthCount) {
    std::vector<uint8_t> data = Message(40, 9);
    uint64_t a = 0, b = 0;
    Codec::TestingPacketFingerprint128(data.data(), 40, a, b);
    EXPECT_NE(a, b);
    // Holds each fingerprint met so far. An insert that reports no new element means two different
    // packets shared one, for example because a byte was ignored.
    std::set<std::pair<uint64_t, uint64_t>> seen{{a, b}};
    for (uint32_t i = 0; i < 40; ++i) {
        data[i] ^= 1;
        Codec::TestingPacketFingerprint128(data.data(), 40, a, b);
        EXPECT_TRUE(seen.insert({a, b}).second) << "byte " << i;
        // Restores the byte, so each round differs from the first packet in one bit only.
        data[i] ^= 1;
    }
    // A trailing zero byte is not the same packet.
    data.assign(17, 0);
    // The bytes are all zero at 15, 16 and 17, so only the length can tell these packets apart.
    for (uint32_t n = 15; n <= 17; ++n) {
        Codec::TestingPacketFingerprint128(data.data(), n, a, b);
        EXPECT_TRUE(seen.insert({a, b}).second) << "length " << n;
    }
}

TEST_F(TesseraCodecTest, EncoderShapeChecks) {
    struct Case {
        uint64_t bytes;
        uint32_t block;
        TesseraResult_t expected;
    };
    // The accepted range is 2 to 64000 blocks: 101 bytes in blocks of 100 make 2, and one byte
    // over 64000 full blocks makes 64001. In the last case rounding up by adding first would wrap,
    // and the true count, 2^33 + 5, would look like 5 if cut to 32 bits before the range check.
    const Case kCases[] = {
        {100, 100, Tessera_BadInput_SmallN},
        {101, 100, Tessera_Success},
        {64000ull * 3, 3, Tessera_Success},
        {64000ull * 3 + 1, 3, Tessera_BadInput_LargeN},
        {0, 10, Tessera_InvalidInput},
        {10, 0, Tessera_InvalidInput},
        {10, 0x80000000u, Tessera_InvalidInput},
        // No overflow in the block count of a huge message.
        {UINT64_MAX, 0x7FFFFFFFu, Tessera_BadInput_LargeN},
    };
    for (const Case& c : kCases) {
        Codec codec;
        EXPECT_EQ(codec.InitializeEncoder(c.bytes, c.block), c.expected) << c.bytes;
        // A refused shape leaves the object in Failed, not in its earlier state.
        EXPECT_EQ(codec.GetState(), c.expected == Tessera_Success ? Codec::State::EncoderReady
                                                                  : Codec::State::Failed);
    }
}

// 1000 bytes in blocks of 64 make 15 full blocks and a last one of 40 bytes, so ids 0 to 15 are
// originals and 16 is the first recovery block.
TEST_F(TesseraCodecTest, EncodeNeedsOneFeedAndHonoursTheLastBlock) {
    const std::vector<uint8_t> m = Message(1000, 1);
    Codec codec;
    ASSERT_EQ(codec.InitializeEncoder(1000, 64), Tessera_Success);
    std::vector<uint8_t> out(64);
    EXPECT_EQ(codec.Encode(20, out.data(), 64), 0u) << "not fed";
    // Detaching before a feed is refused, but the encoder must still accept the feed that follows.
    EXPECT_EQ(codec.DetachInput(), Tessera_InvalidInput);
    ASSERT_EQ(codec.EncodeFeed(m.data(), false), Tessera_Success);
    // The refusal does not damage the object: it stays ready and the blocks below come from the
    // first feed.
    EXPECT_EQ(codec.EncodeFeed(m.data(), false), Tessera_InvalidInput) << "second feed";
    EXPECT_EQ(codec.GetState(), Codec::State::EncoderReady);
    // The buffer needs room for the block's real length only: 40 bytes for id 15, but a full 64
    // for recovery id 16, so 63 is refused there.
    EXPECT_EQ(codec.Encode(15, out.data(), 39), 0u);
    EXPECT_EQ(codec.Encode(15, out.data(), 64), 40u);
    EXPECT_EQ(codec.Encode(16, out.data(), 63), 0u);
    EXPECT_EQ(codec.Encode(16, nullptr, 64), 0u);

    // A whole last block; copied and borrowed input give the same blocks.
    Codec copied, borrowed;
    // 960 is exactly 15 times 64, so id 14 is a whole last block and 15 is already a recovery id.
    ASSERT_EQ(copied.InitializeEncoder(960, 64), Tessera_Success);
    ASSERT_EQ(borrowed.InitializeEncoder(960, 64), Tessera_Success);
    ASSERT_EQ(copied.EncodeFeed(m.data(), true), Tessera_Success);
    ASSERT_EQ(borrowed.EncodeFeed(m.data(), false), Tessera_Success);
    EXPECT_EQ(copied.Encode(14, out.data(), 64), 64u);
    // 70000 does not fit in 16 bits, so this also covers packet ids wider than the block index
    // type.
    for (uint32_t id : {0u, 14u, 15u, 99u, 70000u}) {
        EXPECT_EQ(Block(copied, id, 64), Block(borrowed, id, 64)) << id;
    }
    // Detached, originals come from the intermediate blocks.
    ASSERT_EQ(copied.DetachInput(), Tessera_Success);
    for (uint32_t id = 0; id < 15; ++id) {
        EXPECT_EQ(Block(copied, id, 64), std::vector<uint8_t>(m.begin() + id * 64, m.begin() + id * 64 + 64));
    }
}

// The object first grows to 1000 blocks, then has to serve 500 from the same buffers; 2000 blocks
// exceed them and must ask for memory.
TEST_F(TesseraCodecTest, ReinitialisingSmallerNeedsNoAllocation) {
    const std::vector<uint8_t> m = Message(100000, 2);
    Codec codec;
    ASSERT_EQ(codec.InitializeEncoder(100000, 100), Tessera_Success);
    ASSERT_EQ(codec.EncodeFeed(m.data(), false), Tessera_Success);
    // Set after a complete feed, so that whatever the solve allocates for the larger shape exists
    // already.
    codec.TestingSetAllocationBudget(0);
    ASSERT_EQ(codec.InitializeEncoder(50000, 100), Tessera_Success);
    ASSERT_EQ(codec.EncodeFeed(m.data(), false), Tessera_Success);
    // Larger needs the gate, which refuses.
    EXPECT_EQ(codec.InitializeEncoder(200000, 100), Tessera_OOM);
    EXPECT_EQ(codec.GetState(), Codec::State::Failed);
    // After a failed initialisation Encode refuses instead of serving the previous message.
    EXPECT_EQ(codec.Encode(0, std::vector<uint8_t>(100).data(), 100), 0u);
    codec.TestingSetAllocationBudget(1);
    // Failed is not final: a later initialisation brings the same object back.
    EXPECT_EQ(codec.InitializeEncoder(200000, 100), Tessera_Success);
}

TEST_F(TesseraCodecTest, MatrixOnlyProbesReuseOneObjectForGrowingCounts) {
    // The owned zero input of one probe is too small for the next; reading
    // past it shows under the sanitizer build.
    Codec codec;
    // The inputs grow from 160 to 3200 to 48000 bytes in one object.
    for (uint32_t n : {10u, 200u, 3000u}) {
        ASSERT_EQ(codec.InitializeEncoder(n * 16ull, 16), Tessera_Success);
        const TesseraResult_t r = codec.EncodeFeedMatrixOnly();
        // Whether these seeds solve is not the question here, and a count that does not must not
        // stop the next initialisation.
        EXPECT_TRUE(r == Tessera_Success || r == Tessera_BadPeelSeed) << n;
    }
}

// One decoder goes through refusals, an incomplete state and completion in that order. Each
// refused feed must leave no trace, or the final comparison with the message would fail.
TEST_F(TesseraCodecTest, DecoderIntakeRules) {
    const std::vector<uint8_t> m = Message(1000, 3);
    Codec encoder;
    ASSERT_EQ(encoder.InitializeEncoder(1000, 64), Tessera_Success);
    ASSERT_EQ(encoder.EncodeFeed(m.data(), false), Tessera_Success);
    Codec decoder;
    ASSERT_EQ(decoder.InitializeDecoder(1000, 64), Tessera_Success);
    std::vector<uint8_t> p = Block(encoder, 3, 64);
    ASSERT_EQ(decoder.DecodeFeed(3, p.data(), 64), Tessera_NeedMore);
    EXPECT_EQ(decoder.DecodeFeed(3, p.data(), 64), Tessera_NeedMore) << "true repeat";
    p[5] ^= 0x40;
    EXPECT_EQ(decoder.DecodeFeed(3, p.data(), 64), Tessera_InvalidInput) << "conflicting repeat";
    // p still holds the altered block 3, and only 64 bytes of it, so a wrong length has to be
    // refused before the data is read. Id 4 must not be recorded either, since its true block
    // arrives later.
    EXPECT_EQ(decoder.DecodeFeed(4, p.data(), 63), Tessera_InvalidInput) << "short block";
    EXPECT_EQ(decoder.DecodeFeed(4, p.data(), 65), Tessera_InvalidInput) << "long block";
    // The last block: at least its final bytes, trimmed to them.
    std::vector<uint8_t> last = Block(encoder, 15, 64);
    ASSERT_EQ(last.size(), 40u);
    EXPECT_EQ(decoder.DecodeFeed(15, last.data(), 39), Tessera_InvalidInput);
    // The 24 bytes of padding must be dropped; the comparison of the output with the message shows
    // that they did not get in.
    last.resize(64, 0xEE);
    ASSERT_EQ(decoder.DecodeFeed(15, last.data(), 64), Tessera_NeedMore);
    std::vector<uint8_t> out(1000);
    EXPECT_EQ(decoder.ReconstructOutput(out.data(), 1000), Tessera_NeedMore);
    // Preset to 5 to show that a refused call resets the count to 0.
    uint32_t written = 5;
    EXPECT_EQ(decoder.ReconstructBlock(0, out.data(), 64, &written), Tessera_NeedMore);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(decoder.InitializeEncoderFromDecoder(), Tessera_InvalidInput);
    // The other originals, then completion without a solve.
    TesseraResult_t r = Tessera_NeedMore;
    // Ids 3 and 15 are already held, so these 14 bring the total to 16 and the last feed reports
    // success.
    for (uint32_t id = 0; id < 15; ++id) {
        if (id == 3) continue;
        std::vector<uint8_t> b = Block(encoder, id, 64);
        r = decoder.DecodeFeed(id, b.data(), 64);
    }
    ASSERT_EQ(r, Tessera_Success);
    EXPECT_EQ(decoder.GetState(), Codec::State::Decoded);
    // A completed decoder answers further packets with success, so a sender's late blocks do no
    // harm.
    std::vector<uint8_t> extra = Block(encoder, 40, 64);
    EXPECT_EQ(decoder.DecodeFeed(40, extra.data(), 64), Tessera_Success) << "after completion";
    ASSERT_EQ(decoder.ReconstructOutput(out.data(), 1000), Tessera_Success);
    EXPECT_EQ(out, m);
    // Block 15 needs its 40 real bytes of room, not a full 64. Id 16 is a recovery id and has no
    // place in the message.
    EXPECT_EQ(decoder.ReconstructBlock(15, out.data(), 39, &written), Tessera_InvalidInput);
    ASSERT_EQ(decoder.ReconstructBlock(15, out.data(), 40, &written), Tessera_Success);
    EXPECT_EQ(written, 40u);
    EXPECT_EQ(decoder.ReconstructBlock(16, out.data(), 64, &written), Tessera_InvalidInput);
}

// 100 blocks with ids 0 to 98 leave only 99 missing. The repeat brings the row count to 100, so a
// test on the count alone would take the message for complete.
TEST_F(TesseraCodecTest, MatrixOnlyRepeatedOriginalFallsThroughToTheSolve) {
    Codec decoder;
    ASSERT_EQ(decoder.InitializeDecoder(100 * 4, 4), Tessera_Success);
    TesseraResult_t r = Tessera_NeedMore;
    for (uint32_t id = 0; id < 99; ++id) r = decoder.DecodeFeedMatrixOnly(id);
    EXPECT_EQ(r, Tessera_NeedMore);
    // Id 5 again instead of 99: not every original, so the shortcut is off
    // and the solve says what is missing; the decoder stays usable.
    r = decoder.DecodeFeedMatrixOnly(5);
    EXPECT_EQ(r, Tessera_NeedMore);
    // Recovery rows come in until one closes the gap; r leaves the loop at the first result other
    // than Tessera_NeedMore.
    for (uint32_t id = 100; id < 140 && r == Tessera_NeedMore; ++id) {
        r = decoder.DecodeFeedMatrixOnly(id);
    }
    EXPECT_EQ(r, Tessera_Success);
}

// Of the 40 further copies, 32 fill the extra slots and 8 replace extra rows. A replacement must
// never push out a row the solve uses.
TEST_F(TesseraCodecTest, ExtraRowsBeyondTheSlotsReplaceUnusedOnes) {
    Codec decoder;
    ASSERT_EQ(decoder.InitializeDecoder(100 * 4, 4), Tessera_Success);
    for (uint32_t id = 0; id < 99; ++id) ASSERT_EQ(decoder.DecodeFeedMatrixOnly(id), Tessera_NeedMore);
    // The hundredth row repeats one: the first solve stops short.
    ASSERT_EQ(decoder.DecodeFeedMatrixOnly(5), Tessera_NeedMore);
    // Forty more copies: they reduce to nothing, fill the 32 extra slots and
    // then replace unused extra rows.
    for (int k = 0; k < 40; ++k) ASSERT_EQ(decoder.DecodeFeedMatrixOnly(5), Tessera_NeedMore) << k;
    // The one missing original completes the decoder at once, which shows that the 99 useful rows
    // survived the replacements.
    EXPECT_EQ(decoder.DecodeFeedMatrixOnly(99), Tessera_Success);
}

// Two encoders differ only in how the values are computed, so their results and blocks must be
// equal for each forced set of seeds.
TEST_F(TesseraCodecTest, WindowedValueStepsEqualPlainOnes) {
    // Dense counts from small to large move G = F + D + 6 across every
    // window threshold; small block counts leave fewer solved columns than a
    // table needs.
    std::set<uint32_t> sizes;
    const uint32_t kBlockCounts[] = {60, 300, 1200};
    for (uint32_t n : kBlockCounts) {
        // Three bytes short of n full blocks, so the last block holds 5 of its 8 bytes.
        const std::vector<uint8_t> m = Message(n * 8ull - 3, n);
        for (uint16_t d = 1; d <= 230; d += (d < 20 ? 1 : 3)) {
            Codec windowed, plain;
            plain.TestingSetWindowedValues(false);
            // The arguments are dense count, peel seed and dense seed. They are set before
            // initialisation and alike on both sides, or the two matrices would differ.
            windowed.OverrideSeeds(d, static_cast<uint16_t>(n + d), d);
            plain.OverrideSeeds(d, static_cast<uint16_t>(n + d), d);
            ASSERT_EQ(windowed.InitializeEncoder(m.size(), 8), Tessera_Success);
            ASSERT_EQ(plain.InitializeEncoder(m.size(), 8), Tessera_Success);
            const TesseraResult_t a = windowed.EncodeFeed(m.data(), false);
            // Some forced seeds give a code that does not solve. Both encoders must then report
            // the same result, and there are no blocks to compare.
            ASSERT_EQ(a, plain.EncodeFeed(m.data(), false));
            if (a != Tessera_Success) continue;
            // G depends on how many columns were deferred, which is known only after the solve: 10
            // deferred with D = 20 gives 36.
            sizes.insert(windowed.DeferCount() + d + 6u);
            // Samples every seventh id below n, then goes one by one. For 60 blocks that is 0, 7,
            // up to 63, then 64 to 79.
            for (uint32_t id = 0; id < n + 20; id += (id < n ? 7 : 1)) {
                ASSERT_EQ(Block(windowed, id, 8), Block(plain, id, 8))
                    << "N " << n << " D " << d << " id " << id;
            }
        }
    }
    // Both sides of each threshold were seen.
    for (uint32_t threshold : {24u, 45u, 49u, 70u, 91u, 135u, 145u}) {
        // lower_bound finds the first size not below the threshold. If that is not the first
        // element, a smaller size was seen; if it is not the end, one at or above it was. Without
        // this check, a change in the deferred counts could leave a window size untested
        // unnoticed.
        EXPECT_TRUE(sizes.lower_bound(threshold) != sizes.begin()) << threshold;
        EXPECT_TRUE(sizes.lower_bound(threshold) != sizes.end()) << threshold;
    }
}

}  // namespace
