// The footprint queries of the flat interface against what the codec really
// allocates: for every kind of handle, over block counts from two (where a
// solve holds about 70 blocks) to thousands, the bytes held at the peak of
// its whole life never exceed the figure the query gives beforehand, and the
// figure is not far above what it stands for. A buffer added to the codec
// without its place in the footprint fails here. Also the queries' argument
// checks.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "allocation_meter.h"
#include "codec/common/tessera.h"
#include "codec/tessera_v2.h"

namespace {

struct Shape {
    uint32_t blocks;
    uint32_t blockBytes;
    uint32_t lastShort;  // bytes the last block lacks
};

const Shape kShapes[] = {
    {2, 1 << 20, 0},   {4, 512 << 10, 1000}, {16, 128 << 10, 0},
    {64, 32 << 10, 0}, {1024, 4096, 123},    {6000, 1024, 0},
};

std::vector<uint8_t> Message(const Shape& shape) {
    std::vector<uint8_t> message(uint64_t{shape.blocks} * shape.blockBytes - shape.lastShort);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : message) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x);
    }
    return message;
}

uint32_t RecoveryCount(uint32_t blocks) { return (blocks * 5 + 99) / 100 + 2; }

// Runs `work` with the meter started and returns the most bytes it held
// beyond what was held before.
template <typename Work>
uint64_t PeakOf(Work&& work) {
    const uint64_t before = allocation_meter::Held();
    allocation_meter::Start();
    work();
    return allocation_meter::MostHeld() - before;
}

// A whole-block handle works on the calling thread, so its peak is the same
// in every run: the footprint holds it and is no more than twice it.
void ExpectWithinFootprint(uint64_t peak, uint64_t footprint, const char* what) {
    EXPECT_LE(peak, footprint) << what << ": the codec held more than its footprint";
    EXPECT_LE(footprint, 2 * peak + (1 << 20)) << what << ": the footprint is far above the peak";
}

// The ranges of a ranged handle run on threads of their own, whose peaks
// meet only as the scheduler has them meet: the footprint, which counts
// them all at once, holds the peak of any run, and stays within twice the
// whole-block handle's.
void ExpectRangedWithinFootprint(uint64_t peak, uint64_t footprint, uint64_t whole,
                                 const char* what) {
    EXPECT_LE(peak, footprint) << what << ": the codec held more than its footprint";
    EXPECT_LE(footprint, 2 * whole) << what << ": the footprint is far above the whole handle's";
}

// Runs `body(range)` for every range of `ranges` at once.
template <typename Body>
void OnThreads(uint32_t ranges, Body body) {
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < ranges; ++i) threads.emplace_back([&, i] { body(i); });
    for (std::thread& t : threads) t.join();
}

class Footprint : public ::testing::Test {
protected:
    void SetUp() override {
        if (!allocation_meter::Available()) GTEST_SKIP() << "allocation sizes are not known here";
        ASSERT_EQ(tessera_init_(2), Tessera_Success);
    }
};

