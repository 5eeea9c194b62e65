// The constant tables behind the codec seed and row tools (TesseraTools.h).
//
// They are part of the recovery data format: every entry decides which blocks
// some recovery block combines. They are read-only and may be read from any
// thread. Most callers want the functions of TesseraTools.h; the tables are
// visible for the seed profile, which reports whether a fixup replaced a base
// seed, and for the tests that check them.

#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

// One interpolation point of the dense row count (block counts 2048..64000).
struct DensePoint {
    uint16_t blockCount;
    uint16_t denseCount;
};

// A seed that replaces the base table's seed for one block count.
struct SeedFixup {
    uint16_t blockCount;
    uint8_t seed;
    uint8_t zero;
};

inline constexpr size_t kPrimesUnder256From11Count = 50;
inline constexpr size_t kSieveTableCount = 210;
inline constexpr size_t kSquareRootTableCount = 256;
inline constexpr size_t kTinyDenseCountsCount = 65;
inline constexpr size_t kTinyDenseSeedsCount = 65;
inline constexpr size_t kSmallDenseSeedsCount = 1983;
inline constexpr size_t kDenseSeedsCount = 100;
inline constexpr size_t kDensePointsCount = 64;
inline constexpr size_t kDenseSeedFixupsCount = 163;
inline constexpr size_t kSmallPeelSeedsCount = 2048;
inline constexpr size_t kPeelSeedsCount = 2048;
inline constexpr size_t kPeelSeedFixupsCount = 768;
inline constexpr size_t kPeelCountDistributionCount = 64;
inline constexpr size_t kPeelWeightFirstByTopByteCount = 256;

extern const uint8_t kPrimesUnder256From11[kPrimesUnder256From11Count];
extern const uint8_t kSieveTable[kSieveTableCount];
extern const uint8_t kSquareRootTable[kSquareRootTableCount];
extern const uint8_t kTinyDenseCounts[kTinyDenseCountsCount];
extern const uint16_t kTinyDenseSeeds[kTinyDenseSeedsCount];
extern const uint8_t kSmallDenseSeeds[kSmallDenseSeedsCount];
extern const uint8_t kDenseSeeds[kDenseSeedsCount];
extern const DensePoint kDensePoints[kDensePointsCount];
extern const SeedFixup kDenseSeedFixups[kDenseSeedFixupsCount];
extern const uint8_t kSmallPeelSeeds[kSmallPeelSeedsCount];
extern const uint8_t kPeelSeeds[kPeelSeedsCount];
extern const SeedFixup kPeelSeedFixups[kPeelSeedFixupsCount];
extern const uint32_t kPeelCountDistribution[kPeelCountDistributionCount];
extern const uint8_t kPeelWeightFirstByTopByte[kPeelWeightFirstByTopByteCount];

}  // namespace tessera
