// Part of gf256_paths.h.
// The wide AVX2 multi-source XOR kernels, one instance per source count 3 to
// 16, so the source loop unrolls and the running XOR stays in registers:
// four 32-byte vectors per turn, then single vectors, at most one 16-byte
// vector and the last bytes singly. Each destination position is stored once
// and each source position loaded once. Compiled for AVX2 function by
// function, reached only through the dispatch of gf256_multi_xor.cpp.
#if defined(__x86_64__)

#include <immintrin.h>

#include "galois/gf256_paths.h"

#define GF256_AVX2 __attribute__((target("avx2")))

namespace gf256_detail {

namespace {

GF256_AVX2 inline __m256i Load(const uint8_t* p) noexcept {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
GF256_AVX2 inline __m128i Load16(const uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// kSet starts from the first source instead of the destination, which is
// then never read.
template <unsigned N, bool kSet>
GF256_AVX2 void MultiXorAvx2(uint8_t* d, const void* const* srcs, int bytes) noexcept {
    const uint8_t* s[N];
    for (unsigned j = 0; j < N; ++j) s[j] = static_cast<const uint8_t*>(srcs[j]);
    constexpr unsigned kFirst = kSet ? 1 : 0;
    int i = 0;
    for (; bytes - i >= 128; i += 128) {
        const uint8_t* start = kSet ? s[0] : d;
        __m256i a0 = Load(start + i), a1 = Load(start + i + 32);
        __m256i a2 = Load(start + i + 64), a3 = Load(start + i + 96);
#pragma GCC unroll 16
        for (unsigned j = kFirst; j < N; ++j) {
            a0 = _mm256_xor_si256(a0, Load(s[j] + i));
            a1 = _mm256_xor_si256(a1, Load(s[j] + i + 32));
            a2 = _mm256_xor_si256(a2, Load(s[j] + i + 64));
            a3 = _mm256_xor_si256(a3, Load(s[j] + i + 96));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), a1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), a2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), a3);
    }
    for (; bytes - i >= 32; i += 32) {
        __m256i a = Load((kSet ? s[0] : d) + i);
#pragma GCC unroll 16
        for (unsigned j = kFirst; j < N; ++j) a = _mm256_xor_si256(a, Load(s[j] + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
    }
    if (bytes - i >= 16) {
        __m128i a = Load16((kSet ? s[0] : d) + i);
#pragma GCC unroll 16
        for (unsigned j = kFirst; j < N; ++j) a = _mm_xor_si128(a, Load16(s[j] + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), a);
        i += 16;
    }
    for (; i < bytes; ++i) {
        uint8_t a = kSet ? s[0][i] : d[i];
        for (unsigned j = kFirst; j < N; ++j) a ^= s[j][i];
        d[i] = a;
    }
}

}  // namespace

template <unsigned N>
GF256_AVX2 void gf256_add_multi_mem_avx2_target(uint8_t* d, const void* const* srcs, int bytes) noexcept {
    MultiXorAvx2<N, false>(d, srcs, bytes);
}

template <unsigned N>
GF256_AVX2 void gf256_addset_multi_mem_avx2_target(uint8_t* d, const void* const* srcs, int bytes) noexcept {
    MultiXorAvx2<N, true>(d, srcs, bytes);
}

#define GF256_WIDE_KERNELS_3_TO_16(kernel)                                                                   \
    nullptr, nullptr, nullptr, kernel<3>, kernel<4>, kernel<5>, kernel<6>, kernel<7>, kernel<8>, kernel<9>, \
        kernel<10>, kernel<11>, kernel<12>, kernel<13>, kernel<14>, kernel<15>, kernel<16>

const MultiXorKernel kAddMultiAvx2Kernels[kMaxWideSources + 1] = {
    GF256_WIDE_KERNELS_3_TO_16(gf256_add_multi_mem_avx2_target)};
const MultiXorKernel kAddsetMultiAvx2Kernels[kMaxWideSources + 1] = {
    GF256_WIDE_KERNELS_3_TO_16(gf256_addset_multi_mem_avx2_target)};

}  // namespace gf256_detail

#endif  // __x86_64__
