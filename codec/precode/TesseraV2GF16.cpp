/*
 * Multiplies, inverts and scales GF(2^16) elements by splitting each into two GF(256) bytes, so
 * that table lookups and GF(256) region kernels do the work. The checked entry points first pass
 * through a one-time setup that prepares the GF(256) tables, verifies the field and fills the
 * coefficient table, which is only read afterwards. Setup itself uses the unchecked forms, because
 * a checked one would re-enter the static initialization still in progress. Region functions
 * validate their arguments before the first write, then work word by word on interleaved data or
 * hand whole planes to the kernels.
 */
#include "codec/precode/TesseraV2GF16.h"

#include <cstring>

#include "codec/blocks/TesseraV2Ranges.h"
#include "galois/gf256.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessera_v2 {
namespace {

// x^2 = x + 32 in this field.
constexpr uint8_t kReductionConstant = 32;
// g = x + 10, of order 65535.
constexpr uint16_t kGenerator = 0x010A;
// The planar operations hand their lengths to the GF(256) kernels as int.
constexpr uint32_t kMaxPlaneBytes = 0x7FFFFFFFu;

uint16_t Coefficients[2][kGF16CoefficientPeriod];

inline uint8_t Mul8(uint8_t a, uint8_t b) {
    return GF256Ctx.MulTable[(static_cast<unsigned>(b) << 8) | a];
}

// Square-and-multiply from the lowest bit: exponent 5 takes a, squares twice and multiplies by
// a^4. The last squaring is skipped because nothing would use it. Exponent 0 gives 1, even for a =
// 0.
uint16_t PowerUnchecked(uint16_t a, uint32_t exponent) {
    uint16_t result = 1;
    while (exponent != 0) {
        if (exponent & 1u) result = GF16MultiplyInitialized(result, a);
        exponent >>= 1;
        if (exponent != 0) a = GF16MultiplyInitialized(a, a);
    }
    return result;
}

// A quadratic without roots cannot split into linear factors, so this test is enough to make the
// ring a field, which inversion by powering depends on.
bool PolynomialIsIrreducible() {
    // x^2 + x + 32 has no root t in GF(256): t*t + t never equals 32.
    for (unsigned t = 0; t < 256; ++t) {
        const uint8_t value = static_cast<uint8_t>(t);
        if ((Mul8(value, value) ^ value) == kReductionConstant) return false;
    }
    return true;
}

bool GeneratorIsPrimitive() {
    // 65535 = 3 * 5 * 17 * 257: g is primitive when no maximal proper divisor
    // of the group order sends it to 1.
    const uint32_t kCofactors[] = {65535 / 3, 65535 / 5, 65535 / 17, 65535 / 257};
    for (uint32_t exponent : kCofactors) {
        // The exponents are 21845, 13107, 3855 and 255; a smaller order of g would divide one of
        // them. Irreducibility must be checked first, as only then do the nonzero elements form a
        // group of order 65535.
        if (PowerUnchecked(kGenerator, exponent) == 1) return false;
    }
    return true;
}

// Row r is the Cauchy row 1 / (g^(1000+r) + g^i), i = 0..243.
bool BuildCoefficientRows() {
    for (uint32_t row = 0; row < 2; ++row) {
        const uint16_t base = PowerUnchecked(kGenerator, 1000 + row);
        if ((base >> 8) == 0) return false;  // must lie outside the subfield
        for (uint32_t i = 0; i < kGF16CoefficientPeriod; ++i) {
            const uint16_t power = PowerUnchecked(kGenerator, i);
            // With a primitive g, powers 0..243 differ from powers 1000 and 1001. The test guards
            // the next line, where equal powers would sum (XOR) to 0 and the inverse would yield a
            // zero coefficient.
            if (power == base) return false;
            Coefficients[row][i] = GF16InverseInitialized(static_cast<uint16_t>(base ^ power));
        }
    }
    return true;
}

// The order matters: the GF(256) tables come first because every later step multiplies through
// them, and the coefficient rows come last because they need a proven field and generator.
uint8_t RunSetup() noexcept {
    if (gf256_init_(2) != 0) return 0;
    if (!PolynomialIsIrreducible() || !GeneratorIsPrimitive() || !BuildCoefficientRows()) {
        return 0;
    }
    // These values tie the table to fixed numbers, since the structural checks above could also
    // pass with a different GF(256) arithmetic.
    if (Coefficients[0][0] != 0x8864 || Coefficients[1][0] != 0x09A8) return 0;
    return Coefficients[0][243] == 0xE713 ? 1 : 0;
}

bool SetupPassed() noexcept {
    // A function-local static is the once-flag: concurrent first callers wait
    // for the single run, and, unlike std::call_once, it cannot throw.
    static const uint8_t InitResult = RunSetup();
    return InitResult != 0;
}

inline uint8_t Low(uint16_t value) { return static_cast<uint8_t>(value); }
inline uint8_t High(uint16_t value) { return static_cast<uint8_t>(value >> 8); }

bool PlaneLengthValid(uint32_t planeBytes) {
    return planeBytes != 0 && planeBytes <= kMaxPlaneBytes;
}

// True when every range is non-null and non-wrapping and no two overlap.
struct Range {
    const void* start;
    uint64_t bytes;
};
template <size_t Count>
bool RangesUsable(const Range (&ranges)[Count]) {
    for (size_t i = 0; i < Count; ++i) {
        if (ranges[i].start == nullptr || RangeWraps(ranges[i].start, ranges[i].bytes)) {
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (RangesOverlap(ranges[i].start, ranges[i].bytes, ranges[j].start,
                              ranges[j].bytes)) {
                return false;
            }
        }
    }
    return true;
}

// Needs an even length, because source[k + 1] is read with each word. The word is loaded whole
// before either destination byte changes, so destination == source works. Building words from
// bytes keeps the layout little-endian on every host.
void MulAddWords(uint8_t* destination, uint16_t coefficient, const uint8_t* source,
                 uint32_t bytes) {
    for (uint32_t k = 0; k < bytes; k += 2) {
        const uint16_t word = static_cast<uint16_t>(source[k] | (source[k + 1] << 8));
        const uint16_t product = GF16MultiplyInitialized(word, coefficient);
        destination[k] ^= Low(product);
        destination[k + 1] ^= High(product);
    }
}

}  // namespace

