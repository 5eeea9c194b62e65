// Seed and row tools: the values stated for them, brute-force references over
// every 16-bit input, and the tables against the rules that define them.

#include "codec/common/TesseraTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "codec/common/TesseraToolsTables.h"

namespace tessera {
namespace {

// Checks the number helpers, seed lookups, row weights and row parameters that decide how blocks
// are combined, along with the tables behind them. Fast functions are compared with slow, plain
// versions written here, over every input where that is affordable and on a fixed random sequence
// elsewhere. Tables are rebuilt from their rules, literal values hold the entries no rule gives,
// and a final hash over the tables catches any other change. The slow helpers must stay
// independent of the code they judge, or both could be wrong together.
bool IsPrimeSlow(uint32_t n) {
    if (n < 2) {
        return false;
    }
    for (uint32_t d = 2; d * d <= n; ++d) {
        if (n % d == 0) {
            return false;
        }
    }
    return true;
}

TEST(NextPrime16, KnownValues) {
    struct Case {
        uint16_t n;
        uint16_t expected;
    };
    // From 2 on the answer is the smallest prime not below n, so a prime returns itself. Inputs 0
    // and 1 both give 1, and from 65522 on the answer is 0 because no further prime fits in 16
    // bits.
    const Case kCases[] = {
        {0, 1},      {1, 1},      {2, 2},      {3, 3},      {4, 5},     {5, 5},
        {6, 7},      {7, 7},      {8, 11},     {11, 11},    {250, 251}, {251, 251},
        {252, 257},  {257, 257},  {258, 263},  {1000, 1009}, {65520, 65521},
        {65521, 65521}, {65522, 0}, {65535, 0},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(NextPrime16(c.n), c.expected) << "n = " << c.n;
    }
}

TEST(NextPrime16, MatchesTrialDivisionForEveryInput) {
    // Walk down from the top so each answer is the last prime seen.
    uint32_t nextPrime = 0;  // none above 65521
    // Stops at 8, as the table above lists every smaller input, and 0 and 1 do not follow the rule
    // of the walk.
    for (int n = 65535; n >= 8; --n) {
        if (IsPrimeSlow(static_cast<uint32_t>(n))) {
            nextPrime = static_cast<uint32_t>(n);
        }
        ASSERT_EQ(NextPrime16(static_cast<uint16_t>(n)), nextPrime) << "n = " << n;
    }
}

TEST(FloorSquareRoot16, KnownValues) {
    EXPECT_EQ(FloorSquareRoot16(0), 0);
    EXPECT_EQ(FloorSquareRoot16(255), 15);
    EXPECT_EQ(FloorSquareRoot16(256), 16);
    EXPECT_EQ(FloorSquareRoot16(65535), 255);
}

TEST(FloorSquareRoot16, MatchesReferenceForEveryInput) {
    // The counter is wider than 16 bits because a uint16_t would wrap to 0 after 65535 and never
    // end the loop.
    for (uint32_t x = 0; x <= 0xFFFF; ++x) {
        uint32_t root = 0;
        while ((root + 1) * (root + 1) <= x) {
            ++root;
        }
        ASSERT_EQ(FloorSquareRoot16(static_cast<uint16_t>(x)), root) << "x = " << x;
    }
}

TEST(GetDenseCount, KnownValues) {
    struct Case {
        uint32_t blockCount;
        uint16_t expected;
    };
    // 3963: the truncated quotient is 0, so 67 is adjusted by 3 (a flooring
    // division would give 66).
    const Case kCases[] = {
        {2, 2},     {64, 19},   {65, 26},     {500, 38},    {1000, 50},
        {2047, 62}, {2048, 54}, {3963, 70},   {54811, 382}, {64000, 346},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(GetDenseCount(c.blockCount), c.expected) << "N = " << c.blockCount;
    }
}

TEST(GetDenseCount, StaysInRangeAndTwoModFourFrom65) {
    for (uint32_t n = 2; n <= 64000; ++n) {
        const uint16_t count = GetDenseCount(n);
        ASSERT_GE(count, 2) << "N = " << n;
        ASSERT_LE(count, 394) << "N = " << n;
        if (n >= 65) {
            // The remainder matters to the seed lookup, which uses count / 4 as its index: 54 and
            // 53 both lead to slot 13.
            ASSERT_EQ(count % 4, 2) << "N = " << n;
        }
    }
    // Beyond the last point the last segment continues.
    EXPECT_EQ(GetDenseCount(64001) % 4, 2);
}

TEST(GetDenseSeed, FixupsApplyOnlyWithTheStandardDenseCount) {
    for (const SeedFixup& fixup : kDenseSeedFixups) {
        const uint16_t count = GetDenseCount(fixup.blockCount);
        // The replacement seed holds only when the caller passes the standard count for that block
        // count; with any other count the base table decides.
        EXPECT_EQ(GetDenseSeed(fixup.blockCount, count), fixup.seed) << fixup.blockCount;
        // count - 1 shares the base table's slot (count is 2 mod 4).
        EXPECT_EQ(GetDenseSeed(fixup.blockCount, count - 1), kDenseSeeds[count / 4])
            << fixup.blockCount;
        // A fixup equal to the base seed would change nothing, and the two checks above could not
        // tell the paths apart.
        EXPECT_NE(kDenseSeeds[count / 4], fixup.seed) << fixup.blockCount;
    }
}

TEST(GetDenseSeed, BaseTablesByBlockCount) {
    EXPECT_EQ(GetDenseSeed(2, GetDenseCount(2)), 12678);
    EXPECT_EQ(GetDenseSeed(64, GetDenseCount(64)), 1902);
    EXPECT_EQ(GetDenseSeed(65, GetDenseCount(65)), 28);
    // Between 65 and 2047 blocks the index is the block count minus 65 and the dense count is
    // ignored: 72 reads entry 7 even with a dense count of 0.
    EXPECT_EQ(GetDenseSeed(72, 0), 209);
    EXPECT_EQ(GetDenseSeed(2047, 0), kSmallDenseSeeds[2047 - 65]);
    EXPECT_EQ(GetDenseSeed(2048, 54), kDenseSeeds[13]);
    // 399 / 4 is 99, the last slot that can be read; a dense count of 400 would need slot 100.
    EXPECT_EQ(GetDenseSeed(2048, 399), kDenseSeeds[99]);
}

TEST(GetDenseSeed, DenseCountBeyondTheTableGivesZero) {
    // Counts past the end must give 0 instead of reading beyond the table, with and without the
    // fixup step.
    for (uint16_t count : {uint16_t{400}, uint16_t{401}, uint16_t{500}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(GetDenseSeed(3000, count), 0) << count;
        EXPECT_EQ(GetDenseSeedPreFixup(3000, count), 0) << count;
    }
}

TEST(GetPeelSeed, FixupsReplaceTheBaseSeed) {
    for (const SeedFixup& fixup : kPeelSeedFixups) {
        // For 2373 blocks the fixup gives 19, while the lookup without fixups still reads slot
        // 325, which is 2373 - 2048.
        EXPECT_EQ(GetPeelSeed(fixup.blockCount), fixup.seed) << fixup.blockCount;
        EXPECT_EQ(GetPeelSeedPreFixup(fixup.blockCount),
                  kPeelSeeds[fixup.blockCount % 2048]) << fixup.blockCount;
    }
    // Neighbours of a fixup use the base tables.
    EXPECT_EQ(GetPeelSeed(2372), kPeelSeeds[2372 % 2048]);
    EXPECT_EQ(GetPeelSeed(2374), kPeelSeeds[2374 % 2048]);
    EXPECT_EQ(GetPeelSeed(3), 11);
    // 2047 is the last count read from the small table; from 2048 on the index wraps, so 2049
    // reads slot 1.
    EXPECT_EQ(GetPeelSeed(2047), kSmallPeelSeeds[2047]);
    EXPECT_EQ(GetPeelSeed(2048 + 1), 13);
    // Counts above 64000 are not refused here, they simply wrap as well: 70000 reads slot 368.
    EXPECT_EQ(GetPeelSeed(70000), kPeelSeeds[70000 % 2048]);
}

// The weight is the position of the first distribution entry at or above the
// (shifted) draw; a linear scan of the whole table is the reference.
uint16_t ReferenceRowWeight(uint32_t r, uint16_t blockCount) {
    // Only small codes can have rows of weight 1. The draws spent on that, about 1 in 128, are
    // taken off so that the scan starts from 0 again.
    if (blockCount <= 2048) {
        if (r < 0x1FFFFFF) {
            return 1;
        }
        r -= 0x1FFFFFF;
    }
    // Starts at 1, so the scan never gives a weight below 2. Entry 1 is 0x7FFFFFFF, hence that
    // draw gives 2 and 0x80000000 gives 3.
    for (uint32_t i = 1; i < kPeelCountDistributionCount; ++i) {
        if (kPeelCountDistribution[i] >= r) {
            return static_cast<uint16_t>(i + 1);
        }
    }
    // Cannot be reached with the table as tested, since its last entry is 0xFFFFFFFF and no draw
    // is larger.
    return 0;
}

TEST(GeneratePeelRowWeight, MatchesLinearScan) {
    struct Case {
        uint32_t r;
        uint16_t blockCount;
        uint16_t expected;
    };
    // Draws sit on both sides of the table's steps, such as 0xAAAAAAA9 for weight 3 and the next
    // value for 4. The last case shows that the weight is not limited by the block count: even 2
    // blocks can give 64, and the limit comes later in Initialize.
    const Case kCases[] = {
        {0, 2048, 1},          {0x1FFFFFE, 2048, 1},  {0x1FFFFFF, 2048, 2},
        {0, 2049, 2},          {0x7FFFFFFF, 2049, 2}, {0x80000000, 2049, 3},
        {0xAAAAAAA9, 2049, 3}, {0xAAAAAAAA, 2049, 4}, {0xFBEFBEFA, 2049, 63},
        {0xFBEFBEFB, 2049, 64}, {0xFFFFFFFF, 2049, 64}, {0xFFFFFFFF, 2, 64},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(GeneratePeelRowWeight(c.r, c.blockCount), c.expected)
            << std::hex << c.r << std::dec << " N = " << c.blockCount;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t r = rng();
        // One block count on each side of 2048, so both the shifted and the unshifted draw are
        // covered.
        for (uint16_t n : {uint16_t{100}, uint16_t{5000}}) {
            ASSERT_EQ(GeneratePeelRowWeight(r, n), ReferenceRowWeight(r, n)) << r;
        }
    }
}

TEST(PeelRowParameters, KnownRows) {
    struct Case {
        uint32_t rowId, peelSeed;
        uint16_t peelColumns, mixColumns;
        PeelRowParameters expected;
    };
    const Case kCases[] = {
        {0, 0, 100, 30, {9, 36, 40, 16, 18}},
        {5, 12345, 1000, 80, {2, 852, 285, 37, 25}},
    };
    for (const Case& c : kCases) {
        PeelRowParameters p{};
        p.Initialize(c.rowId, c.peelSeed, c.peelColumns, c.mixColumns);
        EXPECT_EQ(p.peelCount, c.expected.peelCount);
        EXPECT_EQ(p.peelFirst, c.expected.peelFirst);
        EXPECT_EQ(p.peelStep, c.expected.peelStep);
        EXPECT_EQ(p.mixFirst, c.expected.mixFirst);
        EXPECT_EQ(p.mixStep, c.expected.mixStep);
    }
}

TEST(PeelRowParameters, FieldsStayInRange) {
    for (uint16_t n : {uint16_t{2}, uint16_t{3}, uint16_t{2048}, uint16_t{64000}}) {
        for (uint32_t row = 0; row < 2000; ++row) {
            PeelRowParameters p{};
            p.Initialize(row, row * 7 + 3, n, 8);
            ASSERT_GE(p.peelCount, 1);
            // A row uses at most half of the blocks and never more than 64: for 3 blocks the limit
            // is 1, for 2048 it is 64.
            ASSERT_LE(p.peelCount, std::min<int>(64, n >> 1));
            ASSERT_LT(p.peelFirst, n);
            // A step of 0 would stay on one column, so the step has to lie between 1 and n - 1.
            ASSERT_GE(p.peelStep, 1);
            ASSERT_LT(p.peelStep, n);
            ASSERT_LT(p.mixFirst, 8);
            ASSERT_GE(p.mixStep, 1);
            ASSERT_LT(p.mixStep, 8);
            // With two blocks the ranges above leave just one possible weight and one possible
            // step.
            if (n == 2) {
                ASSERT_EQ(p.peelCount, 1);
                ASSERT_EQ(p.peelStep, 1);
            }
        }
    }
}

TEST(SeedToolTables, RuleTablesMatchTheirRules) {
    size_t k = 0;
    for (uint32_t p = 11; p <= 255; ++p) {
        if (IsPrimeSlow(p)) {
            ASSERT_LT(k, kPrimesUnder256From11Count);
            // Reading the table in step with the primes checks order as well as content; the count
            // after the loop rules out missing or extra entries.
            EXPECT_EQ(kPrimesUnder256From11[k++], p);
        }
    }
    EXPECT_EQ(k, kPrimesUnder256From11Count);

    for (uint32_t r = 0; r < kSieveTableCount; ++r) {
        uint32_t s = 0;
        // Finds the smallest step from r to a number not divisible by 2, 3, 5 or 7. For r = 8 that
        // is 3, which leads to 11.
        while ((r + s) % 2 == 0 || (r + s) % 3 == 0 || (r + s) % 5 == 0 || (r + s) % 7 == 0) {
            ++s;
        }
        EXPECT_EQ(kSieveTable[r], s) << "r = " << r;
    }

    for (uint32_t i = 0; i < kSquareRootTableCount; ++i) {
        const auto root = [](uint32_t x) {
            // The floating-point root is only a first guess; the two loops move it to the exact
            // floor in case rounding put it off by one.
            auto y = static_cast<uint32_t>(std::sqrt(static_cast<double>(x)));
            while (y * y > x) --y;
            while ((y + 1) * (y + 1) <= x) ++y;
            return y;
        };
        // Entries below 64 hold sixteen times a root, so entry 1 is 16. From 64 on an entry is the
        // root of the largest 16-bit value with that top byte: 65 gives the root of 16895, which
        // is 129.
        const uint32_t expected = i < 64 ? 16 * root(i) : root(256 * i + 255);
        EXPECT_EQ(kSquareRootTable[i], expected) << "i = " << i;
    }

    EXPECT_EQ(kPeelCountDistribution[0], 0u);
    for (uint64_t k2 = 1; k2 <= 62; ++k2) {
        // Needs 64 bits because 2^32 * k2 does not fit in 32. For k2 = 2 the division rounds down
        // and the result is 0xAAAAAAA9.
        EXPECT_EQ(kPeelCountDistribution[k2], (uint64_t{1} << 32) * k2 / (k2 + 1) - 1) << k2;
    }
    // The last entry does not follow the formula; it is the largest 32-bit value, so a search for
    // any draw finds an end.
    EXPECT_EQ(kPeelCountDistribution[63], 0xFFFFFFFFu);

    for (uint64_t t = 0; t < kPeelWeightFirstByTopByteCount; ++t) {
        uint32_t i = 0;
        while (kPeelCountDistribution[i] < (t << 24)) ++i;
        // Each entry is a starting index for draws with that top byte, and is never below 3. For
        // 0x80 the scan finds index 2 and the table holds 3; for 0xC0 it finds 4, which stays.
        EXPECT_EQ(kPeelWeightFirstByTopByte[t], std::max<uint32_t>(3, i)) << t;
    }
}

TEST(SeedToolTables, GivenValuesInPlace) {
    EXPECT_EQ(kTinyDenseCounts[64], 19);
    EXPECT_EQ(kTinyDenseSeeds[2], 12678);
    EXPECT_EQ(kDenseSeeds[13], 214);
    EXPECT_EQ(kDenseSeeds[99], 0);
    // The 55th and 56th points are the same.
    EXPECT_EQ(kDensePoints[54].blockCount, 54811);
    EXPECT_EQ(kDensePoints[55].blockCount, 54811);
    EXPECT_EQ(kDensePoints[55].denseCount, 382);
    EXPECT_EQ(kDensePoints[63].blockCount, 64000);
    for (size_t i = 0; i + 1 < kDensePointsCount; ++i) {
        // Equal neighbours are allowed because two points share the block count 54811.
        EXPECT_LE(kDensePoints[i].blockCount, kDensePoints[i + 1].blockCount) << i;
    }

    // These literals cover the first eight entries, which the rule check for the chosen tables
    // skips.
    const uint8_t smallPeel[8] = {0, 0, 0, 11, 1, 0, 0, 0};
    const uint8_t peel[8] = {0, 13, 4, 7, 6, 13, 1, 6};
    const uint8_t smallDense[8] = {28, 34, 248, 36, 160, 229, 20, 209};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(kSmallPeelSeeds[i], smallPeel[i]) << i;
        EXPECT_EQ(kPeelSeeds[i], peel[i]) << i;
        EXPECT_EQ(kSmallDenseSeeds[i], smallDense[i]) << i;
    }

    struct Given {
        const SeedFixup* table;
        size_t count;
        SeedFixup head[3];
        SeedFixup tail[2];
    };
    // The first three and last two entries are fixed values; the ones between them are checked
    // against their rule further down.
    const Given kGiven[] = {
        {kPeelSeedFixups, kPeelSeedFixupsCount,
         {{2373, 19, 0}, {2547, 15, 0}, {2632, 74, 0}}, {{62389, 2, 0}, {62615, 51, 0}}},
        {kDenseSeedFixups, kDenseSeedFixupsCount,
         {{5550, 23, 0}, {6107, 22, 0}, {7533, 12, 0}}, {{60318, 24, 0}, {61284, 12, 0}}},
    };
    for (const Given& g : kGiven) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(g.table[i].blockCount, g.head[i].blockCount);
            EXPECT_EQ(g.table[i].seed, g.head[i].seed);
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(g.table[g.count - 2 + i].blockCount, g.tail[i].blockCount);
            EXPECT_EQ(g.table[g.count - 2 + i].seed, g.tail[i].seed);
        }
        for (size_t i = 0; i < g.count; ++i) {
            EXPECT_GE(g.table[i].blockCount, 2048) << i;
            EXPECT_LE(g.table[i].blockCount, 64000) << i;
            EXPECT_EQ(g.table[i].zero, 0) << i;
            if (i + 1 < g.count) {
                // Strictly rising counts mean that no block count can have two fixups, and the
                // table can be searched in order.
                EXPECT_LT(g.table[i].blockCount, g.table[i + 1].blockCount) << i;
            }
        }
    }
    for (uint8_t seed : kPeelSeeds) {
        EXPECT_LE(seed, 27);
    }
}

