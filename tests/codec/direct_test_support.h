// Helpers of the direct precode encoding tests: systems of chosen shape, and
// a slow check, written from the field definitions alone, that every
// equation of a system holds over source plus parity blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/precode/TesseraV2Precode.h"
#include "codec/precode/TesseraV2PrecodeCoefficients.h"
#include "codec_test_support.h"

namespace direct_test {

using namespace tessera_v2;

// GF(256) modulo x^8 + x^6 + x^3 + x^2 + 1 by shift and add.
inline uint8_t SlowMultiply(uint8_t a, uint8_t b) {
    // Two polynomials of degree 7 at most give a product of degree 14 at most, so it is collected
    // unreduced in 32 bits.
    uint32_t product = 0, x = a;
    for (uint32_t y = b; y != 0; y >>= 1, x <<= 1) {
        if (y & 1) product ^= x;
    }
    // Works from the top bit down, because clearing one bit can set lower ones that still need
    // reducing. For 2 * 128 the product is 0x100; bit 8 is set, and XOR with 0x14D leaves 0x4D.
    for (int bit = 14; bit >= 8; --bit) {
        if (product >> bit & 1) product ^= 0x14Du << (bit - 8);
    }
    return static_cast<uint8_t>(product);
}

// GF(2^16) = GF(256)[x] / (x^2 + x + 32), the high byte the x coefficient:
// x^2 = x + 32 folds the a1 b1 x^2 term back.
inline uint16_t SlowMultiply16(uint16_t a, uint16_t b) {
    const uint8_t a0 = a & 0xFF, a1 = a >> 8, b0 = b & 0xFF, b1 = b >> 8;
    // The a1 b1 product counts twice: x^2 = x + 32 adds it to the high byte and 32 times it to the
    // low byte. For 0x0100 * 0x0100, `top` is 1, high is 1 and low is 32, giving 0x0120.
    const uint8_t top = SlowMultiply(a1, b1);
    const uint8_t high = top ^ SlowMultiply(a1, b0) ^ SlowMultiply(a0, b1);
    const uint8_t low = SlowMultiply(a0, b0) ^ SlowMultiply(top, 32);
    return static_cast<uint16_t>(high << 8 | low);
}

// Only the block count has to be given; the defaults describe a system of family 0 with 12 binary
// and 12 heavy rows.
struct Shape {
    uint32_t blockCount;
    uint32_t family = 0;
    uint8_t seedVariant = 1;
    uint32_t binaryCount = 12;
    uint32_t heavyCount = 12;
    uint32_t denseCount = 0;  // 0: the standard count
    uint64_t matrixSeed = 0x5EED;
};

// The factory supplies the standard params, then the shape's values replace them. The binary and
// heavy counts are always replaced, the dense count only when it is not 0.
inline PrecodeParams ParamsOf(const Shape& shape) {
    PrecodeParams params = shape.family == 1 ? MakeMixedParams(shape.blockCount, shape.matrixSeed)
                                             : MakeCertifiedParams(shape.blockCount,
                                                                   shape.matrixSeed);
    params.seedVariant = shape.seedVariant;
    params.binaryCount = shape.binaryCount;
    params.heavyCount = shape.heavyCount;
    if (shape.denseCount != 0) params.denseCount = shape.denseCount;
    return params;
}

// All columns except the heavy ones. Adding heavyCount gives the total, which equals blockCount +
// ParityCount.
inline uint32_t KnownColumns(const PrecodeParams& params) {
    return params.blockCount + params.denseCount + params.binaryCount;
}

inline uint32_t ParityCount(const PrecodeParams& params) {
    return params.denseCount + params.binaryCount + params.heavyCount;
}

// Source blocks followed by parity blocks: column c at offset c * bytes.
struct Columns {
    std::vector<uint8_t> bytes;
    uint32_t blockBytes;
    // The product is formed in 64 bits, as column times block size can pass 32 bits. The pointer
    // is valid only until `bytes` is resized.
    const uint8_t* Block(uint32_t c) const { return bytes.data() + uint64_t{c} * blockBytes; }
};

// Copies both inputs, so the result does not depend on their lifetime. Parity must hold
// ParityCount blocks of blockBytes each, or the equation check reads past the end.
inline Columns Join(const std::vector<uint8_t>& source, const std::vector<uint8_t>& parity,
                    uint32_t blockBytes) {
    Columns columns{source, blockBytes};
    columns.bytes.insert(columns.bytes.end(), parity.begin(), parity.end());
    return columns;
}

// The first equation that fails, or "" when all hold.
inline std::string FirstBrokenEquation(const PrecodeSystem& system, const Columns& columns) {
    const PrecodeParams& params = system.params;
    const uint32_t bytes = columns.blockBytes;
    const uint32_t total = KnownColumns(params) + params.heavyCount;
    // A row lists the columns whose XOR must be zero at every byte position. A column listed twice
    // cancels out, and an empty row holds trivially.
    auto xorIsZero = [&](const std::vector<uint32_t>& row) {
        for (uint32_t i = 0; i < bytes; ++i) {
            uint8_t sum = 0;
            for (const uint32_t c : row) sum ^= columns.Block(c)[i];
            if (sum != 0) return false;
        }
        return true;
    };
    for (uint32_t i = 0; i < params.denseCount; ++i) {
        if (!xorIsZero(system.denseRows[i])) return "dense row " + std::to_string(i);
    }
    for (uint32_t r = 0; r < params.binaryCount; ++r) {
        if (!xorIsZero(system.binaryRows[r])) return "binary row " + std::to_string(r);
    }
    // The pointer also serves as the family flag below: null means that the heavy coefficients are
    // computed and that there are no word rows.
    const MixedCoefficientRows* mixed = params.coefficientFamily == 1 ? GetMixedCoefficientRows()
                                                                      : nullptr;
    // Family 1 has 10 rows over GF(256) here and 2 over GF(2^16) further down, together the
    // default heavyCount of 12.
    const uint32_t byteRows = params.coefficientFamily == 1 ? 10 : params.heavyCount;
    for (uint32_t h = 0; h < byteRows; ++h) {
        std::vector<uint8_t> sum(bytes, 0);
        for (uint32_t c = 0; c < total; ++c) {
            // The mixed table repeats every 244 columns, so column 244 takes entry 0 again. The
            // other family computes its coefficient from row, column and row count.
            const uint8_t e = mixed != nullptr ? mixed->byteRows[h][c % 244]
                                               : HeavyCoefficient(h, c, params.heavyCount);
            for (uint32_t i = 0; i < bytes; ++i) sum[i] ^= SlowMultiply(e, columns.Block(c)[i]);
        }
        for (const uint8_t v : sum) {
            if (v != 0) return "heavy row " + std::to_string(h);
        }
    }
    if (mixed == nullptr) return "";
    for (uint32_t w = 0; w < 2; ++w) {
        std::vector<uint16_t> sum(bytes / 2, 0);
        for (uint32_t c = 0; c < total; ++c) {
            const uint16_t e = mixed->wordRows[w][c % 244];
            const uint8_t* block = columns.Block(c);
            for (uint32_t i = 0; i < bytes / 2; ++i) {
                // Joins two bytes with the even one low, whatever the byte order of the machine,
                // so bytes 0x34, 0x12 form 0x1234.
                sum[i] ^= SlowMultiply16(e, static_cast<uint16_t>(block[2 * i] |
                                                                  block[2 * i + 1] << 8));
            }
        }
        for (const uint16_t v : sum) {
            if (v != 0) return "word row " + std::to_string(w);
        }
    }
    return "";
}

}  // namespace direct_test
