/*
 * Checks the coefficients of the heavy rows against their defining rules and checks that the
 * prepared tables hold the same values. A coefficient comes either from a periodic inverse rule or
 * from a seeded hash, chosen by the params. The tables are built for the periodic rule, first as
 * plain entries, then as mixed rows that add 16-bit coefficients, and last packed into 64-bit
 * words, and each form is compared with the one before it or with the rule. The fixture sets up
 * the field tables first, because the checks read GF256Ctx directly.
 */
#include "codec/precode/TesseraV2PrecodeCoefficients.h"

#include <gtest/gtest.h>

#include "codec/precode/TesseraV2GF16.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

class HeavyCoefficientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test reads field tables
        // that were not set up.
        ASSERT_EQ(gf256_init_(2), 0);
        ASSERT_TRUE(InitializeGF16());
    }
};

// Reference of the hashed rule, written out from its definition.
uint8_t ReferenceHashed(uint64_t seed, uint32_t row, uint32_t column) {
    // Unsigned products wrap modulo 2^64, and the hash relies on that. The three steps below are
    // the SplitMix64 finalizer, and the low byte is the result. It may be 0; the caller has to
    // replace that.
    uint64_t z = (uint64_t{column} * 0x9E3779B97F4A7C15ULL) ^ seed ^
                 (uint64_t{row} * 0xD6E8FEB86659FD93ULL) ^ 0x6865617679686173ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<uint8_t>(z);
}

// b selects a run of 256 products and a the entry within it. Both are promoted to int, so the
// largest index, 255 * 256 + 255 = 65535, does not wrap.
uint8_t Mul8(uint8_t a, uint8_t b) { return GF256Ctx.MulTable[b * 256 + a]; }

TEST_F(HeavyCoefficientTest, CertifiedRowsAreCauchyRows) {
    EXPECT_EQ(HeavyCoefficient(0, 0, 12), GF256Ctx.InvTable[12]);
    // H = 0 has no rows, so its loop body never runs. 128 is the largest H that the params
    // validation accepts.
    for (uint32_t h : {0u, 12u, 100u, 128u}) {
        for (uint32_t row = 0; row < h; ++row) {
            // 600 columns span more than two periods of 256 - H for each H used here, so the wrap
            // is covered too.
            for (uint32_t column = 0; column < 600; ++column) {
                const uint8_t coefficient = HeavyCoefficient(row, column, h);
                ASSERT_NE(coefficient, 0) << row << " " << column << " H=" << h;
                // The second operand lies in H..255 and row is below H, so the two never match and
                // the XOR is never 0, which means an inverse exists. With H = 12, row 3 and column
                // 245, 245 % 244 = 1, and 3 ^ 13 = 14.
                const uint8_t element = static_cast<uint8_t>(row ^ (h + column % (256 - h)));
                ASSERT_EQ(Mul8(coefficient, element), 1);
                ASSERT_EQ(coefficient, HeavyCoefficient(row, column + (256 - h), h));
            }
        }
    }
}

TEST_F(HeavyCoefficientTest, ParamsChooseThePeriodicOrTheHashedRule) {
    PrecodeParams params = MakeCertifiedParams(1000, 0xC0FFEE);
    EXPECT_EQ(HeavyCoefficientForParams(params, 3, 777), HeavyCoefficient(3, 777, 12));

    params.hashedHeavy = 1;
    // Guards the test itself: if no hash byte came out 0, the replacement by 1 would go untested
    // while the loop still passed. About one draw in 256 is 0, so 48000 draws should give plenty.
    bool sawZeroByte = false;
    for (uint32_t column = 0; column < 4000; ++column) {
        for (uint32_t row = 0; row < 12; ++row) {
            const uint8_t hashed = ReferenceHashed(params.matrixSeed, row, column);
            const uint8_t expected = hashed == 0 ? 1 : hashed;
            ASSERT_EQ(HeavyCoefficientForParams(params, row, column), expected);
            sawZeroByte |= hashed == 0;
        }
    }
    EXPECT_TRUE(sawZeroByte) << "no hashed coefficient came out 0; widen the search";
}

