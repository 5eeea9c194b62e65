// The field tables: known values, every table against the field's definition,
// and the table check that guards them.
#include <cstddef>
#include <cstring>

#include "galois/gf256_setup.h"
#include "gf256_test_util.h"

namespace {

using gf256_test::RefMul;

class FieldTest : public ::testing::Test {
protected:
    // gtest skips the test body when an ASSERT fails here, so no test reads tables that were not
    // built. Running it again for the next test is harmless: a repeated call with version 2 also
    // returns 0.
    void SetUp() override { ASSERT_EQ(gf256_init_(2), 0); }
    // A reference can be bound before SetUp runs because the entries are read only when a test
    // uses them. It is const, so a test cannot alter the tables that later tests share.
    const GF256Context& ctx = GF256Ctx;
};

TEST_F(FieldTest, KnownValues) {
    // The step from 128 to 77 shows the reduction: 128 * 2 = 0x100, and XOR with the polynomial
    // 0x14D leaves 0x4D = 77.
    const uint8_t exp0to15[] = {1, 2, 4, 8, 16, 32, 64, 128, 77, 154, 121, 242, 169, 31, 62, 124};
    EXPECT_EQ(0, std::memcmp(ctx.ExpTable, exp0to15, sizeof exp0to15));
    // For example 2 * 166 = 0x14C, and XOR with 0x14D leaves 1. Zero has no inverse and its entry
    // holds 0.
    const uint8_t inv0to7[] = {0, 1, 166, 196, 83, 135, 98, 116};
    EXPECT_EQ(0, std::memcmp(ctx.InvTable, inv0to7, sizeof inv0to7));
    EXPECT_EQ(ctx.MulTable[0x6C * 256 + 0xAA], 0x7C);
    EXPECT_EQ(ctx.MulTable[0x55 * 256 + 0xA2], 0x95);
    const uint8_t hi2[] = {0, 32, 64, 96, 128, 160, 192, 224, 77, 109, 13, 45, 205, 237, 141, 173};
    EXPECT_EQ(0, std::memcmp(ctx.MulHiNibble[2], hi2, sizeof hi2));

    EXPECT_EQ(ctx.Polynomial, 0x14Du);
    // Zero has no logarithm. The value 512 moves any sum that includes it to 513 or more, while
    // two nonzero logs reach at most 255 + 255 = 510, so a table product needs no branch for zero.
    EXPECT_EQ(ctx.LogTable[0], 512);
    EXPECT_EQ(ctx.LogTable[1], 255);
    EXPECT_EQ(ctx.LogTable[2], 1);
    EXPECT_EQ(ctx.ExpTable[255], 1);
    EXPECT_EQ(ctx.ExpTable[510], 1);
    EXPECT_EQ(ctx.ExpTable[511], 0);
    EXPECT_EQ(ctx.InvTable[0], 0);
    EXPECT_EQ(ctx.InvTable[1], 1);
}

TEST_F(FieldTest, TablesFollowTheFieldDefinition) {
    for (unsigned y = 0; y < 256; ++y) {
        for (unsigned x = 0; x < 256; ++x) {
            const uint8_t p = RefMul(uint8_t(x), uint8_t(y));
            ASSERT_EQ(ctx.MulTable[y * 256 + x], p) << x << "*" << y;
            if (y != 0) {
                // The quotient is checked by multiplying back, which suffices because multiplying
                // by a nonzero y maps no two bytes to the same product. The row is the divisor and
                // the column the dividend.
                ASSERT_EQ(RefMul(ctx.DivTable[y * 256 + x], uint8_t(y)), x) << x << "/" << y;
            }
        }
        ASSERT_EQ(ctx.DivTable[y * 256], 0);
        ASSERT_EQ(ctx.DivTable[y], 0) << "division by zero row";
        ASSERT_EQ(ctx.SqrTable[y], RefMul(uint8_t(y), uint8_t(y)));
        if (y != 0) {
            ASSERT_EQ(RefMul(ctx.InvTable[y], uint8_t(y)), 1) << "inverse of " << y;
        }
        for (unsigned i = 0; i < 16; ++i) {
            ASSERT_EQ(ctx.MulLoNibble[y][i], RefMul(uint8_t(y), uint8_t(i)));
            ASSERT_EQ(ctx.MulHiNibble[y][i], RefMul(uint8_t(y), uint8_t(i << 4)));
        }
        // Aligned 16-byte vector loads fault on other addresses, so each row of sixteen entries
        // must start on such a boundary.
        ASSERT_EQ(reinterpret_cast<uintptr_t>(ctx.MulLoNibble[y]) % 16, 0u);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(ctx.MulHiNibble[y]) % 16, 0u);
    }
}

