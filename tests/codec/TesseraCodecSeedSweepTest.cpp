// Every block count from 2 to 64000 has a solvable first-generation code with
// both seed choices, and the first generation's own peel seed replacements
// (TesseraFirstGenerationSeeds.h) are exactly what their rule gives: the table
// seed s when its code solves, else the first of s + 1, s + 2, ... (modulo
// 256) that solves.
//
// A count is checked by building its matrix without data, at a cost that
// grows with the square of the count: all 63999 counts take 30 to 45 minutes
// of processor time, many times the rest of the suite. So the sweep is
// split into shards that ctest runs side by side (shard k takes the counts n
// with n % kShards == k), and each run checks a fixed sample of its counts:
// every count up to 8192, every 16th count of the replacement table and every
// 251st other count (under the sanitizers, DULO_SANITIZED: up to 2048, every
// 64th and every 1009th). DULO_CODEC_LONG=1 checks every count, which is how
// the table was made and must be remade whenever the first-generation codec
// or the shared seed tables change.
//
// A failure names the table line the rule wants, so the table can be
// regenerated from the test's output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>

#include "codec/common/TesseraTools.h"
#include "codec/firstgen/TesseraCodec.h"
#include "codec/firstgen/TesseraFirstGenerationSeeds.h"
#include "flat_codec_helpers.h"

namespace {

using tessera::Codec;
using tessera::FirstGenerationPeelSeedFixup;
using tessera::kFirstGenerationPeelSeedFixups;

constexpr uint32_t kShards = 40;
constexpr uint32_t kLargestCount = 64000;

// The seeds the shared tables give one count under one choice.
struct TableSeeds {
    uint16_t denseCount;
    uint16_t peelSeed;
    uint16_t denseSeed;