bool InitializeGF16() noexcept { return SetupPassed(); }

// Karatsuba form: three products of halves instead of four, plus one by the reduction constant. q
// is the x^2 coefficient, and x^2 = x + 32 folds it into both halves. For x times x, a = b =
// 0x0100: p = 0, q = 1, low = 32, high = 1, giving 0x0120, which is x + 32.
uint16_t GF16MultiplyInitialized(uint16_t a, uint16_t b) noexcept {
    const uint8_t a0 = Low(a), a1 = High(a), b0 = Low(b), b1 = High(b);
    const uint8_t p = Mul8(a0, b0);
    const uint8_t q = Mul8(a1, b1);
    const uint8_t low = p ^ Mul8(kReductionConstant, q);
    // (a0 + a1)(b0 + b1) + a0 b0 = a0 b1 + a1 b0 + a1 b1, the x coefficient.
    const uint8_t high = p ^ Mul8(a0 ^ a1, b0 ^ b1);
    return static_cast<uint16_t>((high << 8) | low);
}

// Nonzero elements satisfy a^65535 = 1, so a^65534 is the inverse. It costs about 30 field
// multiplications, so it suits setup better than inner loops.
uint16_t GF16InverseInitialized(uint16_t a) noexcept {
    if (a == 0) return 0;
    return PowerUnchecked(a, 65534);  // a^(2^16 - 2)
}

// A result of 0 can mean a zero operand or a failed setup; InitializeGF16 tells the two apart.
uint16_t GF16Multiply(uint16_t a, uint16_t b) noexcept {
    return SetupPassed() ? GF16MultiplyInitialized(a, b) : 0;
}

uint16_t GF16Inverse(uint16_t a) noexcept {
    return SetupPassed() ? GF16InverseInitialized(a) : 0;
}

uint16_t MixedGF16Coefficient(uint32_t row, uint32_t column) noexcept {
    if (!SetupPassed() || row > 1) return 0;
    return Coefficients[row][column % kGF16CoefficientPeriod];
}