TEST_F(FieldTest, LogAndExpTables) {
    // 2^k walks through every nonzero byte once: 2 is a generator.
    uint8_t power = 1;
    for (unsigned k = 0; k < 510; ++k) {
        ASSERT_EQ(ctx.ExpTable[k], power) << "k=" << k;
        // k = 0 is left out because the log of 1 is stored as 255, the other exponent that gives
        // 1.
        if (k >= 1 && k <= 255) {
            ASSERT_EQ(ctx.LogTable[power], k) << "power " << int(power);
        }
        power = RefMul(power, 2);
    }
    // The run ends at 1024 because 0 * 0 looks up 512 + 512.
    for (unsigned k = 511; k <= 1024; ++k) ASSERT_EQ(ctx.ExpTable[k], 0) << "k=" << k;
    // Log sums reach the product, and a zero operand lands in the zero run.
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(ctx.ExpTable[ctx.LogTable[a] + ctx.LogTable[b]], RefMul(uint8_t(a), uint8_t(b)));
}

TEST_F(FieldTest, TableCheckCatchesAnyChangedEntry) {
    auto copy = std::make_unique<GF256Context>(ctx);
    ASSERT_TRUE(gf256_detail::CheckTables(*copy));

    struct Entry {
        const char* table;
        unsigned index;
    };
    // The picks cover the zero row, the zero column, the row of 1, inner entries and the last
    // entry of both tables. Index 9 of div, for instance, is 9 divided by 0.
    const Entry kEntries[] = {
        {"mul", 0},          {"mul", 5},          {"mul", 1 * 256 + 7}, {"mul", 0x6C * 256 + 0xAA},
        {"mul", 0xFFFF},     {"div", 0},          {"div", 9},           {"div", 3 * 256},
        {"div", 1 * 256 + 1}, {"div", 0x55 * 256 + 0xA2}, {"div", 0xFFFF},
    };
    for (const Entry& e : kEntries) {
        for (uint8_t delta : {uint8_t(1), uint8_t(0x80)}) {
            uint8_t* table = std::strcmp(e.table, "mul") == 0 ? copy->MulTable : copy->DivTable;
            // The same XOR below undoes this change, so the check faces exactly one wrong entry at
            // a time, off in its lowest or its highest bit.
            table[e.index] ^= delta;
            EXPECT_FALSE(gf256_detail::CheckTables(*copy)) << e.table << "[" << e.index << "] ^= " << int(delta);
            table[e.index] ^= delta;
        }
    }
    EXPECT_TRUE(gf256_detail::CheckTables(*copy));
}

TEST_F(FieldTest, RebuildGivesTheSameTables) {
    auto fresh = std::make_unique<GF256Context>();
    // In zeroed memory a skipped entry whose right value is 0, such as ExpTable[511], would go
    // unnoticed.
    std::memset(fresh.get(), 0xEE, sizeof *fresh);  // every field must be written
    gf256_detail::BuildTables(*fresh);
    // Compared up to the end of ExpTable: the padding before Polynomial is no table.
    EXPECT_EQ(0, std::memcmp(fresh.get(), &ctx, offsetof(GF256Context, ExpTable) + sizeof ctx.ExpTable));
    EXPECT_EQ(fresh->Polynomial, ctx.Polynomial);
}

}  // namespace