// The rule stated beside the chosen seed tables, written out again so that the
// literals can be regenerated and checked entry by entry.
class ChosenTableStream {
public:
    explicit ChosenTableStream(const char* tableName) {
        // Hashes the table name with FNV-1a to get the starting state, so each table has its own
        // stream. The name text is part of the rule: changing one letter changes every expected
        // value.
        state_ = 0xCBF29CE484222325ULL;
        for (const char* c = tableName; *c != '\0'; ++c) {
            state_ = (state_ ^ static_cast<uint8_t>(*c)) * 0x100000001B3ULL;
        }
    }
    uint64_t Next() {
        // One SplitMix64 step: the state moves on by a constant and the output is mixed from a
        // copy, so the mixing does not feed back into the state.
        state_ += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint8_t NextTopByte() { return static_cast<uint8_t>(Next() >> 56); }

private:
    uint64_t state_;
};

template <size_t Count>
void ExpectChosenSeedTable(const char* name, const uint8_t (&table)[Count], uint32_t modulus) {
    ChosenTableStream stream(name);
    for (size_t i = 0; i < Count; ++i) {
        // Drawn before the skip on purpose: the fixed entries use up a draw too, so entry 8 is
        // compared with the ninth output.
        const uint64_t draw = stream.Next();
        if (i < 8) {
            continue;  // the fixed leading values, checked on their own
        }
        // Modulus 0 means the top byte is taken as it is. Otherwise the upper 32 bits are reduced,
        // so 28 gives seeds 0 to 27.
        const uint64_t expected = modulus == 0 ? draw >> 56 : (draw >> 32) % modulus;
        ASSERT_EQ(table[i], expected) << name << "[" << i << "]";
    }
}

template <size_t Count, typename BaseSeed>
void ExpectChosenFixupTable(const char* name, const SeedFixup (&table)[Count], BaseSeed baseSeed) {
    ChosenTableStream stream(name);
    // The entries between are spread evenly from a, the last fixed head entry, to b, the first
    // fixed tail entry. With a = 1000, b = 1800 and 12 entries, the one at index 3 would be 1100.
    const uint32_t a = table[2].blockCount;
    const uint32_t b = table[Count - 2].blockCount;
    // Adding 3 on the left avoids Count - 3, which would wrap around for a table of fewer than 3
    // entries.
    for (size_t j = 3; j + 3 <= Count; ++j) {
        const uint32_t n = a + static_cast<uint32_t>((j - 2) * (b - a) / (Count - 4));
        uint8_t seed = stream.NextTopByte();
        // A seed equal to the base one would make the fixup pointless, so another is drawn. Each
        // extra draw also moves the seeds of all later entries.
        while (seed == baseSeed(n)) {
            seed = stream.NextTopByte();
        }
        ASSERT_EQ(table[j].blockCount, n) << name << "[" << j << "]";
        ASSERT_EQ(table[j].seed, seed) << name << "[" << j << "]";
    }
}

TEST(SeedToolTables, ChosenTablesFollowTheirStatedRule) {
    ExpectChosenSeedTable("kSmallPeelSeeds", kSmallPeelSeeds, 0);
    ExpectChosenSeedTable("kPeelSeeds", kPeelSeeds, 28);
    ExpectChosenSeedTable("kSmallDenseSeeds", kSmallDenseSeeds, 0);
    ExpectChosenFixupTable("kPeelSeedFixups", kPeelSeedFixups,
                           [](uint32_t n) { return kPeelSeeds[n % 2048]; });
    ExpectChosenFixupTable("kDenseSeedFixups", kDenseSeedFixups,
                           [](uint32_t n) { return kDenseSeeds[GetDenseCount(n) / 4]; });
}

class TableHash {
public:
    void Add(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Takes the lowest byte first by shifting, so the hash does not depend on the byte
            // order of the machine.
            hash_ = (hash_ ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001B3ULL;
        }
    }
    template <typename T, size_t Count>
    void AddAll(const T (&table)[Count]) {
        for (const T& v : table) Add(v, sizeof(T));
    }
    void AddAll(const DensePoint* table, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // Structs are added field by field with fixed widths, which keeps padding and member
            // order out of the hash.
            Add(table[i].blockCount, 2);
            Add(table[i].denseCount, 2);
        }
    }
    void AddAll(const SeedFixup* table, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            Add(table[i].blockCount, 2);
            Add(table[i].seed, 1);
            Add(table[i].zero, 1);
        }
    }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ULL;
};

