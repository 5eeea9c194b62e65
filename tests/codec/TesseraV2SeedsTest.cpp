// Seed profile selection and the profile seed mix.

#include "codec/precode/TesseraV2Seeds.h"

#include <gtest/gtest.h>

#include "codec/common/TesseraTools.h"
#include "codec/common/TesseraToolsTables.h"

namespace tessera_v2 {
namespace {

// The profile of the reference seed vectors.
SeedProfile ReferenceProfile() {
    // The fields set here are the ones that enter the matrix seed, the same ten that are changed
    // one by one further down. Altering any of them invalidates the expected reference values.
    SeedProfile p;
    p.blockCount = 1000;
    p.blockBytes = 4096;
    p.peelSeed = 7;
    p.denseSeed = 100;
    p.denseCount = 50;
    p.policy.version = 1;
    p.policy.structure = PeelStructure::robust_d1_001_d2_012;
    p.policy.codec.m = 1;
    p.policy.codec.c = 64;
    p.policy.codec.topK = 16;
    return p;
}

TEST(MatrixSeedFromProfile, ReferenceVectors) {
    struct Case {
        const char* name;
        SeedProfile profile;
        uint32_t salt;
        uint64_t tag;
        uint64_t expected;
    };
    const Case kCases[] = {
        {"matrix tag", ReferenceProfile(), 0, kMatrixTag, 0x1E3784CF62016149ULL},
        {"packet tag", ReferenceProfile(), 0, kPacketTag, 0xAB792D89539C04DEULL},
        {"all zero", SeedProfile{}, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(MatrixSeedFromProfile(c.profile, c.salt, c.tag), c.expected) << c.name;
    }
    // The tags are pinned as literals because the vectors above use them by name: a changed tag
    // would change every seed derived with it.
    EXPECT_EQ(kMatrixTag, 0x763263707265636FULL);
    EXPECT_EQ(kPacketTag, 0x76327265636F7665ULL);
    // The packet peel seed of that profile folds the two halves.
    const uint64_t packet = MatrixSeedFromProfile(ReferenceProfile(), 0, kPacketTag);
    // The high half 0xAB792D89 XOR the low half 0x539C04DE gives 0xF8E52957.
    EXPECT_EQ(static_cast<uint32_t>(packet >> 32) ^ static_cast<uint32_t>(packet), 0xF8E52957u);
}

TEST(MatrixSeedFromProfile, EveryMixedFieldMattersButContractAndTuningDoNot) {
    const SeedProfile base = ReferenceProfile();
    const uint64_t seed = MatrixSeedFromProfile(base, 0, kMatrixTag);

    // All of these are set at once, which is enough to show that none matters: the seed has to
    // come out unchanged. Profiles that differ only in binding, attempt or tuning record therefore
    // share one matrix seed.
    SeedProfile bound = base;
    bound.contractBound = 1;
    bound.attempt = 17;
    bound.familyCode = 3;
    bound.contractVersion = 4;
    bound.boundMatrixSeed = 0x1234;
    bound.boundMatrixTag = 99;
    bound.policy.byteClass = BlockByteClass::large;
    bound.policy.countBand = BlockCountBand::n_gt_12000;
    bound.peelSeedBucket = 5;
    bound.peelSeedFixedUp = 1;
    bound.tuned = 1;
    bound.tunedTrials = 8;
    EXPECT_EQ(MatrixSeedFromProfile(bound, 0, kMatrixTag), seed);

    struct Change {
        const char* name;
        void (*apply)(SeedProfile&);
    };
    const Change kChanges[] = {
        {"blockCount", [](SeedProfile& p) { p.blockCount += 1; }},
        {"blockBytes", [](SeedProfile& p) { p.blockBytes += 1; }},
        {"peelSeed", [](SeedProfile& p) { p.peelSeed += 1; }},
        {"denseSeed", [](SeedProfile& p) { p.denseSeed += 1; }},
        {"denseCount", [](SeedProfile& p) { p.denseCount += 4; }},
        {"m", [](SeedProfile& p) { p.policy.codec.m += 1; }},
        {"c", [](SeedProfile& p) { p.policy.codec.c += 1; }},
        {"version", [](SeedProfile& p) { p.policy.version += 1; }},
        {"structure", [](SeedProfile& p) { p.policy.structure = PeelStructure::lt_m1_c16; }},
        {"topK", [](SeedProfile& p) { p.policy.codec.topK = 0; }},
    };
    for (const Change& change : kChanges) {
        // Each change starts from a fresh copy of the base, so a field that is not mixed in cannot
        // hide behind an earlier change.
        SeedProfile changed = base;
        change.apply(changed);
        EXPECT_NE(MatrixSeedFromProfile(changed, 0, kMatrixTag), seed) << change.name;
    }
    // The salt is mixed in as well, which lets one profile give different seeds for different row
    // counts.
    EXPECT_NE(MatrixSeedFromProfile(base, 1, kMatrixTag), seed);
}

TEST(SelectSeedProfile, FillsFromTheSeedTools) {
    // 2373 has a peel fixup and 5550 a dense fixup; 1000, 2048 and 64000 have none.
    for (uint32_t n : {2u, 64u, 65u, 1000u, 2047u, 2048u, 2373u, 5550u, 64000u}) {
        SCOPED_TRACE(n);
        const SeedProfile p = SelectSeedProfile(n, 4096);
        EXPECT_EQ(p.blockCount, n);
        EXPECT_EQ(p.blockBytes, 4096u);
        EXPECT_EQ(p.policy.structure, SelectPeelPolicy(n, 4096).structure);
        EXPECT_EQ(p.policy.codec.c, SelectPeelPolicy(n, 4096).codec.c);
        EXPECT_EQ(p.denseCount, tessera::GetDenseCount(n));
        EXPECT_EQ(p.peelSeed, tessera::GetPeelSeed(n));
        // The dense seed depends on the dense count as well as on n, so the count has to be
        // settled first.
        EXPECT_EQ(p.denseSeed, tessera::GetDenseSeed(n, p.denseCount));
        // The bucket drops multiples of 2048: 2048 falls in bucket 0, 2373 in 325 and 5550 in
        // 1454.
        EXPECT_EQ(p.peelSeedBucket, n % 2048);
        EXPECT_EQ(p.peelSeedFixedUp, n == 2373 ? 1 : 0);
        EXPECT_EQ(p.denseSeedFixedUp, n == 5550 ? 1 : 0);
        EXPECT_EQ(p.contractBound, 0);
        EXPECT_EQ(p.attempt, 0u);
        EXPECT_EQ(p.boundMatrixSeed, 0u);
        EXPECT_EQ(p.tuned, 0);
    }
    // The loop compares against the seed tools themselves and would still pass if a fixup value
    // changed there, so the two fixed-up seeds are also pinned as numbers.
    EXPECT_EQ(SelectSeedProfile(2373, 1).peelSeed, 19);
    EXPECT_EQ(SelectSeedProfile(5550, 1).denseSeed, 23);
}

// Counts 0 and 1 index the small seed tables directly, and their dense count is 0. Selection must
// still return a filled profile, policy version included, because TuneSeedProfile hands back the
// selected peel seed for these counts.
TEST(SelectSeedProfile, BlockCountsBelowTwoStillFill) {
    for (uint32_t n : {0u, 1u}) {
        const SeedProfile p = SelectSeedProfile(n, 512);
        EXPECT_EQ(p.blockCount, n);
        EXPECT_EQ(p.denseCount, 0);
        EXPECT_EQ(p.peelSeed, tessera::kSmallPeelSeeds[n]);
        EXPECT_EQ(p.denseSeed, tessera::kTinyDenseSeeds[n]);
        EXPECT_EQ(p.peelSeedFixedUp, 0);
        EXPECT_EQ(p.denseSeedFixedUp, 0);
        EXPECT_EQ(p.policy.version, 1u);
    }
}

TEST(PeelSeedBucket, LowElevenBits) {
    EXPECT_EQ(PeelSeedBucket(0), 0);
    EXPECT_EQ(PeelSeedBucket(2047), 2047);
    EXPECT_EQ(PeelSeedBucket(2048), 0);
    // 64000 is 31 * 2048 + 512, so its bucket is 512. The largest 32-bit count has all low eleven
    // bits set and lands in the last bucket, 2047.
    EXPECT_EQ(PeelSeedBucket(64000), 64000 % 2048);
    EXPECT_EQ(PeelSeedBucket(0xFFFFFFFF), 2047);
}

}  // namespace
}  // namespace tessera_v2
