/*
 * Checks how the precode matrix is described, built and validated. Params are made for a block
 * count or filled by hand, and the builder turns valid ones into dense and binary rows, each a
 * sorted list of column numbers. Source columns come first, then one column per dense row, then
 * one per binary row. Fixed reference rows pin the random drawing, since the same params must give
 * the same matrix wherever it is built. The last tests damage finished systems to show what the
 * validator notices.
 */
#include "codec/precode/TesseraV2Precode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tessera_v2 {
namespace {

using Row = std::vector<uint32_t>;

// The dense count is passed in and not looked up, so tests can use sizes the makers would not
// choose. The matrix seed keeps its default.
PrecodeParams ReferenceParams(uint32_t n, uint32_t d, uint32_t degree) {
    PrecodeParams params;
    params.blockCount = n;
    params.denseCount = d;
    params.binaryCount = 12;
    params.heavyCount = 12;
    params.denseDegree = degree;
    return params;
}

PrecodeSystem Build(const PrecodeParams& params) {
    PrecodeSystem system;
    // ASSERT cannot be used in a function that returns a value, so a failed build is recorded and
    // the system is returned anyway.
    EXPECT_TRUE(BuildPrecodeSystem(params, system));
    return system;
}

// The end is excluded: Range(0, 21) holds 0 to 20.
Row Range(uint32_t begin, uint32_t end) {
    Row row;
    for (uint32_t c = begin; c < end; ++c) row.push_back(c);
    return row;
}

TEST(PrecodeParams, MakersFillEveryField) {
    const PrecodeParams certified = MakeCertifiedParams(10, 0x1234);
    EXPECT_EQ(certified.blockCount, 10u);
    EXPECT_EQ(certified.denseCount, 9u);
    EXPECT_EQ(certified.binaryCount, 12u);
    EXPECT_EQ(certified.heavyCount, 12u);
    EXPECT_EQ(certified.denseDegree, 2u);
    EXPECT_EQ(certified.coefficientFamily, 0u);
    EXPECT_EQ(certified.seedVariant, 0u);
    EXPECT_EQ(certified.hashedHeavy, 0u);
    EXPECT_EQ(certified.matrixSeed, 0x1234u);
    EXPECT_EQ(MakeMixedParams(10, 0x1234).coefficientFamily, 1u);

    // The degree steps from 2 to 3 exactly at 10000 blocks.
    EXPECT_EQ(MakeCertifiedParams(9999, 0).denseDegree, 2u);
    EXPECT_EQ(MakeCertifiedParams(10000, 0).denseDegree, 3u);

    // The makers do not fail for a block count outside 2..64000. They leave the dense count at 0,
    // and the builder then refuses the params.
    for (uint32_t n : {0u, 1u, 64001u, 0xFFFFFFFFu}) {
        const PrecodeParams params = MakeCertifiedParams(n, 5);
        EXPECT_EQ(params.denseCount, 0u) << n;
        PrecodeSystem system;
        EXPECT_FALSE(BuildPrecodeSystem(params, system)) << n;
    }
}

TEST(PrecodeParams, ValidationBounds) {
    struct Case {
        const char* what;
        uint32_t n, d, b, h, degree, family, hashed;
        uint8_t variant;
        bool valid;
    };
    // The rows come in pairs around each limit. The column total N + D + B + H may reach 65535:
    // 64000 + 1423 + 64 + 48 is accepted and one dense row more is refused. A dense count of
    // 0xFFFFFFF0 would make a 32-bit sum wrap to 64048 and look valid, so the sum has to be wider.
    // With the variant, N + D must be at least 2 * (B / 2): for B = 24 that is 24, so 2 + 22
    // passes and 2 + 21 does not.
    const Case kCases[] = {
        {"standard", 1000, 50, 12, 12, 2, 0, 0, 0, true},
        {"N 2", 2, 2, 12, 12, 2, 0, 0, 0, true},
        {"N 64000", 64000, 346, 12, 12, 3, 0, 0, 0, true},
        {"N 1", 1, 2, 12, 12, 2, 0, 0, 0, false},
        {"N 64001", 64001, 346, 12, 12, 3, 0, 0, 0, false},
        {"D 0", 1000, 0, 12, 12, 2, 0, 0, 0, false},
        {"degree 0", 1000, 50, 12, 12, 0, 0, 0, 0, false},
        {"degree 8", 1000, 50, 12, 12, 8, 0, 0, 0, true},
        {"degree 9", 1000, 50, 12, 12, 9, 0, 0, 0, false},
        {"B 64", 1000, 50, 64, 12, 2, 0, 0, 0, true},
        {"B 65", 1000, 50, 65, 12, 2, 0, 0, 0, false},
        {"H 128", 1000, 50, 12, 128, 2, 0, 0, 0, true},
        {"H 129", 1000, 50, 12, 129, 2, 0, 0, 0, false},
        {"B 0 H 0", 1000, 50, 0, 0, 2, 0, 0, 0, true},
        {"family 2", 1000, 50, 12, 12, 2, 2, 0, 0, false},
        {"hashed 2", 1000, 50, 12, 12, 2, 0, 2, 0, false},
        {"certified hashed", 1000, 50, 12, 12, 2, 0, 1, 0, true},
        {"mixed H 11", 1000, 50, 12, 11, 2, 1, 0, 0, false},
        {"mixed hashed", 1000, 50, 12, 12, 2, 1, 1, 0, false},
        {"mixed", 1000, 50, 12, 12, 2, 1, 0, 0, true},
        {"65535 columns", 64000, 1423, 64, 48, 3, 0, 0, 0, true},
        {"65536 columns", 64000, 1424, 64, 48, 3, 0, 0, 0, false},
        {"N + D + B above 65535", 64000, 1472, 64, 0, 3, 0, 0, 0, false},
        {"D near 2^32 wraps in 32 bits", 64000, 0xFFFFFFF0u, 64, 0, 3, 0, 0, 0, false},
        {"variant N + D = 2 * (B / 2)", 2, 22, 24, 12, 2, 0, 0, 1, true},
        {"variant N + D below 2 * (B / 2)", 2, 21, 24, 12, 2, 0, 0, 1, false},
        {"variant odd B rounds down", 2, 22, 25, 12, 2, 0, 0, 1, true},
    };
    for (const Case& c : kCases) {
        PrecodeParams params = ReferenceParams(c.n, c.d, c.degree);
        params.binaryCount = c.b;
        params.heavyCount = c.h;
        params.coefficientFamily = c.family;
        params.hashedHeavy = c.hashed;
        params.seedVariant = c.variant;
        EXPECT_EQ(ValidatePrecodeParams(params), c.valid) << c.what;
    }
}

TEST(PrecodeSystem, ReferenceBuildOfTenBlocks) {
    // Dense row r holds columns 10 + r - 1 and 10 + r, which chain the rows together; row 0 has no
    // predecessor and here also drew no source column. With degree 2, each source column 0 to 9
    // turns up in exactly two rows, column 2 in rows 1 and 4 for example.
    const std::vector<Row> kDenseRows = {
        {10},           {2, 3, 9, 10, 11},     {0, 7, 11, 12},    {0, 1, 4, 12, 13},
        {2, 3, 5, 7, 13, 14}, {5, 14, 15}, {4, 6, 15, 16}, {1, 8, 16, 17}, {6, 8, 9, 17, 18}};
    // The matrix has 10 + 9 + 12 = 31 columns here, and the first binary row takes half of them,
    // rounded up: 16.
    const Row kBinaryRow0 = {5, 7, 8, 9, 10, 13, 14, 15, 17, 18, 20, 21, 23, 27, 28, 29};
    // Row 1 is row 0 with two columns changed, here both added. It is sorted again because rows
    // are compared as ascending lists.
    Row binaryRow1 = kBinaryRow0;
    binaryRow1.push_back(12);
    binaryRow1.push_back(19);
    std::sort(binaryRow1.begin(), binaryRow1.end());
    const Row kBinaryRow11 = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                              12, 13, 14, 16, 17, 18, 20, 21, 22, 27, 30};