TEST_F(Footprint, EncodersHoldNoMoreThanTheirFootprint) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(testing::Message() << shape.blocks << " blocks of " << shape.blockBytes);
        const std::vector<uint8_t> message = Message(shape);
        const uint32_t recovery = RecoveryCount(shape.blocks);
        std::vector<uint8_t> out(uint64_t{recovery} * shape.blockBytes);
        uint8_t descriptor[32];
        uint32_t written = 0;

        uint64_t footprint = 0;
        ASSERT_EQ(tessera_v2_encoder_footprint(message.size(), shape.blockBytes, 0, &footprint),
                  TesseraV2_Success);
        const uint64_t wholeFootprint = footprint;
        const uint64_t whole = PeakOf([&] {
            tessera_v2::Codec* h = nullptr;
            ASSERT_EQ(tessera_v2_encoder_create(message.data(), message.size(), shape.blockBytes,
                                                descriptor, 32, &written, &h),
                      TesseraV2_Success);
            for (uint32_t i = 0; i < recovery; ++i) {
                ASSERT_EQ(tessera_v2_encode(h, shape.blocks + i,
                                            out.data() + uint64_t{i} * shape.blockBytes,
                                            shape.blockBytes, &written),
                          TesseraV2_Success);
            }
            tessera_v2_free(h);
        });
        ExpectWithinFootprint(whole, footprint, "whole-block encoder");

        uint64_t again = 0;
        ASSERT_EQ(tessera_v2_encoder_footprint_profile(descriptor, 32, 0, &again),
                  TesseraV2_Success);
        EXPECT_EQ(again, footprint) << "the stored descriptor's encoder is the same";

        const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, 4);
        ASSERT_EQ(
            tessera_v2_encoder_footprint(message.size(), shape.blockBytes, ranges, &footprint),
            TesseraV2_Success);
        const uint64_t ranged = PeakOf([&] {
            tessera_v2::Codec* h = nullptr;
            ASSERT_EQ(tessera_v2_encoder_prepare(message.data(), message.size(), shape.blockBytes,
                                                 ranges, &h),
                      TesseraV2_Success);
            OnThreads(ranges, [&](uint32_t i) { tessera_v2_encoder_run_range(h, i); });
            ASSERT_EQ(tessera_v2_encoder_finish(h, descriptor, 32, &written), TesseraV2_Success);
            OnThreads(ranges, [&](uint32_t i) {
                for (uint32_t b = 0; b < recovery; ++b) {
                    tessera_v2_encode_range(h, shape.blocks + b, i,
                                            out.data() + uint64_t{b} * shape.blockBytes,
                                            shape.blockBytes);
                }
            });
            tessera_v2_free(h);
        });
        ExpectRangedWithinFootprint(ranged, footprint, wholeFootprint, "ranged encoder");
    }
}

TEST_F(Footprint, DecodersHoldNoMoreThanTheirFootprint) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(testing::Message() << shape.blocks << " blocks of " << shape.blockBytes);
        const std::vector<uint8_t> message = Message(shape);
        const uint32_t recovery = RecoveryCount(shape.blocks);
        std::vector<uint8_t> blocks(uint64_t{recovery} * shape.blockBytes);
        uint8_t descriptor[32];
        uint32_t written = 0;
        tessera_v2::Codec* encoder = nullptr;
        ASSERT_EQ(tessera_v2_encoder_create(message.data(), message.size(), shape.blockBytes,
                                            descriptor, 32, &written, &encoder),
                  TesseraV2_Success);
        for (uint32_t i = 0; i < recovery; ++i) {
            tessera_v2_encode(encoder, shape.blocks + i,
                              blocks.data() + uint64_t{i} * shape.blockBytes, shape.blockBytes,
                              &written);
        }
        tessera_v2_free(encoder);
        // The first blocks are lost; as many recovery blocks stand in.
        const uint32_t lost = recovery - 2;
        const auto length = [&](uint32_t id) {
            return id + 1 == shape.blocks ? shape.blockBytes - shape.lastShort : shape.blockBytes;
        };
        std::vector<uint8_t> rebuilt(message.size());

        uint64_t footprint = 0;
        ASSERT_EQ(tessera_v2_decoder_footprint(descriptor, 32, 0, &footprint), TesseraV2_Success);
        const uint64_t wholeFootprint = footprint;
        const uint64_t whole = PeakOf([&] {
            tessera_v2::Codec* h = nullptr;
            ASSERT_EQ(tessera_v2_decoder_create(descriptor, 32, &h), TesseraV2_Success);
            TesseraV2Result_t fed = TesseraV2_NeedMore;
            for (uint32_t id = lost; id < shape.blocks && fed == TesseraV2_NeedMore; ++id) {
                fed = tessera_v2_decode(h, id, message.data() + uint64_t{id} * shape.blockBytes,
                                        length(id));
            }
            for (uint32_t i = 0; i < recovery && fed == TesseraV2_NeedMore; ++i) {
                fed = tessera_v2_decode(h, shape.blocks + i,
                                        blocks.data() + uint64_t{i} * shape.blockBytes,
                                        shape.blockBytes);
            }
            ASSERT_EQ(fed, TesseraV2_Success);
            uint64_t got = 0;
            ASSERT_EQ(tessera_v2_recover(h, rebuilt.data(), rebuilt.size(), &got),
                      TesseraV2_Success);
            tessera_v2_free(h);
        });
        EXPECT_TRUE(rebuilt == message);
        ExpectWithinFootprint(whole, footprint, "classic decoder");

        const uint32_t ranges = tessera_v2_range_count(shape.blockBytes, 4);
        ASSERT_EQ(tessera_v2_decoder_footprint(descriptor, 32, ranges, &footprint),
                  TesseraV2_Success);
        std::fill(rebuilt.begin(), rebuilt.end(), 0);
        const uint64_t ranged = PeakOf([&] {
            tessera_v2::Codec* h = nullptr;
            ASSERT_EQ(tessera_v2_decoder_prepare(descriptor, 32, ranges, &h), TesseraV2_Success);
            for (uint32_t id = lost; id < shape.blocks; ++id) {
                tessera_v2_decoder_add(h, id, message.data() + uint64_t{id} * shape.blockBytes,
                                       length(id));
            }
            for (uint32_t i = 0; i < recovery; ++i) {
                tessera_v2_decoder_add(h, shape.blocks + i,
                                       blocks.data() + uint64_t{i} * shape.blockBytes,
                                       shape.blockBytes);
            }
            std::vector<TesseraV2Result_t> results(ranges);
            OnThreads(ranges, [&](uint32_t i) { results[i] = tessera_v2_decoder_run_range(h, i); });
            for (const TesseraV2Result_t r : results) ASSERT_EQ(r, TesseraV2_Success);
            OnThreads(ranges, [&](uint32_t i) {
                tessera_v2_recover_range(h, i, nullptr, 0, rebuilt.data(), rebuilt.size());
            });
            tessera_v2_free(h);
        });
        EXPECT_TRUE(rebuilt == message);
        ExpectRangedWithinFootprint(ranged, footprint, wholeFootprint, "ranged decoder");
    }
}

