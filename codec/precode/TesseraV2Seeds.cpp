/*
 * Derives a code's profile from its block count and block size alone, then hashes that profile
 * with a salt and a tag into 64-bit seeds. Matrix and packet rows follow from these seeds, so a
 * changed constant or field here changes the recovery data.
 */
#include "codec/precode/TesseraV2Seeds.h"

#include "codec/common/TesseraMix64.h"
#include "codec/common/TesseraTools.h"

namespace tessera_v2 {

using tessera::SplitMix64Finish;

uint16_t PeelSeedBucket(uint32_t blockCount) noexcept {
    // Keeping the low 11 bits is the remainder by 2048, so 5000 gives 904 and the result fits 16
    // bits.
    return static_cast<uint16_t>(blockCount & 0x7FF);
}

SeedProfile SelectSeedProfile(uint32_t blockCount, uint32_t blockBytes) noexcept {
    SeedProfile profile;
    profile.blockCount = blockCount;
    profile.blockBytes = blockBytes;
    profile.policy = SelectPeelPolicy(blockCount, blockBytes);
    profile.denseCount = tessera::GetDenseCount(blockCount);
    profile.peelSeed = tessera::GetPeelSeed(blockCount);
    // This lookup takes the dense count, which must therefore be set first.
    profile.denseSeed = tessera::GetDenseSeed(blockCount, profile.denseCount);
    profile.peelSeedBucket = PeelSeedBucket(blockCount);
    profile.peelSeedFixedUp = profile.peelSeed != tessera::GetPeelSeedPreFixup(blockCount) ? 1 : 0;
    profile.denseSeedFixedUp =
        profile.denseSeed != tessera::GetDenseSeedPreFixup(blockCount, profile.denseCount) ? 1 : 0;
    return profile;
}

uint64_t MatrixSeedFromProfile(const SeedProfile& profile, uint32_t salt, uint64_t tag) noexcept {
    const PeelPolicy& policy = profile.policy;
    uint64_t h = tag;
    // The six plain fields are multiplied by different constants before mixing. Without that,
    // equal values in two fields, such as peelSeed and denseSeed, would cancel under XOR.
    h ^= SplitMix64Finish(uint64_t{salt} * 0x94D049BB133111EBULL);
    h ^= SplitMix64Finish(uint64_t{profile.blockCount} * 0x9E3779B97F4A7C15ULL);
    h ^= SplitMix64Finish(uint64_t{profile.blockBytes} * 0xBF58476D1CE4E5B9ULL);
    h ^= SplitMix64Finish(uint64_t{profile.peelSeed} * 0xD6E8FEB86659FD93ULL);
    h ^= SplitMix64Finish(uint64_t{profile.denseSeed} * 0xA0761D6478BD642FULL);
    h ^= SplitMix64Finish(uint64_t{profile.denseCount} * 0xE7037ED1A0B428DBULL);
    h ^= SplitMix64Finish((uint64_t{policy.codec.m} << 32) | policy.codec.c);
    h ^= SplitMix64Finish(uint64_t{policy.version} |
                          (uint64_t{static_cast<uint32_t>(policy.structure)} << 16) |
                          (uint64_t{policy.codec.topK} << 48));
    return SplitMix64Finish(h);
}

}  // namespace tessera_v2