bool GF16MulAddMem(void* destination, uint16_t coefficient, const void* source,
                   uint32_t bytes) noexcept {
    if (!SetupPassed()) return false;
    if (destination == nullptr || source == nullptr || bytes == 0 || (bytes & 1u)) {
        return false;
    }
    if (destination != source) {
        if (RangeWraps(destination, bytes) || RangeWraps(source, bytes) ||
            RangesOverlap(destination, bytes, source, bytes)) {
            return false;
        }
    }
    MulAddWords(static_cast<uint8_t*>(destination), coefficient,
                static_cast<const uint8_t*>(source), bytes);
    return true;
}

bool GF16ScaleMem(void* buffer, uint16_t coefficient, uint32_t bytes) noexcept {
    if (!SetupPassed()) return false;
    if (buffer == nullptr || bytes == 0 || (bytes & 1u)) return false;
    uint8_t* words = static_cast<uint8_t*>(buffer);
    for (uint32_t k = 0; k < bytes; k += 2) {
        const uint16_t word = static_cast<uint16_t>(words[k] | (words[k + 1] << 8));
        const uint16_t product = GF16MultiplyInitialized(word, coefficient);
        words[k] = Low(product);
        words[k + 1] = High(product);
    }
    return true;
}

bool GF16Deinterleave(const void* source, void* low, void* high, uint32_t bytes) noexcept {
    if (!SetupPassed()) return false;
    if (bytes == 0 || (bytes & 1u)) return false;
    const uint32_t plane = bytes / 2;
    const Range ranges[] = {{source, bytes}, {low, plane}, {high, plane}};
    if (!RangesUsable(ranges)) return false;

    const uint8_t* in = static_cast<const uint8_t*>(source);
    uint8_t* lo = static_cast<uint8_t*>(low);
    uint8_t* hi = static_cast<uint8_t*>(high);
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (; k + 16 <= plane; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16));
        // The pack saturates signed 16-bit lanes to 0..255, so each lane must first be cut to one
        // byte: a mask for the low plane, a logical shift for the high. The word 0x8864 puts 0x64
        // in low and 0x88 in high.
        const __m128i l = _mm_packus_epi16(_mm_and_si128(a, lowBytes), _mm_and_si128(b, lowBytes));
        const __m128i h = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + k), l);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + k), h);
    }
#endif
    for (; k < plane; ++k) {
        lo[k] = in[2 * k];
        hi[k] = in[2 * k + 1];
    }
    return true;
}

bool GF16Interleave(const void* low, const void* high, void* destination,
                    uint32_t bytes) noexcept {
    if (!SetupPassed()) return false;
    if (bytes == 0 || (bytes & 1u)) return false;
    const uint32_t plane = bytes / 2;
    const Range ranges[] = {{low, plane}, {high, plane}, {destination, bytes}};
    if (!RangesUsable(ranges)) return false;

    const uint8_t* lo = static_cast<const uint8_t*>(low);
    const uint8_t* hi = static_cast<const uint8_t*>(high);
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= plane; k += 16) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + k));
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + k));
        // Unpacking alternates bytes of l and h, low byte first, which gives little-endian words;
        // the first store holds elements 0..7, the second 8..15.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_unpacklo_epi8(l, h));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), _mm_unpackhi_epi8(l, h));
    }
#endif
    for (; k < plane; ++k) {
        out[2 * k] = lo[k];
        out[2 * k + 1] = hi[k];
    }
    return true;
}

