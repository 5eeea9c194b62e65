// Memory advice for the solver's block area: which page-aligned range is
// advised and when it is also pre-faulted, and that the area comes out
// zeroed either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/blocks/TesseraV2SolveMemory.h"

namespace {

using tessera_v2::BlockAreaAdvice;
using tessera_v2::PlanBlockAreaAdvice;

constexpr uint64_t MiB = 1 << 20;
constexpr uintptr_t kAligned = 0x7f0000000000;

TEST(BlockAreaAdvice, RangesAndThresholds) {
    struct Case {
        const char* what;
        uintptr_t address;
        uint64_t bytes;
        uint32_t blockCount;
        long pageSize;
        uintptr_t start;  // expected
        uint64_t length;  // 0: no advice
        bool populate;
    };
    const Case kCases[] = {
        {"just below 2 MiB", kAligned, 2 * MiB - 1, 64000, 4096, 0, 0, false},
        {"2 MiB, aligned", kAligned, 2 * MiB, 100, 4096, kAligned, 2 * MiB, false},
        {"2 MiB, unaligned start leaves less", kAligned + 16, 2 * MiB, 100, 4096, 0, 0, false},
        {"unaligned start, enough left", kAligned + 16, 3 * MiB, 100, 4096, kAligned + 4096,
         3 * MiB - 4096, false},
        {"64 MiB at N = 31999", kAligned, 64 * MiB, 31999, 4096, kAligned, 64 * MiB, false},
        {"64 MiB at N = 32000", kAligned, 64 * MiB, 32000, 4096, kAligned, 64 * MiB, true},
        {"32 MiB of whole pages at N = 32000", kAligned, 32 * MiB, 32000, 4096, kAligned, 32 * MiB,
         true},
        {"just under 32 MiB of whole pages", kAligned, 32 * MiB - 1, 32000, 4096, kAligned,
         32 * MiB - 4096, false},
        {"page size not a power of two", kAligned, 64 * MiB, 32000, 3000, 0, 0, false},
        {"page size unknown", kAligned, 64 * MiB, 32000, -1, 0, 0, false},
        {"page size 0", kAligned, 64 * MiB, 32000, 0, 0, 0, false},
        {"rounding would wrap the address space", UINTPTR_MAX - 100, 3 * MiB, 100, 4096, 0, 0,
         false},
        {"huge pages of 2 MiB", kAligned + 4096, 8 * MiB, 100, 2 * MiB, kAligned + 2 * MiB, 6 * MiB,
         false},
    };
    for (const Case& c : kCases) {
        const BlockAreaAdvice advice =
            PlanBlockAreaAdvice(c.address, c.bytes, c.blockCount, c.pageSize);
        EXPECT_EQ(advice.length, c.length) << c.what;
        if (c.length != 0) {
            EXPECT_EQ(advice.start, c.start) << c.what;
        }
        EXPECT_EQ(advice.populate, c.populate) << c.what;
    }
}

// Both ways of making a block area: a whole solve's, with advice, and one
// byte range's of a solve on several threads, without.
struct AreaMaker {
    const char* what;
    void (*make)(std::vector<uint8_t>& area, uint64_t bytes);
};
const AreaMaker kAreaMakers[] = {
    {"whole",
     [](std::vector<uint8_t>& a, uint64_t b) { tessera_v2::AllocateBlockArea(a, b, 32000); }},
    {"range",
     [](std::vector<uint8_t>& a, uint64_t b) { tessera_v2::AllocateRangeBlockArea(a, b); }},
};

TEST(BlockAreaAdvice, AreaIsFreshAndZeroed) {
    // Sizes without advice, with huge-page advice and with pre-faulting.
    for (const AreaMaker& maker : kAreaMakers) {
        for (const uint64_t bytes : {uint64_t{0}, uint64_t{100}, 3 * MiB, 40 * MiB}) {
            std::vector<uint8_t> area(17, 0xAB);
            maker.make(area, bytes);
            ASSERT_EQ(area.size(), bytes) << maker.what;
            for (uint64_t i = 0; i < bytes; i += 4093) ASSERT_EQ(area[i], 0) << maker.what << i;
            if (bytes > 0) {
                EXPECT_EQ(area[bytes - 1], 0) << maker.what;
            }
        }
    }
}

}  // namespace

namespace {

// A caller that solves message after message hands its old area back in: it
// must come out zeroed in the same storage, and only a larger request may
// take fresh memory.
TEST(BlockAreaAdvice, KeptStorageIsZeroedInPlace) {
    for (const AreaMaker& maker : kAreaMakers) {
        SCOPED_TRACE(maker.what);
        std::vector<uint8_t> area(3 * MiB, 0xAB);
        const uint8_t* storage = area.data();
        for (const uint64_t bytes : {3 * MiB, uint64_t{100}, 2 * MiB + 1}) {
            std::fill(area.begin(), area.end(), uint8_t{0xAB});
            area.resize(area.capacity(), 0xCD);
            area.clear();
            maker.make(area, bytes);
            ASSERT_EQ(area.size(), bytes);
            EXPECT_EQ(area.data(), storage) << bytes;
            for (uint64_t i = 0; i < bytes; ++i) ASSERT_EQ(area[i], 0) << bytes << " at " << i;
        }
        area.assign(17, 0xAB);
        maker.make(area, 5 * MiB);
        ASSERT_EQ(area.size(), 5 * MiB);
        for (uint64_t i = 0; i < area.size(); i += 4093) ASSERT_EQ(area[i], 0) << i;
    }
}

}  // namespace
