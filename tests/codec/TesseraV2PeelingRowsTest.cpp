// The peeling codec's row stream, degree tables and rows.

#include "codec/peeling/TesseraV2PeelingRows.h"

#include "codec/common/TesseraTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

namespace tessera_v2 {
namespace {

// Follows a seed on its way to a matrix row: raw draws from Rng, the cumulative degree table, the
// degree drawn from it, the distinct columns, and recovery rows with extra columns appended.
// RowStream gives each row a stream of its own from seed, row index and tag, so a row can be
// generated alone or in a batch with the same result. Draws are taken in a fixed order, the degree
// before the columns, and several tests copy or rebuild a stream before a call to predict what it
// returns. Expected values come from formulas, hand-worked limits and one pinned checksum.
constexpr PeelStructure kStructures[] = {
    PeelStructure::lt_m1_c16,
    PeelStructure::lt_m1_c32,
    PeelStructure::lt_m1_c64,
    PeelStructure::lt_m2_c96,
    PeelStructure::robust_d1_001_d2_003,
    PeelStructure::robust_d1_001_d2_012,
    PeelStructure::rs_c001_d50_c128,
    PeelStructure::rs_c003_d10_c128,
};

PeelingCodec Preset(PeelStructure structure) {
    return MakePeelingCodec(structure, PeelSolver::ks_bmax_top16);
}

// Packs the first eight characters with the first one in the highest byte, so text must hold at
// least eight. The unsigned cast keeps a character above 0x7F from spreading its sign bit over the
// bytes before it.
uint64_t Ascii8(const char* text) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<uint8_t>(text[i]);
    return value;
}

// The weights written out independently, with the platform's logarithm.
std::vector<double> ReferenceWeights(const PeelingCodec& codec, uint32_t n) {
    // Both ends are held between 1 and n. When m is above c and c is below n, lo exceeds hi and
    // the list comes out empty.
    const uint32_t lo = std::min<uint32_t>(n, std::max<uint32_t>(codec.m, 1));
    const uint32_t hi = std::min<uint32_t>(n, std::max<uint32_t>(codec.c, 1));
    const double N = n;
    std::vector<double> w;
    for (uint32_t d = lo; d <= hi; ++d) {
        // Degree 1 needs its own formula because d * (d - 1) would be zero. The weights aren't
        // scaled to add up to 1, so their sum has to be carried along as the total.
        const double rho = d == 1 ? 1 / N : 1 / (double(d) * (d - 1));
        double weight = rho;
        if (codec.family == DegreeFamily::robust_d1_d2) {
            if (d == 1) weight += codec.d1Probability;
            if (d == 2) weight += codec.d2Probability;
        } else if (codec.family == DegreeFamily::robust_soliton) {
            // S is at least 1. With c 0.01, delta 0.5 and N 40 the product is about 0.28, so S
            // becomes 1 and k becomes 40. With N 10000, S is about 9.9 and k is 1009.
            const double S =
                std::max(1.0, codec.solitonC * std::log(N / codec.solitonDelta) * std::sqrt(N));
            const uint32_t k = std::clamp<uint32_t>(uint32_t(std::floor(N / S)), 1, n);
            // Degrees below k gain a share that shrinks with d, and k itself gets a single spike.
            // Degrees above k keep the plain weight, and a k above hi never gets its spike into
            // the table.
            if (d < k) weight += S / (d * N);
            if (d == k) weight += S * std::log(S / codec.solitonDelta) / N;
        }
        w.push_back(weight);
    }
    return w;
}

TEST(PeelingStream, SplitMix64FromStateZeroAndTheTags) {
    // The first outputs of SplitMix64 seeded with 0 (its reference sequence).
    Rng stream{0, nullptr};
    EXPECT_EQ(stream.Next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(stream.Next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(stream.Next(), 0x06C45D188009454FULL);
    EXPECT_EQ(kPeelRowStreamTag, Ascii8("v2rowsrc"));
    EXPECT_EQ(kExtraRowStreamTag, Ascii8("v2rowmix"));

    // Only the stream given a counter reports its draws, so the count of 1 belongs to counted
    // alone.
    uint64_t draws = 0;
    Rng counted{0, &draws};
    Rng integer{0, nullptr};
    // Below takes the upper 32 bits modulo the bound: 0xE220A839 is 3793791033, which gives 33.
    EXPECT_EQ(counted.Below(1000), uint32_t((0xE220A8397B1DCDAFULL >> 32) % 1000));
    // Unit keeps the top 53 bits and divides by 2 to the 53rd. A double holds that exactly, so the
    // result is below 1 and can be compared without a tolerance.
    EXPECT_EQ(integer.Unit(), double(0xE220A8397B1DCDAFULL >> 11) / 9007199254740992.0);
    EXPECT_EQ(draws, 1u);
}

TEST(PeelingDegrees, PortableLogAgreesWithTheLibraryWithinTwoUlp) {
    // Includes the two sides of the square root of one half and values just beside 1, where the
    // logarithm is close to zero and a small absolute error is a large relative one.
    const double values[] = {
        1e-300, 0.001, 0.5,  0.70710678118654746, 0.70710678118654757, 0.9999999, 1.0,  1.0000001,
        2.0,    3.0,   10.0, 1000.0 / 0.5,        65535.0 / 0.1,       12345.678, 1e300};
    for (const double x : values) {
        SCOPED_TRACE(x);
        const double expected = std::log(x);
        // The distance to the next double above the expected value, which makes the tolerance grow
        // and shrink with the result. The added 1e-300 leaves a little room where the logarithm is
        // zero.
        const double ulp = std::abs(std::nextafter(expected, HUGE_VAL) - expected);
        EXPECT_NEAR(PortableLog(x), expected, 2 * ulp + 1e-300);
    }
    // Arguments of the form N / delta, as the soliton weights use them. The smallest is 10, so the
    // logarithm stays well above zero and a relative tolerance works.
    for (uint32_t n = 1; n <= 65535; n += 97) {
        EXPECT_NEAR(PortableLog(n / 0.1), std::log(n / 0.1), 1e-15 * std::log(n / 0.1));
    }
    EXPECT_EQ(PortableLog(1.0), 0.0);
    EXPECT_TRUE(std::isinf(PortableLog(0.0)));
}

// Small N matters here because N caps both ends of the table: with N 1 every preset is left with
// degree 1 alone, even one whose m is 2.
TEST(PeelingDegrees, EveryPresetsTableFollowsItsFamily) {
    for (const PeelStructure structure : kStructures) {
        for (const uint32_t n : {1u, 2u, 5u, 40u, 1000u, 12001u, 65535u}) {
            SCOPED_TRACE(std::string(ToString(structure)) + " N " + std::to_string(n));
            const PeelingCodec codec = Preset(structure);
            const DegreeSampler sampler = MakeDegreeSampler(codec, n);
            const std::vector<double> w = ReferenceWeights(codec, n);
            EXPECT_EQ(sampler.minDegree, int32_t(std::min<uint32_t>(n, codec.m)));
            EXPECT_EQ(sampler.maxDegree, std::min<uint32_t>(n, codec.c));
            // Fatal, because the loop below indexes the sampler's table by the size of w.
            ASSERT_EQ(sampler.cumulative.size(), w.size());
            double sum = 0;
            for (size_t i = 0; i < w.size(); ++i) {
                sum += w[i];
                // The reference uses the platform's logarithm, so sums may differ in their last
                // bits. The allowance grows with the sum.
                EXPECT_NEAR(sampler.cumulative[i], sum, 1e-14 * sum);
                if (i > 0) {
                    EXPECT_GE(sampler.cumulative[i], sampler.cumulative[i - 1]);
                }
            }
            // Compared exactly, since the total has to be the last entry itself and not a
            // separately rounded sum.
            EXPECT_EQ(sampler.total, sampler.cumulative.back());
        }
    }
}

TEST(PeelingDegrees, CumulativeTablesEndAtTheFullWeight) {
    struct Case {
        PeelStructure structure;
        uint32_t n;
        double total;  // closed form of the weights' sum
    };
    // The sums telescope: 1 / (d (d - 1)) is 1 / (d - 1) - 1 / d, so degrees 2 to c add up to 1 -
    // 1 / c. When N is below c, N takes the place of c, which is why ten columns still reach 1/10
    // + 1 - 1/10 = 1.
    const Case kCases[] = {
        // lt over every degree: 1/N + (1 - 1/N).
        {PeelStructure::lt_m1_c16, 16, 1.0},
        {PeelStructure::lt_m1_c64, 10, 1.0},
        // Capped at c: 1/N + 1 - 1/c.
        {PeelStructure::lt_m1_c32, 1000, 0.001 + 1 - 1.0 / 32},
        // From degree 2 on: 1 - 1/c.
        {PeelStructure::lt_m2_c96, 5000, 1 - 1.0 / 96},
        // The two extra probabilities on top.
        {PeelStructure::robust_d1_001_d2_003, 1000, 0.001 + 0.01 + 0.03 + 1 - 1.0 / 64},
        {PeelStructure::robust_d1_001_d2_012, 64, 1.0 / 64 + 0.01 + 0.12 + 1 - 1.0 / 64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToString(c.structure));
        EXPECT_NEAR(MakeDegreeSampler(Preset(c.structure), c.n).total, c.total, 1e-13);
    }
}

// Parameters out of range fall back to the defaults the weights name: an
// unknown family weighs as lt, a soliton c that is not positive is 0.01 and a
// delta outside (0, 1) is 0.5 (the parameters of rs_c001_d50_c128).
TEST(PeelingDegrees, FallbacksGiveTheDefaultTables) {
    const PeelingCodec lt = Preset(PeelStructure::lt_m1_c64);
    const PeelingCodec soliton = Preset(PeelStructure::rs_c001_d50_c128);
    struct Case {
        const char* name;
        PeelingCodec codec;
        // A reference to one of the two presets above, which live until the end of the test.
        const PeelingCodec& same;
    };
    PeelingCodec unknown = lt;
    unknown.family = static_cast<DegreeFamily>(7);
    PeelingCodec zeroC = soliton;
    zeroC.solitonC = 0;
    PeelingCodec negativeC = soliton;
    negativeC.solitonC = -3;
    // Delta 1 is the excluded upper end of its range. Together with the negative c it shows that
    // both fallbacks work in the same table.
    negativeC.solitonDelta = 1;
    PeelingCodec zeroDelta = soliton;
    zeroDelta.solitonDelta = 0;
    const Case kCases[] = {
        {"unknown family", unknown, lt},
        {"c 0", zeroC, soliton},
        {"c below 0, delta 1", negativeC, soliton},
        {"delta 0", zeroDelta, soliton},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const uint32_t n : {3u, 500u, 20000u}) {
            // Exact equality is right here: once a parameter is replaced by its default, the same
            // arithmetic must give the same bits.
            EXPECT_EQ(MakeDegreeSampler(c.codec, n).cumulative,
                      MakeDegreeSampler(c.same, n).cumulative);
        }
    }
}

// The tables enter every row; a change in any last bit changes which degree a
// draw near a boundary selects. The value was taken from this implementation.
TEST(PeelingDegrees, PinnedChecksumOfAllTables) {
    uint64_t hash = 0xCBF29CE484222325ULL;
    // Feeds a value in byte by byte, lowest first, by xor and then multiply. The shifts make the
    // result independent of the machine's byte order, while the order of the values does count.
    auto mix = [&](uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 0x100000001B3ULL;
        }
    };
    for (const PeelStructure structure : kStructures) {
        // Adding, dropping or reordering an N or a structure changes the checksum although no
        // table changed, so the expected value must then be taken anew.
        for (const uint32_t n : {1u, 2u, 3u, 17u, 100u, 1000u, 3201u, 12001u, 40000u, 65535u}) {
            const DegreeSampler sampler = MakeDegreeSampler(Preset(structure), n);
            mix(uint64_t(sampler.minDegree));
            mix(sampler.maxDegree);
            for (const double w : sampler.cumulative) {
                uint64_t bits;
                // Copies the bit pattern, since converting the double to an integer would drop its
                // fraction and hide small changes.
                std::memcpy(&bits, &w, sizeof bits);
                mix(bits);
            }
        }
    }
    EXPECT_EQ(hash, 0x91A17FF6ACCD34DEULL);
}

TEST(PeelingDegrees, DrawsFollowTheTable) {
    // lt_m1_c16 over 1000 columns: degree 2 has weight 1/2 of a total of
    // 1/1000 + 1 - 1/16, degree 1 weight 1/1000.
    const PeelingCodec codec = Preset(PeelStructure::lt_m1_c16);
    const DegreeSampler sampler = MakeDegreeSampler(codec, 1000);
    // Seventeen entries let the degrees 1 to 16 serve directly as indexes. The two fatal checks
    // below keep a wrong degree from writing outside.
    std::vector<uint32_t> counts(17, 0);
    constexpr uint32_t kRows = 40000;
    for (uint32_t r = 0; r < kRows; ++r) {
        Rng stream = RowStream(0x1234, r, kPeelRowStreamTag);
        const uint32_t d = DrawDegree(sampler, stream);
        ASSERT_GE(d, 1u);
        ASSERT_LE(d, 16u);
        ++counts[d];
    }
    const double total = sampler.total;
    for (uint32_t d = 2; d <= 6; ++d) {
        // Degree 2 is expected at 0.5 / 0.9385, about 0.533. Over 40000 rows the standard
        // deviation is at most 0.0025, so 0.01 is four times that, and the fixed seed makes every
        // run the same.
        EXPECT_NEAR(double(counts[d]) / kRows, 1.0 / ((d - 1) * d) / total, 0.01) << d;
    }
    // About 43 rows of degree 1 are expected, 40000 x 0.001 / 0.9385.
    EXPECT_LT(counts[1], 120u);
}

// The method changes where four times the degree reaches N: 24 x 4 = 96 stays below 100 and
// rejects repeats, 25 x 4 = 100 shuffles.
TEST(PeelingRows, ColumnsAreDistinctByBothDrawMethods) {
    struct Case {
        uint32_t n, degree, expected;
    };
    const Case kCases[] = {
        {100, 3, 3},       // rejection
        {100, 24, 24},     // rejection, just under a quarter
        {100, 25, 25},     // partial shuffle
        {1000, 200, 200},  // rejection with a mark per column
        {7, 7, 7},         // every column
        {7, 100, 7},       // more than every column
        {50, 0, 1},        // degree 0 still takes one column
        {1, 5, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.degree));
        Rng stream{0xABCDEF, nullptr};
        const PeelRow row = RandomRowColumns(c.n, c.degree, stream);
        ASSERT_EQ(row.size(), c.expected);
        const std::set<uint16_t> distinct(row.begin(), row.end());
        EXPECT_EQ(distinct.size(), row.size());
        // The set is sorted, so its last element is the largest column. The size check above has
        // already made sure there is one.
        EXPECT_LT(*distinct.rbegin(), c.n);
    }
    // A draw picks (z >> 32) mod N, in both methods.
    Rng first{77, nullptr};
    // The copy must be taken before the call, because drawing advances the stream. Its first
    // output is then the one the call used.
    Rng copy = first;
    EXPECT_EQ(RandomRowColumns(1000, 2, first)[0], (copy.Next() >> 32) % 1000);
    Rng shuffled{77, nullptr};
    copy = Rng{77, nullptr};
    EXPECT_EQ(RandomRowColumns(10, 10, shuffled)[0], (copy.Next() >> 32) % 10);
}