TEST(FootprintQuery, ChecksItsArgumentsAsTheHandlesDo) {
    uint64_t bytes = 123;
    EXPECT_EQ(tessera_v2_encoder_footprint(1 << 20, 4096, 0, nullptr), TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_encoder_footprint(4096, 4096, 0, &bytes), TesseraV2_InvalidDimensions);
    EXPECT_EQ(bytes, 0u);
    bytes = 123;
    EXPECT_EQ(tessera_v2_encoder_footprint(64000ull * 4096 + 1, 4096, 0, &bytes),
              TesseraV2_InvalidDimensions);
    EXPECT_EQ(bytes, 0u);
    // 4096-byte blocks split into at most 64 ranges of a cache line.
    EXPECT_EQ(tessera_v2_encoder_footprint(1 << 20, 4096, 65, &bytes), TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_encoder_footprint(1 << 20, 4096, 64, &bytes), TesseraV2_Success);
    EXPECT_GT(bytes, 0u);

    uint8_t descriptor[32] = {};
    std::memcpy(descriptor, "WHV3", 4);
    bytes = 123;
    EXPECT_EQ(tessera_v2_decoder_footprint(descriptor, 32, 0, &bytes), TesseraV2_InvalidMagic);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(tessera_v2_decoder_footprint(nullptr, 32, 0, &bytes), TesseraV2_InvalidInput);
    EXPECT_EQ(tessera_v2_encoder_footprint_profile(descriptor, 32, 0, &bytes),
              TesseraV2_InvalidMagic);
}

// What a few large blocks cost: a solve of two blocks holds about 70 of
// them, far more than the message.
TEST(FootprintQuery, TwoBlocksCostAboutSeventyBlocks) {
    uint64_t bytes = 0;
    ASSERT_EQ(tessera_v2_encoder_footprint(2ull << 25, 1 << 25, 0, &bytes), TesseraV2_Success);
    EXPECT_GE(bytes, 60ull << 25);
    EXPECT_LE(bytes, 100ull << 25);
}

}  // namespace
