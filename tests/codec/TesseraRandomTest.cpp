// The generator, the deck shuffle and the seeded GF(2) blocks of the
// first-generation codec: their draw orders decide recovery data.

#include "codec/common/TesseraMatrix.h"
#include "codec/common/TesseraRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

namespace {

using tessera::PCGRandom;

// Counts the outputs a shuffle takes by comparing with a twin generator.
uint32_t OutputsUsed(uint32_t count, uint32_t sequence) {
    // The shuffle advances one generator, then an equally seeded twin is stepped until the states
    // meet; the number of steps is the number of outputs taken.
    PCGRandom used;
    used.Seed(sequence);
    // The extra entry keeps data() pointing at real storage when count is 0.
    std::vector<uint16_t> deck(count + 1);
    tessera::ShuffleDeck16(used, deck.data(), count);
    PCGRandom twin;
    twin.Seed(sequence);
    for (uint32_t n = 0; n < 100000; ++n) {
        if (twin.state == used.state) {
            return n;
        }
        twin.Next();
    }
    // Reached only if the states never meet within the limit, and matches no expected count.
    return ~0u;
}

TEST(TesseraPCGRandom, MatchesTheReferenceStepByHand) {
    // The step written out once more in its plainest form.
    PCGRandom g;
    g.Seed(7);
    // The increment is twice the sequence plus one, so 7 gives 15. Stepping from state 0 gives 15,
    // and stepping again gives 15 times the multiplier plus 15, which is the product checked next.
    EXPECT_EQ(g.increment, 15u);
    EXPECT_EQ(g.state, 15u * 6364136223846793006ULL);
    uint64_t state = g.state;
    for (int i = 0; i < 8; ++i) {
        // The output is built from the state before it advances; the top five bits choose the
        // rotation.
        const uint32_t x = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
        const uint32_t rot = static_cast<uint32_t>(state >> 59);
        // The mask matters when rot is 0: a shift by 32 would be undefined, while a shift by 0
        // gives x | x, which is x.
        const uint32_t expected = (x >> rot) | (x << ((32 - rot) & 31));
        state = state * 6364136223846793005ULL + 15;
        EXPECT_EQ(g.Next(), expected);
    }
}

TEST(TesseraShuffleDeck16, DrawAccounting) {
    struct Case {
        uint32_t count;
        uint32_t outputs;
    };
    // Up to 256 entries the cost is count / 4 rounded up, so 9 takes 3 outputs. From 257 on it is
    // count / 2 rounded up, so 257 takes 129.
    const Case kCases[] = {
        {0, 0}, {1, 1}, {2, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3},
        {256, 64}, {257, 129}, {258, 129}, {259, 130}, {1000, 500},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(OutputsUsed(c.count, 3), c.outputs) << "count " << c.count;
    }
}

TEST(TesseraShuffleDeck16, GivesPermutations) {
    // Sizes lie on both sides of 256, where the way of drawing changes.
    for (uint32_t count : {1u, 2u, 3u, 7u, 255u, 256u, 257u, 600u}) {
        PCGRandom g;
        g.Seed(count);
        std::vector<uint16_t> deck(count);
        tessera::ShuffleDeck16(g, deck.data(), count);
        // Sorted, a permutation reads 0, 1, 2 and so on; a repeated or lost value breaks the
        // sequence.
        std::vector<uint16_t> sorted = deck;
        std::sort(sorted.begin(), sorted.end());
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(sorted[i], i) << "count " << count;
        }
    }
}

TEST(TesseraShuffleDeck16, ByteDrawsAndTailBytes) {
    // Five entries: the first output's four bytes for positions 1..4 and no
    // more (the tail has none, so one output is dropped).
    PCGRandom g;
    g.Seed(11);
    PCGRandom copy = g;
    const uint32_t first = copy.Next();
    std::vector<uint16_t> expected = {0, 0, 0, 0, 0};
    // Builds the deck from the inside out: the value at j moves to position i and i takes its
    // place. As j is below i, the first step always turns 0, 0 into 1, 0.
    for (uint32_t i = 1; i < 5; ++i) {
        const uint32_t j = ((first >> (8 * (i - 1))) & 0xFF) % i;
        expected[i] = expected[j];
        expected[j] = static_cast<uint16_t>(i);
    }
    std::vector<uint16_t> deck(5);
    tessera::ShuffleDeck16(g, deck.data(), 5);
    EXPECT_EQ(deck, expected);

    // Three entries: one output, positions 1 and 2 take bytes 1 and 2.
    PCGRandom h;
    h.Seed(12);
    copy = h;
    const uint32_t only = copy.Next();
    std::vector<uint16_t> three = {0, 0, 0};
    for (uint32_t i = 1; i < 3; ++i) {
        // Unlike the groups of four above, the tail leaves byte 0 of the output unused.
        const uint32_t j = ((only >> (8 * i)) & 0xFF) % i;
        three[i] = three[j];
        three[j] = static_cast<uint16_t>(i);
    }
    deck.assign(3, 0);
    tessera::ShuffleDeck16(h, deck.data(), 3);
    EXPECT_EQ(deck, three);
}