// A row depends on the codec, N, its index and the seed, not on the rows generated before it. That
// lets one row be rebuilt without the rest of its batch.
TEST(PeelingRows, BatchEqualsSingleRowsAndSeedsMatter) {
    for (const PeelStructure structure : kStructures) {
        SCOPED_TRACE(ToString(structure));
        const PeelingCodec codec = Preset(structure);
        const std::vector<PeelRow> rows = GeneratePeelMatrixRows(codec, 300, 64, 0x5EED);
        ASSERT_EQ(rows.size(), 64u);
        for (uint32_t r = 0; r < 64; ++r) {
            EXPECT_EQ(rows[r], GeneratePeelMatrixRow(codec, 300, r, 0x5EED)) << r;
        }
        EXPECT_EQ(rows, GeneratePeelMatrixRows(codec, 300, 64, 0x5EED));
        EXPECT_NE(rows, GeneratePeelMatrixRows(codec, 300, 64, 0x5EEE));
    }
}

// N may run from 1 to 65535 and a batch may hold up to 65536 rows. The checks sit on both sides of
// the upper limits, and a refusal is an empty result.
TEST(PeelingRows, RefusedArgumentsGiveNothing) {
    const PeelingCodec codec = Preset(PeelStructure::lt_m1_c32);
    EXPECT_TRUE(GeneratePeelMatrixRow(codec, 0, 0, 1).empty());
    EXPECT_TRUE(GeneratePeelMatrixRow(codec, 65536, 0, 1).empty());
    EXPECT_FALSE(GeneratePeelMatrixRow(codec, 65535, 0, 1).empty());
    EXPECT_TRUE(GeneratePeelMatrixRows(codec, 0, 3, 1).empty());
    EXPECT_TRUE(GeneratePeelMatrixRows(codec, 65536, 3, 1).empty());
    EXPECT_TRUE(GeneratePeelMatrixRows(codec, 10, 65537, 1).empty());
    EXPECT_EQ(GeneratePeelMatrixRows(codec, 2, 65536, 1).size(), 65536u);
}

