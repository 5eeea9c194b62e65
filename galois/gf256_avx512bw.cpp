// Part of gf256_paths.h.
// The 64-byte multiply-add kernels: AVX-512BW shuffles of the 16-byte nibble
// rows broadcast to all four lanes, and GFNI's affine instruction with the
// bit matrix of the coefficient. Multiplying by a constant is linear over
// GF(2), so the matrix gives exactly the products of the tables whatever the
// field polynomial. Each kernel does the largest multiple of 64 bytes that
// fits and returns it; the caller finishes the rest on the narrower paths.
// Compiled function by function for their instruction sets and reached only
// through the flags that say the processor has them.
#include "galois/gf256.h"
#include "galois/gf256_paths.h"

namespace gf256_detail {

uint64_t AffineMatrixOf(uint8_t c) noexcept {
    const uint8_t* row = GF256Ctx.MulTable + unsigned(c) * 256;
    uint64_t matrix = 0;
    for (unsigned i = 0; i < 8; ++i) {
        uint64_t bits = 0;
        for (unsigned j = 0; j < 8; ++j) bits |= uint64_t((row[1u << j] >> i) & 1u) << j;
        matrix |= bits << (8 * (7 - i));
    }
    return matrix;
}

}  // namespace gf256_detail

#if defined(__x86_64__)

#include <immintrin.h>

#define GF256_AVX512BW __attribute__((target("avx2,avx512f,avx512bw")))
#define GF256_GFNI __attribute__((target("avx2,avx512f,avx512bw,gfni")))

namespace gf256_detail {

namespace {

constexpr int kGroup = 4;

struct Nibbles512 {
    __m512i lo;
    __m512i hi;
};

// The zero-masking broadcast, because GCC 12 warns about the undefined
// source of the plain one.
GF256_AVX512BW inline __m512i Broadcast(const uint8_t* row) noexcept {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(row)));
}

GF256_AVX512BW inline Nibbles512 NibbleRows(uint8_t c) noexcept {
    return {Broadcast(GF256Ctx.MulLoNibble[c]), Broadcast(GF256Ctx.MulHiNibble[c])};
}

struct Split512 {
    __m512i lo;
    __m512i hi;
};

GF256_AVX512BW inline Split512 SplitNibbles(const uint8_t* p) noexcept {
    const __m512i mask = _mm512_set1_epi8(0x0F);
    const __m512i x = _mm512_loadu_si512(p);
    return {_mm512_and_si512(x, mask), _mm512_and_si512(_mm512_srli_epi16(x, 4), mask)};
}

GF256_AVX512BW inline __m512i Product(const Nibbles512& t, const Split512& x) noexcept {
    return _mm512_xor_si512(_mm512_shuffle_epi8(t.lo, x.lo), _mm512_shuffle_epi8(t.hi, x.hi));
}

GF256_AVX512BW inline void XorInto(uint8_t* p, __m512i v) noexcept {
    _mm512_storeu_si512(p, _mm512_xor_si512(_mm512_loadu_si512(p), v));
}

template <int kUsed>
GF256_AVX512BW void ShuffleGroup(uint8_t* const* d, const Nibbles512* t, const uint8_t* src, int done) noexcept {
    for (int i = 0; i < done; i += 64) {
        const Split512 x = SplitNibbles(src + i);
#pragma GCC unroll 4
        for (int j = 0; j < kUsed; ++j) XorInto(d[j] + i, Product(t[j], x));
    }
}

template <int kUsed>
GF256_GFNI void AffineGroup(uint8_t* const* d, const __m512i* m, const uint8_t* src, int done) noexcept {
    for (int i = 0; i < done; i += 64) {
        const __m512i x = _mm512_loadu_si512(src + i);
#pragma GCC unroll 4
        for (int j = 0; j < kUsed; ++j) {
            _mm512_storeu_si512(d[j] + i, _mm512_xor_si512(_mm512_loadu_si512(d[j] + i),
                                                           _mm512_gf2p8affine_epi64_epi8(x, m[j], 0)));
        }
    }
}