// Gauss-Jordan elimination over GF(2) on a copy of the matrix. Swaps and XORs cover whole rows
// including the bits outside the matrix, which does not affect the answer.
bool IsInvertible(std::vector<uint64_t> m, uint32_t n, uint32_t pitch, uint32_t offset) {
    auto bit = [&](uint32_t r, uint32_t c) {
        // Column c sits offset bits into the row: with offset 61, column 5 is bit 66, which is bit
        // 2 of word 1.
        const uint32_t b = offset + c;
        return (m[r * pitch + b / 64] >> (b % 64)) & 1;
    };
    for (uint32_t c = 0; c < n; ++c) {
        uint32_t p = c;
        while (p < n && !bit(p, c)) ++p;
        // A column without a pivot depends on earlier ones, so the matrix is singular.
        if (p == n) return false;
        for (uint32_t w = 0; w < pitch; ++w) std::swap(m[p * pitch + w], m[c * pitch + w]);
        for (uint32_t r = 0; r < n; ++r) {
            if (r != c && bit(r, c)) {
                for (uint32_t w = 0; w < pitch; ++w) m[r * pitch + w] ^= m[c * pitch + w];
            }
        }
    }
    return true;
}

bool SeedGivesInvertible(uint32_t n, uint32_t q) {
    const uint32_t pitch = (n + 63) / 64;
    std::vector<uint64_t> m(static_cast<size_t>(n) * pitch, 0);
    tessera::AddSeededGF2Matrix(m.data(), 0, pitch, n, q);
    return IsInvertible(m, n, pitch, 0);
}

TEST(TesseraInvertibleMatrixSeeds, RegeneratedFromTheirRule) {
    EXPECT_EQ(tessera::kInvertibleMatrixSeeds[0], 0);
    const uint8_t kFirst[] = {0, 1, 4, 2, 0, 12, 0, 1, 1, 0, 2, 2, 1, 4, 1, 1, 1, 9, 9, 1};
    for (uint32_t n = 0; n < 20; ++n) {
        EXPECT_EQ(tessera::kInvertibleMatrixSeeds[n], kFirst[n]) << n;
    }
    uint32_t largest = 0;
    for (uint32_t n = 1; n < tessera::kInvertibleMatrixSeedCount; ++n) {
        // The rule is the smallest seed that gives an invertible matrix. The entry 4 for n = 2
        // thus also says that seeds 0 to 3 give singular ones.
        uint32_t q = 0;
        while (!SeedGivesInvertible(n, q)) ++q;
        ASSERT_EQ(tessera::kInvertibleMatrixSeeds[n], q) << "n " << n;
        largest = std::max(largest, q);
    }
    EXPECT_EQ(largest, 19u);
}

TEST(TesseraAddInvertibleGF2Matrix, InvertibleAtAnOffsetAndLeavesOtherBits) {
    for (uint32_t n : {1u, 5u, 63u, 64u, 65u, 200u, 511u, 512u, 700u}) {
        for (uint32_t offset : {0u, 3u, 61u}) {
            // The added word beyond the needed ones must stay zero, which exposes writes past the
            // end of the matrix.
            const uint32_t pitch = (offset + n + 63) / 64 + 1;
            std::vector<uint64_t> m(static_cast<size_t>(n) * pitch, 0);
            tessera::AddInvertibleGF2Matrix(m.data(), offset, pitch, n);
            EXPECT_TRUE(IsInvertible(m, n, pitch, offset)) << n << " at " << offset;
            for (uint32_t r = 0; r < n; ++r) {
                for (uint32_t b = 0; b < pitch * 64; ++b) {
                    if (b < offset || b >= offset + n) {
                        ASSERT_EQ((m[r * pitch + b / 64] >> (b % 64)) & 1, 0u)
                            << n << " row " << r << " bit " << b;
                    }
                }
            }
        }
    }
    // From 512 on: upper bidiagonal.
    const uint32_t n = 512, pitch = 8;
    std::vector<uint64_t> m(n * pitch, 0);
    tessera::AddInvertibleGF2Matrix(m.data(), 0, pitch, n);
    for (uint32_t r = 0; r < n; ++r) {
        uint32_t ones = 0;
        for (uint32_t w = 0; w < pitch; ++w) ones += std::popcount(m[r * pitch + w]);
        // Each row has its diagonal bit and one more, except the last, which has no column left to
        // its right.
        EXPECT_EQ(ones, r + 1 < n ? 2u : 1u);
        EXPECT_TRUE((m[r * pitch + r / 64] >> (r % 64)) & 1);
    }
}

}  // namespace