TEST(PeelingRows, SingleColumnRowsAndAnEmptyTable) {
    for (const PeelStructure structure : kStructures) {
        for (uint32_t r = 0; r < 20; ++r) {
            // PeelRow{0} is a row holding column 0, not an empty row. With one column nothing else
            // is possible, whatever degree the structure favours.
            EXPECT_EQ(GeneratePeelMatrixRow(Preset(structure), 1, r, 99), PeelRow{0});
        }
    }
    // m above c, c below N: no table, every row has degree m and no degree
    // draw is taken, so the columns start at the stream's first draw.
    PeelingCodec odd = Preset(PeelStructure::lt_m1_c16);
    odd.m = 10;
    odd.c = 5;
    EXPECT_TRUE(MakeDegreeSampler(odd, 100).cumulative.empty());
    for (uint32_t r = 0; r < 20; ++r) {
        // Rebuilds the stream of the same seed, row and tag. Had a degree draw been taken first,
        // all columns would be off by one draw and the rows would differ.
        Rng stream = RowStream(42, r, kPeelRowStreamTag);
        EXPECT_EQ(GeneratePeelMatrixRow(odd, 100, r, 42), RandomRowColumns(100, 10, stream));
    }
}

// With v1RowWeight set, the degree comes from the upper half of one draw through
// GeneratePeelRowWeight instead of the table. It is capped at n / 2 and is at least 1, so 2 and 3
// columns always give degree 1, while 1000 columns allow up to 500.
TEST(PeelingRows, FirstGenerationRowWeightWhenThePresetAsksForIt) {
    PeelingCodec codec = Preset(PeelStructure::lt_m1_c16);
    codec.v1RowWeight = 1;
    for (const uint32_t n : {2u, 3u, 1000u, 5000u}) {
        const DegreeSampler sampler = MakeDegreeSampler(codec, n);
        for (uint32_t r = 0; r < 200; ++r) {
            Rng stream = RowStream(7, r, kPeelRowStreamTag);
            Rng copy = stream;
            const uint32_t expected = std::clamp<uint32_t>(
                std::min<uint32_t>(
                    tessera::GeneratePeelRowWeight(uint32_t(copy.Next() >> 32), uint16_t(n)),
                    n / 2),
                1, n);
            EXPECT_EQ(DrawDegree(sampler, stream), expected);
        }
    }
}

