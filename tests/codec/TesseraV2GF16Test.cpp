/*
 * Checks arithmetic on 16-bit field elements, each a pair of GF(256) bytes, against slow
 * bit-by-bit products that share no tables with the library. The scalar tests pin fixed values and
 * field laws first. The block tests then compare bulk multiply-add and scale results with an
 * element-wise reference, in interleaved layout (low byte, high byte, low byte and so on) and in
 * planar layout (low bytes and high bytes in separate buffers). Refusal tests pass bad lengths,
 * nulls and overlaps and require that the buffers stay unchanged. The fixture initializes the
 * field before each test body.
 */
#include "codec/precode/TesseraV2GF16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec_test_support.h"

namespace tessera_v2 {
namespace {

using codec_test::ForEachProcessorPath;
using codec_test::RandomBytes;

// Bit-by-bit GF(256) product modulo 0x14D, independent of the library tables.
uint8_t SlowMul8(uint8_t a, uint8_t b) {
    // x is a times a growing power of two and is added, by XOR, wherever b has a bit set. It is an
    // unsigned wider than a byte so that the bit shifted out at 0x100 can still be seen.
    unsigned result = 0, x = a;
    for (unsigned bits = b; bits != 0; bits >>= 1) {
        if (bits & 1u) result ^= x;
        x <<= 1;
        // Folding back at once keeps x below 0x100. For 0x80 times 2, x becomes 0x100, then 0x100
        // ^ 0x14D = 0x4D, which is the product.
        if (x & 0x100u) x ^= 0x14Du;
    }
    return static_cast<uint8_t>(result);
}

// Schoolbook product of two degree-1 polynomials over GF(256), reduced with
// x^2 = x + 32.
uint16_t SlowMul16(uint16_t a, uint16_t b) {
    // The high byte is the coefficient of x and the low byte the constant. A factor with a zero
    // high byte therefore just scales both bytes of the other one.
    const uint8_t a0 = a & 0xFF, a1 = a >> 8, b0 = b & 0xFF, b1 = b >> 8;
    const uint8_t square = SlowMul8(a1, b1);  // coefficient of x^2
    const uint8_t linear = SlowMul8(a1, b0) ^ SlowMul8(a0, b1);
    const uint8_t constant = SlowMul8(a0, b0);
    // Replacing x^2 by x + 32 adds the square term once to the x coefficient and 32 times to the
    // constant. For 0x0100 times 0x0100 the square is 1 and the other terms are 0, so high is 1,
    // low is 0x20 and the result 0x0120.
    const uint8_t high = linear ^ square;
    const uint8_t low = constant ^ SlowMul8(32, square);
    return static_cast<uint16_t>((high << 8) | low);
}

uint16_t SlowPower(uint16_t a, uint32_t exponent) {
    uint16_t result = 1;
    // Plain repeated multiplication, so an exponent of 0 gives 1 and the cost grows linearly with
    // the exponent.
    for (uint32_t i = 0; i < exponent; ++i) result = SlowMul16(result, a);
    return result;
}

uint16_t WordAt(const std::vector<uint8_t>& block, size_t k) {
    // Elements are stored low byte first, whatever the byte order of the machine.
    return static_cast<uint16_t>(block[2 * k] | (block[2 * k + 1] << 8));
}

// Element-wise dst + c * src over interleaved blocks.
std::vector<uint8_t> ReferenceMulAdd(std::vector<uint8_t> dst, uint16_t c,
                                     const std::vector<uint8_t>& src) {
    // dst was taken by value, so the caller's block survives for later comparisons. Passing an
    // all-zero dst turns this into a reference for plain scaling.
    for (size_t k = 0; k < dst.size() / 2; ++k) {
        const uint16_t word = WordAt(dst, k) ^ SlowMul16(c, WordAt(src, k));
        dst[2 * k] = word & 0xFF;
        dst[2 * k + 1] = word >> 8;
    }
    return dst;
}

class GF16Test : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a field that
    // failed to initialize.
    void SetUp() override { ASSERT_TRUE(InitializeGF16()); }
};

TEST_F(GF16Test, KnownValues) {
    struct Case {
        const char* what;
        uint16_t actual;
        uint16_t expected;
    };
    // The entries are computed when this array is built, after SetUp has run. The two powers of g
    // come from SlowPower, so they check the slow reference itself against fixed numbers. The
    // inverses can be followed by hand: 2 times 0xA6 is 0x14C, which reduces to 1.
    const Case kCases[] = {
        {"x * x = x + 32", GF16MultiplyInitialized(0x0100, 0x0100), 0x0120},
        {"subfield factor scales both bytes", GF16Multiply(0x1234, 0x0002),
         static_cast<uint16_t>((SlowMul8(0x12, 2) << 8) | SlowMul8(0x34, 2))},
        {"inverse of x", GF16Inverse(0x0100), 0xD6D6},
        {"inverse of 2", GF16Inverse(0x0002), 0x00A6},
        {"inverse of 0", GF16Inverse(0), 0},
        {"unchecked inverse of 0", GF16InverseInitialized(0), 0},
        {"g^1000", SlowPower(0x010A, 1000), 0x328A},
        {"g^1001", SlowPower(0x010A, 1001), 0x01D3},
        {"coefficient [0][0]", MixedGF16Coefficient(0, 0), 0x8864},
        {"coefficient [1][0]", MixedGF16Coefficient(1, 0), 0x09A8},
        {"coefficient [0][243]", MixedGF16Coefficient(0, 243), 0xE713},
        {"coefficient [0][1]", MixedGF16Coefficient(0, 1), 0x4B54},
        {"coefficient [1][243]", MixedGF16Coefficient(1, 243), 0x7B6D},
        {"columns repeat every 244", MixedGF16Coefficient(0, 244), 0x8864},
        {"row 2 does not exist", MixedGF16Coefficient(2, 0), 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Each coefficient must be the inverse of g^(1000 + row) ^ g^i, with g = 0x010A. The test
// multiplies the two and expects 1, so it needs no inverse from the library. Row 0, column 0 is
// the inverse of 0x328A ^ 1 = 0x328B, which is 0x8864.
TEST_F(GF16Test, CoefficientRowsAreCauchyRows) {
    uint16_t power = 1;  // g^i
    for (uint32_t i = 0; i < kGF16CoefficientPeriod; ++i) {
        for (uint32_t row = 0; row < 2; ++row) {
            const uint16_t base = SlowPower(0x010A, 1000 + row);
            EXPECT_EQ(SlowMul16(MixedGF16Coefficient(row, i), base ^ power), 1)
                << "row " << row << " column " << i;
            // A column seven whole periods further on must give the same coefficient, so the wrap
            // has to hold for more than the first repeat.
            EXPECT_EQ(MixedGF16Coefficient(row, i + 7 * kGF16CoefficientPeriod),
                      MixedGF16Coefficient(row, i));
        }
        // Advanced only after both rows have used it, so that power is g^i throughout column i,
        // starting from g^0 = 1.
        power = SlowMul16(power, 0x010A);
    }
}

TEST_F(GF16Test, ProductsMatchSlowReferenceAndFieldAxiomsHold) {
    // The fixed seed lets a failing triple come up again on the next run with the same standard
    // library.
    std::mt19937 random(2106);
    std::uniform_int_distribution<uint32_t> element(0, 0xFFFF);
    for (int i = 0; i < 20000; ++i) {
        const uint16_t a = element(random), b = element(random), c = element(random);
        const uint16_t ab = GF16MultiplyInitialized(a, b);
        // The slow product anchors the library result. The laws below compare library products
        // with one another, and a consistently wrong multiplication could satisfy those.
        ASSERT_EQ(ab, SlowMul16(a, b)) << a << " * " << b;
        EXPECT_EQ(ab, GF16MultiplyInitialized(b, a));
        EXPECT_EQ(GF16MultiplyInitialized(ab, c),
                  GF16MultiplyInitialized(a, GF16MultiplyInitialized(b, c)));
        // Addition in this field is XOR, so this is the distributive law a(b + c) = ab + ac.
        EXPECT_EQ(GF16MultiplyInitialized(a, b ^ c),
                  ab ^ GF16MultiplyInitialized(a, c));
        EXPECT_EQ(GF16MultiplyInitialized(a, 1), a);
        EXPECT_EQ(GF16MultiplyInitialized(a, 0), 0);
    }
}

TEST_F(GF16Test, EveryNonZeroElementHasItsInverse) {
    // The counter is wider than an element because a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (uint32_t a = 1; a <= 0xFFFF; ++a) {
        const uint16_t inverse = GF16InverseInitialized(static_cast<uint16_t>(a));
        // Multiplying with the slow product keeps an error in the library's multiplication from
        // hiding a matching one in its inverse.
        ASSERT_EQ(SlowMul16(static_cast<uint16_t>(a), inverse), 1) << a;
    }
}

TEST_F(GF16Test, GeneratorHasFullOrder) {
    // g^k = 1 first at k = 65535: walk the whole cycle once.
    uint16_t power = 0x010A;
    // Starts at 1 because power already holds g^1.
    uint32_t order = 1;
    while (power != 1) {
        power = GF16MultiplyInitialized(power, 0x010A);
        ++order;
        // Ends the walk if it never returns to 1. The field has 65535 non-zero elements, so no
        // element can have a larger order.
        ASSERT_LE(order, 65535u);
    }
    EXPECT_EQ(order, 65535u);
}

// 0 and 1 are the degenerate factors, 2 and 0x00A6 are inverses of each other with a zero high
// byte, and 0x0100 is x alone. The rest have both bytes non-zero.
const uint16_t kCoefficients[] = {0, 1, 2, 0x00A6, 0x0100, 0x010A, 0x8864, 0xFFFF, 0x7B6D};
// Element counts covering the 16-element vector steps and their tails.
const uint32_t kElementCounts[] = {1, 7, 15, 16, 17, 31, 33, 100, 257};

TEST_F(GF16Test, InterleavedMulAddMatchesElementwiseProduct) {
    for (uint16_t c : kCoefficients) {
        for (uint32_t elements : kElementCounts) {
            const auto src = RandomBytes(2 * elements, elements + c);
            const auto original = RandomBytes(2 * elements, elements * 3 + c);
            auto dst = original;
            ASSERT_TRUE(GF16MulAddMem(dst.data(), c, src.data(), 2 * elements));
            EXPECT_EQ(dst, ReferenceMulAdd(original, c, src)) << c << " " << elements;

            // In place: the block becomes (1 + c) times itself.
            auto same = src;
            ASSERT_TRUE(GF16MulAddMem(same.data(), c, same.data(), 2 * elements));
            auto scaled = src;
            // Since adding is XOR, 1 + c is c ^ 1. For c = 1 this scales by 0, which matches a
            // block XORed with itself.
            ASSERT_TRUE(GF16ScaleMem(scaled.data(), c ^ 1, 2 * elements));
            EXPECT_EQ(same, scaled);
        }
    }
}

TEST_F(GF16Test, InterleavedOperationsRefuseBadArgumentsWithoutWriting) {
    std::vector<uint8_t> buffer = RandomBytes(66, 1);
    const std::vector<uint8_t> before = buffer;
    uint8_t* base = buffer.data();
    EXPECT_FALSE(GF16MulAddMem(base, 3, base + 32, 0));
    // An odd byte count would leave half an element at the end.
    EXPECT_FALSE(GF16MulAddMem(base, 3, base + 32, 31));
    EXPECT_FALSE(GF16MulAddMem(base, 3, base + 31, 32));  // one shared byte
    // The same one-byte overlap with the source lying before the destination, so both orders have
    // to be caught.
    EXPECT_FALSE(GF16MulAddMem(base + 31, 3, base, 32));
    EXPECT_FALSE(GF16MulAddMem(nullptr, 3, base, 32));
    EXPECT_FALSE(GF16MulAddMem(base, 3, nullptr, 32));
    EXPECT_FALSE(GF16ScaleMem(base, 3, 33));
    EXPECT_FALSE(GF16ScaleMem(nullptr, 3, 32));
    EXPECT_FALSE(GF16ScaleMem(base, 3, 0));
    // One comparison after all the refused calls covers the whole buffer. It must come before the
    // valid call below, which does write.
    EXPECT_EQ(buffer, before);
    EXPECT_TRUE(GF16MulAddMem(base, 3, base + 32, 32));  // adjacent is fine
}

TEST_F(GF16Test, LayoutConversionRoundTrips) {
    for (uint32_t elements : kElementCounts) {
        const auto block = RandomBytes(2 * elements, elements);
        std::vector<uint8_t> low(elements), high(elements), back(2 * elements);
        ASSERT_TRUE(GF16Deinterleave(block.data(), low.data(), high.data(), 2 * elements));
        // The planes are checked byte by byte because a round trip alone would also pass if both
        // conversions swapped low and high.
        for (uint32_t k = 0; k < elements; ++k) {
            ASSERT_EQ(low[k], block[2 * k]);
            ASSERT_EQ(high[k], block[2 * k + 1]);
        }
        ASSERT_TRUE(GF16Interleave(low.data(), high.data(), back.data(), 2 * elements));
        EXPECT_EQ(back, block) << elements;
    }
}

TEST_F(GF16Test, LayoutConversionRefusesOddLengthsAndOverlap) {
    std::vector<uint8_t> buffer(256, 0x5A);
    uint8_t* b = buffer.data();
    EXPECT_FALSE(GF16Deinterleave(b, b + 100, b + 150, 33));
    EXPECT_FALSE(GF16Deinterleave(b, b + 100, b + 150, 0));
    // For 32 bytes each plane takes 16. The low plane covers offsets 31 to 46, and the source ends
    // at offset 31.
    EXPECT_FALSE(GF16Deinterleave(b, b + 31, b + 150, 32));  // low plane overlaps source
    EXPECT_FALSE(GF16Deinterleave(b, b + 100, b + 110, 32));  // planes overlap
    EXPECT_FALSE(GF16Deinterleave(b, nullptr, b + 150, 32));
    EXPECT_FALSE(GF16Interleave(b + 100, b + 150, b, 33));
    // The output covers offsets 140 to 171 and so runs into the high plane at 150 to 165.
    EXPECT_FALSE(GF16Interleave(b + 100, b + 150, b + 140, 32));
    // Passing one plane as both low and high is refused too, although the conversion only has to
    // read them.
    EXPECT_FALSE(GF16Interleave(b + 100, b + 100, b, 32));
    EXPECT_EQ(buffer, std::vector<uint8_t>(256, 0x5A));
}

// Splits and joins blocks with its own loops, so the planar tests do not depend on the library's
// layout conversions. The input must have an even length, as the halved size would drop a last odd
// byte.
struct Planes {
    std::vector<uint8_t> low, high;
    explicit Planes(const std::vector<uint8_t>& interleaved)
        : low(interleaved.size() / 2), high(interleaved.size() / 2) {
        for (size_t k = 0; k < low.size(); ++k) {
            low[k] = interleaved[2 * k];
            high[k] = interleaved[2 * k + 1];
        }
    }
    std::vector<uint8_t> Interleaved() const {
        std::vector<uint8_t> out(2 * low.size());
        for (size_t k = 0; k < low.size(); ++k) {
            out[2 * k] = low[k];
            out[2 * k + 1] = high[k];
        }
        return out;
    }
};

TEST_F(GF16Test, PlanarMulAddsMatchElementwiseProductOnEveryPath) {
    ForEachProcessorPath([&](const char* path) {
        for (uint16_t a : kCoefficients) {
            // Gives the second destination a factor of its own, cut to 16 bits. For a = 0 it is
            // 0x1234 and for a = 1 it is 0xB06B, so a zero factor on one side is paired with a
            // non-zero one on the other.
            const uint16_t b = static_cast<uint16_t>(a * 0x9E37u + 0x1234u);
            for (uint32_t elements : kElementCounts) {
                const auto src = RandomBytes(2 * elements, elements ^ a);
                const auto first = RandomBytes(2 * elements, elements + 1);
                const auto second = RandomBytes(2 * elements, elements + 2);
                const Planes s(src);

                Planes one(first);
                ASSERT_TRUE(GF16MulAddPlanar(one.low.data(), one.high.data(), a, s.low.data(),
                                             s.high.data(), elements));
                EXPECT_EQ(one.Interleaved(), ReferenceMulAdd(first, a, src))
                    << path << " c=" << a << " n=" << elements;

                Planes d1(first), d2(second);
                // One source feeds two destinations in a single call. Each must come out as if it
                // had been handled alone, so mixed-up factors or planes show.
                ASSERT_TRUE(GF16MulAddPlanar2(d1.low.data(), d1.high.data(), a, d2.low.data(),
                                              d2.high.data(), b, s.low.data(), s.high.data(),
                                              elements));
                EXPECT_EQ(d1.Interleaved(), ReferenceMulAdd(first, a, src)) << path;
                EXPECT_EQ(d2.Interleaved(), ReferenceMulAdd(second, b, src)) << path;

                Planes scaled(src);
                std::vector<uint8_t> scratch(elements);
                ASSERT_TRUE(GF16ScalePlanar(scaled.low.data(), scaled.high.data(), a,
                                            scratch.data(), elements));
                // Scaling is the same as adding a times the source to zeros, which lets the
                // multiply-add reference serve here too.
                EXPECT_EQ(scaled.Interleaved(),
                          ReferenceMulAdd(std::vector<uint8_t>(src.size(), 0), a, src))
                    << path << " scale c=" << a;
                // Scaling by 0 has erased the data and 0 has no inverse. Any other factor must be
                // undone by its inverse, which gives back the source exactly.
                if (a != 0) {
                    ASSERT_TRUE(GF16ScalePlanar(scaled.low.data(), scaled.high.data(),
                                                GF16Inverse(a), scratch.data(), elements));
                    EXPECT_EQ(scaled.Interleaved(), src) << path << " unscale c=" << a;
                }
            }
        }
    });
}

TEST_F(GF16Test, PlanarOperationsRefuseBadArgumentsWithoutWriting) {
    std::vector<uint8_t> buffer = RandomBytes(512, 7);
    const std::vector<uint8_t> before = buffer;
    uint8_t* b = buffer.data();
    const uint32_t n = 64;
    // Coefficient 0 still validates first.
    EXPECT_FALSE(GF16MulAddPlanar(b, b + 32, 0, b + 128, b + 192, n));
    EXPECT_FALSE(GF16MulAddPlanar(b, b + 64, 5, b + 127, b + 192, n));  // dLow/dHigh fine, dHigh/sLow overlap
    EXPECT_FALSE(GF16MulAddPlanar(b, b + 64, 5, nullptr, b + 192, n));
    EXPECT_FALSE(GF16MulAddPlanar(b, b + 64, 5, b + 128, b + 192, 0));
    // Twice this element count is 2^32, which no longer fits in 32 bits, so the length must be
    // refused before any range is worked out from it.
    EXPECT_FALSE(GF16MulAddPlanar(b, b + 64, 5, b + 128, b + 192, 0x80000000u));
    EXPECT_FALSE(GF16MulAddPlanar2(b, b + 64, 0, b + 256, b + 320, 0, b + 128, b + 192, 0x80000000u));
    // With 64 bytes to a plane, the second destination's planes cover 256 to 319 and 300 to 363
    // and so overlap.
    EXPECT_FALSE(GF16MulAddPlanar2(b, b + 64, 5, b + 256, b + 300, 6, b + 128, b + 192, n));
    EXPECT_FALSE(GF16MulAddPlanar2(b, b + 64, 5, b + 256, b + 320, 6, b + 128, b + 160, n));
    // The second destination's low plane starts at 130, inside the source's low plane at 128 to
    // 191.
    EXPECT_FALSE(GF16MulAddPlanar2(b, b + 64, 5, b + 130, b + 320, 6, b + 128, b + 192, n));
    EXPECT_FALSE(GF16MulAddPlanar2(b, b + 64, 5, nullptr, b + 320, 6, b + 128, b + 192, n));
    // The scratch buffer at 100 to 163 overlaps the high plane at 64 to 127. It is refused even
    // for factor 0.
    EXPECT_FALSE(GF16ScalePlanar(b, b + 64, 0, b + 100, n));
    EXPECT_FALSE(GF16ScalePlanar(b, b + 64, 5, b + 128, 0x80000000u));
    EXPECT_FALSE(GF16ScalePlanar(b, nullptr, 5, b + 128, n));
    EXPECT_EQ(buffer, before);

    // Coefficient 0 leaves valid planes alone; coefficient 1 is a plain XOR.
    EXPECT_TRUE(GF16MulAddPlanar(b, b + 64, 0, b + 128, b + 192, n));
    EXPECT_EQ(buffer, before);
    EXPECT_TRUE(GF16MulAddPlanar(b, b + 64, 1, b + 128, b + 192, n));
    // The zero-factor call changed nothing, so before still holds the input of the XOR:
    // destination planes at 0 and 64, source planes at 128 and 192.
    for (uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(buffer[k], before[k] ^ before[128 + k]);
        ASSERT_EQ(buffer[64 + k], before[64 + k] ^ before[192 + k]);
    }
}

TEST_F(GF16Test, ScalePlanarByZeroClearsBothPlanes) {
    // 40 elements make two 16-element vector steps and a tail of 8, so both have to clear. The
    // random contents show that the zeros come from the call.
    std::vector<uint8_t> low = RandomBytes(40, 1), high = RandomBytes(40, 2), scratch(40);
    ASSERT_TRUE(GF16ScalePlanar(low.data(), high.data(), 0, scratch.data(), 40));
    EXPECT_EQ(low, std::vector<uint8_t>(40, 0));
    EXPECT_EQ(high, std::vector<uint8_t>(40, 0));
}

}  // namespace
}  // namespace tessera_v2