// The destinations of one group of up to four with a non-zero coefficient
// (coefficient 0 is never read or written) and those coefficients.
struct Group {
    uint8_t* d[kGroup];
    uint8_t c[kGroup];
    int used = 0;
};

inline Group GroupAt(void* const* dsts, const uint8_t* coefficients, int count, int first) noexcept {
    Group g;
    const int members = count - first < kGroup ? count - first : kGroup;
    for (int j = 0; j < members; ++j) {
        if (coefficients[first + j] == 0) continue;
        g.d[g.used] = static_cast<uint8_t*>(dsts[first + j]);
        g.c[g.used] = coefficients[first + j];
        ++g.used;
    }
    return g;
}

}  // namespace

GF256_AVX512BW int gf256_muladd_mem_avx512bw_target(uint8_t* dst, uint8_t c, const uint8_t* src,
                                                    int bytes) noexcept {
    const Nibbles512 t = NibbleRows(c);
    const int done = bytes & ~63;
    int i = 0;
    for (; done - i >= 128; i += 128) {
        const __m512i p0 = Product(t, SplitNibbles(src + i));
        const __m512i p1 = Product(t, SplitNibbles(src + i + 64));
        XorInto(dst + i, p0);
        XorInto(dst + i + 64, p1);
    }
    if (i < done) XorInto(dst + i, Product(t, SplitNibbles(src + i)));
    return done;
}

GF256_AVX512BW int gf256_muladd_multi_mem_avx512bw_target(void* const* dsts, const uint8_t* coefficients,
                                                          int count, const uint8_t* src, int bytes) noexcept {
    const int done = bytes & ~63;
    if (done == 0) return 0;
    for (int first = 0; first < count; first += kGroup) {
        const Group g = GroupAt(dsts, coefficients, count, first);
        Nibbles512 t[kGroup];
        for (int j = 0; j < g.used; ++j) t[j] = NibbleRows(g.c[j]);
        switch (g.used) {
            case 1: ShuffleGroup<1>(g.d, t, src, done); break;
            case 2: ShuffleGroup<2>(g.d, t, src, done); break;
            case 3: ShuffleGroup<3>(g.d, t, src, done); break;
            case 4: ShuffleGroup<4>(g.d, t, src, done); break;
            default: break;
        }
    }
    return done;
}

GF256_GFNI int gf256_muladd_mem_gfni_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept {
    const __m512i m = _mm512_set1_epi64(static_cast<long long>(AffineMatrixOf(c)));
    const int done = bytes & ~63;
    int i = 0;
    for (; done - i >= 128; i += 128) {
        const __m512i p0 = _mm512_gf2p8affine_epi64_epi8(_mm512_loadu_si512(src + i), m, 0);
        const __m512i p1 = _mm512_gf2p8affine_epi64_epi8(_mm512_loadu_si512(src + i + 64), m, 0);
        XorInto(dst + i, p0);
        XorInto(dst + i + 64, p1);
    }
    if (i < done) XorInto(dst + i, _mm512_gf2p8affine_epi64_epi8(_mm512_loadu_si512(src + i), m, 0));
    return done;
}

GF256_GFNI int gf256_muladd_multi_mem_gfni_target(void* const* dsts, const uint8_t* coefficients, int count,
                                                  const uint8_t* src, int bytes) noexcept {
    const int done = bytes & ~63;
    if (done == 0) return 0;
    for (int first = 0; first < count; first += kGroup) {
        const Group g = GroupAt(dsts, coefficients, count, first);
        __m512i m[kGroup];
        for (int j = 0; j < g.used; ++j) m[j] = _mm512_set1_epi64(static_cast<long long>(AffineMatrixOf(g.c[j])));
        switch (g.used) {
            case 1: AffineGroup<1>(g.d, m, src, done); break;
            case 2: AffineGroup<2>(g.d, m, src, done); break;
            case 3: AffineGroup<3>(g.d, m, src, done); break;
            case 4: AffineGroup<4>(g.d, m, src, done); break;
            default: break;
        }
    }
    return done;
}

}  // namespace gf256_detail

#endif  // __x86_64__