TEST(RecoveryRows, PeelPartIsThePeelRowAndExtrasAreDistinct) {
    struct Case {
        uint32_t n, extraCount, extraDegree;
        // The smaller of extraCount and extraDegree: 8 extra columns with degree 30 give 8.
        uint32_t expectedExtras;
    };
    const Case kCases[] = {
        {1000, 0, 3, 0}, {1000, 50, 0, 0}, {1000, 50, 3, 3},  {1000, 50, 20, 20},
        {1000, 8, 8, 8}, {1000, 8, 30, 8}, {10, 65525, 4, 4}, {1, 1, 1, 1},
    };
    const PeelingCodec codec = Preset(PeelStructure::rs_c001_d50_c128);
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.extraCount) + " " +
                     std::to_string(c.extraDegree));
        for (uint32_t r = 0; r < 30; ++r) {
            RecoveryRowGenerationStats stats;
            stats.peelDraws = 1234;
            const RecoveryRow row =
                GenerateRecoveryMatrixRow(codec, c.n, c.extraCount, r, c.extraDegree, 5, &stats);
            const PeelRow peel = GeneratePeelMatrixRow(codec, c.n, r, 5);
            // Fatal, since the comparisons below step peel.size() entries into the row.
            ASSERT_EQ(row.size(), peel.size() + c.expectedExtras);
            EXPECT_TRUE(std::equal(peel.begin(), peel.end(), row.begin()));
            // The extras follow the peel columns and are numbered from n on. With n 1000 and 50
            // extra columns they lie between 1000 and 1049.
            const std::set<uint32_t> extras(row.begin() + peel.size(), row.end());
            EXPECT_EQ(extras.size(), c.expectedExtras);
            if (!extras.empty()) {
                EXPECT_GE(*extras.begin(), c.n);
                EXPECT_LT(*extras.rbegin(), c.n + c.extraCount);
            }
            EXPECT_EQ(stats.version, 3u);
            // Peel columns and extras draw from separate streams, so the peel part stays equal to
            // the plain peel row whatever the extra degree. Both streams are counted even when no
            // extras are wanted.
            EXPECT_EQ(stats.streamCount, 2u);
            // One draw for the degree and at least one per column. Rejection may need more when a
            // column comes up twice, hence a lower bound.
            EXPECT_GE(stats.peelDraws, 1 + peel.size());
            EXPECT_GE(stats.extraDraws, c.expectedExtras);
            // A shuffle takes exactly one draw per column.
            if (c.expectedExtras * 4 >= c.extraCount) {
                EXPECT_EQ(stats.extraDraws, c.expectedExtras);
            }
            if (c.expectedExtras == 0) {
                EXPECT_EQ(stats.extraDraws, 0u);
            }
        }
    }
}

