// Seed tuning: tries several peel seeds for a block count and keeps the one
// whose peeling matrices (peel-solve plans) peel best, scored by their mean
// cost with a steep penalty for inactivating clearly more columns than the
// other candidates.
//
// A tuned profile makes a different code from the default one, and the
// descriptor cannot carry it (its table seeds are always rebuilt), so the
// flat interface refuses encoders bound to one. Offline only; pure, and any
// thread may call it. Allocation failure throws std::bad_alloc.
#pragma once

#include <cstdint>

#include "codec/precode/TesseraV2Seeds.h"

namespace tessera_v2 {

struct SeedTuningOptions {
    uint16_t candidates = 16;  // peel seeds to try, clamped to 1..256
    uint32_t trials = 3;       // matrices per candidate; 0 counts as 1
    uint64_t planTag = 0x9A7E11A;
};

SeedTuningOptions DefaultSeedTuningOptions() noexcept;

// The k-th candidate peel seed (8 bits) of a bucket: the base seed for k = 0,
// else the base stepped k times by an odd step drawn from bucket and base, so
// k = 0..255 give 256 distinct seeds.
uint16_t CandidatePeelSeed(uint16_t bucket, uint16_t baseSeed, uint16_t k) noexcept;

// The k-th candidate dense seed likewise (tuning does not vary it).
uint16_t CandidateDenseSeed(uint16_t baseSeed, uint16_t k) noexcept;

// SelectSeedProfile(N, blockBytes) with the best candidate's peel seed and
// the tuning record filled; N <= 1 gives the untuned profile.
SeedProfile TuneSeedProfile(uint32_t blockCount, uint32_t blockBytes,
                            const SeedTuningOptions& options);

}  // namespace tessera_v2