    const PrecodeParams params = MakeCertifiedParams(10, 0);
    ASSERT_EQ(params.denseCount, 9u);
    const PrecodeSystem system = Build(params);
    EXPECT_EQ(system.denseRows, kDenseRows);
    ASSERT_EQ(system.binaryRows.size(), 12u);
    EXPECT_EQ(system.binaryRows[0], kBinaryRow0);
    EXPECT_EQ(system.binaryRows[1], binaryRow1);
    EXPECT_EQ(system.binaryRows[11], kBinaryRow11);

    PrecodeParams variant = params;
    variant.seedVariant = 1;
    const PrecodeSystem variantSystem = Build(variant);
    // The variant redraws the binary rows and leaves the dense rows as they are.
    EXPECT_EQ(variantSystem.denseRows, kDenseRows);
    // In the variant, a binary row ends with its own column, N + D plus its index: 19 for row 0
    // and 30 for row 11. The other columns listed here all lie below 19.
    EXPECT_EQ(variantSystem.binaryRows[0], (Row{0, 5, 6, 7, 12, 13, 14, 15, 16, 17, 19}));
    EXPECT_EQ(variantSystem.binaryRows[11], (Row{1, 3, 6, 7, 13, 17, 30}));
}

TEST(PrecodeSystem, ReferenceBuildOfTenThousandBlocks) {
    const PrecodeSystem system = Build(ReferenceParams(10000, 58, 3));
    const Row& dense0 = system.denseRows[0];
    // 487 source columns and the row's own column 10000. The 30000 placements spread over 58 rows
    // average about 517 per row, so the size depends on the draw and pins it.
    ASSERT_EQ(dense0.size(), 488u);
    EXPECT_EQ(Row(dense0.begin(), dense0.begin() + 5), (Row{21, 72, 80, 97, 98}));
    EXPECT_EQ(dense0.back(), 10000u);
    // Half of 10000 + 58 + 12 = 10070 columns.
    EXPECT_EQ(system.binaryRows[0].size(), 5035u);
}

