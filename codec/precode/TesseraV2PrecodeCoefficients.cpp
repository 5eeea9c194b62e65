/*
 * Computes single heavy-row coefficients and caches the tables that hold them for a whole period.
 * Each cache accessor runs its field setup first and returns null on failure; only after success
 * does it reach the function-local static that builds the table. The packed table is built from
 * the mixed rows, so asking for it also builds those. The single-coefficient functions do no setup
 * themselves.
 */
#include "codec/precode/TesseraV2PrecodeCoefficients.h"

#include "codec/common/TesseraMix64.h"
#include "galois/gf256.h"

namespace tessera_v2 {
namespace {

constexpr uint32_t kPeriodicHeavyCount = 12;

// Row, column and seed are combined by XOR before the final mix, with products wrapping modulo
// 2^64. The column enters in full, so these coefficients do not follow the periodic rule.
uint8_t HashedHeavyCoefficient(uint64_t matrixSeed, uint32_t row, uint32_t column) {
    const uint64_t z = (static_cast<uint64_t>(column) * 0x9E3779B97F4A7C15ULL) ^ matrixSeed ^
                       (static_cast<uint64_t>(row) * 0xD6E8FEB86659FD93ULL) ^ 0x6865617679686173ULL;
    const uint8_t coefficient = static_cast<uint8_t>(tessera::SplitMix64Finish(z));
    return coefficient != 0 ? coefficient : 1;
}

PeriodicHeavyTable BuildPeriodicHeavyTable() noexcept {
    // Zeroing matters: the loops write only 12 of the 16 bytes in each entry.
    PeriodicHeavyTable table{};
    for (uint32_t c = 0; c < kHeavyCoefficientPeriod; ++c) {
        for (uint32_t h = 0; h < kPeriodicHeavyCount; ++h) {
            table.entries[c][h] = HeavyCoefficient(h, c, kPeriodicHeavyCount);
        }
    }
    return table;
}

MixedCoefficientRows BuildMixedRows() noexcept {
    MixedCoefficientRows rows{};
    for (uint32_t i = 0; i < kHeavyCoefficientPeriod; ++i) {
        for (uint32_t r = 0; r < ActiveMixedGF256Rows(); ++r) {
            // i + 12 runs from 12 to 255 and r stays below 10, so the XOR is never 0. The result
            // equals HeavyCoefficient(r, i, 12).
            rows.byteRows[r][i] = GF256Ctx.InvTable[((i + 12) ^ r) & 0xFF];
        }
        for (uint32_t w = 0; w < ActiveMixedGF16Rows(); ++w) {
            rows.wordRows[w][i] = MixedGF16Coefficient(w, i);
        }
    }
    return rows;
}

MixedPackedCoefficients BuildMixedPacked(const MixedCoefficientRows& rows) noexcept {
    MixedPackedCoefficients packed{};
    for (uint32_t i = 0; i < kHeavyCoefficientPeriod; ++i) {
        uint16_t lanes[12];
        for (uint32_t r = 0; r < 10; ++r) lanes[r] = rows.byteRows[r][i];
        lanes[10] = rows.wordRows[0][i];
        lanes[11] = rows.wordRows[1][i];
        for (uint32_t lane = 0; lane < 12; ++lane) {
            // OR works because the entries start at zero and lanes do not overlap. Lane 10, for
            // example, lands in word 2 at bits 32..47.
            packed.entries[i][lane / 4] |= static_cast<uint64_t>(lanes[lane]) << (16 * (lane % 4));
        }
    }
    return packed;
}

}  // namespace

uint8_t HeavyCoefficient(uint32_t row, uint32_t column, uint32_t heavyCount) noexcept {
    // Also keeps the modulus below from being zero at 256 or wrapping above it.
    if (heavyCount >= 256) return 0;
    // The row value (below H) and the column value (H..255) never coincide,
    // so the inverted element is never 0.
    const uint32_t columnValue = heavyCount + column % (256 - heavyCount);
    // With 12 heavy rows, row 3 and column 250: 250 % 244 is 6, the column value is 18, and 18 XOR
    // 3 selects the inverse of 17.
    return GF256Ctx.InvTable[(row ^ columnValue) & 0xFF];
}

uint8_t HeavyCoefficientForParams(const PrecodeParams& params, uint32_t row,
                                  uint32_t column) noexcept {
    if (params.hashedHeavy == 0) return HeavyCoefficient(row, column, params.heavyCount);
    return HashedHeavyCoefficient(params.matrixSeed, row, column);
}

const PeriodicHeavyTable* CachedPeriodicHeavyTable() noexcept {
    // The table reads the GF(256) inverses, so it is only built once they
    // exist; a failed GF(256) setup is permanent.
    if (gf256_init_(2) != 0) return nullptr;
    static const PeriodicHeavyTable table = BuildPeriodicHeavyTable();
    return &table;
}

const MixedCoefficientRows* GetMixedCoefficientRows() noexcept {
    if (!InitializeGF16()) return nullptr;
    static const MixedCoefficientRows frozen_rows = BuildMixedRows();
    return &frozen_rows;
}

const MixedPackedCoefficients* GetMixedPackedCoefficients() noexcept {
    const MixedCoefficientRows* rows = GetMixedCoefficientRows();
    // Must precede the static, whose initializer dereferences rows.
    if (rows == nullptr) return nullptr;
    static const MixedPackedCoefficients frozen_packed = BuildMixedPacked(*rows);
    return &frozen_packed;
}

}  // namespace tessera_v2