// N and the extra columns together may reach 65535: 500 + 65035 is accepted and 500 + 65036 is
// refused.
TEST(RecoveryRows, BatchEqualsSingleRowsAndRefusals) {
    const PeelingCodec codec = Preset(PeelStructure::lt_m1_c64);
    const std::vector<RecoveryRow> rows = GenerateRecoveryMatrixRows(codec, 500, 40, 50, 3, 11);
    ASSERT_EQ(rows.size(), 50u);
    for (uint32_t r = 0; r < 50; ++r) {
        EXPECT_EQ(rows[r], GenerateRecoveryMatrixRow(codec, 500, 40, r, 3, 11, nullptr)) << r;
    }
    RecoveryRowGenerationStats stats;
    // A nonzero start shows that a refusal clears the counter instead of leaving the caller's old
    // value in place. The version is still filled in.
    stats.peelDraws = 9;
    EXPECT_TRUE(GenerateRecoveryMatrixRow(codec, 500, 65036, 0, 3, 11, &stats).empty());
    EXPECT_EQ(stats.version, 3u);
    EXPECT_EQ(stats.streamCount, 0u);
    EXPECT_EQ(stats.peelDraws, 0u);
    EXPECT_FALSE(GenerateRecoveryMatrixRow(codec, 500, 65035, 0, 3, 11, nullptr).empty());
    EXPECT_TRUE(GenerateRecoveryMatrixRow(codec, 0, 0, 0, 3, 11, nullptr).empty());
    EXPECT_TRUE(GenerateRecoveryMatrixRows(codec, 500, 40, 65537, 3, 11).empty());
    EXPECT_TRUE(GenerateRecoveryMatrixRows(codec, 65535, 1, 2, 3, 11).empty());
}

}  // namespace
}  // namespace tessera_v2