// Golden value: FNV-1a 64 over every format table, in the order below, each
// entry little-endian at its own width. These tables decide every recovery
// block ever written; a change here makes existing recovery data unreadable.
// Never update this value to make the test pass: find out what changed a table.
TEST(SeedToolTables, GoldenChecksumOverEveryFormatTable) {
    TableHash h;
    // The hash depends on the order of these calls, so moving one changes the result even if every
    // table is the same.
    h.AddAll(kPrimesUnder256From11);
    h.AddAll(kSieveTable);
    h.AddAll(kSquareRootTable);
    h.AddAll(kTinyDenseCounts);
    h.AddAll(kTinyDenseSeeds);
    h.AddAll(kSmallDenseSeeds);
    h.AddAll(kDenseSeeds);
    h.AddAll(kDensePoints, kDensePointsCount);
    h.AddAll(kDenseSeedFixups, kDenseSeedFixupsCount);
    h.AddAll(kSmallPeelSeeds);
    h.AddAll(kPeelSeeds);
    h.AddAll(kPeelSeedFixups, kPeelSeedFixupsCount);
    h.AddAll(kPeelCountDistribution);
    h.AddAll(kPeelWeightFirstByTopByte);
    EXPECT_EQ(h.value(), 0x6CAEE1AFED05A80AULL);
}

}  // namespace
}  // namespace tessera