// The solver takes coefficients from the cached table when L > 243 and from
// the rule otherwise: both must agree for every column a system can have.
TEST_F(HeavyCoefficientTest, CachedTableEqualsTheRuleForEveryColumn) {
    const PeriodicHeavyTable* table = CachedPeriodicHeavyTable();
    ASSERT_NE(table, nullptr);
    // The second call must return the same table, not build another.
    EXPECT_EQ(CachedPeriodicHeavyTable(), table);
    const PrecodeParams params = MakeCertifiedParams(64000, 99);
    // 65535 is the largest column total that the params validation accepts.
    for (uint32_t column = 0; column < 65535; ++column) {
        const uint8_t* entry = table->entries[column % kHeavyCoefficientPeriod];
        for (uint32_t row = 0; row < 12; ++row) {
            ASSERT_EQ(entry[row], HeavyCoefficientForParams(params, row, column))
                << row << " " << column;
        }
        // An entry has 16 bytes for 12 rows; the four spare bytes must be 0, not left unset.
        for (uint32_t unused = 12; unused < 16; ++unused) ASSERT_EQ(entry[unused], 0);
    }
}

TEST_F(HeavyCoefficientTest, MixedRowsExtendTheCertifiedRows) {
    const MixedCoefficientRows* rows = GetMixedCoefficientRows();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(GetMixedCoefficientRows(), rows);
    for (uint32_t column = 0; column < 2 * kHeavyCoefficientPeriod + 5; ++column) {
        const uint32_t residue = ActiveMixedCoefficientResidue(column);
        for (uint32_t row = 0; row < ActiveMixedGF256Rows(); ++row) {
            // H stays 12 here although fewer rows are bytes, because H enters the rule itself;
            // passing the smaller row count would give different coefficients.
            ASSERT_EQ(rows->byteRows[row][residue], HeavyCoefficient(row, column, 12));
        }
        for (uint32_t row = 0; row < ActiveMixedGF16Rows(); ++row) {
            ASSERT_EQ(rows->wordRows[row][residue], MixedGF16Coefficient(row, column));
        }
    }
    // Fixed values for the first and last residue catch a change that alters the table and
    // MixedGF16Coefficient in the same way, which the loop above cannot see.
    EXPECT_EQ(rows->wordRows[0][0], 0x8864);
    EXPECT_EQ(rows->wordRows[1][243], 0x7B6D);
}

TEST_F(HeavyCoefficientTest, PackedEntriesHoldTwelveLanes) {
    const MixedCoefficientRows* rows = GetMixedCoefficientRows();
    const MixedPackedCoefficients* packed = GetMixedPackedCoefficients();
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(GetMixedPackedCoefficients(), packed);
    ASSERT_EQ(ActiveMixedPackedCoefficientWords(), 3u);
    for (uint32_t i = 0; i < kHeavyCoefficientPeriod; ++i) {
        // Four 16-bit lanes share a word, lowest bits first: lane 5 is in word 1 at bit 16. Byte
        // coefficients are compared at full lane width, so their upper eight bits must be 0.
        auto lane = [&](uint32_t l) {
            return static_cast<uint16_t>(packed->entries[i][l / 4] >> (16 * (l % 4)));
        };
        for (uint32_t l = 0; l < 10; ++l) ASSERT_EQ(lane(l), rows->byteRows[l][i]) << i;
        ASSERT_EQ(lane(10), rows->wordRows[0][i]);
        ASSERT_EQ(lane(11), rows->wordRows[1][i]);
    }
    // Lane layout worked out for entry 0: lanes 10 and 11 in word 2, bits 32 and 48.
    EXPECT_EQ(packed->entries[0][2] >> 32, (uint64_t{0x09A8} << 16) | 0x8864);
}

TEST(MixedGeometry, ConstantsOfTheFormat) {
    // 244 is 256 - 12, the period of the inverse rule for twelve rows.
    EXPECT_EQ(ActiveMixedCoefficientPeriod(), 244u);
    EXPECT_EQ(ActiveMixedGF256Rows() + ActiveMixedGF16Rows(), 12u);
    EXPECT_EQ(ActiveMixedCoefficientResidue(244), 0u);
    EXPECT_EQ(ActiveMixedExtensionCoefficientResidue(489), 1u);
    EXPECT_EQ(ActiveMixedResidueBlockShift(7), 0u);
    EXPECT_EQ(ActiveMixedExtensionResidueBlockShift(7), 0u);
    EXPECT_FALSE(ActiveMixedResiduesRotated());
    EXPECT_FALSE(ActiveMixedIndependentExtensionResidues());
    EXPECT_EQ(ActiveMixedResidueSkew() + ActiveMixedResidueSchedule() +
                  ActiveMixedResidueHashSeed() + ActiveMixedCoefficientGeometry(),
              0u);
}

}  // namespace
}  // namespace tessera_v2
