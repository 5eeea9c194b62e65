// Part of gf256_setup.h.
// The lookup tables of GF(256) modulo 0x14D with generator 2: built from the
// exponential sequence, then checked for consistency between the multiply and
// divide tables before anything uses them.
#include <cstring>

#include "galois/gf256.h"
#include "galois/gf256_setup.h"

GF256Context GF256Ctx;

namespace gf256_detail {

namespace {
constexpr uint32_t kPolynomial = 0x14D;
// LogTable value of 0: any sum with it lands in the zero run of ExpTable.
constexpr uint16_t kLogOfZero = 512;
}  // namespace

void BuildTables(GF256Context& ctx) noexcept {
    ctx.Polynomial = kPolynomial;
    ctx.LogTable[0] = kLogOfZero;
    ctx.ExpTable[0] = 1;
    for (unsigned j = 1; j <= 254; ++j) {
        unsigned v = 2u * ctx.ExpTable[j - 1];
        if (v > 255) v ^= kPolynomial;
        ctx.ExpTable[j] = uint8_t(v);
        ctx.LogTable[v] = uint16_t(j);
    }
    // 2 is primitive, so the loop never reaches 1: this is its only log.
    ctx.ExpTable[255] = ctx.ExpTable[0];
    ctx.LogTable[1] = 255;
    for (unsigned j = 256; j <= 509; ++j) ctx.ExpTable[j] = ctx.ExpTable[j % 255];
    ctx.ExpTable[510] = 1;
    std::memset(ctx.ExpTable + 511, 0, sizeof ctx.ExpTable - 511);

    std::memset(ctx.MulTable, 0, 256);
    std::memset(ctx.DivTable, 0, 256);
    for (unsigned y = 1; y < 256; ++y) {
        uint8_t* mul = ctx.MulTable + y * 256;
        uint8_t* div = ctx.DivTable + y * 256;
        mul[0] = 0;
        div[0] = 0;
        for (unsigned x = 1; x < 256; ++x) {
            mul[x] = ctx.ExpTable[ctx.LogTable[x] + ctx.LogTable[y]];
            div[x] = ctx.ExpTable[ctx.LogTable[x] + 255u - ctx.LogTable[y]];
        }
    }
    for (unsigned x = 0; x < 256; ++x) {
        ctx.InvTable[x] = ctx.DivTable[x * 256 + 1];
        ctx.SqrTable[x] = ctx.MulTable[x * 256 + x];
    }
    for (unsigned y = 0; y < 256; ++y) {
        for (unsigned i = 0; i < 16; ++i) {
            ctx.MulLoNibble[y][i] = ctx.MulTable[y * 256 + i];
            ctx.MulHiNibble[y][i] = ctx.MulTable[y * 256 + i * 16];
        }
    }
}

bool CheckTables(const GF256Context& ctx) noexcept {
    for (unsigned x = 0; x < 256; ++x) {
        for (unsigned y = 0; y < 256; ++y) {
            const unsigned p = ctx.MulTable[y * 256 + x];
            if (x == 0 || y == 0) {
                // The zero row and column of DivTable are checked too, so a
                // change to any one entry of either table is caught.
                if (p != 0 || ctx.DivTable[y * 256 + x] != 0) return false;
                continue;
            }
            if (ctx.DivTable[x * 256 + p] != y || ctx.DivTable[y * 256 + p] != x) return false;
            if (y == 1 && p != x) return false;
        }
    }
    return true;
}

}  // namespace gf256_detail