// Plane-wise multiply formula, with c = c1 x + c0 and source s = sh x + sl:
//   new low  = low  + c0 sl + 32 c1 sh
//   new high = high + c1 sl + (c0 + c1) sh
bool GF16MulAddPlanar(void* dLow, void* dHigh, uint16_t coefficient, const void* sLow,
                      const void* sHigh, uint32_t planeBytes) noexcept {
    if (!SetupPassed() || !PlaneLengthValid(planeBytes)) return false;
    const Range ranges[] = {{dLow, planeBytes}, {dHigh, planeBytes},
                            {sLow, planeBytes}, {sHigh, planeBytes}};
    if (!RangesUsable(ranges)) return false;
    const int n = static_cast<int>(planeBytes);
    if (coefficient == 0) return true;
    if (coefficient == 1) {
        gf256_add_mem(dLow, sLow, n);
        gf256_add_mem(dHigh, sHigh, n);
        return true;
    }
    const uint8_t c0 = Low(coefficient), c1 = High(coefficient);
    void* const destinations[2] = {dLow, dHigh};
    // Each array lists what one source plane adds to the low and high destinations. Coefficient
    // 0x0100 (x) gives fromLow {0, 1} and fromHigh {32, 1}: low gains 32 sh, high gains sl + sh.
    // With c1 = 0 the planes no longer mix.
    const uint8_t fromLow[2] = {c0, c1};
    const uint8_t fromHigh[2] = {Mul8(kReductionConstant, c1), static_cast<uint8_t>(c0 ^ c1)};
    gf256_muladd_multi_mem(destinations, fromLow, 2, sLow, n);
    gf256_muladd_multi_mem(destinations, fromHigh, 2, sHigh, n);
    return true;
}

bool GF16MulAddPlanar2(void* d1Low, void* d1High, uint16_t coefficient1, void* d2Low,
                       void* d2High, uint16_t coefficient2, const void* sLow,
                       const void* sHigh, uint32_t planeBytes) noexcept {
    if (!SetupPassed() || !PlaneLengthValid(planeBytes)) return false;
    const Range ranges[] = {{sLow, planeBytes},  {sHigh, planeBytes}, {d1Low, planeBytes},
                            {d1High, planeBytes}, {d2Low, planeBytes}, {d2High, planeBytes}};
    if (!RangesUsable(ranges)) return false;
    if (coefficient1 == 0 && coefficient2 == 0) return true;
    const int n = static_cast<int>(planeBytes);
    const uint8_t a0 = Low(coefficient1), a1 = High(coefficient1);
    const uint8_t b0 = Low(coefficient2), b1 = High(coefficient2);
    void* const destinations[4] = {d1Low, d1High, d2Low, d2High};
    // The factors follow the order of destinations, low and high of the first target and then of
    // the second, so the three arrays must change together.
    const uint8_t fromLow[4] = {a0, a1, b0, b1};
    const uint8_t fromHigh[4] = {Mul8(kReductionConstant, a1), static_cast<uint8_t>(a0 ^ a1),
                                 Mul8(kReductionConstant, b1), static_cast<uint8_t>(b0 ^ b1)};
    gf256_muladd_multi_mem(destinations, fromLow, 4, sLow, n);
    gf256_muladd_multi_mem(destinations, fromHigh, 4, sHigh, n);
    return true;
}

bool GF16ScalePlanar(void* low, void* high, uint16_t coefficient, void* scratch,
                     uint32_t planeBytes) noexcept {
    if (!SetupPassed() || !PlaneLengthValid(planeBytes)) return false;
    const Range ranges[] = {{low, planeBytes}, {high, planeBytes}, {scratch, planeBytes}};
    if (!RangesUsable(ranges)) return false;
    // Scratch has already been validated, so it must be a usable range even for the two shortcuts
    // that never touch it.
    if (coefficient == 1) return true;
    if (coefficient == 0) {
        std::memset(low, 0, planeBytes);
        std::memset(high, 0, planeBytes);
        return true;
    }
    const int n = static_cast<int>(planeBytes);
    const uint8_t c0 = Low(coefficient), c1 = High(coefficient);
    // Each new plane needs both old ones. Old low is saved first, new low is computed while high
    // is still old, and only then is high overwritten, taking old low from scratch. Each
    // multiplication precedes its addition because it replaces the plane's contents.
    std::memcpy(scratch, low, planeBytes);
    gf256_mul_mem(low, scratch, c0, n);
    gf256_muladd_mem(low, Mul8(kReductionConstant, c1), high, n);
    gf256_mul_mem(high, high, static_cast<uint8_t>(c0 ^ c1), n);
    gf256_muladd_mem(high, c1, scratch, n);
    return true;
}

}  // namespace tessera_v2