TEST(PrecodeSystem, SmallDenseCounts) {
    // D = 1: every peel column is in dense row 0, followed by its chain column.
    const PrecodeSystem single = Build(ReferenceParams(20, 1, 2));
    // The degree of 2 is capped at the single row there is, so columns 0 to 19 each appear once,
    // and column 20 is the row's own.
    EXPECT_EQ(single.denseRows, std::vector<Row>{Range(0, 21)});

    // D below the degree: every peel column is in every dense row.
    const PrecodeSystem few = Build(ReferenceParams(20, 2, 3));
    // Row 0 has just its own column 20 after the source columns; row 1 has the chain pair 20 and
    // 21.
    EXPECT_EQ(few.denseRows[0], Range(0, 21));
    Row second = Range(0, 20);
    second.push_back(20);
    second.push_back(21);
    EXPECT_EQ(few.denseRows[1], second);
}

TEST(PrecodeSystem, BinaryRowCounts) {
    PrecodeParams none = MakeCertifiedParams(100, 3);
    // No binary rows at all is a valid setting, and the builder must not try to draw a first row.
    none.binaryCount = 0;
    const PrecodeSystem noBinary = Build(none);
    EXPECT_TRUE(noBinary.binaryRows.empty());

    PrecodeParams one = none;
    one.binaryCount = 1;
    const PrecodeSystem oneBinary = Build(one);
    ASSERT_EQ(oneBinary.binaryRows.size(), 1u);
    // The first 1 is the binary column itself, the second rounds the half up.
    EXPECT_EQ(oneBinary.binaryRows[0].size(), (100 + one.denseCount + 1 + 1) / 2);
}

TEST(PrecodeSystem, BuildDependsOnExactlyTheParams) {
    const PrecodeParams params = MakeCertifiedParams(500, 77);
    const PrecodeSystem first = Build(params);
    // A second build in the same process must repeat the first, so no generator state may carry
    // over between calls.
    const PrecodeSystem second = Build(params);
    EXPECT_EQ(first.denseRows, second.denseRows);
    EXPECT_EQ(first.binaryRows, second.binaryRows);

    PrecodeParams otherSeed = params;
    otherSeed.matrixSeed = 78;
    EXPECT_NE(Build(otherSeed).denseRows, first.denseRows);

    // N is the generator's initial state: the same dense count with another N
    // draws differently from the first column on.
    PrecodeParams otherN = params;
    otherN.blockCount = 501;
    const PrecodeSystem shifted = Build(otherN);
    EXPECT_NE(shifted.denseRows[0], first.denseRows[0]);
}

TEST(PrecodeSystem, BuildRefusesInvalidParamsWithoutTouchingTheSystem) {
    PrecodeSystem system = Build(MakeCertifiedParams(10, 0));
    // The copy is what the system must still equal after the refused build.
    const PrecodeSystem before = system;
    PrecodeParams bad = MakeCertifiedParams(10, 0);
    // 129 is one above the limit for heavy rows. Had the builder stored the params before checking
    // them, the heavy count compared below would show it.
    bad.heavyCount = 129;
    EXPECT_FALSE(BuildPrecodeSystem(bad, system));
    EXPECT_EQ(system.params.heavyCount, before.params.heavyCount);
    EXPECT_EQ(system.denseRows, before.denseRows);
    EXPECT_EQ(system.binaryRows, before.binaryRows);
}

