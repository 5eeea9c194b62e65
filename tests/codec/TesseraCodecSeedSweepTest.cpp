// Which block counts the first-generation seed tables leave without a
// solvable code. The full sweep (every count from 2 to 64000, a few minutes)
// runs only with DULO_TESSERA_SEED_SWEEP set; by default a spread of counts
// is checked to report either success or Tessera_BadPeelSeed, never another
// failure.

#include "codec/common/TesseraCodec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using tessera::Codec;

bool SweepRequested() {
    const char* value = std::getenv("DULO_TESSERA_SEED_SWEEP");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

TesseraResult_t ProbeSeeds(Codec& codec, uint32_t blockCount, bool fixedUp) {
    codec.SetUseFixedUpSeeds(fixedUp);
    const TesseraResult_t made = codec.InitializeEncoder(blockCount, 1);
    if (made != Tessera_Success) return made;
    return codec.EncodeFeedMatrixOnly();
}

TEST(TesseraCodecSeedSweep, EveryCountSolvesOrReportsBadPeelSeed) {
    ASSERT_EQ(tessera_init_(2), Tessera_Success);
    const bool full = SweepRequested();
    const bool sanitized = std::getenv("DULO_SANITIZED") != nullptr;
    std::vector<uint32_t> unsolvable;
    Codec codec;
    for (uint32_t n = 2; n <= 64000; n += full ? 1 : (n < 3000 ? (sanitized ? 211 : 37) : (sanitized ? 9973 : 1531))) {
        const TesseraResult_t r = ProbeSeeds(codec, n, true);
        ASSERT_TRUE(r == Tessera_Success || r == Tessera_BadPeelSeed) << "N " << n << ": " << r;
        if (r == Tessera_BadPeelSeed) unsolvable.push_back(n);
    }
    if (full) {
        std::printf("unsolvable block counts (%zu):", unsolvable.size());
        for (uint32_t n : unsolvable) std::printf(" %u", n);
        std::printf("\n");
    }
}

}  // namespace
