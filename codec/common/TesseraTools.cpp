#include "codec/common/TesseraTools.h"

#include <algorithm>
#include <bit>
#include <iterator>

#include "codec/common/TesseraToolsTables.h"

namespace tessera {

namespace {

// The largest prime below 2^16.
constexpr uint16_t kLargestPrime16 = 65521;

// 2 * 3 * 5 * 7: the sieve table's period.
constexpr uint32_t kSievePeriod = 210;

// True when q, which has no factor 2, 3, 5 or 7, has no prime factor up to s.
// s is at least floor(sqrt(q)); the listed primes reach 251, enough for every
// 16-bit q.
bool HasNoSmallFactor(uint32_t q, uint32_t s) {
    for (uint8_t p : kPrimesUnder256From11) {
        if (p > s) {
            return true;
        }
        if (q % p == 0) {
            return false;
        }
    }
    return true;
}

const SeedFixup* FindFixup(const SeedFixup* begin, const SeedFixup* end,
                           uint32_t blockCount) {
    const SeedFixup* it = std::lower_bound(
        begin, end, blockCount,
        [](const SeedFixup& fixup, uint32_t n) { return fixup.blockCount < n; });
    return (it != end && it->blockCount == blockCount) ? it : nullptr;
}

// The reference PCG32 (XSH RR) step: output from the current state, then advance.
constexpr uint64_t kPcgMultiplier = 0x5851F42D4C957F2DULL;

uint32_t PcgNext(uint64_t& state, uint64_t increment) {
    const uint64_t old = state;
    state = old * kPcgMultiplier + increment;
    const auto xorshifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
    return std::rotr(xorshifted, static_cast<int>(old >> 59));
}

}  // namespace

uint16_t FloorSquareRoot16(uint16_t x) noexcept {
    uint32_t e;
    if (x <= 255) {
        e = kSquareRootTable[x] >> 4;
    } else {
        const auto z = static_cast<uint32_t>(std::countl_zero(static_cast<uint32_t>(x)));
        e = kSquareRootTable[x >> ((25 - z) & 0xFE)] >> ((z >> 1) - 8);
    }
    // The table can be one too high just below a square.
    if (x < e * e) {
        --e;
    }
    return static_cast<uint16_t>(e);
}

uint16_t NextPrime16(uint16_t n) noexcept {
    static constexpr uint8_t kTiny[8] = {1, 1, 2, 3, 5, 5, 7, 7};
    if (n <= 7) {
        return kTiny[n];
    }
    if (n <= 251) {
        return *std::lower_bound(std::begin(kPrimesUnder256From11),
                                 std::end(kPrimesUnder256From11), n);
    }
    if (n > kLargestPrime16) {
        return 0;
    }

    // Walk the numbers coprime to 210 from n on; e is the sieve position just
    // after the candidate q.
    const uint32_t r = n % kSievePeriod;
    uint32_t q = n + kSieveTable[r];
    uint32_t e = r + kSieveTable[r] + 1;
    uint32_t s = FloorSquareRoot16(static_cast<uint16_t>(q));
    while (!HasNoSmallFactor(q, s)) {
        if (e >= kSievePeriod) {
            e -= kSievePeriod;
        }
        q += kSieveTable[e] + 1u;
        e += kSieveTable[e] + 1u;
        while ((s + 1) * (s + 1) <= q) {
            ++s;
        }
    }
    return static_cast<uint16_t>(q);
}

uint16_t GetDenseCount(uint32_t blockCount) noexcept {
    if (blockCount <= 64) {
        return kTinyDenseCounts[blockCount];
    }

    int64_t x0, y0, dx, dy;
    if (blockCount <= 500) {
        x0 = 64, y0 = 26, dx = 436, dy = 9;
    } else if (blockCount <= 1000) {
        x0 = 500, y0 = 35, dx = 500, dy = 13;
    } else if (blockCount <= 2047) {
        x0 = 1000, y0 = 48, dx = 1048, dy = 14;
    } else {
        // The last point whose block count is below N starts the segment, so
        // the duplicated point never makes a segment of zero width.
        uint32_t lo = 0, hi = kDensePointsCount - 1;
        for (uint32_t mid = (lo + hi) / 2; mid != lo; mid = (lo + hi) / 2) {
            if (kDensePoints[mid].blockCount < blockCount) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        x0 = kDensePoints[lo].blockCount;
        y0 = kDensePoints[lo].denseCount;
        dx = kDensePoints[lo + 1].blockCount - x0;
        dy = static_cast<int64_t>(kDensePoints[lo + 1].denseCount) - y0;
    }

    // Truncating division: a small negative quotient becomes 0.
    int64_t count = (static_cast<int64_t>(blockCount) - x0) * dy / dx + y0;
    static constexpr int64_t kAdjustByRemainder[4] = {2, 1, 0, 3};
    count += kAdjustByRemainder[count & 3];
    return static_cast<uint16_t>(count);
}

uint16_t GetDenseSeedPreFixup(uint32_t blockCount, uint16_t denseCount) noexcept {
    if (blockCount <= 64) {
        return kTinyDenseSeeds[blockCount];
    }
    if (blockCount <= 2047) {
        return kSmallDenseSeeds[blockCount - 65];
    }
    const uint32_t index = denseCount / 4u;
    return index < kDenseSeedsCount ? kDenseSeeds[index] : 0;
}

uint16_t GetDenseSeed(uint32_t blockCount, uint16_t denseCount) noexcept {
    const SeedFixup* fixup = FindFixup(std::begin(kDenseSeedFixups),
                                       std::end(kDenseSeedFixups), blockCount);
    if (fixup != nullptr && denseCount == GetDenseCount(blockCount)) {
        return fixup->seed;
    }
    return GetDenseSeedPreFixup(blockCount, denseCount);
}

uint16_t GetPeelSeedPreFixup(uint32_t blockCount) noexcept {
    if (blockCount <= 2047) {
        return kSmallPeelSeeds[blockCount];
    }
    return kPeelSeeds[blockCount % kPeelSeedsCount];
}

uint16_t GetPeelSeed(uint32_t blockCount) noexcept {
    const SeedFixup* fixup = FindFixup(std::begin(kPeelSeedFixups),
                                       std::end(kPeelSeedFixups), blockCount);
    if (fixup != nullptr) {
        return fixup->seed;
    }
    return GetPeelSeedPreFixup(blockCount);
}

uint16_t GeneratePeelRowWeight(uint32_t r, uint16_t blockCount) noexcept {
    // Small codes give weight 1 a thin slice at the bottom of the scale.
    constexpr uint32_t kWeightOneSlice = 0x1FFFFFF;
    if (blockCount <= 2048) {
        if (r < kWeightOneSlice) {
            return 1;
        }
        r -= kWeightOneSlice;
    }
    if (r <= kPeelCountDistribution[1]) {
        return 2;
    }
    if (r <= kPeelCountDistribution[2]) {
        return 3;
    }
    // The last entry is 0xFFFFFFFF, so the search ends by index 63.
    uint32_t i = kPeelWeightFirstByTopByte[r >> 24];
    while (kPeelCountDistribution[i] < r) {
        ++i;
    }
    return static_cast<uint16_t>(i + 1);
}

void PeelRowParameters::Initialize(uint32_t rowId, uint32_t peelSeed,
                                   uint16_t peelColumns, uint16_t mixColumns) noexcept {
    const uint64_t increment = 2 * static_cast<uint64_t>(rowId) + 1;
    uint64_t state = (peelSeed + increment) * kPcgMultiplier + increment;
    const uint32_t r1 = PcgNext(state, increment);
    const uint32_t r2 = PcgNext(state, increment);
    const uint32_t r3 = PcgNext(state, increment);

    peelCount = std::min<uint16_t>(GeneratePeelRowWeight(r1, peelColumns),
                                   static_cast<uint16_t>(peelColumns >> 1));
    peelFirst = static_cast<uint16_t>((r2 >> 16) % peelColumns);
    peelStep = static_cast<uint16_t>((r2 & 0xFFFF) % (peelColumns - 1u) + 1);
    mixFirst = static_cast<uint16_t>((r3 >> 16) % mixColumns);
    mixStep = static_cast<uint16_t>((r3 & 0xFFFF) % (mixColumns - 1u) + 1);
}

}  // namespace tessera