TEST(PrecodeSystem, EveryValidBuildValidates) {
    struct Case {
        uint32_t n, d, b, degree;
        uint8_t variant;
    };
    // The rows cover the edges of the valid range: two blocks, one dense row with no binary rows,
    // 64 binary rows with degree 8, and variant systems with N + D exactly at the minimum, such as
    // 2 + 10 for 12 binary rows and 2 + 42 for 44.
    const Case kCases[] = {
        {2, 2, 12, 2, 0},    {2, 10, 12, 2, 1},   {3, 1, 0, 2, 0},      {64, 19, 1, 2, 0},
        {100, 26, 64, 8, 0}, {100, 26, 64, 8, 1}, {9999, 86, 12, 2, 1}, {2, 42, 44, 2, 1},
    };
    for (const Case& c : kCases) {
        PrecodeParams params = ReferenceParams(c.n, c.d, c.degree);
        params.binaryCount = c.b;
        params.seedVariant = c.variant;
        // Seeds 0 and all ones are included because a weak generator could get stuck on them.
        for (uint64_t seed : {0ull, 1ull, 0xFFFFFFFFFFFFFFFFull}) {
            params.matrixSeed = seed;
            PrecodeSystem system;
            EXPECT_TRUE(BuildPrecodeSystem(params, system)) << c.n << " " << c.d << " " << c.b;
        }
    }
}

TEST(PrecodeSystem, ValidationCatchesDamage) {
    PrecodeParams variantParams = MakeCertifiedParams(40, 3);
    variantParams.seedVariant = 1;
    const PrecodeSystem plain = Build(MakeCertifiedParams(40, 3));
    const PrecodeSystem variant = Build(variantParams);
    // Both undamaged systems must pass first; otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_TRUE(ValidatePrecodeSystem(plain));
    ASSERT_TRUE(ValidatePrecodeSystem(variant));

    struct Case {
        const char* what;
        bool useVariant;
        void (*damage)(PrecodeSystem&);
    };
    // Swapping two entries keeps the same set of columns, so ascending order is itself part of a
    // valid row. Writing 0xFFFF over the last entry keeps the order intact, which leaves the
    // column limit to catch it. Raising the variant's last column by one also keeps the row
    // ascending, so the own column has to be checked by value.
    const Case kCases[] = {
        {"two dense entries swapped", false,
         [](PrecodeSystem& s) { std::swap(s.denseRows[3][0], s.denseRows[3][1]); }},
        {"chain column removed", false,
         [](PrecodeSystem& s) { s.denseRows[2].pop_back(); }},
        {"first chain column removed", false,
         [](PrecodeSystem& s) { s.denseRows[0].pop_back(); }},
        {"peel column dropped from a dense row", false,
         [](PrecodeSystem& s) { s.denseRows[1].erase(s.denseRows[1].begin()); }},
        {"dense row count", false, [](PrecodeSystem& s) { s.denseRows.pop_back(); }},
        {"binary row count", false, [](PrecodeSystem& s) { s.binaryRows.pop_back(); }},
        {"binary row changed in one position", false,
         [](PrecodeSystem& s) {
             Row& row = s.binaryRows[5];
             // Binary rows cover source, dense and binary columns; the heavy columns are left out.
             const uint32_t total = s.params.blockCount + s.params.denseCount + s.params.binaryCount;
             for (uint32_t c = 0; c < total; ++c) {
                 if (!std::binary_search(row.begin(), row.end(), c)) {
                     // The first absent column is inserted at its sorted place, so the row stays
                     // ascending and in range. A validator that checked only order and range would
                     // miss this.
                     row.insert(std::lower_bound(row.begin(), row.end(), c), c);
                     return;
                 }
             }
         }},
        {"binary row 0 one entry short", false,
         [](PrecodeSystem& s) { s.binaryRows[0].erase(s.binaryRows[0].begin()); }},
        {"binary entry out of range", false,
         [](PrecodeSystem& s) { s.binaryRows[11].back() = 0xFFFF; }},
        {"variant own column missing", true,
         [](PrecodeSystem& s) { s.binaryRows[3].pop_back(); }},
        {"variant own column wrong", true, [](PrecodeSystem& s) { ++s.binaryRows[3].back(); }},
        {"params damaged", false, [](PrecodeSystem& s) { s.params.denseDegree = 0; }},
    };
    for (const Case& c : kCases) {
        // Works on a copy, so one case's damage does not reach the next.
        PrecodeSystem damaged = c.useVariant ? variant : plain;
        c.damage(damaged);
        EXPECT_FALSE(ValidatePrecodeSystem(damaged)) << c.what;
    }
}

}  // namespace
}  // namespace tessera_v2