    bool operator==(const TableSeeds&) const = default;
};

TableSeeds SeedsOf(uint32_t n, bool fixedUp) {
    const uint16_t dense = tessera::GetDenseCount(n);
    if (fixedUp) return {dense, tessera::GetPeelSeed(n), tessera::GetDenseSeed(n, dense)};
    return {dense, tessera::GetPeelSeedPreFixup(n), tessera::GetDenseSeedPreFixup(n, dense)};
}

// The table line of count n and its index, or null.
const FirstGenerationPeelSeedFixup* FindFixup(uint32_t n, size_t* index = nullptr) {
    const auto* begin = std::begin(kFirstGenerationPeelSeedFixups);
    const auto* end = std::end(kFirstGenerationPeelSeedFixups);
    const auto* it = std::find_if(
        begin, end, [n](const FirstGenerationPeelSeedFixup& f) { return f.blockCount == n; });
    if (it == end) return nullptr;
    if (index != nullptr) *index = static_cast<size_t>(it - begin);
    return it;
}

// Whether the code of n one-byte blocks with these seeds solves. Any outcome
// but these two is a fault of its own.
bool Solves(Codec& codec, uint32_t n, const TableSeeds& seeds, uint16_t peelSeed) {
    codec.OverrideSeeds(seeds.denseCount, peelSeed, seeds.denseSeed);
    TesseraResult_t r = codec.InitializeEncoder(n, 1);
    if (r == Tessera_Success) r = codec.EncodeFeedMatrixOnly();
    EXPECT_TRUE(r == Tessera_Success || r == Tessera_BadPeelSeed)
        << "N " << n << " peel seed " << peelSeed << ": " << tessera_result_string(r);
    return r == Tessera_Success;
}

// The seed the rule picks, or -1 when no seed solves.
int RuleSeed(Codec& codec, uint32_t n, const TableSeeds& seeds) {
    for (uint32_t k = 0; k < 256; ++k) {
        const auto seed = static_cast<uint16_t>((seeds.peelSeed + k) & 0xFF);
        if (Solves(codec, n, seeds, seed)) return seed;
    }
    return -1;
}

// The peel seed the codec picks by itself.
uint16_t CodecPeelSeed(Codec& codec, uint32_t n, bool fixedUp) {
    codec.SetUseFixedUpSeeds(fixedUp);
    EXPECT_EQ(codec.ChooseMatrix(n, 1), Tessera_Success) << n;
    return codec.GetPeelSeed();
}

// The table line of one count, as the table spells it.
struct TableLine {
    uint32_t n;
    int fixedUpSeed;
    int baseSeed;
};
std::ostream& operator<<(std::ostream& out, const TableLine& line) {
    return out << "{" << line.n << ", " << line.fixedUpSeed << ", " << line.baseSeed << "},";
}

void CheckCount(Codec& codec, uint32_t n) {
    const TableSeeds fixedUp = SeedsOf(n, true);
    const TableSeeds base = SeedsOf(n, false);
    const int fixedUpSeed = RuleSeed(codec, n, fixedUp);
    const int baseSeed = base == fixedUp ? fixedUpSeed : RuleSeed(codec, n, base);
    ASSERT_GE(fixedUpSeed, 0) << "N " << n << ": no peel seed solves with the fixup tables";
    ASSERT_GE(baseSeed, 0) << "N " << n << ": no peel seed solves with the base tables";

    const FirstGenerationPeelSeedFixup* entry = FindFixup(n);
    if (fixedUpSeed != fixedUp.peelSeed || baseSeed != base.peelSeed) {
        EXPECT_TRUE(entry != nullptr && entry->fixedUpSeed == fixedUpSeed &&
                    entry->baseSeed == baseSeed)
            << "the table needs " << TableLine{n, fixedUpSeed, baseSeed};
    } else {
        EXPECT_EQ(entry, nullptr) << "N " << n << " needs no table line";
    }
    EXPECT_EQ(CodecPeelSeed(codec, n, true), fixedUpSeed) << n;
    EXPECT_EQ(CodecPeelSeed(codec, n, false), baseSeed) << n;
}

// Which counts a run checks besides every count up to everyCountUpTo.
struct Sample {
    uint32_t everyCountUpTo;
    uint32_t entryStride;  // every entryStride-th line of the table
    uint32_t countStride;  // every count that is a multiple of it
};
constexpr Sample kOptimisedSample = {4096, 32, 509};
constexpr Sample kSanitizedSample = {2048, 64, 1009};

bool InSample(uint32_t n, const Sample& sample) {
    size_t index = 0;
    return n <= sample.everyCountUpTo || n % sample.countStride == 0 ||
           (FindFixup(n, &index) != nullptr && index % sample.entryStride == 0);
}

class FirstGenerationSeedSweep : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { ASSERT_EQ(tessera_init_(2), Tessera_Success); }
};

TEST_P(FirstGenerationSeedSweep, EveryCountSolvesWithTheRulesSeed) {
    const uint32_t shard = GetParam();
    const bool every = flat_codec::LongRun();
    const Sample& sample = flat_codec::Sanitized() ? kSanitizedSample : kOptimisedSample;
    Codec codec;
    for (uint32_t n = shard < 2 ? shard + kShards : shard; n <= kLargestCount; n += kShards) {
        if (!every && !InSample(n, sample)) continue;
        ASSERT_NO_FATAL_FAILURE(CheckCount(codec, n));
    }
}

INSTANTIATE_TEST_SUITE_P(Shard, FirstGenerationSeedSweep, ::testing::Range(0u, kShards));

TEST(FirstGenerationSeeds, TableIsSortedAndEveryLineReplacesASeed) {
    uint32_t previous = 1;
    for (const FirstGenerationPeelSeedFixup& f : kFirstGenerationPeelSeedFixups) {
        SCOPED_TRACE(f.blockCount);
        EXPECT_GT(f.blockCount, previous);
        EXPECT_LE(f.blockCount, kLargestCount);
        previous = f.blockCount;
        EXPECT_TRUE(f.fixedUpSeed != tessera::GetPeelSeed(f.blockCount) ||
                    f.baseSeed != tessera::GetPeelSeedPreFixup(f.blockCount));
        EXPECT_EQ(tessera::GetFirstGenerationPeelSeed(f.blockCount, true), f.fixedUpSeed);
        EXPECT_EQ(tessera::GetFirstGenerationPeelSeed(f.blockCount, false), f.baseSeed);
    }
}

}  // namespace
