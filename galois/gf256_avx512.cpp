// Part of gf256_paths.h.
// The AVX-512F multi-source XOR kernels: add and set for 3 to 16 sources.
// Four 64-byte vectors per turn, then single 64-byte vectors,
// at most one 32-byte and one 16-byte vector, then the last bytes singly. The
// three-input logic instruction (truth table 0x96, a XOR b XOR c) folds two
// sources into the running XOR at once. Compiled for AVX-512F function by
// function, reached only when the processor and the operating system have it.
#if defined(__x86_64__)

#include <immintrin.h>

#include "galois/gf256_paths.h"

#define GF256_AVX512 __attribute__((target("avx2,avx512f")))

namespace gf256_detail {

namespace {

constexpr int kXor3 = 0x96;

GF256_AVX512 inline __m512i Load64B(const uint8_t* p) noexcept { return _mm512_loadu_si512(p); }

// The running XOR at offset i of every source from kFirst on, two at a time.
template <unsigned N, unsigned kFirst>
GF256_AVX512 inline __m512i Fold(__m512i a, const uint8_t* const* s, int i) noexcept {
    unsigned j = kFirst;
#pragma GCC unroll 8
    for (; j + 1 < N; j += 2) a = _mm512_ternarylogic_epi64(a, Load64B(s[j] + i), Load64B(s[j + 1] + i), kXor3);
    if ((N - kFirst) % 2 != 0) a = _mm512_xor_si512(a, Load64B(s[N - 1] + i));
    return a;
}

template <unsigned N, bool kSet>
GF256_AVX512 void MultiXorAvx512(uint8_t* d, const void* const* srcs, int bytes) noexcept {
    const uint8_t* s[N];
    for (unsigned j = 0; j < N; ++j) s[j] = static_cast<const uint8_t*>(srcs[j]);
    constexpr unsigned kFirst = kSet ? 1 : 0;
    const uint8_t* start = kSet ? s[0] : d;
    int i = 0;
    for (; bytes - i >= 256; i += 256) {
        const __m512i a0 = Fold<N, kFirst>(Load64B(start + i), s, i);
        const __m512i a1 = Fold<N, kFirst>(Load64B(start + i + 64), s, i + 64);
        const __m512i a2 = Fold<N, kFirst>(Load64B(start + i + 128), s, i + 128);
        const __m512i a3 = Fold<N, kFirst>(Load64B(start + i + 192), s, i + 192);
        _mm512_storeu_si512(d + i, a0);
        _mm512_storeu_si512(d + i + 64, a1);
        _mm512_storeu_si512(d + i + 128, a2);
        _mm512_storeu_si512(d + i + 192, a3);
    }
    for (; bytes - i >= 64; i += 64) _mm512_storeu_si512(d + i, Fold<N, kFirst>(Load64B(start + i), s, i));
    if (bytes - i >= 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start + i));
        for (unsigned j = kFirst; j < N; ++j)
            a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s[j] + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
        i += 32;
    }
    if (bytes - i >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + i));
        for (unsigned j = kFirst; j < N; ++j)
            a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s[j] + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
        i += 16;
    }
    for (; i < bytes; ++i) {
        uint8_t a = start[i];
        for (unsigned j = kFirst; j < N; ++j) a ^= s[j][i];
        d[i] = a;
    }
}

}  // namespace

template <unsigned N>
GF256_AVX512 void gf256_addset_multi_mem_avx512_target(uint8_t* d, const void* const* srcs, int bytes) noexcept {
    MultiXorAvx512<N, true>(d, srcs, bytes);
}

template <unsigned N>
GF256_AVX512 void gf256_add_multi_mem_avx512_target(uint8_t* d, const void* const* srcs, int bytes) noexcept {
    MultiXorAvx512<N, false>(d, srcs, bytes);
}

#define GF256_AVX512_KERNELS_3_TO_16(kernel)                                                                 \
    nullptr, nullptr, nullptr, kernel<3>, kernel<4>, kernel<5>, kernel<6>, kernel<7>, kernel<8>, kernel<9>, \
        kernel<10>, kernel<11>, kernel<12>, kernel<13>, kernel<14>, kernel<15>, kernel<16>

const MultiXorKernel kAddMultiAvx512Kernels[kMaxWideSources + 1] = {
    GF256_AVX512_KERNELS_3_TO_16(gf256_add_multi_mem_avx512_target)};
const MultiXorKernel kAddsetMultiAvx512Kernels[kMaxWideSources + 1] = {
    GF256_AVX512_KERNELS_3_TO_16(gf256_addset_multi_mem_avx512_target)};

}  // namespace gf256_detail

#endif  // __x86_64__
