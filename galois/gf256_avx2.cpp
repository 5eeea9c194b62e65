// Part of gf256_paths.h.
// AVX2 kernels of the single-source region operations and of the
// multi-destination multiply-add: 32-byte XORs, and products from the 16-byte
// nibble rows broadcast to both halves of a 256-bit register. Each kernel does
// the largest multiple of 32 that fits and returns it. Compiled for AVX2
// function by function, reached only when the processor has it.
#if defined(__x86_64__)

#include <immintrin.h>

#include "galois/gf256.h"
#include "galois/gf256_paths.h"

// Set on each function so the rest of the program needs no AVX2. The lambdas below carry it too,
// because a lambda's body is a function of its own and does not take over the target of the one
// around it.
#define GF256_AVX2 __attribute__((target("avx2")))

namespace gf256_detail {

namespace {

GF256_AVX2 inline __m256i Load(const uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
GF256_AVX2 inline void Store(uint8_t* p, __m256i v) noexcept {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

struct Nibbles256 {
    __m256i lo;
    __m256i hi;
};

// The byte shuffle looks up within each 128-bit half separately, so both halves need the same
// 16-byte row. The aligned load relies on the 16-byte alignment of the nibble tables. The tables
// must have been built before this runs.
GF256_AVX2 inline Nibbles256 NibbleRows(uint8_t c) noexcept {
    return {_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(GF256Ctx.MulLoNibble[c]))),
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(GF256Ctx.MulHiNibble[c])))};
}

struct Split256 {
    __m256i lo;
    __m256i hi;
};

// There is no shift on single bytes, so the 64-bit shift drags in bits of the neighbouring byte,
// which the mask then clears. A byte 0xAB gives lo 0x0B and hi 0x0A. Indexes stay below 16, as the
// shuffle needs: a set top bit would yield 0.
GF256_AVX2 inline Split256 SplitNibbles(const uint8_t* p) noexcept {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i s = Load(p);
    return {_mm256_and_si256(s, mask), _mm256_and_si256(_mm256_srli_epi64(s, 4), mask)};
}

// Multiplication distributes over XOR, so the products of the two halves combine to the full one.
// For c = 2 and byte 0xAB, lo[0x0B] = 0x16 and hi[0x0A] = 0x0D, giving 0x1B.
GF256_AVX2 inline __m256i Product(const Nibbles256& t, const Split256& s) noexcept {
    return _mm256_xor_si256(_mm256_shuffle_epi8(t.lo, s.lo), _mm256_shuffle_epi8(t.hi, s.hi));
}

GF256_AVX2 inline void XorInto(uint8_t* d, __m256i v) noexcept { Store(d, _mm256_xor_si256(Load(d), v)); }

// The XOR kernels' shared shape: four vectors per turn while a whole 128
// bytes of the multiple remain, then single vectors.
template <class Combine>
GF256_AVX2 inline int XorKernel(int bytes, Combine combine) noexcept {
    // Rounds down to a multiple of 32: 200 bytes give 192, done as one turn of 128 and two single
    // vectors. The 8 left over are for the caller, who learns the split from the return value.
    const int done = bytes & ~31;
    int i = 0;
    for (; done - i >= 128; i += 128) {
        combine(i);
        combine(i + 32);
        combine(i + 64);
        combine(i + 96);
    }
    for (; i < done; i += 32) combine(i);
    return done;
}

// Splits each source vector once and shares it among the destinations. Used is a compile-time
// count, so the inner loop can be unrolled completely.
template <int Used>
GF256_AVX2 void MulAddGroup(uint8_t* const* d, const Nibbles256* t, const uint8_t* src, int done) noexcept {
    for (int i = 0; i < done; i += 32) {
        const Split256 s = SplitNibbles(src + i);
#pragma GCC unroll 4
        for (int j = 0; j < Used; ++j) XorInto(d[j] + i, Product(t[j], s));
    }
}

}  // namespace

GF256_AVX2 int gf256_add_mem_avx2_target(uint8_t* dst, const uint8_t* src, int bytes) noexcept {
    return XorKernel(bytes, [=](int i) GF256_AVX2 { XorInto(dst + i, Load(src + i)); });
}

GF256_AVX2 int gf256_add2_mem_avx2_target(uint8_t* dst, const uint8_t* x, const uint8_t* y, int bytes) noexcept {
    return XorKernel(bytes, [=](int i) GF256_AVX2 { XorInto(dst + i, _mm256_xor_si256(Load(x + i), Load(y + i))); });
}

GF256_AVX2 int gf256_addset_mem_avx2_target(uint8_t* dst, const uint8_t* x, const uint8_t* y, int bytes) noexcept {
    return XorKernel(bytes, [=](int i) GF256_AVX2 { Store(dst + i, _mm256_xor_si256(Load(x + i), Load(y + i))); });
}

GF256_AVX2 int gf256_mul_mem_avx2_target(uint8_t* dst, const uint8_t* src, uint8_t c, int bytes) noexcept {
    const Nibbles256 t = NibbleRows(c);
    const int done = bytes & ~31;
    // Each vector is loaded before it is stored at the same offset, so dst may equal src.
    for (int i = 0; i < done; i += 32) Store(dst + i, Product(t, SplitNibbles(src + i)));
    return done;
}

GF256_AVX2 int gf256_muladd_mem_avx2_target(uint8_t* dst, uint8_t c, const uint8_t* src, int bytes) noexcept {
    const Nibbles256 t = NibbleRows(c);
    const int done = bytes & ~31;
    int i = 0;
    for (; done - i >= 64; i += 64) {
        const __m256i p0 = Product(t, SplitNibbles(src + i));
        const __m256i p1 = Product(t, SplitNibbles(src + i + 32));
        XorInto(dst + i, p0);
        XorInto(dst + i + 32, p1);
    }
    // done is a multiple of 32 and fewer than 64 bytes remain, so at most one vector is left: 96
    // bytes make one turn and this one.
    if (i < done) XorInto(dst + i, Product(t, SplitNibbles(src + i)));
    return done;
}

// Takes the destinations in groups of up to four and packs those with nonzero coefficients to the
// front. Gaps are not refilled from the next group: coefficients 5, 0, 7, 1, 9 make one pass over
// the source with three destinations and a second with one.
GF256_AVX2 int gf256_muladd_multi_mem_avx2_target(void* const* dsts, const uint8_t* coefficients, int count,
                                                  const uint8_t* src, int bytes) noexcept {
    const int done = bytes & ~31;
    if (done == 0) return 0;
    for (int first = 0; first < count; first += 4) {
        const int members = count - first < 4 ? count - first : 4;
        uint8_t* d[4];
        Nibbles256 t[4];
        int used = 0;
        for (int j = 0; j < members; ++j) {
            const uint8_t c = coefficients[first + j];
            if (c == 0) continue;  // never read or written
            d[used] = static_cast<uint8_t*>(dsts[first + j]);
            t[used] = NibbleRows(c);
            ++used;
        }
        // Turns the runtime count into the template argument; a group of only zero coefficients
        // makes no pass.
        switch (used) {
            case 1: MulAddGroup<1>(d, t, src, done); break;
            case 2: MulAddGroup<2>(d, t, src, done); break;
            case 3: MulAddGroup<3>(d, t, src, done); break;
            case 4: MulAddGroup<4>(d, t, src, done); break;
            default: break;
        }
    }
    // Skipped destinations count as done too, since adding zero times the source changes nothing.
    return done;
}

}  // namespace gf256_detail

#endif  // __x86_64__
