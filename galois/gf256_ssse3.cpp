// Part of gf256_paths.h.
// SSSE3 kernels of the GF(256) multiplies: 16 bytes per step, each product
// two byte-shuffle lookups in the nibble tables and one XOR. Compiled for
// SSSE3 function by function, reached only when the processor has it.
#if defined(__x86_64__)

#include <tmmintrin.h>

#include "galois/gf256.h"
#include "galois/gf256_paths.h"

#define GF256_SSSE3 __attribute__((target("ssse3")))

namespace gf256_detail {

namespace {

// For a coefficient c, byte n of lo is c*n and byte n of hi is c*(n*16), so a nibble serves
// directly as the shuffle index.
struct Nibbles128 {
    __m128i lo;
    __m128i hi;
};

GF256_SSSE3 inline Nibbles128 NibbleRows(uint8_t c) noexcept {
    // These are aligned loads, so each 16-byte row of the nibble tables must start on a 16-byte
    // boundary or the load faults.
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(GF256Ctx.MulLoNibble[c])),
            _mm_load_si128(reinterpret_cast<const __m128i*>(GF256Ctx.MulHiNibble[c]))};
}

// The source split into low and high nibbles, shared by every product of it.
struct Split128 {
    __m128i lo;
    __m128i hi;
};

GF256_SSSE3 inline Split128 SplitNibbles(const uint8_t* p) noexcept {
    const __m128i mask = _mm_set1_epi8(0x0F);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The shift works on 64-bit lanes, so bits of the next byte slide into the upper half of each
    // byte. For the bytes 0xB7, 0x3C the first becomes 0xCB, and the mask cuts it to 0x0B. The
    // mask also keeps bit 7 clear; a set bit 7 would make the shuffle return zero.
    return {_mm_and_si128(s, mask), _mm_and_si128(_mm_srli_epi64(s, 4), mask)};
}

GF256_SSSE3 inline __m128i Product(const Nibbles128& t, const Split128& s) noexcept {
    // Multiplication distributes over XOR, so the two partial products combine without a carry.
    // With c = 2 and x = 0xB7, 2*0x07 = 0x0E and 2*0xB0 = 0x2D, giving 0x23.
    return _mm_xor_si128(_mm_shuffle_epi8(t.lo, s.lo), _mm_shuffle_epi8(t.hi, s.hi));
}

GF256_SSSE3 inline void XorInto(uint8_t* d, __m128i v) noexcept {
    auto* p = reinterpret_cast<__m128i*>(d);
    _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), v));
}

// One group of Used (1..4) destinations with nonzero coefficients.
template <int Used>
GF256_SSSE3 void MulAddGroup(uint8_t* const* d, const Nibbles128* t, const uint8_t* src, int offset,
                             int end) noexcept {
    // The range length must be a multiple of 16: there is no tail loop, and a partial last step
    // would still touch 16 bytes.
    for (int i = offset; i < end; i += 16) {
        const Split128 s = SplitNibbles(src + i);
#pragma GCC unroll 4
        for (int j = 0; j < Used; ++j) XorInto(d[j] + i, Product(t[j], s));
    }
}

}  // namespace

GF256_SSSE3 int gf256_mul_mem_ssse3_target(uint8_t* dst, const uint8_t* src, uint8_t c, int bytes) noexcept {
    const Nibbles128 t = NibbleRows(c);
    // Rounds down to whole vectors: 127 gives 112, and anything from 0 to 15 gives 0. The caller
    // must finish the rest from the returned offset.
    const int done = bytes & ~15;
    for (int i = 0; i < done; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), Product(t, SplitNibbles(src + i)));
    return done;
}

GF256_SSSE3 int gf256_muladd_mem_ssse3_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept {
    const Nibbles128 t = NibbleRows(c);
    const int done = bytes & ~15;
    int i = 0;
    for (; done - i >= 32; i += 32) {
        const __m128i p0 = Product(t, SplitNibbles(src + i));
        const __m128i p1 = Product(t, SplitNibbles(src + i + 16));
        XorInto(dst + i, p0);
        XorInto(dst + i + 16, p1);
    }
    // Both done and i are multiples of 16, so at most one vector is left. For done = 112, three
    // pairs cover 96 bytes and this covers the last 16.
    if (i < done) XorInto(dst + i, Product(t, SplitNibbles(src + i)));
    return done;
}

GF256_SSSE3 void gf256_muladd_multi_mem_ssse3_target(void* const* dsts, const uint8_t* coefficients, int count,
                                                     const uint8_t* src, int offset, int end) noexcept {
    for (int first = 0; first < count; first += 4) {
        const int members = count - first < 4 ? count - first : 4;
        uint8_t* d[4];
        Nibbles128 t[4];
        int used = 0;
        // Packs the nonzero coefficients to the front. For {0, 1, 2, 0x6C}, used ends at 3 and d
        // holds destinations 1 to 3.
        for (int j = 0; j < members; ++j) {
            const uint8_t c = coefficients[first + j];
            if (c == 0) continue;  // never read or written
            d[used] = static_cast<uint8_t*>(dsts[first + j]);
            t[used] = NibbleRows(c);
            ++used;
        }
        // Turns the run-time count into a template argument so the inner loop has a fixed length;
        // a group of only zeros makes no pass over the source.
        switch (used) {
            case 1: MulAddGroup<1>(d, t, src, offset, end); break;
            case 2: MulAddGroup<2>(d, t, src, offset, end); break;
            case 3: MulAddGroup<3>(d, t, src, offset, end); break;
            case 4: MulAddGroup<4>(d, t, src, offset, end); break;
            default: break;
        }
    }
}

}  // namespace gf256_detail

#endif  // __x86_64__
