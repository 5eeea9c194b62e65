// Seed profile: the one record that fixes a V2 code (block count and size, the
// peel policy chosen from them, the dense row count and the first-generation
// seeds, and, once bound, the contract of the systematic attempt in use), and
// MatrixSeedFromProfile, which derives every 64-bit seed of the precode matrix
// and the packet rows from it.
//
// The same block count and block size always give the same profile and the
// same seeds: both are part of the recovery data format. A profile is a plain
// value; every function here is pure and any thread may call it.

#pragma once

#include <cstdint>

#include "codec/precode/TesseraV2Policy.h"

namespace tessera_v2 {

// Tag of the precode matrix seed.
inline constexpr uint64_t kMatrixTag = 0x763263707265636FULL;
// Tag of the packet-row seed.
inline constexpr uint64_t kPacketTag = 0x76327265636F7665ULL;

struct SeedProfile {
    uint32_t blockCount = 0;
    uint32_t blockBytes = 0;
    PeelPolicy policy;
    // tessera::GetDenseCount(blockCount); binding writes the bound system's
    // dense row count back, which is the same value.
    uint16_t denseCount = 0;
    uint16_t peelSeed = 0;
    uint16_t denseSeed = 0;
    uint16_t peelSeedBucket = 0;   // blockCount mod 2048
    uint8_t peelSeedFixedUp = 0;   // 1 when a fixup replaced the base peel seed
    uint8_t denseSeedFixedUp = 0;  // 1 when denseSeed differs from the base dense seed

    // Contract state: all zero until the message encoder binds the profile to
    // the systematic attempt it settled on. It never enters the base seeds.
    uint8_t contractBound = 0;
    uint32_t attempt = 0;
    uint32_t familyCode = 0;
    uint32_t contractVersion = 0;
    uint32_t boundDenseCount = 0;
    uint32_t boundBinaryRows = 0;
    uint32_t boundHeavyRows = 0;
    uint32_t boundCoefficientFamily = 0;
    uint32_t boundDenseDegree = 0;
    uint64_t boundMatrixSeed = 0;
    uint32_t boundPacketPeelSeed = 0;
    uint32_t boundPacketRowKind = 0;
    uint8_t boundSeedVariant = 0;
    uint64_t boundMatrixTag = 0;
    uint64_t boundPacketTag = 0;

    // Tuning record: all zero unless seed tuning made the profile.
    uint8_t tuned = 0;
    double tunedMeanInactivated = 0;
    uint32_t tunedMaxInactivated = 0;
    uint64_t tunedMeanTotalCost = 0;
    uint32_t tunedCandidates = 0;
    uint16_t tunedEvaluated = 0;
    uint32_t tunedTrials = 0;
};

// blockCount mod 2048.
uint16_t PeelSeedBucket(uint32_t blockCount) noexcept;

// A fresh, unbound profile. Block counts below 2 still give a filled profile
// (dense count 0, base seeds); callers reject them before use.
SeedProfile SelectSeedProfile(uint32_t blockCount, uint32_t blockBytes) noexcept;

// The 64-bit seed of a profile for a salt and a tag: block count and size,
// peel and dense seeds, dense count and the policy's preset are mixed in; the
// contract state and the tuning record are not, so a bound profile gives the
// same base seeds as the unbound one.
uint64_t MatrixSeedFromProfile(const SeedProfile& profile, uint32_t salt, uint64_t tag) noexcept;

}  // namespace tessera_v2
